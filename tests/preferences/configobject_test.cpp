#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QPair>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <limits>
#include <vector>

#include "errordialoghandler.h"
#include "preferences/configobject.h"
#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "preferences/scopedcmdlineargs.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/criticalerror.h"

namespace {

using kwelo::test::LogCapture;
using kwelo::test::TempDir;

std::unique_ptr<UserSettings> loadSettings(const QString& file) {
    return std::make_unique<UserSettings>(
            file, QStringLiteral("/res/"), QFileInfo(file).absolutePath());
}

class ConfigObjectTest : public testing::Test {
  protected:
    QString configFile() const {
        return m_dir.filePath(QStringLiteral("kwelo.cfg"));
    }
    QString writeConfig(const QByteArray& content) const {
        return m_dir.writeFile(QStringLiteral("kwelo.cfg"), content);
    }

    TempDir m_dir;
};

TEST_F(ConfigObjectTest, LoadsFileSyntax) {
    const QString file = writeConfig(
            "orphan before any group\n"
            "\n"
            "  [Config]  \n"
            "  Version   2.7.0 alpha  \n"
            "Empty\n"
            "#comment is an item\n"
            "\tTabbed\tvalue with  inner   blanks\t\r\n"
            "[Master]\n"
            "volume 0.5\n"
            "volume 0.75\n"
            "[Config]\n"
            "Second 2\n");
    const auto config = loadSettings(file);

    EXPECT_FALSE(config->exists(ConfigKey(QString(), QStringLiteral("orphan"))));
    EXPECT_EQ(config->getValueString(ConfigKey("[Config]", "Version")),
            QStringLiteral("2.7.0 alpha"));
    // An item without a value is present and empty.
    const ConfigKey empty("[Config]", "Empty");
    EXPECT_TRUE(config->exists(empty));
    EXPECT_FALSE(config->getValueString(empty).isNull());
    EXPECT_EQ(config->getValueString(empty), QString());
    EXPECT_EQ(config->getValue<QString>(empty, QStringLiteral("default")), QString());
    EXPECT_EQ(config->getValue<int>(empty, 42), 42);
    EXPECT_EQ(config->getValue(empty, "default"), QString());

    EXPECT_EQ(config->getValueString(ConfigKey("[Config]", "#comment")),
            QStringLiteral("is an item"));
    EXPECT_EQ(config->getValueString(ConfigKey("[Config]", "Tabbed")),
            QStringLiteral("value with  inner   blanks"));
    // The later line wins; a repeated group merges.
    EXPECT_EQ(config->getValueString(ConfigKey("[Master]", "volume")), QStringLiteral("0.75"));
    EXPECT_EQ(config->getValue<int>(ConfigKey("[Config]", "Second"), 0), 2);

    EXPECT_EQ(config->getGroups(), (QSet<QString>{"[Config]", "[Master]"}));
    const QList<ConfigKey> keys = config->getKeysWithGroup(QStringLiteral("[Config]"));
    QStringList items;
    for (const auto& key : keys) {
        items.append(key.item);
    }
    EXPECT_EQ(items,
            (QStringList{"#comment", "Empty", "Second", "Tabbed", "Version"}));
    EXPECT_TRUE(config->getKeysWithGroup(QStringLiteral("[Nope]")).isEmpty());

    // Saved once per group, in order; the empty value keeps its blank.
    ASSERT_TRUE(config->save());
    EXPECT_EQ(TempDir::readFile(file),
            QByteArray("\n[Config]\n#comment is an item\nEmpty \nSecond 2\n"
                       "Tabbed value with  inner   blanks\nVersion 2.7.0 alpha\n"
                       "\n[Master]\nvolume 0.75\n"));
}

TEST_F(ConfigObjectTest, SaveWritesSortedGroupsAndRoundTrips) {
    const QString file = writeConfig(
            "[Master]\nvolume 1\n[App]\nz last\nA first\n[Master]\nbalance 0\n");
    auto config = loadSettings(file);
    config->set(ConfigKey("[Auto DJ]", "Enabled"), ConfigValue(QStringLiteral("1")));
    config->set(ConfigKey("[App]", "unicode"), ConfigValue(QStringLiteral("Ünïcödé ✓ 𝄞")));
    ASSERT_TRUE(config->save());

    EXPECT_EQ(TempDir::readFile(file),
            QByteArray("\n[App]\nA first\nunicode Ünïcödé ✓ 𝄞\nz last\n"
                       "\n[Auto DJ]\nEnabled 1\n"
                       "\n[Master]\nbalance 0\nvolume 1\n"));
    EXPECT_FALSE(QFileInfo::exists(file + ".tmp"));

    const auto reloaded = loadSettings(file);
    for (const QString& group : config->getGroups()) {
        for (const ConfigKey& key : config->getKeysWithGroup(group)) {
            EXPECT_EQ(reloaded->getValueString(key), config->getValueString(key)) << key.item.toStdString();
        }
    }
    EXPECT_EQ(reloaded->getGroups(), config->getGroups());
}

TEST_F(ConfigObjectTest, SavingAnEmptyStoreWritesAnEmptyFile) {
    auto config = loadSettings(configFile());
    EXPECT_FALSE(QFileInfo::exists(configFile()));
    ASSERT_TRUE(config->save());
    EXPECT_TRUE(QFileInfo::exists(configFile()));
    EXPECT_EQ(QFileInfo(configFile()).size(), 0);
}

TEST_F(ConfigObjectTest, SaveCreatesMissingDirectories) {
    const QString file = m_dir.filePath(QStringLiteral("a/b/kwelo.cfg"));
    auto config = loadSettings(file);
    config->setValue(ConfigKey("[A]", "b"), 1);
    ASSERT_TRUE(config->save());
    EXPECT_EQ(TempDir::readFile(file), QByteArray("\n[A]\nb 1\n"));
}

TEST_F(ConfigObjectTest, FailedSaveLeavesTheOldFile) {
    const QByteArray original("\n[Config]\nVersion 2.6.0\n");
    const QString file = writeConfig(original);
    auto config = loadSettings(file);
    config->set(ConfigKey("[Config]", "Version"), ConfigValue(QStringLiteral("2.7.0")));

    // A directory where the temporary file would go.
    ASSERT_TRUE(m_dir.dir().mkpath(QStringLiteral("kwelo.cfg.tmp/inner")));
    LogCapture capture;
    EXPECT_FALSE(config->save());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Could not write config file: ")));
    EXPECT_EQ(TempDir::readFile(file), original);
    EXPECT_EQ(config->getValueString(ConfigKey("[Config]", "Version")), QStringLiteral("2.7.0"));

    // Once the way is free again the save goes through.
    ASSERT_TRUE(QDir(file + ".tmp").removeRecursively());
    EXPECT_TRUE(config->save());
    EXPECT_EQ(TempDir::readFile(file), QByteArray("\n[Config]\nVersion 2.7.0\n"));
}

TEST_F(ConfigObjectTest, FailedRenameKeepsTheTemporaryFile) {
    auto config = loadSettings(configFile());
    config->setValue(ConfigKey("[A]", "b"), 1);
    // The file name turned into a folder after loading: the rename fails.
    ASSERT_TRUE(m_dir.dir().mkpath(QStringLiteral("kwelo.cfg/inner")));
    LogCapture capture;
    EXPECT_FALSE(config->save());
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("Could not rename tmp file to config file: ")));
    EXPECT_TRUE(QFileInfo(configFile()).isDir());
    EXPECT_EQ(TempDir::readFile(configFile() + ".tmp"), QByteArray("\n[A]\nb 1\n"));
}

