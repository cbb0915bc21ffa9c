#pragma once

#include <QSet>
#include <QString>

#include "preferences/usersettings.h"
#include "util/color/colorpalette.h"

// The palettes chosen for hotcues, tracks and keys, and the user's own
// palettes, in the user settings. Create it where needed; it keeps no state.
class ColorPaletteSettings {
  public:
    explicit ColorPaletteSettings(UserSettingsPointer pConfig)
            : m_pConfig(std::move(pConfig)) {
    }

    // A built-in palette of that name, else the stored one, else the default.
    ColorPalette getColorPalette(const QString& name, const ColorPalette& defaultPalette) const;
    // Refuses empty names and the names of built-in palettes.
    void setColorPalette(const QString& name, const ColorPalette& colorPalette);
    void removePalette(const QString& name);

    ColorPalette getHotcueColorPalette() const;
    ColorPalette getHotcueColorPalette(const QString& name) const;
    void setHotcueColorPalette(const ColorPalette& colorPalette);

    ColorPalette getTrackColorPalette() const;
    ColorPalette getTrackColorPalette(const QString& name) const;
    void setTrackColorPalette(const ColorPalette& colorPalette);

    ColorPalette getConfigKeyColorPalette() const;
    ColorPalette getKeyColorPalette(const QString& name) const;
    void setKeyColorPalette(const ColorPalette& colorPalette);

    // The names of the stored user palettes.
    QSet<QString> getColorPaletteNames() const;

  private:
    void setChosenPalette(const ConfigKey& key, const ColorPalette& colorPalette);

    UserSettingsPointer m_pConfig;
};
