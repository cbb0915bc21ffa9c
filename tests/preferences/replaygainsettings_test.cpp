#include <gtest/gtest.h>

#include "preferences/replaygainsettings.h"
#include "support/qtprinters.h"

namespace {

const QString kGroup = QStringLiteral("[ReplayGain]");

class ReplayGainSettingsTest : public testing::Test {
  protected:
    ReplayGainSettingsTest()
            : m_pConfig(std::make_shared<UserSettings>(QString(), QString(), QString())),
              m_settings(m_pConfig) {
    }

    void store(const char* item, const QString& text) {
        m_pConfig->set(ConfigKey(kGroup, QString::fromLatin1(item)), ConfigValue(text));
    }
    QString stored(const char* item) const {
        return m_pConfig->getValueString(ConfigKey(kGroup, QString::fromLatin1(item)));
    }

    UserSettingsPointer m_pConfig;
    ReplayGainSettings m_settings;
};

TEST_F(ReplayGainSettingsTest, DefaultsOfAnEmptyFile) {
    EXPECT_EQ(m_settings.getInitialReplayGainBoost(), 0);
    EXPECT_EQ(m_settings.getInitialDefaultBoost(), -6);
    EXPECT_TRUE(m_settings.getReplayGainEnabled());
    EXPECT_TRUE(m_settings.getReplayGainAnalyzerEnabled());
    EXPECT_EQ(m_settings.getReplayGainAnalyzerVersion(), 2);
    EXPECT_FALSE(m_settings.getReplayGainReanalyze());
    EXPECT_TRUE(m_settings.isAnalyzerEnabled(2));
    EXPECT_FALSE(m_settings.isAnalyzerEnabled(1));
}

TEST_F(ReplayGainSettingsTest, StoredForms) {
    m_settings.setReplayGainEnabled(false);
    EXPECT_EQ(stored("ReplayGainEnabled"), QStringLiteral("0"));
    m_settings.setReplayGainReanalyze(true);
    EXPECT_EQ(stored("ReplayGainReanalyze"), QStringLiteral("1"));
    m_settings.setReplayGainAnalyzerEnabled(true);
    EXPECT_EQ(stored("ReplayGainAnalyserEnabled"), QStringLiteral("1"));
    m_settings.setReplayGainAnalyzerVersion(1);
    EXPECT_EQ(stored("ReplayGainAnalyserVersion"), QStringLiteral("1"));
    m_settings.setInitialReplayGainBoost(-3);
    EXPECT_EQ(m_settings.getInitialReplayGainBoost(), -3);
    m_settings.setInitialDefaultBoost(4);
    EXPECT_EQ(stored("InitialDefaultBoost"), QStringLiteral("4"));
}

TEST_F(ReplayGainSettingsTest, ReadingStoredTexts) {
    struct Case {
        const char* text;
        bool reanalyze;
        bool enabled;
    };
    const Case cases[] = {
            {"1", true, true},
            {"7", true, true},
            {"2147483647", true, true},
            {"0", false, false},
            {"-1", false, true},
            {"true", false, true},
            {"false", false, true},
            {"", false, true},
    };
    for (const auto& c : cases) {
        store("ReplayGainReanalyze", QString::fromLatin1(c.text));
        store("ReplayGainEnabled", QString::fromLatin1(c.text));
        EXPECT_EQ(m_settings.getReplayGainReanalyze(), c.reanalyze) << c.text;
        EXPECT_EQ(m_settings.getReplayGainEnabled(), c.enabled) << c.text;
    }
    store("ReplayGainAnalyserVersion", QStringLiteral("two"));
    EXPECT_EQ(m_settings.getReplayGainAnalyzerVersion(), 2);
}

TEST_F(ReplayGainSettingsTest, AnalyzerSkipsTracksWithAReplayGain) {
    const kwelo::ReplayGain without;
    const kwelo::ReplayGain with(1.2, 0.9f);

    EXPECT_FALSE(m_settings.isAnalyzerDisabled(2, without));
    EXPECT_TRUE(m_settings.isAnalyzerDisabled(2, with));
    // The other version is always off.
    EXPECT_TRUE(m_settings.isAnalyzerDisabled(1, without));

    m_settings.setReplayGainReanalyze(true);
    EXPECT_FALSE(m_settings.isAnalyzerDisabled(2, with));

    m_settings.setReplayGainAnalyzerEnabled(false);
    EXPECT_TRUE(m_settings.isAnalyzerDisabled(2, without));
    EXPECT_TRUE(m_settings.isAnalyzerDisabled(2, with));

    m_settings.setReplayGainAnalyzerEnabled(true);
    m_settings.setReplayGainAnalyzerVersion(1);
    EXPECT_FALSE(m_settings.isAnalyzerDisabled(1, with));
    EXPECT_TRUE(m_settings.isAnalyzerDisabled(2, without));
}

} // namespace
