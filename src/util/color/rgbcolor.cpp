#include "util/color/rgbcolor.h"

#include "util/assert.h"

namespace kwelo {

QString RgbColor::toQString() const {
    return toQColor().name(QColor::HexRgb);
}

// static
QString RgbColor::toQString(const optional_t& color, const QString& defaultString) {
    return color ? color->toQString() : defaultString;
}

// static
RgbColor::optional_t RgbColor::fromQString(const QString& text) {
    return fromQColor(QColor::fromString(text));
}

// static
RgbColor::optional_t RgbColor::fromQVariant(
        const QVariant& varCode, const optional_t& defaultColor) {
    if (varCode.isNull()) {
        return defaultColor;
    }
    VERIFY_OR_DEBUG_ASSERT(varCode.canConvert<uint>()) {
        return defaultColor;
    }
    bool ok = false;
    const uint code = varCode.toUInt(&ok);
    return RgbColor(ok ? code : 0);
}

// static
QVariant RgbColor::toQVariant(const optional_t& color, const QVariant& defaultVariant) {
    if (!color) {
        return defaultVariant;
    }
    return QVariant(static_cast<uint>(color->code()));
}

QDebug operator<<(QDebug dbg, RgbColor color) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "RgbColor(" << color.toQString() << ')';
    return dbg;
}

QDebug operator<<(QDebug dbg, const RgbColor::optional_t& color) {
    if (color) {
        return dbg << *color;
    }
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "RgbColor(none)";
    return dbg;
}

}  // namespace kwelo
