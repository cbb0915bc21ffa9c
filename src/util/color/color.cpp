#include "util/color/color.h"

#include <cmath>

namespace Color {

namespace {

// The lightness of the light candidate for very dark colours, whose
// lighter() would stay nearly black.
constexpr int kDarkColorLightness = 81;
// HSV value below which lighter() is not used.
constexpr int kDarkColorValueLimit = 51;

}  // namespace

int brightness(int red, int green, int blue) {
    // Squares as ints, weighted in float: the result is part of stored
    // behaviour (contrast decisions), so the float rounding is kept.
    const float redTerm = static_cast<float>(red * red) * 0.241f;
    const float greenTerm = static_cast<float>(green * green) * 0.691f;
    const float blueTerm = static_cast<float>(blue * blue) * 0.068f;
    return static_cast<int>(std::sqrt((redTerm + greenTerm) + blueTerm));
}

QColor chooseContrastColor(const QColor& color, int threshold) {
    const QColor hsv = color.toHsv();
    const QColor darkColor = hsv.darker(200).toRgb();
    QColor lightColor;
    if (hsv.value() > kDarkColorValueLimit) {
        lightColor = hsv.lighter(160).toRgb();
    } else {
        lightColor = QColor::fromHsl(hsv.hue(), hsv.saturation(), kDarkColorLightness, 255).toRgb();
    }
    const int colorBrightness = brightness(hsv.red(), hsv.green(), hsv.blue());
    const bool useLight = (threshold >= 0 && threshold <= 255) ? colorBrightness <= threshold
                                                               : colorBrightness < 128;
    return useLight ? lightColor : darkColor;
}

QColor blendColors(const QColor& a, const QColor& b) {
    if (!a.isValid() || !b.isValid()) {
        return QColor();
    }
    return QColor((a.red() + b.red()) / 2, (a.green() + b.green()) / 2, (a.blue() + b.blue()) / 2);
}

}  // namespace Color
