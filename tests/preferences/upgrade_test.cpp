#include "preferences/upgrade.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "broadcast/broadcastsettings.h"
#include "control/controlobject.h"
#include "database/librarydbtools.h"
#include "preferences/scopedcmdlineargs.h"
#include "preferences/settingsmanager.h"
#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/versionstore.h"

namespace {

using kwelo::test::LogCapture;
using kwelo::test::ScopedCmdlineArgs;
using kwelo::test::ScriptedDialogPresenter;
using kwelo::test::TempDir;

const ConfigKey kVersion("[Config]", "Version");
const ConfigKey kVSync("[Waveform]", "VSync");
const ConfigKey kFrameRate("[Waveform]", "FrameRate");
const ConfigKey kWaveformType("[Waveform]", "WaveformType");
const ConfigKey kAcceleration("[Waveform]", "use_hardware_acceleration");
const ConfigKey kOptions("[Waveform]", "waveform_options");
const ConfigKey kRepair("[TrackCollection]", "RepairDatabaseOnNextRestart");
const ConfigKey kBoost("[ReplayGain]", "InitialReplayGainBoost");
const ConfigKey kReanalyze("[BPM]", "ReanalyzeWhenSettingsChange");
const ConfigKey kLegacyDirectory("[Playlist]", "Directory");

const QString kBeatQuestionTitle = QStringLiteral("Upgrading Kwelo from v1.9.x/1.10.x.");
const QString kRescanQuestionTitle = QStringLiteral("Upgrading Kwelo");

// Records the folders it is asked to add; succeeds as told.
class FakeLibraryDatabase : public UpgradeLibraryDatabase {
  public:
    explicit FakeLibraryDatabase(bool succeed)
            : m_succeed(succeed) {
    }
    bool addLegacyMusicDirectory(const UserSettingsPointer&, const QString& directory) override {
        directories.append(directory);
        return m_succeed;
    }
    QStringList directories;

  private:
    bool m_succeed;
};

class UpgradeTest : public testing::Test {
  protected:
    UpgradeTest()
            : m_args({QStringLiteral("--resource-path"), m_root.filePath(QStringLiteral("res"))}),
              m_savedHome(qgetenv("HOME")) {
        QDir(m_root.path()).mkpath(QStringLiteral("home"));
        qputenv("HOME", QFile::encodeName(homePath()));
    }
    ~UpgradeTest() override {
        qputenv("HOME", m_savedHome);
    }

    QString homePath() const {
        return m_root.filePath(QStringLiteral("home"));
    }
    // As the command line gives it: with a trailing "/".
    QString settingsPath() const {
        return m_root.filePath(QStringLiteral("settings/"));
    }
    QString settingsFile(const QString& name) const {
        return QDir(settingsPath()).filePath(name);
    }
    void writeConfig(const QByteArray& content) {
        m_root.writeFile(QStringLiteral("settings/kwelo.cfg"), content);
    }
    void writeVersion(const QByteArray& version, const QByteArray& more = QByteArray()) {
        writeConfig("[Config]\nVersion " + version + "\n" + more);
    }

    UserSettingsPointer upgrade(bool librarySucceeds = false) {
        m_pLibrary = std::make_shared<FakeLibraryDatabase>(librarySucceeds);
        Upgrade upgrader(m_pLibrary);
        UserSettingsPointer pConfig = upgrader.versionUpgrade(settingsPath());
        m_rescan = upgrader.rescanLibrary();
        return pConfig;
    }

    QStringList questionTitles() {
        QStringList titles;
        for (const auto& shown : m_presenter.shown()) {
            titles.append(shown.request.title);
        }
        return titles;
    }

