#include <gtest/gtest.h>

#include "preferences/colorpalettesettings.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/color/predefinedcolorpalettes.h"

namespace {

using kwelo::RgbColor;
using kwelo::PredefinedColorPalettes;
using kwelo::test::LogCapture;

class ColorPaletteSettingsTest : public testing::Test {
  protected:
    ColorPaletteSettingsTest()
            : m_pConfig(std::make_shared<UserSettings>(QString(), QString(), QString())),
              m_settings(m_pConfig) {
    }

    QStringList itemsOf(const QString& group) const {
        QStringList items;
        for (const auto& key : m_pConfig->getKeysWithGroup(group)) {
            items.append(key.item);
        }
        return items;
    }
    void store(const QString& group, const QString& item, const QString& value) {
        m_pConfig->set(ConfigKey(group, item), ConfigValue(value));
    }

    static ColorPalette makePalette(const QString& name, int size, QList<int> hotcues = {}) {
        QList<RgbColor> colors;
        for (int i = 0; i < size; ++i) {
            colors.append(RgbColor(static_cast<RgbColor::code_t>(0x010203 * (i + 1))));
        }
        return ColorPalette(name, colors, hotcues);
    }

    UserSettingsPointer m_pConfig;
    ColorPaletteSettings m_settings;
};

TEST_F(ColorPaletteSettingsTest, StoredFormAndRoundTrip) {
    const ColorPalette palette(QStringLiteral("My Colours"),
            {RgbColor(0xff0000), RgbColor(0x00ff00), RgbColor(0x0000ff)},
            {2, 1, 0});
    m_settings.setColorPalette(palette.getName(), palette);
    const QString group = QStringLiteral("[ColorPalette My Colours]");
    EXPECT_EQ(itemsOf(group), (QStringList{"0", "1", "2", "hotcue_indices"}));
    EXPECT_EQ(m_pConfig->getValueString(ConfigKey(group, "0")), QStringLiteral("#ff0000"));
    EXPECT_EQ(m_pConfig->getValueString(ConfigKey(group, "hotcue_indices")),
            QStringLiteral("2 1 0"));
    EXPECT_EQ(m_settings.getColorPalette(palette.getName(), PredefinedColorPalettes::kDefaultTrackColorPalette),
            palette);
    EXPECT_EQ(m_settings.getColorPaletteNames(), QSet<QString>{"My Colours"});
}

TEST_F(ColorPaletteSettingsTest, ItemsArePaddedAndShorterPalettesReplaceLongerOnes) {
    const QString name = QStringLiteral("Eleven");
    const QString group = QStringLiteral("[ColorPalette Eleven]");
    const ColorPalette eleven = makePalette(name, 11);
    m_settings.setColorPalette(name, eleven);
    EXPECT_EQ(itemsOf(group),
            (QStringList{"00", "01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}));
    EXPECT_EQ(m_settings.getColorPalette(name, PredefinedColorPalettes::kDefaultHotcueColorPalette),
            eleven);

    m_settings.setColorPalette(name, makePalette(name, 3));
    EXPECT_EQ(itemsOf(group), (QStringList{"0", "1", "2"}));

    m_settings.setColorPalette(name, makePalette(name, 1));
    EXPECT_EQ(itemsOf(group), QStringList{"0"});

    m_settings.removePalette(name);
    EXPECT_TRUE(itemsOf(group).isEmpty());
    m_settings.removePalette(QStringLiteral("never stored"));
}

TEST_F(ColorPaletteSettingsTest, BuiltInPalettesWinAndAreNeverWritten) {
    const ColorPalette& builtIn = PredefinedColorPalettes::kKweloTrackColorPalette;
    store("[ColorPalette Kwelo Track Colors]", "0", "#123456");
    EXPECT_EQ(m_settings.getColorPalette(builtIn.getName(), PredefinedColorPalettes::kDefaultHotcueColorPalette),
            builtIn);

    const QSet<QString> groupsBefore = m_pConfig->getGroups();
    m_settings.setColorPalette(PredefinedColorPalettes::kKweloHotcueColorPalette.getName(),
            makePalette("x", 2));
    EXPECT_EQ(m_pConfig->getGroups(), groupsBefore);

    m_settings.setHotcueColorPalette(PredefinedColorPalettes::kSeratoDJProHotcueColorPalette);
    EXPECT_EQ(m_pConfig->getValueString(ConfigKey("[Config]", "HotcueColorPalette")),
            QStringLiteral("Serato DJ Pro Hotcue Colors"));
    EXPECT_EQ(m_pConfig->getGroups(), (QSet<QString>{"[Config]", "[ColorPalette Kwelo Track Colors]"}));
    EXPECT_EQ(m_settings.getHotcueColorPalette(),
            PredefinedColorPalettes::kSeratoDJProHotcueColorPalette);
}

TEST_F(ColorPaletteSettingsTest, DamagedStoredPalettes) {
    store("[ColorPalette Odd]", "0", "#00ff00");
    store("[ColorPalette Odd]", "1", "not a colour");
    store("[ColorPalette Odd]", "2", "#zzzzzz");
    store("[ColorPalette Odd]", "3", "#ABCDEF");
    store("[ColorPalette Odd]", "hotcue_indices", "3  x -1 2 99999999999");
    const ColorPalette odd =
            m_settings.getColorPalette("Odd", PredefinedColorPalettes::kDefaultHotcueColorPalette);
    EXPECT_EQ(odd.getName(), QStringLiteral("Odd"));
    EXPECT_EQ(odd.getColorList(),
            (QList<RgbColor>{RgbColor(0x00ff00), RgbColor(0), RgbColor(0), RgbColor(0xabcdef)}));
    EXPECT_EQ(odd.getHotcueIndices(), (QList<int>{3, 2}));

    // Only hotcue indices: no colours, the default.
    store("[ColorPalette Indices]", "hotcue_indices", "1 2");
    EXPECT_EQ(m_settings.getColorPalette("Indices", PredefinedColorPalettes::kDefaultKeyColorPalette),
            PredefinedColorPalettes::kDefaultKeyColorPalette);
    EXPECT_EQ(m_settings.getColorPalette("", PredefinedColorPalettes::kDefaultKeyColorPalette),
            PredefinedColorPalettes::kDefaultKeyColorPalette);
}

TEST_F(ColorPaletteSettingsTest, ChosenPalettes) {
    EXPECT_EQ(m_settings.getHotcueColorPalette(), PredefinedColorPalettes::kDefaultHotcueColorPalette);
    EXPECT_EQ(m_settings.getTrackColorPalette(), PredefinedColorPalettes::kDefaultTrackColorPalette);
    EXPECT_EQ(m_settings.getConfigKeyColorPalette(), PredefinedColorPalettes::kDefaultKeyColorPalette);

    const ColorPalette mine = makePalette("Mine", 4, {1});
    m_settings.setTrackColorPalette(mine);
    m_settings.setKeyColorPalette(PredefinedColorPalettes::kTraktorKeyColorPalette);
    EXPECT_EQ(m_pConfig->getValueString(ConfigKey("[Config]", "TrackColorPalette")),
            QStringLiteral("Mine"));
    EXPECT_EQ(m_settings.getTrackColorPalette(), mine);
    EXPECT_EQ(m_settings.getConfigKeyColorPalette(), PredefinedColorPalettes::kTraktorKeyColorPalette);
    EXPECT_EQ(m_settings.getKeyColorPalette("Mine"), mine);

    // A deleted palette falls back to the default; the name stays chosen.
    m_settings.removePalette("Mine");
    EXPECT_EQ(m_settings.getTrackColorPalette(), PredefinedColorPalettes::kDefaultTrackColorPalette);
    EXPECT_EQ(m_pConfig->getValueString(ConfigKey("[Config]", "TrackColorPalette")),
            QStringLiteral("Mine"));
}

TEST_F(ColorPaletteSettingsTest, EmptyNamesAreRefused) {
    LogCapture capture;
    m_settings.setColorPalette(QString(), makePalette("x", 2));
    m_settings.setHotcueColorPalette(makePalette(QString(), 2));
    EXPECT_TRUE(m_pConfig->getGroups().isEmpty());
    EXPECT_EQ(capture.debugAsserts().size(), 2);
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Palette name must not be empty!")));
}

TEST_F(ColorPaletteSettingsTest, PaletteNames) {
    store("[ColorPalette A]", "0", "#000000");
    store("[ColorPalette B C]", "0", "#000000");
    store("[ColorPaletteD]", "0", "#000000");
    store("[ColorPalette ]", "0", "#000000");
    store("[Config]", "HotcueColorPalette", "A");
    EXPECT_EQ(m_settings.getColorPaletteNames(), (QSet<QString>{"A", "B C"}));
}

TEST(ConfigObjectColorTest, StoredAndParsedColours) {
    UserSettings config{QString(), QString(), QString()};
    const ConfigKey key("[C]", "c");
    config.setValue(key, RgbColor(0xff8000));
    EXPECT_EQ(config.getValueString(key), QStringLiteral("#ff8000"));

    const RgbColor fallback(0x123456);
    struct Case {
        const char* text;
        RgbColor::code_t code;
    };
    for (const auto& c : {Case{"#FF8000", 0xff8000},
                 Case{"#f80", 0xff8800},
                 Case{"red", 0xff0000},
                 Case{"#80ff8000", 0xff8000},
                 Case{"#ff80zz", 0x123456},
                 Case{"", 0x123456},
                 Case{"ff8000", 0x123456}}) {
        config.set(key, ConfigValue(QString::fromLatin1(c.text)));
        EXPECT_EQ(config.getValue(key, fallback), RgbColor(c.code)) << c.text;
    }
    EXPECT_EQ(config.getValue(ConfigKey("[C]", "absent"), fallback), fallback);
}

} // namespace
