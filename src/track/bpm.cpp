#include "track/bpm.h"

#include <cmath>

#include "util/assert.h"

namespace kwelo {

namespace {

// The tag texts of tempos and the six significant digits they keep.
constexpr int kValuePrecision = 6;

}  // namespace

Bpm::value_t Bpm::value() const {
    VERIFY_OR_DEBUG_ASSERT(isValid()) {
        return kValueUndefined;
    }
    return m_value;
}

// static
Bpm::value_t Bpm::valueFromString(const QString& text, bool* ok) {
    if (ok) {
        *ok = false;
    }
    if (text.trimmed().isEmpty()) {
        return kValueUndefined;
    }
    bool valueOk = false;
    const value_t value = text.toDouble(&valueOk);
    if (!valueOk) {
        qDebug() << "Failed to parse BPM:" << text;
        return kValueUndefined;
    }
    if (value == kValueUndefined || isValidValue(value)) {
        if (ok) {
            *ok = true;
        }
        return value;
    }
    qDebug() << "Invalid BPM value:" << text << "->" << value;
    return kValueUndefined;
}

// static
QString Bpm::valueToString(value_t value) {
    if (!isValidValue(value)) {
        return QString();
    }
    return QString::number(value, 'g', kValuePrecision);
}

// static
Bpm::value_t Bpm::normalizeValue(value_t value) {
    if (!isValidValue(value)) {
        return value;
    }
    const value_t normalizedValue = valueFromString(valueToString(value));
    DEBUG_ASSERT(normalizedValue == valueFromString(valueToString(normalizedValue)));
    return normalizedValue;
}

// static
QString Bpm::displayValueText(value_t value) {
    if (!isValidValue(value)) {
        return QString();
    }
    return QStringLiteral("%1").arg(value, 3, 'f', 1);
}

bool Bpm::compareEq(const Bpm& other, Comparison comparison) const {
    const bool valid = isValid();
    if (valid != other.isValid()) {
        return false;
    }
    if (!valid) {
        return true;
    }
    switch (comparison) {
        case Comparison::Integer:
            // std::round rounds halves away from zero.
            return std::round(m_value) == std::round(other.m_value);
        case Comparison::String:
            return valueToString(m_value) == valueToString(other.m_value);
        case Comparison::Exact:
            break;
    }
    return m_value == other.m_value;
}

QDebug operator<<(QDebug dbg, Bpm arg) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "Bpm(";
    if (arg.isValid()) {
        dbg << arg.value();
    } else {
        dbg << "Invalid";
    }
    return dbg << ")";
}

}  // namespace kwelo