    TempDir m_root;
    ScopedCmdlineArgs m_args;
    QByteArray m_savedHome;
    ScriptedDialogPresenter m_presenter;
    std::shared_ptr<FakeLibraryDatabase> m_pLibrary;
    bool m_rescan = false;
};

TEST_F(UpgradeTest, FirstRunInAMissingFolder) {
    const SettingsManager manager(settingsPath());
    EXPECT_TRUE(QFileInfo(settingsPath()).isDir());
    const UserSettingsPointer pConfig = manager.userSettings();
    ASSERT_TRUE(pConfig);
    EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
    EXPECT_EQ(pConfig->getGroups(), QSet<QString>{"[Config]"});
    EXPECT_EQ(pConfig->getKeysWithGroup("[Config]").size(), 1);
    EXPECT_FALSE(manager.shouldRescanLibrary());
    EXPECT_TRUE(questionTitles().isEmpty());
    ASSERT_TRUE(manager.broadcastSettings());
    EXPECT_EQ(manager.broadcastSettings()->userSettings(), pConfig);
    // Nothing is written before someone saves.
    EXPECT_FALSE(QFileInfo::exists(settingsFile("kwelo.cfg")));
    EXPECT_EQ(pConfig->settingsPath(), QDir(settingsPath()).absolutePath());
}

TEST_F(UpgradeTest, FirstRunOfTheNewInterface) {
    const ScopedCmdlineArgs args({QStringLiteral("--resource-path"),
            m_root.filePath(QStringLiteral("res")),
            QStringLiteral("--new-ui")});
    const UserSettingsPointer pConfig = upgrade();
    EXPECT_EQ(pConfig->getValueString(kVersion), QStringLiteral("3.0-unstable"));
    EXPECT_FALSE(pConfig->exists(kVSync));
}

TEST_F(UpgradeTest, CurrentVersionOnlyNormalisesVSync) {
    struct Case {
        const char* stored; // nullptr: absent
        const char* result;
    };
    for (const auto& c : {Case{nullptr, "0"},
                 Case{"7", "0"},
                 Case{"5", "5"},
                 Case{"4", "4"},
                 Case{"6", "6"},
                 Case{"3", "0"},
                 Case{"x", "0"}}) {
        QByteArray more = "[Waveform]\nWaveformType 18\n";
        if (c.stored) {
            more += QByteArray("VSync ") + c.stored + "\n";
        }
        writeVersion(VersionStore::version().toUtf8(), more);
        const UserSettingsPointer pConfig = upgrade();
        EXPECT_EQ(pConfig->getValueString(kVSync), QString::fromLatin1(c.result)) << c.result;
        EXPECT_EQ(pConfig->getValue(kWaveformType, 0), 18);
        EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
        EXPECT_FALSE(pConfig->exists(kRepair));
        EXPECT_FALSE(pConfig->exists(kFrameRate));
    }
    EXPECT_TRUE(questionTitles().isEmpty());
}

TEST_F(UpgradeTest, From2_5_0ConvertsTheWaveformSettings) {
    writeVersion("2.5.0",
            "[Waveform]\nWaveformType 18\nuse_hardware_acceleration 1\nFrameRate 30\n");
    const UserSettingsPointer pConfig = upgrade();
    EXPECT_EQ(pConfig->getValue(kWaveformType, -1), 12);
    EXPECT_EQ(pConfig->getValue(kAcceleration, -1), 3);
    EXPECT_EQ(pConfig->getValue(kOptions, -1), 1);
    EXPECT_EQ(pConfig->getValueString(kRepair), QStringLiteral("1"));
    // Not below 2.4.0: the frame rate stays.
    EXPECT_EQ(pConfig->getValue(kFrameRate, -1), 30);
    EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
}

TEST_F(UpgradeTest, WaveformConversionTable) {
    struct Case {
        int type;
        int acceleration;
        int options;
        int newType;
        int newAcceleration;
        int newOptions;
    };
    const Case cases[] = {
            {0, 0, 0, 0, 0, 0},
            {1, 0, 5, 12, 3, 0},
            {7, 1, 0, 7, 3, 2},
            {9, 2, 0, 9, 0, 0},
            {13, 0, 0, 9, 0, 0},
            {16, 0, 0, 16, 3, 2},
            {26, 1, 0, 16, 3, 0},
            {27, 0, 4, 12, 3, 0},
            {-1, 0, 4, 12, 3, 0},
            // Already on the new renderer: the options keep their two low bits.
            {5, 3, 7, 5, 3, 3},
            {16, 3, 6, 16, 3, 2},
            {9, 3, 1, 12, 3, 1},
            {40, 3, 0, 12, 3, 0},
    };
    for (const auto& c : cases) {
        writeVersion("2.5.9",
                QStringLiteral("[Waveform]\nWaveformType %1\nuse_hardware_acceleration "
                               "%2\nwaveform_options %3\n")
                        .arg(c.type)
                        .arg(c.acceleration)
                        .arg(c.options)
                        .toUtf8());
        const UserSettingsPointer pConfig = upgrade();
        EXPECT_EQ(pConfig->getValue(kWaveformType, -100), c.newType) << c.type;
        EXPECT_EQ(pConfig->getValue(kAcceleration, -100), c.newAcceleration) << c.type;
        EXPECT_EQ(pConfig->getValue(kOptions, -100), c.newOptions) << c.type;
    }
}

TEST_F(UpgradeTest, LaterVersionsAreOnlyStamped) {
    for (const char* version : {"2.6.1", "2.6.0", "2.10.3", "9.0.0"}) {
        writeVersion(version, "[Waveform]\nWaveformType 18\n");
        const UserSettingsPointer pConfig = upgrade();
        EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version()) << version;
        EXPECT_EQ(pConfig->getValue(kWaveformType, 0), 18) << version;
        EXPECT_FALSE(pConfig->exists(kAcceleration)) << version;
        EXPECT_FALSE(pConfig->exists(kRepair)) << version;
    }
}