TEST_F(ConfigObjectTest, StaleTemporaryFileIsReplacedNotWrittenThrough) {
    const QString file = writeConfig("[A]\nb 1\n");
    const QString victim = m_dir.writeFile(QStringLiteral("victim.txt"), "keep me");
    ASSERT_TRUE(QFile::link(victim, file + ".tmp"));
    auto config = loadSettings(file);
    ASSERT_TRUE(config->save());
    EXPECT_EQ(TempDir::readFile(victim), QByteArray("keep me"));
    EXPECT_EQ(TempDir::readFile(file), QByteArray("\n[A]\nb 1\n"));
    EXPECT_FALSE(QFileInfo(file + ".tmp").isSymLink());

    m_dir.writeFile(QStringLiteral("kwelo.cfg.tmp"), "left by a crash");
    EXPECT_TRUE(config->save());
    EXPECT_FALSE(QFileInfo::exists(file + ".tmp"));
}

TEST_F(ConfigObjectTest, SettingsFileThatIsALinkStaysALink) {
    const QString real = m_dir.writeFile(QStringLiteral("dotfiles/kwelo.cfg"), "[A]\nb 1\n");
    ASSERT_TRUE(QFile::link(real, configFile()));
    auto config = loadSettings(configFile());
    EXPECT_EQ(config->getValue<int>(ConfigKey("[A]", "b"), 0), 1);
    config->setValue(ConfigKey("[A]", "b"), 2);
    ASSERT_TRUE(config->save());
    EXPECT_TRUE(QFileInfo(configFile()).isSymLink());
    EXPECT_EQ(TempDir::readFile(real), QByteArray("\n[A]\nb 2\n"));

    // A link whose target does not exist yet: the save creates the target.
    const QString dangling = m_dir.filePath(QStringLiteral("other.cfg"));
    const QString target = m_dir.filePath(QStringLiteral("dotfiles/new/other.cfg"));
    ASSERT_TRUE(QFile::link(target, dangling));
    auto linked = loadSettings(dangling);
    linked->setValue(ConfigKey("[A]", "c"), 3);
    ASSERT_TRUE(linked->save());
    EXPECT_TRUE(QFileInfo(dangling).isSymLink());
    EXPECT_EQ(TempDir::readFile(target), QByteArray("\n[A]\nc 3\n"));
}

