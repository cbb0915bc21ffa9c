#include "util/color/predefinedcolorpalettes.h"

// Built once during static initialisation, in this order: the shared
// rekordbox colours before the palettes that use them, the default palettes
// after the palettes they copy, and the menu list last.

namespace kwelo {

const QList<RgbColor> kRekordboxColorsSelection = {
        RgbColor(0xde44cf),
        RgbColor(0xb432ff),
        RgbColor(0xaa42ff),
        RgbColor(0x6473ff),
        RgbColor(0x305aff),
        RgbColor(0x50b4ff),
        RgbColor(0x00e0ff),
        RgbColor(0x1fa382),
        RgbColor(0x10b176),
        RgbColor(0x28e214),
        RgbColor(0xa5e116),
        RgbColor(0xb4be04),
        RgbColor(0xc3af04),
        RgbColor(0xe0641b),
        RgbColor(0xe62828),
        RgbColor(0xff127b),
};

const ColorPalette PredefinedColorPalettes::kKweloHotcueColorPalette =
        ColorPalette(QStringLiteral("Kwelo Hotcue Colors"),
                QList<RgbColor>{
                        RgbColor(0xc50a08),
                        RgbColor(0x32be44),
                        RgbColor(0x42d4f4),
                        RgbColor(0xf8d200),
                        RgbColor(0x0044ff),
                        RgbColor(0xaf00cc),
                        RgbColor(0xfca6d7),
                        RgbColor(0xf2f2ff),
                        RgbColor(0xff8000),
                },
                QList<int>{0, 1, 2, 3, 4, 5, 6, 7});

const ColorPalette PredefinedColorPalettes::kSeratoTrackMetadataHotcueColorPalette =
        ColorPalette(QStringLiteral("Serato DJ Track Metadata Hotcue Colors"),
                QList<RgbColor>{
                        RgbColor(0xcc0000),
                        RgbColor(0xcc4400),
                        RgbColor(0xcc8800),
                        RgbColor(0xcccc00),
                        RgbColor(0x88cc00),
                        RgbColor(0x44cc00),
                        RgbColor(0x00cc00),
                        RgbColor(0x00cc44),
                        RgbColor(0x00cc88),
                        RgbColor(0x00cccc),
                        RgbColor(0x0088cc),
                        RgbColor(0x0044cc),
                        RgbColor(0x0000cc),
                        RgbColor(0x4400cc),
                        RgbColor(0x8800cc),
                        RgbColor(0xcc00cc),
                        RgbColor(0xcc0088),
                        RgbColor(0xcc0044),
                },
                QList<int>{0, 2, 12, 3, 6, 15, 9, 14});

const ColorPalette PredefinedColorPalettes::kSeratoDJProHotcueColorPalette =
        ColorPalette(QStringLiteral("Serato DJ Pro Hotcue Colors"),
                QList<RgbColor>{
                        RgbColor(0xc02626),
                        RgbColor(0xdb4e27),
                        RgbColor(0xf8821a),
                        RgbColor(0xfac313),
                        RgbColor(0x4eb648),
                        RgbColor(0x006838),
                        RgbColor(0x1fad26),
                        RgbColor(0x8dc63f),
                        RgbColor(0x2b3673),
                        RgbColor(0x1dbebd),
                        RgbColor(0x0f88ca),
                        RgbColor(0x16308b),
                        RgbColor(0x173ba2),
                        RgbColor(0x5c3f97),
                        RgbColor(0x6823b6),
                        RgbColor(0xce359e),
                        RgbColor(0xdc1d49),
                        RgbColor(0xc71136),
                },
                QList<int>{0, 2, 12, 3, 6, 15, 9, 14});

const ColorPalette PredefinedColorPalettes::kRekordboxCOLD1HotcueColorPalette =
        ColorPalette(QStringLiteral("Rekordbox COLD1 Hotcue Colors"),
                kRekordboxColorsSelection,
                QList<int>{5, 8, 1, 6, 7, 2, 7, 5});

const ColorPalette PredefinedColorPalettes::kRekordboxCOLD2HotcueColorPalette =
        ColorPalette(QStringLiteral("Rekordbox COLD2 Hotcue Colors"),
                kRekordboxColorsSelection,
                QList<int>{7, 5, 5, 5, 3, 4, 3, 2});

const ColorPalette PredefinedColorPalettes::kRekordboxCOLORFULHotcueColorPalette =
        ColorPalette(QStringLiteral("Rekordbox COLORFUL Hotcue Colors"),
                kRekordboxColorsSelection,
                QList<int>{15, 5, 10, 2, 8, 13, 4, 12});

const ColorPalette PredefinedColorPalettes::kKweloTrackColorPalette =
        ColorPalette(QStringLiteral("Kwelo Track Colors"),
                QList<RgbColor>{
                        RgbColor(0x880000),
                        RgbColor(0xff0000),
                        RgbColor(0xff8800),
                        RgbColor(0xffff00),
                        RgbColor(0x88ff00),
                        RgbColor(0x00ff00),
                        RgbColor(0x008800),
                        RgbColor(0x008888),
                        RgbColor(0x0088ff),
                        RgbColor(0x0000ff),
                        RgbColor(0x000088),
                        RgbColor(0x800088),
                        RgbColor(0xaa00ff),
                        RgbColor(0xff00ff),
                        RgbColor(0xff88ff),
                        RgbColor(0xffffff),
                        RgbColor(0x00ffff),
                        RgbColor(0x00ff88),
                        RgbColor(0x888888),
                });

const ColorPalette PredefinedColorPalettes::kRekordboxTrackColorPalette =
        ColorPalette(QStringLiteral("Rekordbox Track Colors"),
                QList<RgbColor>{
                        RgbColor(0xf870f8),
                        RgbColor(0x870900),
                        RgbColor(0xf8a030),
                        RgbColor(0xf8e331),
                        RgbColor(0x1ee000),
                        RgbColor(0x16c0f8),
                        RgbColor(0x0150f8),
                        RgbColor(0x9808f8),
                });

const ColorPalette PredefinedColorPalettes::kSeratoDJProTrackColorPalette =
        ColorPalette(QStringLiteral("Serato DJ Pro Track Colors"),
                QList<RgbColor>{
                        RgbColor(0x333333),
                        RgbColor(0x555555),
                        RgbColor(0x993399),
                        RgbColor(0x993377),
                        RgbColor(0x993355),
                        RgbColor(0x993333),
                        RgbColor(0x995533),
                        RgbColor(0x997733),
                        RgbColor(0x999933),
                        RgbColor(0x779933),
                        RgbColor(0x559933),
                        RgbColor(0x339933),
                        RgbColor(0x339955),
                        RgbColor(0x339977),
                        RgbColor(0x339999),
                        RgbColor(0x337799),
                        RgbColor(0x335599),
                        RgbColor(0x333399),
                        RgbColor(0x553399),
                        RgbColor(0x773399),
                });

const ColorPalette PredefinedColorPalettes::kTraktorProTrackColorPalette =
        ColorPalette(QStringLiteral("Traktor Pro Track Colors"),
                QList<RgbColor>{
                        RgbColor(0xfa4b35),
                        RgbColor(0xff8402),
                        RgbColor(0xfff700),
                        RgbColor(0x00f329),
                        RgbColor(0x0187ff),
                        RgbColor(0xa669ff),
                        RgbColor(0xfe55ea),
                });

const ColorPalette PredefinedColorPalettes::kVirtualDJTrackColorPalette =
        ColorPalette(QStringLiteral("VirtualDJ Track Colors"),
                QList<RgbColor>{
                        RgbColor(0xff0000),
                        RgbColor(0xffff00),
                        RgbColor(0x00ff00),
                        RgbColor(0x00ffff),
                        RgbColor(0x0000ff),
                        RgbColor(0xff00ff),
                        RgbColor(0xffffff),
                });

const ColorPalette PredefinedColorPalettes::kKweloKeyColorPalette =
        ColorPalette(QStringLiteral("Kwelo Key Colors"),
                QList<RgbColor>{
                        RgbColor(0xfc4949),
                        RgbColor(0xfe642d),
                        RgbColor(0xf98c27),
                        RgbColor(0xfed600),
                        RgbColor(0x99fe00),
                        RgbColor(0x42fe3e),
                        RgbColor(0x0ad58f),
                        RgbColor(0x0ae7e7),
                        RgbColor(0x04c9fe),
                        RgbColor(0x3d8afd),
                        RgbColor(0xac64fe),
                        RgbColor(0xfd3fea),
                });

const ColorPalette PredefinedColorPalettes::kTraktorKeyColorPalette =
        ColorPalette(QStringLiteral("Traktor Key Colors"),
                QList<RgbColor>{
                        RgbColor(0xb960a2),
                        RgbColor(0x8269ab),
                        RgbColor(0x527fc0),
                        RgbColor(0x3cc0ef),
                        RgbColor(0x5bc1ce),
                        RgbColor(0x4cb686),
                        RgbColor(0x73b629),
                        RgbColor(0x9fc516),
                        RgbColor(0xfdd615),
                        RgbColor(0xf28b2e),
                        RgbColor(0xec6637),
                        RgbColor(0xe84c4d),
                });

const ColorPalette PredefinedColorPalettes::kMIKKeyColorPalette =
        ColorPalette(QStringLiteral("Mixed In Key - Key Colors"),
                QList<RgbColor>{
                        RgbColor(0xf17edb),
                        RgbColor(0xd18bfd),
                        RgbColor(0x9eb4fd),
                        RgbColor(0x4dd3f8),
                        RgbColor(0x01eaec),
                        RgbColor(0x00eecb),
                        RgbColor(0x20ef7f),
                        RgbColor(0x7ff448),
                        RgbColor(0xe0ca6d),
                        RgbColor(0xfda078),
                        RgbColor(0xff8693),
                        RgbColor(0xfd7eb3),
                });

const ColorPalette PredefinedColorPalettes::kProtKeyColorPalette =
        ColorPalette(QStringLiteral("Protanopia / Protanomaly Key Colors"),
                QList<RgbColor>{
                        RgbColor(0x2626d9),
                        RgbColor(0x7582d7),
                        RgbColor(0xa7c2dd),
                        RgbColor(0xb8e0e0),
                        RgbColor(0xa7ddc2),
                        RgbColor(0x75d782),
                        RgbColor(0x26d926),
                        RgbColor(0x0da522),
                        RgbColor(0x02783d),
                        RgbColor(0x006666),
                        RgbColor(0x023d78),
                        RgbColor(0x0d22a5),
                });

const ColorPalette PredefinedColorPalettes::kDeutKeyColorPalette =
        ColorPalette(QStringLiteral("Deuteranopia / Deuteranomaly Key Colors"),
                QList<RgbColor>{
                        RgbColor(0xd92626),
                        RgbColor(0xd77582),
                        RgbColor(0xdda7c2),
                        RgbColor(0xe0b8e0),
                        RgbColor(0xc2a7dd),
                        RgbColor(0x8275d7),
                        RgbColor(0x2626d9),
                        RgbColor(0x220da5),
                        RgbColor(0x3d0278),
                        RgbColor(0x660066),
                        RgbColor(0x78023d),
                        RgbColor(0xa50d22),
                });

const ColorPalette PredefinedColorPalettes::kTritKeyColorPalette =
        ColorPalette(QStringLiteral("Tritanopia / Tritanomaly Key Colors"),
                QList<RgbColor>{
                        RgbColor(0x26d926),
                        RgbColor(0x82d775),
                        RgbColor(0xc2dda7),
                        RgbColor(0xe0e0b8),
                        RgbColor(0xddc2a7),
                        RgbColor(0xd78275),
                        RgbColor(0xd92626),
                        RgbColor(0xa5220d),
                        RgbColor(0x783d02),
                        RgbColor(0x666600),
                        RgbColor(0x3d7802),
                        RgbColor(0x22a50d),
                });

const ColorPalette PredefinedColorPalettes::kDefaultHotcueColorPalette = kKweloHotcueColorPalette;
const ColorPalette PredefinedColorPalettes::kDefaultTrackColorPalette = kKweloTrackColorPalette;
const ColorPalette PredefinedColorPalettes::kDefaultKeyColorPalette = kKweloKeyColorPalette;

const QList<ColorPalette> PredefinedColorPalettes::kPalettes = {
        // Hotcue colour palettes
        kKweloHotcueColorPalette,
        kSeratoDJProHotcueColorPalette,
        kRekordboxCOLD1HotcueColorPalette,
        kRekordboxCOLD2HotcueColorPalette,
        kRekordboxCOLORFULHotcueColorPalette,
        // Track colour palettes
        kKweloTrackColorPalette,
        kRekordboxTrackColorPalette,
        kSeratoDJProTrackColorPalette,
        kTraktorProTrackColorPalette,
        kVirtualDJTrackColorPalette,
        // Key colour palettes
        kKweloKeyColorPalette,
        kTraktorKeyColorPalette,
        kMIKKeyColorPalette,
        kProtKeyColorPalette,
        kDeutKeyColorPalette,
        kTritKeyColorPalette,
};

}  // namespace kwelo