TEST_F(UpgradeTest, BetaOf2_6_0IsConverted) {
    writeVersion("2.6.0-beta3", "[Waveform]\nWaveformType 2\n");
    const UserSettingsPointer pConfig = upgrade();
    EXPECT_EQ(pConfig->getValue(kWaveformType, 0), 7);
    EXPECT_EQ(pConfig->getValueString(kRepair), QStringLiteral("1"));
    EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
}

TEST_F(UpgradeTest, UnstableVersionIsLeftAlone) {
    writeVersion("3.0-unstable", "[Waveform]\nWaveformType 18\nVSync 7\n");
    LogCapture capture;
    const UserSettingsPointer pConfig = upgrade();
    EXPECT_EQ(pConfig->getValueString(kVersion), QStringLiteral("3.0-unstable"));
    EXPECT_EQ(pConfig->getValue(kWaveformType, 0), 18);
    EXPECT_FALSE(pConfig->exists(kRepair));
    EXPECT_EQ(pConfig->getValue(kVSync, -1), 0);
    EXPECT_TRUE(capture.contains(
            QtDebugMsg, QStringLiteral("Configuration file is now at the unstable version")));
}

TEST_F(UpgradeTest, From1_10_2WithEveryMappingInPlace) {
    writeVersion("1.10.2", "[Playlist]\nDirectory /music\n");
    m_root.writeFile(QStringLiteral("settings/midi/Deck.midi.xml"), "old");
    m_root.writeFile(QStringLiteral("settings/controllers/Deck.midi.xml"), "new");

    UserSettingsPointer pConfig = upgrade(true);
    EXPECT_EQ(TempDir::readFile(settingsFile("controllers/Deck.midi.xml")), QByteArray("new"));
    EXPECT_EQ(questionTitles(), (QStringList{kBeatQuestionTitle, kRescanQuestionTitle}));
    // The default answers: new beat grids, scan.
    EXPECT_EQ(pConfig->getValueString(kReanalyze), QStringLiteral("1"));
    EXPECT_TRUE(m_rescan);
    EXPECT_EQ(m_pLibrary->directories, QStringList{"/music"});
    EXPECT_EQ(pConfig->getValue(kFrameRate, 0), 60);
    EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
}

TEST_F(UpgradeTest, From1_10_2CopiesMappingsAndStopsWithoutTheLibraryDatabase) {
    writeVersion("1.10.2", "[ReplayGain]\nInitialReplayGainBoost 6\n");
    m_root.writeFile(QStringLiteral("settings/midi/A.midi.xml"), "a");
    m_root.writeFile(QStringLiteral("settings/midi/B.js"), "b");
    m_root.writeFile(QStringLiteral("settings/midi/sub/C.xml"), "c");
    m_presenter.responder = [](const kwelo::MessageBoxRequest&) {
        return QMessageBox::No; // "Keep Current Beatgrids"
    };

    LogCapture capture;
    UserSettingsPointer pConfig = upgrade(false);
    EXPECT_EQ(TempDir::readFile(settingsFile("controllers/A.midi.xml")), QByteArray("a"));
    EXPECT_EQ(TempDir::readFile(settingsFile("controllers/B.js")), QByteArray("b"));
    EXPECT_FALSE(QFileInfo::exists(settingsFile("controllers/sub")));
    EXPECT_EQ(pConfig->getValueString(kReanalyze), QStringLiteral("0"));
    // The library step failed: it stays pending, with nothing changed.
    EXPECT_EQ(questionTitles(), QStringList{kBeatQuestionTitle});
    EXPECT_FALSE(m_rescan);
    EXPECT_EQ(pConfig->getValue(kBoost, 0), 6);
    EXPECT_EQ(pConfig->getValueString(kVersion), QStringLiteral("1.11.0"));
    EXPECT_FALSE(pConfig->exists(kFrameRate));
    EXPECT_FALSE(pConfig->exists(kRepair));
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QRegularExpression(QStringLiteral("Configuration file is at version \"1.11.0\" "
                                              "instead of the current"))));
}