TEST_F(ConfigObjectTest, UnreadableFileIsMovedAsideBeforeTheFirstSave) {
    // A folder in place of the file: it exists but cannot be read as one.
    ASSERT_TRUE(m_dir.dir().mkpath(QStringLiteral("kwelo.cfg")));
    m_dir.writeFile(QStringLiteral("kwelo.cfg/content"), "precious");
    m_dir.writeFile(QStringLiteral("kwelo.cfg.unreadable"), "an older one");
    auto config = loadSettings(configFile());
    EXPECT_TRUE(config->getGroups().isEmpty());

    config->setValue(ConfigKey("[A]", "b"), true);
    LogCapture capture;
    ASSERT_TRUE(config->save());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("moved aside")));
    EXPECT_EQ(TempDir::readFile(configFile()), QByteArray("\n[A]\nb 1\n"));
    EXPECT_EQ(TempDir::readFile(configFile() + ".unreadable"), QByteArray("an older one"));
    EXPECT_EQ(TempDir::readFile(configFile() + ".unreadable-1/content"), QByteArray("precious"));

    // Only once.
    capture.clear();
    ASSERT_TRUE(config->save());
    EXPECT_FALSE(capture.contains(QtWarningMsg, QStringLiteral("moved aside")));
}

TEST_F(ConfigObjectTest, LineBreaksInKeysAndValuesAreRefused) {
    auto config = loadSettings(configFile());
    LogCapture capture;
    config->set(ConfigKey("[A]", "b"), ConfigValue(QStringLiteral("x\n[Evil]\nitem 1")));
    config->set(ConfigKey("[A]\r", "b"), ConfigValue(QStringLiteral("1")));
    config->set(ConfigKey("[A]", "b\nc"), ConfigValue(QStringLiteral("1")));
    config->setValue(ConfigKey("[A]", "c"), QStringLiteral("cr\r"));
    EXPECT_TRUE(config->getGroups().isEmpty());
    EXPECT_EQ(capture.messages().size(), 4);
    for (const auto& message : capture.messages()) {
        EXPECT_EQ(message.type, QtWarningMsg);
        EXPECT_FALSE(message.text.contains(QStringLiteral("Evil"))) << "values are not logged";
    }
}

// Every entry of a store, keyed by group and item.
QMap<QPair<QString, QString>, QString> allEntries(UserSettings* config) {
    QMap<QPair<QString, QString>, QString> entries;
    for (const QString& group : config->getGroups()) {
        for (const ConfigKey& key : config->getKeysWithGroup(group)) {
            entries.insert({key.group, key.item}, config->getValueString(key));
        }
    }
    return entries;
}

