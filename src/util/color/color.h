#pragma once

#include <QColor>

// Colour arithmetic for drawing over track, hotcue and key colours.
namespace Color {

// Perceived brightness on the 0..255 scale: sqrt(0.241 r² + 0.691 g² +
// 0.068 b²) in single precision, truncated. White gives 254 because the
// float weights add up to slightly less than 1.
int brightness(int red, int green, int blue);

inline int brightness(const QColor& color) {
    return brightness(color.red(), color.green(), color.blue());
}

// A colour to draw on top of `color`: a lighter one when the colour's
// brightness is at most `threshold` (0..255; any other threshold means
// "below 128"), otherwise a darker one.
QColor chooseContrastColor(const QColor& color, int threshold);

// The channel average of two colours (truncated), fully opaque; invalid when
// either colour is invalid.
QColor blendColors(const QColor& a, const QColor& b);

}  // namespace Color