// While the library step fails, the step from 1.11 runs again at every
// start; the first start at which it succeeds completes the remaining
// migrations, each question asked once and the boost lowered once.
TEST_F(UpgradeTest, LaterStartWithTheLibraryDatabaseCompletesThePendingMigrations) {
    writeVersion("1.10.2",
            "[ReplayGain]\nInitialReplayGainBoost 6\n[Playlist]\nDirectory /music\n"
            "[Waveform]\nWaveformType 18\nuse_hardware_acceleration 1\n");
    m_root.writeFile(QStringLiteral("settings/midi/A.midi.xml"), "a");

    // Two starts whose library step fails, each saved at the end.
    auto pFailingLibrary = std::make_shared<FakeLibraryDatabase>(false);
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE(start);
        const SettingsManager manager(settingsPath(), pFailingLibrary);
        const UserSettingsPointer pConfig = manager.userSettings();
        EXPECT_EQ(pConfig->getValueString(kVersion), QStringLiteral("1.11.0"));
        EXPECT_EQ(pConfig->getValue(kBoost, 0), 6);
        EXPECT_FALSE(pConfig->exists(kFrameRate));
        EXPECT_FALSE(manager.shouldRescanLibrary());
        ASSERT_TRUE(pConfig->save());
    }
    // The library step was tried at both; the mapping step ran once, at the
    // first start.
    EXPECT_EQ(pFailingLibrary->directories, (QStringList{"/music", "/music"}));
    EXPECT_EQ(questionTitles(), QStringList{kBeatQuestionTitle});

    // A start with the library database.
    auto pLibrary = std::make_shared<FakeLibraryDatabase>(true);
    {
        const SettingsManager manager(settingsPath(), pLibrary);
        const UserSettingsPointer pConfig = manager.userSettings();
        EXPECT_EQ(pLibrary->directories, QStringList{"/music"});
        EXPECT_TRUE(manager.shouldRescanLibrary());
        EXPECT_EQ(pConfig->getValue(kBoost, -100), 0);
        EXPECT_EQ(pConfig->getValue(kFrameRate, 0), 60);
        EXPECT_EQ(pConfig->getValue(kWaveformType, -1), 12);
        EXPECT_EQ(pConfig->getValue(kAcceleration, -1), 3);
        EXPECT_EQ(pConfig->getValue(kOptions, -1), 1);
        EXPECT_EQ(pConfig->getValueString(kRepair), QStringLiteral("1"));
        EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
        ASSERT_TRUE(pConfig->save());
    }
    EXPECT_EQ(questionTitles(), (QStringList{kBeatQuestionTitle, kRescanQuestionTitle}));

    // Nothing is left to do at the next start.
    const SettingsManager manager(settingsPath(), pLibrary);
    EXPECT_EQ(pLibrary->directories.size(), 1);
    EXPECT_EQ(manager.userSettings()->getValue(kBoost, -100), 0);
    EXPECT_EQ(manager.userSettings()->getValueString(kVersion), VersionStore::version());
    EXPECT_EQ(questionTitles().size(), 2);
}