TEST_F(ConfigObjectTest, KeysThatWouldNotReadBackAreRefused) {
    struct Case {
        const char* group;
        const char* item;
        const char* value;
        bool stored;
        // What a saved and reloaded store holds, when not the value.
        const char* readBack = nullptr;
    };
    const Case cases[] = {
            // Brackets that leave the lines as they are.
            {"[A]", "x[1]", "v", true},
            {"[A]", "a]", "b]", true},
            {"[A]", "]x", "[y", true},
            {"[A]", "plain", "[v]", true},
            {"[A]", "open", "y]", true},
            {"[Palette [x]]", "0", "#ff0000", true},
            {"[a] [b]", "i", "v", true},
            {"[]", "i", "v", true},
            // An entry line that reads as a group header.
            {"[A]", "[x", "y]", false},
            {"[A]", "[z]", "", false},
            // Refused whatever the value: the next value could close it.
            {"[A]", "[z]", "v", false},
            {"[A]", "[x", "y", false},
            {"[A]", "", "[v]", false},
            // An entry line is split at its first white space.
            {"[A]", "a b", "c", false},
            {"[A]", "tab\tbed", "v", false},
            {"[A]", " lead", "v", false},
            {"[A]", "no\xc2\xa0" "break", "v", false},
            {"[A]", "", "v", false},
            {"[A]", "", "", false},
            // Lines are trimmed: so is a value, at both ends.
            {"[A]", "padded", " v\t", true, "v"},
            {"[A]", "blank", " ", true, ""},
            // A group line that reads as an entry or as another group.
            {"[B", "i", "v", false},
            {"B]", "i", "v", false},
            {"Master", "i", "v", false},
            {"", "i", "v", false},
            {" [A]", "i", "v", false},
            {"[A] ", "i", "v", false},
    };
    auto config = loadSettings(configFile());
    LogCapture capture;
    int refused = 0;
    for (const auto& c : cases) {
        // Neighbours before and after, which a lost header line would move.
        config->set(ConfigKey(c.group, "!first"), ConfigValue(QStringLiteral("1")));
        config->set(ConfigKey(c.group, "~last"), ConfigValue(QStringLiteral("2")));
        const ConfigKey key(QString::fromUtf8(c.group), QString::fromUtf8(c.item));
        config->set(key, ConfigValue(QString::fromUtf8(c.value)));
        EXPECT_EQ(c.stored, config->exists(key)) << c.group << " " << c.item << " " << c.value;
        refused += c.stored ? 0 : 1;
    }
    int warnings = 0;
    for (const auto& message : capture.messages()) {
        warnings += message.type == QtWarningMsg ? 1 : 0;
    }
    // Each refused entry once; the six unreadable groups refuse their
    // neighbours too.
    constexpr int kUnreadableGroups = 6;
    EXPECT_EQ(warnings, refused + 2 * kUnreadableGroups);
    EXPECT_TRUE(capture.debugAsserts().isEmpty());

    ASSERT_TRUE(config->save());
    auto expected = allEntries(config.get());
    // Ten stored cases and the neighbours in their four groups.
    EXPECT_EQ(expected.size(), 10 + 2 * 4);
    for (const auto& c : cases) {
        if (c.stored && c.readBack) {
            expected[{QString::fromUtf8(c.group), QString::fromUtf8(c.item)}] =
                    QString::fromUtf8(c.readBack);
        }
    }
    EXPECT_EQ(allEntries(loadSettings(configFile()).get()), expected);
}

