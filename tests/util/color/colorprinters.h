#pragma once

#include <QColor>
#include <ostream>

#include "util/color/rgbcolor.h"

// Readable failures for colour comparisons.

inline void PrintTo(const QColor& color, std::ostream* os) {
    if (!color.isValid()) {
        *os << "QColor(invalid)";
        return;
    }
    *os << "QColor(" << color.red() << "," << color.green() << "," << color.blue() << ","
        << color.alpha() << ")";
}

namespace kwelo {

inline void PrintTo(const RgbColor& color, std::ostream* os) {
    *os << color.toQString().toStdString();
}

// Found through the template argument's namespace.
inline void PrintTo(const std::optional<RgbColor>& color, std::ostream* os) {
    *os << (color ? color->toQString().toStdString() : std::string("(no colour)"));
}

}  // namespace kwelo
