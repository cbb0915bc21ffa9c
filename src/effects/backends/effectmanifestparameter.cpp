#include "effects/backends/effectmanifestparameter.h"

#include <QDebug>

#include "util/assert.h"

namespace {

using UnitsHint = EffectManifestParameter::UnitsHint;
using LinkType = EffectManifestParameter::LinkType;

// The unit names of the plug-in units vocabulary.
const QHash<QString, UnitsHint>& unitNameTable() {
    static const QHash<QString, UnitsHint> kTable = {
            {QStringLiteral("beat"), UnitsHint::Beats},
            {QStringLiteral("bar"), UnitsHint::Bars},
            {QStringLiteral("bpm"), UnitsHint::Bpm},
            {QStringLiteral("cent"), UnitsHint::Cents},
            {QStringLiteral("cm"), UnitsHint::Centimeters},
            {QStringLiteral("coef"), UnitsHint::Coefficient},
            {QStringLiteral("db"), UnitsHint::Decibels},
            {QStringLiteral("degree"), UnitsHint::Degrees},
            {QStringLiteral("frame"), UnitsHint::Frames},
            {QStringLiteral("hz"), UnitsHint::Hertz},
            {QStringLiteral("inch"), UnitsHint::Inches},
            {QStringLiteral("khz"), UnitsHint::Kilohertz},
            {QStringLiteral("km"), UnitsHint::Kilometers},
            {QStringLiteral("m"), UnitsHint::Meters},
            {QStringLiteral("mhz"), UnitsHint::Megahertz},
            {QStringLiteral("midiNote"), UnitsHint::MidiNote},
            {QStringLiteral("mile"), UnitsHint::Miles},
            {QStringLiteral("min"), UnitsHint::Minutes},
            {QStringLiteral("mm"), UnitsHint::Millimeters},
            {QStringLiteral("ms"), UnitsHint::Milliseconds},
            {QStringLiteral("oct"), UnitsHint::Octaves},
            {QStringLiteral("pc"), UnitsHint::Percent},
            {QStringLiteral("s"), UnitsHint::Seconds},
            {QStringLiteral("semitone12TET"), UnitsHint::Semitones},
    };
    return kTable;
}

const QHash<UnitsHint, QString>& unitSuffixTable() {
    static const QHash<UnitsHint, QString> kTable = {
            {UnitsHint::Bpm, QStringLiteral("BPM")},
            {UnitsHint::Cents, QStringLiteral("ct")},
            {UnitsHint::Centimeters, QStringLiteral("cm")},
            {UnitsHint::Decibels, QStringLiteral("dB")},
            {UnitsHint::Degrees, QStringLiteral("°")},
            {UnitsHint::Frames, QStringLiteral("f")},
            {UnitsHint::Hertz, QStringLiteral("Hz")},
            {UnitsHint::Inches, QStringLiteral("in")},
            {UnitsHint::Kilohertz, QStringLiteral("kHz")},
            {UnitsHint::Kilometers, QStringLiteral("km")},
            {UnitsHint::Meters, QStringLiteral("m")},
            {UnitsHint::Megahertz, QStringLiteral("MHz")},
            {UnitsHint::Miles, QStringLiteral("mi")},
            {UnitsHint::Minutes, QStringLiteral("min")},
            {UnitsHint::Millimeters, QStringLiteral("mm")},
            {UnitsHint::Milliseconds, QStringLiteral("ms")},
            {UnitsHint::Octaves, QStringLiteral("oct")},
            {UnitsHint::Percent, QStringLiteral("%")},
            {UnitsHint::Seconds, QStringLiteral("s")},
            {UnitsHint::Semitones, QStringLiteral("semi")},
    };
    return kTable;
}

const QSet<QString>& quietUnitSymbols() {
    static const QSet<QString> kSymbols = {
            QStringLiteral("(coef)"),
            QStringLiteral("G"),
            QStringLiteral("samp"),
            QStringLiteral("st"),
    };
    return kSymbols;
}

struct LinkTypeName {
    LinkType type;
    const char* name;
};

constexpr LinkTypeName kLinkTypeNames[] = {
        {LinkType::Linked, "LINKED"},
        {LinkType::LinkedLeft, "LINKED_LEFT"},
        {LinkType::LinkedRight, "LINKED_RIGHT"},
        {LinkType::LinkedLeftRight, "LINKED_LEFT_RIGHT"},
};

constexpr const char* kNoLinkName = "NONE";

} // namespace

// The tables are shared copies of one instance each (implicitly shared).
EffectManifestParameter::EffectManifestParameter() :
        m_unitNameToHint(unitNameTable()),
        m_unitsHintToSuffix(unitSuffixTable()),
        m_quietUnitSymbols(quietUnitSymbols()) {
}

QString EffectManifestParameter::LinkTypeToString(LinkType type) {
    for (const auto& entry : kLinkTypeNames) {
        if (entry.type == type) {
            return QString::fromLatin1(entry.name);
        }
    }
    return QString::fromLatin1(kNoLinkName);
}

EffectManifestParameter::LinkType EffectManifestParameter::LinkTypeFromString(
        const QString& text) {
    for (const auto& entry : kLinkTypeNames) {
        if (text == QLatin1String(entry.name)) {
            return entry.type;
        }
    }
    return LinkType::None;
}

void EffectManifestParameter::setValueScaler(ValueScaler valueScaler) {
    m_valueScaler = valueScaler;
    m_parameterType = valueScaler == ValueScaler::Toggle
            ? ParameterType::Button
            : ParameterType::Knob;
}

void EffectManifestParameter::setUnitsHint(UnitsHint unitsHint) {
    m_unitsHint = unitsHint;
    m_units = m_unitsHintToSuffix.value(unitsHint);
}

void EffectManifestParameter::setRange(double minimum, double defaultValue, double maximum) {
    // Only a comparison that holds refuses, so NaN values are stored; the
    // report names the condition the range has to meet.
    if (minimum > defaultValue || defaultValue > maximum) {
        kwelo::reportFailedDebugAssert("minimum <= defaultValue && defaultValue <= maximum",
                Q_FUNC_INFO,
                __FILE__,
                __LINE__);
        qWarning().noquote() << "EffectManifestParameter" << m_name
                             << "tried to set invalid parameter range:"
                             << "minimum" << minimum << "default" << defaultValue
                             << "maximum" << maximum;
        return;
    }
    m_minimum = minimum;
    m_default = defaultValue;
    m_maximum = maximum;
}