TEST_F(ConfigObjectTest, TypedValues) {
    auto config = loadSettings(configFile());
    const ConfigKey key("[Typed]", "key");
    const ConfigKey absent("[Typed]", "absent");
    auto stored = [&](const QString& text) {
        config->set(key, ConfigValue(text));
    };

    // Storing.
    config->setValue(key, true);
    EXPECT_EQ(config->getValueString(key), QStringLiteral("1"));
    config->setValue(key, false);
    EXPECT_EQ(config->getValueString(key), QStringLiteral("0"));
    config->setValue(key, -42);
    EXPECT_EQ(config->getValueString(key), QStringLiteral("-42"));
    config->setValue(key, 4294967295u);
    EXPECT_EQ(config->getValueString(key), QStringLiteral("4294967295"));
    config->setValue(key, "täxt");
    EXPECT_EQ(config->getValueString(key), QStringLiteral("täxt"));
    config->setValue(key, QString());
    EXPECT_TRUE(config->exists(key));
    EXPECT_EQ(config->getValue<QString>(key, QStringLiteral("d")), QString());

    struct DoubleCase {
        double value;
        const char* text;
    };
    for (const auto& c : {DoubleCase{1.0 / 3.0, "0.333333"},
                 DoubleCase{0.5, "0.5"},
                 DoubleCase{1234567.0, "1.23457e+06"},
                 DoubleCase{0.00001234, "1.234e-05"},
                 DoubleCase{-2.0, "-2"}}) {
        config->setValue(key, c.value);
        EXPECT_EQ(config->getValueString(key), QString::fromLatin1(c.text)) << c.text;
        EXPECT_EQ(ConfigValue(c.value).value, QString::fromLatin1(c.text));
    }

    // Reading.
    struct Case {
        const char* text;
        bool asBool;      // default true
        int asInt;        // default -7
        unsigned asUInt;  // default 7
        double asDouble;  // default -1.5
    };
    const Case cases[] = {
            {"2", true, 2, 2, 2.0},
            {"0", false, 0, 0, 0.0},
            {"-3", true, -3, 7, -3.0},
            {"yes", true, -7, 7, -1.5},
            {"false", true, -7, 7, -1.5},
            {"", true, -7, 7, -1.5},
            {"2147483648", true, -7, 2147483648u, 2147483648.0},
            {"4294967296", true, -7, 7, 4294967296.0},
            {"1.5", true, -7, 7, 1.5},
            {"1,5", true, -7, 7, -1.5},
            {"1e3", true, -7, 7, 1000.0},
            {"nan", true, -7, 7, -1.5},
            {"-inf", true, -7, 7, -1.5},
            {"inf", true, -7, 7, -1.5},
            {"1e999", true, -7, 7, -1.5},
            {" 12 ", true, 12, 12, 12.0},
    };
    for (const auto& c : cases) {
        stored(QString::fromLatin1(c.text));
        EXPECT_EQ(config->getValue<bool>(key, true), c.asBool) << c.text;
        EXPECT_EQ(config->getValue<int>(key, -7), c.asInt) << c.text;
        EXPECT_EQ(config->getValue<unsigned int>(key, 7u), c.asUInt) << c.text;
        EXPECT_EQ(config->getValue<double>(key, -1.5), c.asDouble) << c.text;
    }
    // "false" reads as the default whichever it is.
    stored(QStringLiteral("false"));
    EXPECT_FALSE(config->getValue<bool>(key, false));

    EXPECT_TRUE(config->getValue<bool>(absent, true));
    EXPECT_EQ(config->getValue<int>(absent, 5), 5);
    EXPECT_EQ(config->getValue<unsigned int>(absent, 5u), 5u);
    EXPECT_EQ(config->getValue<double>(absent, 0.25), 0.25);
    EXPECT_EQ(config->getValue<QString>(absent, QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(config->getValue(absent, "ä"), QStringLiteral("ä"));
    EXPECT_TRUE(config->getValue(absent).isEmpty());
    EXPECT_TRUE(config->get(absent).value.isNull());
    EXPECT_FALSE(config->remove(absent));
    EXPECT_TRUE(config->remove(key));
    EXPECT_FALSE(config->exists(key));
}

TEST(ConfigValueTest, DoublesAreWrittenLikePrintfG) {
    std::vector<double> values{0.0, -0.0, 1.0, 0.1, 1e-4, 1e-5, 123456.0, 1234565.0, 999999.5,
            1e15, 1e16, -3.25e-300, 5e-324, std::numeric_limits<double>::max(), 2.5, 0.000123456789};
    // A spread of magnitudes and digits.
    double x = 1.0;
    for (int i = 0; i < 2000; ++i) {
        x = x * 1.37 + 0.001 * i;
        if (x > 1e30) {
            x = 1e-30 * i;
        }
        values.push_back(i % 2 ? x : -x);
    }
    for (const double value : values) {
        char expected[64];
        std::snprintf(expected, sizeof(expected), "%g", value);
        ASSERT_EQ(ConfigValue(value).value, QString::fromLatin1(expected)) << expected;
    }
}

TEST(ConfigValueTest, EqualityIgnoresCase) {
    EXPECT_EQ(ConfigValue(QStringLiteral("Abc")), ConfigValue(QStringLiteral("aBC")));
    EXPECT_NE(ConfigValue(QStringLiteral("Abc")), ConfigValue(QStringLiteral("Abd")));
    EXPECT_EQ(qHash(ConfigValue(QStringLiteral("Abc"))), qHash(ConfigValue(QStringLiteral("ABC"))));
    EXPECT_EQ(ConfigValue(-12).value, QStringLiteral("-12"));
    EXPECT_TRUE(ConfigValue().value.isNull());
}

TEST_F(ConfigObjectTest, KeyboardMappings) {
    const QString file = m_dir.writeFile(QStringLiteral("Standard.kbd.cfg"),
            "[Channel1]\n"
            "play D\n"
            "cue_default shift+d\n"
            "[Channel2]\n"
            "play Ctrl+Shift+F\n"
            "cue_default F\n");
    ConfigObject<ConfigValueKbd> kbd(file, QStringLiteral("/res/"), m_dir.path());
    EXPECT_EQ(kbd.getValueString(ConfigKey("[Channel1]", "cue_default")),
            QStringLiteral("Shift+D"));
    EXPECT_EQ(kbd.get(ConfigKey("[Channel2]", "play")).m_keys,
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F));
    EXPECT_EQ(kbd.getValue<QString>(ConfigKey("[Channel2]", "play"), QString()),
            QStringLiteral("Ctrl+Shift+F"));

    const QMultiHash<ConfigValueKbd, ConfigKey> transposed = kbd.transpose();
    EXPECT_EQ(transposed.size(), 4);
    EXPECT_EQ(transposed.values(ConfigValueKbd(QKeySequence(Qt::Key_D))),
            (QList<ConfigKey>{ConfigKey("[Channel1]", "play")}));
    EXPECT_EQ(transposed.values(ConfigValueKbd(QKeySequence(Qt::SHIFT | Qt::Key_D))),
            (QList<ConfigKey>{ConfigKey("[Channel1]", "cue_default")}));
}

TEST_F(ConfigObjectTest, PathsOfTheOneArgumentConstructor) {
    writeConfig("[A]\nb 1\n");
    const kwelo::test::ScopedCmdlineArgs args(
            {QStringLiteral("--resource-path"), m_dir.filePath(QStringLiteral("res"))});
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(m_dir.path()));
    const UserSettings relative(QStringLiteral("kwelo.cfg"));
    ASSERT_TRUE(QDir::setCurrent(previous));
    EXPECT_EQ(relative.getValue<int>(ConfigKey("[A]", "b"), 0), 1);
    EXPECT_EQ(relative.settingsPath(), QDir(m_dir.path()).canonicalPath());
    EXPECT_EQ(relative.resourcePath(), m_dir.filePath(QStringLiteral("res/")));

    const UserSettings none{QString()};
    EXPECT_TRUE(none.settingsPath().isEmpty());
}