// The settings manager's own library step, on a real former library
// folder: the database of the settings folder is created with the folder
// in it, as the sqlite3 tool reads it, and the pending migrations finish.
TEST_F(UpgradeTest, DefaultLibraryStepCompletesTheMigrationsFrom1_11) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const QString folder = m_root.filePath(QStringLiteral("Müsic 'n' more"));
    ASSERT_TRUE(QDir().mkpath(folder));
    writeVersion("1.11.2", "[ReplayGain]\nInitialReplayGainBoost 6\n[Playlist]\nDirectory " +
                                   folder.toUtf8() + "\n");
    const QString databaseFile = settingsFile(QStringLiteral("kwelodb.sqlite"));
    ASSERT_FALSE(QFileInfo::exists(databaseFile));

    const SettingsManager manager(settingsPath());
    const UserSettingsPointer pConfig = manager.userSettings();
    EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
    EXPECT_EQ(pConfig->getValue(kBoost, -100), 0);
    EXPECT_TRUE(manager.shouldRescanLibrary());
    EXPECT_EQ(questionTitles(), QStringList{kRescanQuestionTitle});
    ASSERT_TRUE(QFileInfo::exists(databaseFile));
    EXPECT_EQ(kwelo::test::runSqlite3(
                      databaseFile, QStringLiteral("SELECT directory FROM directories;")),
            folder + QStringLiteral("\n"));
}

TEST_F(UpgradeTest, FailedMappingCopyKeepsTheVersion) {
    writeVersion("1.10.2");
    m_root.writeFile(QStringLiteral("settings/midi/A.midi.xml"), "a");
    // A file where the controllers folder would go: no copy can succeed.
    m_root.writeFile(QStringLiteral("settings/controllers"), "in the way");

    const UserSettingsPointer pConfig = upgrade(true);
    EXPECT_EQ(pConfig->getValueString(kVersion), QStringLiteral("1.10.2"));
    // The question is asked all the same.
    EXPECT_EQ(questionTitles(), QStringList{kBeatQuestionTitle});
    EXPECT_TRUE(m_pLibrary->directories.isEmpty());
    EXPECT_FALSE(pConfig->exists(kFrameRate));
}

TEST_F(UpgradeTest, From1_11_0) {
    writeVersion("1.11.0",
            "[ReplayGain]\nInitialReplayGainBoost 6\n[Playlist]\nDirectory /home/dj/Music\n");
    m_presenter.responder = [](const kwelo::MessageBoxRequest&) {
        return QMessageBox::Cancel; // "Later"
    };
    const UserSettingsPointer pConfig = upgrade(true);
    EXPECT_EQ(questionTitles(), QStringList{kRescanQuestionTitle});
    EXPECT_FALSE(m_rescan);
    EXPECT_EQ(m_pLibrary->directories, QStringList{"/home/dj/Music"});
    EXPECT_EQ(pConfig->getValue(kBoost, -100), 0);
    EXPECT_EQ(pConfig->getValue(kFrameRate, 0), 60);
    EXPECT_EQ(pConfig->getValue(kWaveformType, -1), 0);
    EXPECT_EQ(pConfig->getValue(kAcceleration, -1), 0);
    EXPECT_EQ(pConfig->getValue(kOptions, -1), 0);
    EXPECT_EQ(pConfig->getValueString(kRepair), QStringLiteral("1"));
    EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
}

TEST_F(UpgradeTest, ReplayGainBoostIsLoweredBySix) {
    struct Case {
        const char* stored;
        int result;
    };
    for (const auto& c : {Case{nullptr, 0}, Case{"10", 4}, Case{"0", -6}, Case{"-3", -6}}) {
        QByteArray more;
        if (c.stored) {
            more = QByteArray("[ReplayGain]\nInitialReplayGainBoost ") + c.stored + "\n";
        }
        writeVersion("1.11.2", more);
        const UserSettingsPointer pConfig = upgrade(true);
        EXPECT_EQ(pConfig->getValue(kBoost, -100), c.result) << c.result;
    }
}

TEST_F(UpgradeTest, SettingsManagerKeepsTheRescanRequest) {
    writeVersion("1.11.0");
    const SettingsManager manager(settingsPath(), std::make_shared<FakeLibraryDatabase>(true));
    EXPECT_TRUE(manager.shouldRescanLibrary());
    EXPECT_EQ(manager.userSettings()->getValueString(kVersion), VersionStore::version());
}

