#include "util/color/predefinedcolorpalettes.h"

#include <gtest/gtest.h>

#include <QSet>

#include "support/qtprinters.h"
#include "util/color/color.h"
#include "util/color/colorprinters.h"

namespace {

using kwelo::PredefinedColorPalettes;
using kwelo::RgbColor;

TEST(PredefinedColorPalettesTest, MenuListInOrder) {
    QStringList names;
    for (const auto& palette : PredefinedColorPalettes::kPalettes) {
        names << palette.getName();
    }
    const QStringList expected = {
            QStringLiteral("Kwelo Hotcue Colors"),
            QStringLiteral("Serato DJ Pro Hotcue Colors"),
            QStringLiteral("Rekordbox COLD1 Hotcue Colors"),
            QStringLiteral("Rekordbox COLD2 Hotcue Colors"),
            QStringLiteral("Rekordbox COLORFUL Hotcue Colors"),
            QStringLiteral("Kwelo Track Colors"),
            QStringLiteral("Rekordbox Track Colors"),
            QStringLiteral("Serato DJ Pro Track Colors"),
            QStringLiteral("Traktor Pro Track Colors"),
            QStringLiteral("VirtualDJ Track Colors"),
            QStringLiteral("Kwelo Key Colors"),
            QStringLiteral("Traktor Key Colors"),
            QStringLiteral("Mixed In Key - Key Colors"),
            QStringLiteral("Protanopia / Protanomaly Key Colors"),
            QStringLiteral("Deuteranopia / Deuteranomaly Key Colors"),
            QStringLiteral("Tritanopia / Tritanomaly Key Colors"),
    };
    EXPECT_EQ(expected, names);
}

TEST(PredefinedColorPalettesTest, SizesAndIndexLists) {
    struct Case {
        const ColorPalette* palette;
        qsizetype colors;
        qsizetype hotcueIndices;
        RgbColor first;
        RgbColor last;
    };
    using P = PredefinedColorPalettes;
    const Case cases[] = {
            {&P::kKweloHotcueColorPalette, 9, 8, RgbColor(0xc50a08), RgbColor(0xff8000)},
            {&P::kSeratoTrackMetadataHotcueColorPalette, 18, 8, RgbColor(0xcc0000),
                    RgbColor(0xcc0044)},
            {&P::kSeratoDJProHotcueColorPalette, 18, 8, RgbColor(0xc02626), RgbColor(0xc71136)},
            {&P::kRekordboxCOLD1HotcueColorPalette, 16, 8, RgbColor(0xde44cf), RgbColor(0xff127b)},
            {&P::kRekordboxCOLD2HotcueColorPalette, 16, 8, RgbColor(0xde44cf), RgbColor(0xff127b)},
            {&P::kRekordboxCOLORFULHotcueColorPalette, 16, 8, RgbColor(0xde44cf),
                    RgbColor(0xff127b)},
            {&P::kKweloTrackColorPalette, 19, 0, RgbColor(0x880000), RgbColor(0x888888)},
            {&P::kRekordboxTrackColorPalette, 8, 0, RgbColor(0xf870f8), RgbColor(0x9808f8)},
            {&P::kSeratoDJProTrackColorPalette, 20, 0, RgbColor(0x333333), RgbColor(0x773399)},
            {&P::kTraktorProTrackColorPalette, 7, 0, RgbColor(0xfa4b35), RgbColor(0xfe55ea)},
            {&P::kVirtualDJTrackColorPalette, 7, 0, RgbColor(0xff0000), RgbColor(0xffffff)},
            {&P::kKweloKeyColorPalette, 12, 0, RgbColor(0xfc4949), RgbColor(0xfd3fea)},
            {&P::kTraktorKeyColorPalette, 12, 0, RgbColor(0xb960a2), RgbColor(0xe84c4d)},
            {&P::kMIKKeyColorPalette, 12, 0, RgbColor(0xf17edb), RgbColor(0xfd7eb3)},
            {&P::kProtKeyColorPalette, 12, 0, RgbColor(0x2626d9), RgbColor(0x0d22a5)},
            {&P::kDeutKeyColorPalette, 12, 0, RgbColor(0xd92626), RgbColor(0xa50d22)},
            {&P::kTritKeyColorPalette, 12, 0, RgbColor(0x26d926), RgbColor(0x22a50d)},
    };
    for (const auto& c : cases) {
        const QString name = c.palette->getName();
        EXPECT_EQ(c.colors, c.palette->size()) << name.toStdString();
        EXPECT_EQ(c.hotcueIndices, c.palette->getHotcueIndices().size()) << name.toStdString();
        EXPECT_EQ(c.first, c.palette->getColorList().first()) << name.toStdString();
        EXPECT_EQ(c.last, c.palette->getColorList().last()) << name.toStdString();
        for (int index : c.palette->getHotcueIndices()) {
            EXPECT_TRUE(index >= 0 && index < c.palette->size()) << name.toStdString();
        }
    }
    // The serato palette reserves its ninth colour for nothing; the
    // metadata palette converts stored colours with the same index list.
    EXPECT_EQ(P::kSeratoDJProHotcueColorPalette.getHotcueIndices(),
            P::kSeratoTrackMetadataHotcueColorPalette.getHotcueIndices());
}

TEST(PredefinedColorPalettesTest, Defaults) {
    using P = PredefinedColorPalettes;
    EXPECT_EQ(P::kKweloHotcueColorPalette, P::kDefaultHotcueColorPalette);
    EXPECT_EQ(P::kKweloTrackColorPalette, P::kDefaultTrackColorPalette);
    EXPECT_EQ(P::kKweloKeyColorPalette, P::kDefaultKeyColorPalette);
    EXPECT_EQ(RgbColor(0xff8000), P::kDefaultCueColor);
    // The default cue colour is in the hotcue palette but no hotcue slot's.
    EXPECT_EQ(RgbColor(0xff8000), P::kKweloHotcueColorPalette.at(8));
    for (unsigned int i = 0; i < 8; ++i) {
        EXPECT_NE(P::kDefaultCueColor, P::kKweloHotcueColorPalette.colorForHotcueIndex(i));
    }
    EXPECT_EQ(16, kwelo::kRekordboxColorsSelection.size());
    EXPECT_EQ(
            kwelo::kRekordboxColorsSelection, P::kRekordboxCOLD2HotcueColorPalette.getColorList());
}

TEST(PredefinedColorPalettesTest, NamesAreUniqueAndColorsDistinctPerPalette) {
    QSet<QString> names;
    for (const auto& palette : PredefinedColorPalettes::kPalettes) {
        EXPECT_FALSE(names.contains(palette.getName()));
        names.insert(palette.getName());
        // Stepping starts from a colour's first occurrence; a duplicate in a
        // built-in palette would make later entries unreachable.
        QSet<RgbColor> colors(palette.begin(), palette.end());
        EXPECT_EQ(palette.size(), colors.size()) << palette.getName().toStdString();
    }
}

}  // namespace
