#include "util/color/rgbcolor.h"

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
