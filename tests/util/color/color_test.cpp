#include "util/color/color.h"

#include <gtest/gtest.h>

#include "support/qtprinters.h"
#include "util/color/colorprinters.h"

namespace {

TEST(ColorTest, Brightness) {
    struct Case {
        int red, green, blue, expected;
    };
    const Case cases[] = {
            {0, 0, 0, 0},
            // The float weights add up to slightly less than 1.
            {255, 255, 255, 254},
            {255, 0, 0, 125},
            {0, 255, 0, 211},
            {0, 0, 255, 66},
            {128, 128, 128, 128},
            {255, 128, 0, 164},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, Color::brightness(c.red, c.green, c.blue))
                << c.red << "," << c.green << "," << c.blue;
        EXPECT_EQ(c.expected, Color::brightness(QColor(c.red, c.green, c.blue)));
    }
}

QColor rgb(const QColor& color) {
    return QColor(color.red(), color.green(), color.blue());
}

TEST(ColorTest, ContrastColorOfBlackIsAchromaticGrey) {
    EXPECT_EQ(QColor(81, 81, 81), rgb(Color::chooseContrastColor(Qt::black, 127)));
}

TEST(ColorTest, ContrastColorCandidates) {
    // A colour bright enough for lighter(): the light candidate is the
    // framework's lighter(160), the dark one darker(200).
    const QColor orange(255, 128, 0);  // brightness 164
    const QColor hsv = orange.toHsv();
    EXPECT_EQ(rgb(hsv.lighter(160).toRgb()), rgb(Color::chooseContrastColor(orange, 164)));
    EXPECT_EQ(rgb(hsv.darker(200).toRgb()), rgb(Color::chooseContrastColor(orange, 163)));
    // A dark but saturated colour keeps hue and saturation at lightness 81.
    const QColor darkBlue(0, 0, 40);
    const QColor expected =
            QColor::fromHsl(darkBlue.toHsv().hue(), darkBlue.toHsv().saturation(), 81);
    EXPECT_EQ(rgb(expected.toRgb()), rgb(Color::chooseContrastColor(darkBlue, 127)));
}

TEST(ColorTest, ContrastThresholdOutOfRangeMeansBelow128) {
    // Greys of brightness 127 and 128 (brightness(g,g,g) == g for these).
    const QColor grey127(127, 127, 127);
    const QColor grey128(128, 128, 128);
    ASSERT_EQ(127, Color::brightness(grey127));
    ASSERT_EQ(128, Color::brightness(grey128));
    const QColor light127 = Color::chooseContrastColor(grey127, 127);
    const QColor dark128 = Color::chooseContrastColor(grey128, 127);
    ASSERT_GT(light127.value(), grey127.value());
    ASSERT_LT(dark128.value(), grey128.value());
    for (int threshold : {-1, 256, 300}) {
        EXPECT_EQ(light127, Color::chooseContrastColor(grey127, threshold)) << threshold;
        EXPECT_EQ(dark128, Color::chooseContrastColor(grey128, threshold)) << threshold;
    }
    // Inside 0..255 the threshold itself counts.
    EXPECT_LT(Color::chooseContrastColor(grey127, 126).value(), grey127.value());
    EXPECT_GT(Color::chooseContrastColor(grey128, 128).value(), grey128.value());
    EXPECT_GT(Color::chooseContrastColor(Qt::white, 255).value(), 0);
    EXPECT_EQ(QColor(81, 81, 81), rgb(Color::chooseContrastColor(Qt::black, 0)));
}

TEST(ColorTest, BlendColors) {
    EXPECT_EQ(QColor(127, 0, 127), Color::blendColors(QColor(255, 0, 0), QColor(0, 0, 255)));
    EXPECT_EQ(
            QColor(100, 150, 201), Color::blendColors(QColor(50, 100, 151), QColor(150, 200, 251)));
    // Fully opaque whatever the inputs' alpha.
    EXPECT_EQ(255, Color::blendColors(QColor(0, 0, 0, 10), QColor(0, 0, 0, 20)).alpha());
    EXPECT_FALSE(Color::blendColors(QColor(), Qt::red).isValid());
    EXPECT_FALSE(Color::blendColors(Qt::red, QColor()).isValid());
}

}  // namespace
