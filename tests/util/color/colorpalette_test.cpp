#include "util/color/colorpalette.h"

#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "util/color/colorprinters.h"
#include "util/color/predefinedcolorpalettes.h"

namespace {

using kwelo::PredefinedColorPalettes;
using kwelo::RgbColor;
using Optional = RgbColor::optional_t;

const ColorPalette& trackPalette() {
    return PredefinedColorPalettes::kKweloTrackColorPalette;
}

TEST(ColorPaletteTest, NextColor) {
    const ColorPalette& palette = trackPalette();
    EXPECT_EQ(RgbColor(0xff0000), palette.nextColor(RgbColor(0x880000)));
    // After the last comes the first; an unknown colour gives the first.
    EXPECT_EQ(RgbColor(0x880000), palette.nextColor(RgbColor(0x888888)));
    EXPECT_EQ(RgbColor(0x880000), palette.nextColor(RgbColor(0x123456)));
}

TEST(ColorPaletteTest, NextOptionalColor) {
    const ColorPalette& palette = trackPalette();
    EXPECT_EQ(Optional(RgbColor(0x880000)), palette.nextColor(Optional()));
    EXPECT_EQ(Optional(), palette.nextColor(Optional(RgbColor(0x888888))));
    EXPECT_EQ(Optional(RgbColor(0x880000)), palette.nextColor(Optional(RgbColor(0x123456))));
    EXPECT_EQ(Optional(RgbColor(0xff0000)), palette.nextColor(Optional(RgbColor(0x880000))));

    // Stepping forward from no colour runs through the palette once.
    Optional color;
    QList<RgbColor> seen;
    for (int i = 0; i <= palette.size(); ++i) {
        color = palette.nextColor(color);
        if (color) {
            seen.append(*color);
        }
    }
    EXPECT_EQ(palette.getColorList(), seen);
    EXPECT_EQ(Optional(), color);
}

TEST(ColorPaletteTest, PreviousColor) {
    const ColorPalette& palette = trackPalette();
    EXPECT_EQ(RgbColor(0x888888), palette.previousColor(RgbColor(0x880000)));
    EXPECT_EQ(RgbColor(0x880000), palette.previousColor(RgbColor(0xff0000)));
    EXPECT_EQ(RgbColor(0x888888), palette.previousColor(RgbColor(0x123456)));

    EXPECT_EQ(Optional(RgbColor(0x888888)), palette.previousColor(Optional()));
    EXPECT_EQ(Optional(), palette.previousColor(Optional(RgbColor(0x880000))));
    EXPECT_EQ(Optional(RgbColor(0x888888)), palette.previousColor(Optional(RgbColor(0x123456))));
    EXPECT_EQ(Optional(RgbColor(0x880000)), palette.previousColor(Optional(RgbColor(0xff0000))));
}

TEST(ColorPaletteTest, SteppingStartsFromFirstOccurrence) {
    const RgbColor a(0x111111);
    const RgbColor b(0x222222);
    const RgbColor c(0x333333);
    const ColorPalette palette(QStringLiteral("Twice"), {a, b, a, c});
    EXPECT_EQ(b, palette.nextColor(a));
    EXPECT_EQ(c, palette.previousColor(a));
    EXPECT_EQ(Optional(b), palette.nextColor(Optional(a)));
    EXPECT_EQ(Optional(), palette.previousColor(Optional(a)));
    EXPECT_EQ(Optional(a), palette.previousColor(Optional(b)));
}

TEST(ColorPaletteTest, ColorForHotcueIndex) {
    struct Case {
        const ColorPalette* palette;
        unsigned int hotcueIndex;
        RgbColor expected;
    };
    const ColorPalette& hotcues = PredefinedColorPalettes::kKweloHotcueColorPalette;
    const ColorPalette& cold1 = PredefinedColorPalettes::kRekordboxCOLD1HotcueColorPalette;
    const ColorPalette& colorful = PredefinedColorPalettes::kRekordboxCOLORFULHotcueColorPalette;
    const ColorPalette& serato = PredefinedColorPalettes::kSeratoDJProHotcueColorPalette;
    const ColorPalette& traktor = PredefinedColorPalettes::kTraktorProTrackColorPalette;
    // Entries of an index list beyond the colour list wrap as well.
    const ColorPalette wrapping(QStringLiteral("Wrap"),
            {RgbColor(0x000001), RgbColor(0x000002), RgbColor(0x000003)}, {4, 0});
    const Case cases[] = {
            {&hotcues, 0, RgbColor(0xc50a08)},
            {&hotcues, 7, RgbColor(0xf2f2ff)},
            // Index 8 starts over; orange (the ninth colour) is never used.
            {&hotcues, 8, RgbColor(0xc50a08)},
            {&hotcues, 15, RgbColor(0xf2f2ff)},
            {&cold1, 0, RgbColor(0x50b4ff)},
            {&cold1, 1, RgbColor(0x10b176)},
            {&cold1, 8, RgbColor(0x50b4ff)},
            {&colorful, 0, RgbColor(0xff127b)},
            {&serato, 2, RgbColor(0x173ba2)},
            // Without an index list: colour h mod n.
            {&traktor, 0, RgbColor(0xfa4b35)},
            {&traktor, 6, RgbColor(0xfe55ea)},
            {&traktor, 7, RgbColor(0xfa4b35)},
            {&traktor, 100, RgbColor(0xfff700)},
            {&wrapping, 0, RgbColor(0x000002)},
            {&wrapping, 1, RgbColor(0x000001)},
            {&wrapping, 2, RgbColor(0x000002)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, c.palette->colorForHotcueIndex(c.hotcueIndex))
                << c.palette->getName().toStdString() << " " << c.hotcueIndex;
    }
}

TEST(ColorPaletteTest, NegativeHotcueIndexEntryDoesNotCrash) {
    const ColorPalette palette(
            QStringLiteral("Bad"), {RgbColor(0x000001), RgbColor(0x000002)}, {-1});
    EXPECT_EQ(RgbColor(0x000002), palette.colorForHotcueIndex(0));
}

TEST(ColorPaletteTest, EmptyPaletteIsAssertedAndHarmless) {
    kwelo::test::LogCapture capture;
    const ColorPalette palette(QStringLiteral("Empty"), {});
    EXPECT_EQ(1, capture.debugAsserts().size());
    EXPECT_EQ(Optional(), palette.nextColor(Optional()));
    EXPECT_EQ(Optional(), palette.previousColor(Optional(RgbColor(1))));
    EXPECT_EQ(RgbColor(5), palette.nextColor(RgbColor(5)));
    EXPECT_EQ(RgbColor(5), palette.previousColor(RgbColor(5)));
    EXPECT_EQ(RgbColor(0), palette.colorForHotcueIndex(3));
}

}  // namespace
