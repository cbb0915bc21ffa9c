#include "util/cmdlineargs.h"

#include <gtest/gtest.h>

#include <QDir>

#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace {

using kwelo::LogLevel;

// Parses one command line into a fresh record.
CmdlineArgs parsed(const QStringList& options, bool* ok = nullptr) {
    CmdlineArgs args = CmdlineArgs::makeDefault();
    const bool result = args.parse(QStringList{QStringLiteral("kwelo")} + options);
    if (ok) {
        *ok = result;
    }
    return args;
}

TEST(CmdlineArgsTest, DefaultsWithoutArguments) {
    const CmdlineArgs defaults = CmdlineArgs::makeDefault();
    CmdlineArgs args = CmdlineArgs::makeDefault();
    EXPECT_TRUE(args.parse(QStringList{QStringLiteral("kwelo")}));
    EXPECT_FALSE(args.getStartInFullscreen());
    EXPECT_FALSE(args.getDeveloper());
    EXPECT_FALSE(args.getSettingsPathSet());
    EXPECT_FALSE(args.parseForUserFeedbackRequired());
    EXPECT_EQ(args.getLogLevel(), LogLevel::Warning);
    EXPECT_EQ(args.getLogFlushLevel(), LogLevel::Critical);
    EXPECT_EQ(args.getLogMaxFileSize(), 100000000);
    EXPECT_DOUBLE_EQ(args.getScaleFactor(), 1.0);
    EXPECT_EQ(args.useColors(), defaults.useColors());
    EXPECT_TRUE(args.getSettingsPath().endsWith(QStringLiteral("/")));
    EXPECT_TRUE(args.getMusicFiles().isEmpty());
}

TEST(CmdlineArgsTest, FullScreenSpellings) {
    for (const char* option : {"-f", "--full-screen", "-fullScreen", "--fullScreen", "-full-screen"}) {
        EXPECT_TRUE(parsed({QString::fromLatin1(option)}).getStartInFullscreen()) << option;
    }
}

TEST(CmdlineArgsTest, BooleanSwitchesAndOlderNames) {
    struct Case {
        const char* option;
        bool (CmdlineArgs::*getter)() const;
    };
    const Case cases[] = {
            {"--start-autodj", &CmdlineArgs::getStartAutoDJ},
            {"--rescan-library", &CmdlineArgs::getRescanLibrary},
            {"--controller-debug", &CmdlineArgs::getControllerDebug},
            {"--controllerDebug", &CmdlineArgs::getControllerDebug},
            {"-midiDebug", &CmdlineArgs::getControllerDebug},
            {"--controller-preview-screens", &CmdlineArgs::getControllerPreviewScreens},
            {"--controller-abort-on-warning", &CmdlineArgs::getControllerAbortOnWarning},
            {"-developer", &CmdlineArgs::getDeveloper},
            {"--stats", &CmdlineArgs::getStats},
            {"--new-ui", &CmdlineArgs::isQml},
            {"--allow-dangerous-data-corruption-risk",
                    &CmdlineArgs::getAllowDangerousDataCorruptionRisk},
            {"--safe-mode", &CmdlineArgs::getSafeMode},
            {"--safeMode", &CmdlineArgs::getSafeMode},
            {"--enable-legacy-vumeter", &CmdlineArgs::getUseLegacyVuMeter},
            {"--enable-legacy-spinny", &CmdlineArgs::getUseLegacySpinny},
            {"--debug-assert-break", &CmdlineArgs::getDebugAssertBreak},
            {"--debugAssertBreak", &CmdlineArgs::getDebugAssertBreak},
    };
    for (const auto& c : cases) {
        const CmdlineArgs args = parsed({QString::fromLatin1(c.option)});
        EXPECT_TRUE((args.*c.getter)()) << c.option;
        EXPECT_FALSE(args.parseForUserFeedbackRequired()) << c.option;
    }
}

TEST(CmdlineArgsTest, LogLevels) {
    struct Case {
        QStringList options;
        LogLevel level;
        LogLevel flushLevel;
    };
    const Case cases[] = {
            {{"--developer"}, LogLevel::Debug, LogLevel::Critical},
            {{"--developer", "--log-level", "info"}, LogLevel::Info, LogLevel::Critical},
            // An unlisted word keeps the default, even with --developer.
            {{"--developer", "--log-level", "loud"}, LogLevel::Warning, LogLevel::Critical},
            // Level words ignore case; option names do not.
            {{"--log-level", "DEBUG"}, LogLevel::Debug, LogLevel::Critical},
            {{"--logLevel", "trace"}, LogLevel::Trace, LogLevel::Critical},
            {{"--log-level", "critical", "--logLevel", "trace"},
                    LogLevel::Critical,
                    LogLevel::Critical},
            {{"--log-flush-level", "Warning"}, LogLevel::Warning, LogLevel::Warning},
            {{"--logFlushLevel", "debug"}, LogLevel::Warning, LogLevel::Debug},
            {{"--log-flush-level", "nonsense"}, LogLevel::Warning, LogLevel::Critical},
    };
    for (const auto& c : cases) {
        const CmdlineArgs args = parsed(c.options);
        EXPECT_EQ(args.getLogLevel(), c.level) << c.options.join(' ').toStdString();
        EXPECT_EQ(args.getLogFlushLevel(), c.flushLevel) << c.options.join(' ').toStdString();
    }
    const CmdlineArgs upper = parsed({"--LOG-LEVEL", "debug"});
    EXPECT_EQ(upper.getLogLevel(), LogLevel::Warning);
    EXPECT_TRUE(upper.parseForUserFeedbackRequired());
}

