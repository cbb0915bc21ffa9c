#pragma once

#include <QList>

#include "util/color/colorpalette.h"

namespace kwelo {

// The 16 colours shared by the three rekordbox hotcue palettes.
extern const QList<RgbColor> kRekordboxColorsSelection;

// The built-in palettes, immutable after static initialisation.
class PredefinedColorPalettes {
  public:
    static const ColorPalette kKweloHotcueColorPalette;
    static const ColorPalette kSeratoTrackMetadataHotcueColorPalette;
    static const ColorPalette kSeratoDJProHotcueColorPalette;
    static const ColorPalette kRekordboxCOLD1HotcueColorPalette;
    static const ColorPalette kRekordboxCOLD2HotcueColorPalette;
    static const ColorPalette kRekordboxCOLORFULHotcueColorPalette;

    static const ColorPalette kKweloTrackColorPalette;
    static const ColorPalette kRekordboxTrackColorPalette;
    static const ColorPalette kSeratoDJProTrackColorPalette;
    static const ColorPalette kTraktorProTrackColorPalette;
    static const ColorPalette kVirtualDJTrackColorPalette;

    static const ColorPalette kKweloKeyColorPalette;
    static const ColorPalette kTraktorKeyColorPalette;
    static const ColorPalette kMIKKeyColorPalette;
    static const ColorPalette kProtKeyColorPalette;
    static const ColorPalette kDeutKeyColorPalette;
    static const ColorPalette kTritKeyColorPalette;

    static const ColorPalette kDefaultHotcueColorPalette;
    static const ColorPalette kDefaultTrackColorPalette;
    static const ColorPalette kDefaultKeyColorPalette;

    // The palettes offered to the user, in menu order.
    static const QList<ColorPalette> kPalettes;

    // Orange: the ninth colour of the hotcue palette, used by none of its
    // eight hotcue slots.
    static constexpr RgbColor kDefaultCueColor = RgbColor(0xff8000);
};

}  // namespace kwelo