TEST(FindResourcePathTest, Sources) {
    TempDir dir;
    const QString res = dir.filePath(QStringLiteral("src/res"));
    ASSERT_TRUE(QDir().mkpath(res));
    const QString bin = dir.filePath(QStringLiteral("build"));
    ASSERT_TRUE(QDir().mkpath(bin));

    QString error;
    // The command line wins and gets its "/".
    EXPECT_EQ(kwelo::findResourcePath(QStringLiteral("/opt/res"), bin, &error),
            QStringLiteral("/opt/res/"));
    EXPECT_TRUE(error.isEmpty());

    // Nothing to go by.
    EXPECT_TRUE(kwelo::findResourcePath(QString(), bin, &error).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("qResourcePath is empty"))) << error.toStdString();

    // An installation: <exe>/../share/kwelo.
    const QString share = dir.filePath(QStringLiteral("share/kwelo"));
    ASSERT_TRUE(QDir().mkpath(share));
    error.clear();
    EXPECT_EQ(kwelo::findResourcePath(QString(), bin, &error), share + QChar('/'));
    EXPECT_TRUE(error.isEmpty());

    // A build tree.
    dir.writeFile(QStringLiteral("build/CMakeCache.txt"),
            "# comment\nkwelo_BINARY_DIR:STATIC=" + bin.toUtf8() +
                    "\nkwelo_SOURCE_DIR:STATIC=" + dir.filePath("src").toUtf8() + "\nX:BOOL=ON\n");
    EXPECT_EQ(kwelo::findResourcePath(QString(), bin, &error), res + QChar('/'));
    EXPECT_TRUE(error.isEmpty());

    // A build tree whose sources moved away.
    dir.writeFile(QStringLiteral("build/CMakeCache.txt"),
            "kwelo_SOURCE_DIR:STATIC=" + dir.filePath("moved").toUtf8() + "\n");
    EXPECT_EQ(kwelo::findResourcePath(QString(), bin, &error), dir.filePath("moved/res/"));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Resource path listed in CMakeCache.txt does not "
                                                "exist. Did you move the build directory?")))
            << error.toStdString();

    // A cache without the line.
    dir.writeFile(QStringLiteral("build/CMakeCache.txt"), "X:BOOL=ON\n");
    error.clear();
    EXPECT_TRUE(kwelo::findResourcePath(QString(), bin, &error).isEmpty());
    EXPECT_TRUE(error.startsWith(QStringLiteral("qResourcePath is empty")));
}

