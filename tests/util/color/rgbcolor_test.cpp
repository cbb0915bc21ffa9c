#include "util/color/rgbcolor.h"

#include <gtest/gtest.h>

#include "support/qtprinters.h"
#include "util/color/colorprinters.h"

namespace {

using kwelo::RgbColor;

TEST(RgbColorTest, CodeAndChannels) {
    const RgbColor color(0x123456);
    EXPECT_EQ(0x123456u, color.code());
    EXPECT_EQ(0x12, color.red());
    EXPECT_EQ(0x34, color.green());
    EXPECT_EQ(0x56, color.blue());
    // Bits above the colour are dropped, so equal colours compare equal.
    EXPECT_EQ(color, RgbColor(0xFF123456));
}

TEST(RgbColorTest, FrameworkColorRoundTrip) {
    const RgbColor color(0xff8000);
    const QColor qcolor = color.toQColor();
    EXPECT_EQ(QColor(255, 128, 0), qcolor);
    EXPECT_EQ(255, qcolor.alpha());
    EXPECT_EQ(RgbColor::optional_t(color), RgbColor::fromQColor(qcolor));
    // Alpha is ignored, an invalid colour is no colour.
    EXPECT_EQ(RgbColor::optional(0x102030), RgbColor::fromQColor(QColor(0x10, 0x20, 0x30, 7)));
    EXPECT_EQ(std::nullopt, RgbColor::fromQColor(QColor()));
    EXPECT_EQ(QColor(Qt::green), RgbColor::toQColor(std::nullopt, Qt::green));
    EXPECT_FALSE(RgbColor::toQColor(std::nullopt).isValid());
}

TEST(RgbColorTest, TextForm) {
    EXPECT_EQ(QStringLiteral("#0a0b0c"), RgbColor(0x0a0b0c).toQString());
    EXPECT_EQ(QStringLiteral("#ffffff"), RgbColor(0xffffff).toQString());
    EXPECT_EQ(QStringLiteral("none"), RgbColor::toQString(std::nullopt, QStringLiteral("none")));
    struct Case {
        const char* text;
        RgbColor::optional_t expected;
    };
    const Case cases[] = {
            {"#0A0b0C", RgbColor::optional(0x0a0b0c)},
            {"#abc", RgbColor::optional(0xaabbcc)},
            {"red", RgbColor::optional(0xff0000)},
            {"", std::nullopt},
            {"#12345", std::nullopt},
            {"not a colour", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, RgbColor::fromQString(QString::fromLatin1(c.text))) << c.text;
    }
}

}  // namespace