TEST(CmdlineArgsTest, LogMaxFileSize) {
    struct Case {
        const char* value;
        bool ok;
        qint64 size;
    };
    const Case cases[] = {
            {"1e5", true, 100000},
            {"-1", true, -1},
            {"2.9", true, 2},
            {"-2.9", true, -2},
            {"0", true, 0},
            {"9.2e18", true, 9200000000000000000},
            {"abc", false, 0},
            {"", false, 0},
            {"inf", false, 0},
            {"nan", false, 0},
            {"1e19", false, 0},
            {"-1e19", false, 0},
    };
    for (const auto& c : cases) {
        bool ok = false;
        const CmdlineArgs args =
                parsed({QStringLiteral("--log-max-file-size"), QString::fromLatin1(c.value)}, &ok);
        EXPECT_EQ(ok, c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(args.getLogMaxFileSize(), c.size) << c.value;
        }
    }
}

TEST(CmdlineArgsTest, Colors) {
    const CmdlineArgs automatic = CmdlineArgs::makeDefault();
    EXPECT_TRUE(parsed({"--color", "ALWAYS"}).useColors());
    EXPECT_FALSE(parsed({"--color", "never"}).useColors());
    EXPECT_EQ(parsed({"--color", "auto"}).useColors(), automatic.useColors());
    EXPECT_EQ(parsed({"--color", "sometimes"}).useColors(), automatic.useColors());
}

TEST(CmdlineArgsTest, NoColorEvenWhenEmpty) {
    const QByteArray saved = qgetenv("NO_COLOR");
    const bool wasSet = qEnvironmentVariableIsSet("NO_COLOR");
    qputenv("NO_COLOR", QByteArray());
    EXPECT_FALSE(CmdlineArgs::makeDefault().useColors());
    EXPECT_FALSE(parsed({}).useColors());
    EXPECT_TRUE(parsed({"--color", "always"}).useColors());
    if (wasSet) {
        qputenv("NO_COLOR", saved);
    } else {
        qunsetenv("NO_COLOR");
    }
}

TEST(CmdlineArgsTest, Paths) {
    const CmdlineArgs args = parsed({"--settings-path", "/tmp/profile", "--settingsPath",
            "/tmp/older", "--resourcePath", "/res", "--timeline-path", "/tmp/t.csv",
            "--timelinePath", "/tmp/older.csv", "--locale", "fr", "--style", "Fusion"});
    EXPECT_EQ(args.getSettingsPath(), QStringLiteral("/tmp/profile/"));
    EXPECT_TRUE(args.getSettingsPathSet());
    EXPECT_EQ(args.getResourcePath(), QStringLiteral("/res"));
    EXPECT_EQ(args.getTimelinePath(), QStringLiteral("/tmp/t.csv"));
    EXPECT_EQ(args.getLocale(), QStringLiteral("fr"));
    EXPECT_EQ(args.getStyleName(), QStringLiteral("Fusion"));

    EXPECT_EQ(parsed({"--settingsPath", "/tmp/older"}).getSettingsPath(),
            QStringLiteral("/tmp/older/"));
    EXPECT_EQ(parsed({"--settings-path", "/tmp/slash/"}).getSettingsPath(),
            QStringLiteral("/tmp/slash/"));

    CmdlineArgs empty = CmdlineArgs::makeDefault();
    empty.setSettingsPath(QString());
    EXPECT_EQ(empty.getSettingsPath(), QString());
    EXPECT_TRUE(empty.getSettingsPathSet());
}

TEST(CmdlineArgsTest, MusicFilesInOrder) {
    const CmdlineArgs args = parsed({"a.mp3", "--developer", "b c.flac"});
    EXPECT_EQ(args.getMusicFiles(), (QStringList{"a.mp3", "b c.flac"}));
}

TEST(CmdlineArgsTest, UserFeedbackIsOnlyRecorded) {
    for (const char* option : {"--help", "-h", "--help-all", "--version", "-v", "--bogus"}) {
        bool ok = false;
        const CmdlineArgs args = parsed({QString::fromLatin1(option), "--developer"}, &ok);
        EXPECT_TRUE(ok) << option;
        EXPECT_TRUE(args.parseForUserFeedbackRequired()) << option;
        // Options that were recognised still apply.
        EXPECT_TRUE(args.getDeveloper()) << option;
    }
    // A missing value is a parse error too.
    EXPECT_TRUE(parsed({"--settings-path"}).parseForUserFeedbackRequired());
}

TEST(CmdlineArgsTest, DeprecatedQmlWarns) {
    kwelo::test::LogCapture capture;
    EXPECT_TRUE(parsed({"--qml"}).isQml());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("'--qml' is deprecated")));
    capture.clear();
    EXPECT_TRUE(parsed({"--new-ui"}).isQml());
    EXPECT_TRUE(capture.messages().isEmpty());
}

TEST(CmdlineArgsTest, ArgvParseAssertsWhenApplicationExists) {
    kwelo::test::LogCapture capture;
    CmdlineArgs args = CmdlineArgs::makeDefault();
    char program[] = "kwelo";
    char option[] = "--developer";
    char* argv[] = {program, option, nullptr};
    EXPECT_TRUE(args.parse(2, argv));
    EXPECT_TRUE(args.getDeveloper());
    ASSERT_EQ(capture.debugAsserts().size(), 1);
    EXPECT_TRUE(capture.debugAsserts().first().text.contains(
            QStringLiteral("!QCoreApplication::instance()")));
}

} // namespace