TEST_F(UpgradeTest, FilesOfVersionsBefore1_7) {
    TempDir& root = m_root;
    root.writeFile(QStringLiteral("home/.kwelo.cfg"), "[Config]\nVersion 1.6.1\n");
    root.writeFile(QStringLiteral("home/.kwelotrack.xml"), "tracks");
    root.writeFile(QStringLiteral("home/.kwelobpmscheme.xml"), "home scheme");
    root.writeFile(QStringLiteral("home/.KweloMIDIBindings.xml"), "bindings");
    root.writeFile(QStringLiteral("home/.KweloMIDIDevice.xml"), "device");
    // Already there: the home copy is kept.
    root.writeFile(QStringLiteral("settings/kwelobpmscheme.xml"), "settings scheme");

    LogCapture capture;
    const UserSettingsPointer pConfig = upgrade();
    EXPECT_EQ(TempDir::readFile(settingsFile("kwelotrack.xml")), QByteArray("tracks"));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("home/.kwelotrack.xml")));
    EXPECT_EQ(TempDir::readFile(settingsFile("kwelobpmscheme.xml")), QByteArray("settings scheme"));
    EXPECT_EQ(TempDir::readFile(root.filePath("home/.kwelobpmscheme.xml")),
            QByteArray("home scheme"));
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("The destination file already exists.")));
    EXPECT_EQ(TempDir::readFile(settingsFile("KweloMIDIBindings.xml")), QByteArray("bindings"));
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("The MIDI mapping file format has changed")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("home/.KweloMIDIDevice.xml")));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("home/.kwelo.cfg")));

    // 1.6.1 matches no named migration but is below 2.4.0 and 2.6.0.
    EXPECT_EQ(pConfig->getValue(kFrameRate, 0), 60);
    EXPECT_EQ(pConfig->getValueString(kRepair), QStringLiteral("1"));
    EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
}

TEST_F(UpgradeTest, From1_7ThroughTheOldSettingsFolder) {
    writeVersion("1.7.2");
    TempDir& root = m_root;
    root.writeFile(QStringLiteral("home/.kwelo/kwelo.cfg"), "[Config]\nVersion 1.7.2\n");
    root.writeFile(QStringLiteral("home/.kwelo/kwelo.log"), "log");
    root.writeFile(QStringLiteral("home/.kwelo/midi/X.midi.xml"), "x");
    root.writeFile(QStringLiteral("home/.kwelo/presets/P.xml"), "p");

    const UserSettingsPointer pConfig = upgrade(true);
    EXPECT_EQ(TempDir::readFile(settingsFile("kwelo.log")), QByteArray("log"));
    EXPECT_EQ(TempDir::readFile(settingsFile("midi/X.midi.xml")), QByteArray("x"));
    EXPECT_EQ(TempDir::readFile(settingsFile("presets/P.xml")), QByteArray("p"));
    EXPECT_FALSE(QFileInfo::exists(root.filePath("home/.kwelo")));
    EXPECT_TRUE(QFileInfo(root.filePath("home/.kwelo-1.8/midi/X.midi.xml")).isFile());
    // Then on through the mappings and the library.
    EXPECT_EQ(TempDir::readFile(settingsFile("controllers/X.midi.xml")), QByteArray("x"));
    EXPECT_EQ(questionTitles(), (QStringList{kBeatQuestionTitle, kRescanQuestionTitle}));
    EXPECT_EQ(pConfig->getValueString(kVersion), VersionStore::version());
}

TEST_F(UpgradeTest, MappingPaths) {
    const auto pConfig = std::make_shared<UserSettings>(
            settingsFile("kwelo.cfg"), QString(), QDir(settingsPath()).absolutePath());
    EXPECT_EQ(legacyUserMappingsPath(pConfig), settingsFile("midi/"));
}

} // namespace

namespace {

TEST_F(UpgradeTest, PersistentControlsUseTheManagersSettings) {
    const ConfigKey key("[TestManagerControls]", "persisted");
    {
        const SettingsManager manager(settingsPath());
        manager.userSettings()->set(key, ConfigValue(QStringLiteral("0.6")));
        {
            ControlObject control(key, true, false, true, 0.0);
            EXPECT_EQ(0.6, control.get());
            control.set(0.7);
        }
        EXPECT_EQ(QStringLiteral("0.7"), manager.userSettings()->getValueString(key));
    }
    // The manager takes its settings back: a later control keeps its default.
    LogCapture capture;
    {
        ControlObject late(key, true, false, true, 0.1);
        EXPECT_EQ(0.1, late.get());
    }
    EXPECT_EQ(2, capture.debugAsserts().size());
}

} // namespace
