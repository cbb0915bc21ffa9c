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
    // Worked by hand in HSV and HSL.
    const struct {
        const char* name;
        QColor color;
        int threshold;
        QColor expected;
    } cases[] = {
            // Brightness 88, HSV value 150: lighter(160) gives value 240 at
            // the same hue and saturation; darker(200) value 75.
            {"light at the threshold", QColor(150, 60, 0), 88, QColor(240, 96, 0)},
            {"dark above the threshold", QColor(150, 60, 0), 87, QColor(75, 30, 0)},
            // Value 52 is just bright enough to be made lighter: 83.
            {"value 52", QColor(0, 52, 0), 127, QColor(0, 83, 0)},
            // Value 51 is not: HSL lightness 81 at full saturation.
            {"value 51", QColor(0, 51, 0), 127, QColor(0, 162, 0)},
            // The HSV saturation (1/3) carried into HSL at lightness 81:
            // 81 * (1 - 1/3) and 81 * (1 + 1/3). The colour's own HSL
            // saturation (1/5) would give (65, 97, 97).
            {"dark and unsaturated", QColor(20, 30, 30), 127, QColor(54, 108, 108)},
            {"its dark candidate", QColor(20, 30, 30), 0, QColor(10, 15, 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QColor contrast = Color::chooseContrastColor(c.color, c.threshold);
        EXPECT_EQ(c.expected, rgb(contrast));
        EXPECT_EQ(255, contrast.alpha());
    }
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