TEST(ReportCriticalErrorTest, MissingResourcesAreShownAsACriticalError) {
    kwelo::test::ScriptedDialogPresenter presenter;
    // The program creates the process-wide error dialogs first thing; they
    // install the presenter the settings store reports through.
    ErrorDialogHandler::instance();
    // No resource path on the command line, no build tree or installation
    // beside the test program.
    const kwelo::test::ScopedCmdlineArgs args({});
    LogCapture capture;
    const UserSettings config{QString()};
    EXPECT_TRUE(config.resourcePath().endsWith(QChar('/')));
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("qResourcePath is empty")));
    ASSERT_EQ(presenter.shown().size(), 1);
    const kwelo::MessageBoxRequest& request = presenter.shown().first().request;
    EXPECT_TRUE(request.text.startsWith(QStringLiteral("qResourcePath is empty")));
    EXPECT_EQ(request.icon, QMessageBox::Critical);
}

TEST_F(ConfigObjectTest, ConcurrentReadersWritersAndSaves) {
    auto config = loadSettings(configFile());
    std::atomic<bool> failed{false};
    std::vector<QThread*> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(QThread::create([&, t] {
            const ConfigKey key(QStringLiteral("[T%1]").arg(t), QStringLiteral("n"));
            for (int i = 0; i < 200; ++i) {
                config->setValue(key, i);
                if (config->getValue<int>(key, -1) != i) {
                    failed = true;
                }
                if (i % 50 == 0 && !config->save()) {
                    failed = true;
                }
            }
        }));
    }
    for (auto* thread : threads) {
        thread->start();
    }
    for (auto* thread : threads) {
        thread->wait();
        delete thread;
    }
    EXPECT_FALSE(failed);
    ASSERT_TRUE(config->save());
    const auto reloaded = loadSettings(configFile());
    for (int t = 0; t < 4; ++t) {
        EXPECT_EQ(reloaded->getValue<int>(ConfigKey(QStringLiteral("[T%1]").arg(t), "n"), -1), 199);
    }
}

} // namespace

namespace {

QStringList s_presentedCriticalErrors;

void recordCriticalError(const QString& message) {
    s_presentedCriticalErrors.append(message);
}

} // namespace

// The settings store has no widget toolkit: a critical error goes to the
// presenter the error dialogs install, and is only logged without one.
TEST(ConfigObjectCriticalErrorTest, GoesToTheInstalledPresenterOrTheLogOnly) {
    s_presentedCriticalErrors.clear();
    const kwelo::CriticalErrorPresenter previous = kwelo::installCriticalErrorPresenter(nullptr);
    {
        LogCapture log;
        reportCriticalErrorAndQuit(QStringLiteral("no resources here"));
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("no resources here")));
        EXPECT_TRUE(s_presentedCriticalErrors.isEmpty());
    }
    kwelo::installCriticalErrorPresenter(&recordCriticalError);
    {
        LogCapture log;
        reportCriticalErrorAndQuit(QStringLiteral("settings file unwritable"));
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("settings file unwritable")));
    }
    kwelo::installCriticalErrorPresenter(previous);
    EXPECT_EQ(s_presentedCriticalErrors, QStringList{QStringLiteral("settings file unwritable")});
}
