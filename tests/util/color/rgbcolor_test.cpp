#include "util/color/rgbcolor.h"

#include <gtest/gtest.h>

#include <QSize>

#include "support/logcapture.h"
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

TEST(RgbColorTest, VariantForm) {
    struct Case {
        QVariant value;
        RgbColor::optional_t expected;
    };
    const RgbColor::optional_t fallback = RgbColor::optional(0x010203);
    const Case cases[] = {
            {QVariant(), fallback},
            {QVariant(QMetaType::fromType<uint>()), fallback},
            {QVariant(0xff8000u), RgbColor::optional(0xff8000)},
            {QVariant(qlonglong(0x7f123456)), RgbColor::optional(0x123456)},
            {QVariant(QStringLiteral("255")), RgbColor::optional(0x0000ff)},
            // Convertible type, failed conversion: black.
            {QVariant(QStringLiteral("red")), RgbColor::optional(0)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, RgbColor::fromQVariant(c.value, fallback)) << c.value.typeName();
    }
    EXPECT_EQ(std::nullopt, RgbColor::fromQVariant(QVariant()));

    kwelo::test::LogCapture capture;
    EXPECT_EQ(fallback, RgbColor::fromQVariant(QVariant(QSize(1, 2)), fallback));
    EXPECT_EQ(1, capture.debugAsserts().size());

    EXPECT_EQ(QVariant(0xff8000u), RgbColor::toQVariant(RgbColor::optional(0xff8000)));
    EXPECT_EQ(QMetaType::fromType<uint>(), RgbColor::toQVariant(RgbColor::optional(1)).metaType());
    EXPECT_FALSE(RgbColor::toQVariant(std::nullopt).isValid());
    EXPECT_EQ(QVariant(7), RgbColor::toQVariant(std::nullopt, QVariant(7)));
    EXPECT_EQ(0x123456u, static_cast<RgbColor::code_t>(RgbColor(0x123456)));
}

}  // namespace
