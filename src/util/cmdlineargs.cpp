#include "util/cmdlineargs.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unistd.h>

#include "util/assert.h"

namespace {

// Whether the console can show ANSI colours: NO_COLOR wins, then standard
// error must be a terminal whose TERM is known to understand them.
bool autoUseColors() {
    if (qEnvironmentVariableIsSet("NO_COLOR")) {
        return false;
    }
    if (!isatty(STDERR_FILENO)) {
        return false;
    }
    const QString term = qEnvironmentVariable("TERM");
    if (term == QLatin1String("alacritty") || term == QLatin1String("ansi") ||
            term == QLatin1String("cygwin") || term == QLatin1String("linux")) {
        return true;
    }
    return term.startsWith(QLatin1String("screen")) ||
            term.startsWith(QLatin1String("xterm")) ||
            term.startsWith(QLatin1String("vt100")) ||
            term.startsWith(QLatin1String("rxvt")) ||
            term.endsWith(QLatin1String("color"));
}

std::optional<kwelo::LogLevel> parseLogLevel(const QString& word) {
    const QString lower = word.toLower();
    if (lower == QLatin1String("trace")) {
        return kwelo::LogLevel::Trace;
    }
    if (lower == QLatin1String("debug")) {
        return kwelo::LogLevel::Debug;
    }
    if (lower == QLatin1String("info")) {
        return kwelo::LogLevel::Info;
    }
    if (lower == QLatin1String("warning")) {
        return kwelo::LogLevel::Warning;
    }
    if (lower == QLatin1String("critical")) {
        return kwelo::LogLevel::Critical;
    }
    return std::nullopt;
}

void printToStdOut(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

} // namespace

CmdlineArgs::CmdlineArgs()
        : m_startInFullscreen(false),
          m_startAutoDJ(false),
          m_rescanLibrary(false),
          m_controllerDebug(false),
          m_controllerPreviewScreens(false),
          m_controllerAbortOnWarning(false),
          m_developer(false),
          m_stats(false),
          m_qml(false),
          m_allowDangerousDataCorruptionRisk(false),
          m_safeMode(false),
          m_useLegacyVuMeter(false),
          m_useLegacySpinny(false),
          m_debugAssertBreak(false),
          m_settingsPathSet(false),
          m_scaleFactor(1.0),
          m_useColors(autoUseColors()),
          m_parseForUserFeedbackRequired(false),
          m_logLevel(kwelo::LogLevel::Warning),
          m_logFlushLevel(kwelo::LogLevel::Critical),
          m_logMaxFileSize(kwelo::kDefaultLogMaxFileSize),
          m_settingsPath(QStandardPaths::writableLocation(
                                 QStandardPaths::AppLocalDataLocation) +
                  QStringLiteral("/")) {
}

bool CmdlineArgs::parse(int argc, char** argv) {
    DEBUG_ASSERT(!QCoreApplication::instance());
    if (argc <= 1) {
        return true;
    }
    QStringList arguments;
    arguments.reserve(argc);
    for (int i = 0; i < argc; ++i) {
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    return parse(arguments);
}

void CmdlineArgs::setSettingsPath(const QString& settingsPath) {
    m_settingsPath = QDir::toNativeSeparators(settingsPath);
    if (!m_settingsPath.isEmpty() && !m_settingsPath.endsWith(QStringLiteral("/"))) {
        m_settingsPath.append(QStringLiteral("/"));
    }
    m_settingsPathSet = true;
}

bool CmdlineArgs::parse(const QStringList& arguments) {
    QCommandLineParser parser;
    // "-developer" is read as "--developer".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);

    const QCommandLineOption fullScreen(
            QStringList{QStringLiteral("f"), QStringLiteral("full-screen")},
            QStringLiteral("Starts Kwelo in full-screen mode"));
    const QCommandLineOption fullScreenDeprecated(QStringLiteral("fullScreen"));
    const QCommandLineOption locale(QStringLiteral("locale"),
            QStringLiteral("Use a custom locale for loading translations. (e.g 'fr')"),
            QStringLiteral("locale"));
    const QCommandLineOption startAutoDJ(
            QStringLiteral("start-autodj"), QStringLiteral("Starts Auto DJ when Kwelo is launched."));
    const QCommandLineOption rescanLibrary(QStringLiteral("rescan-library"),
            QStringLiteral("Rescans the library when Kwelo is launched."));
    const QCommandLineOption settingsPath(QStringLiteral("settings-path"),
            QStringLiteral("Top-level directory where Kwelo should look for settings."),
            QStringLiteral("path"));
    const QCommandLineOption settingsPathDeprecated(
            QStringLiteral("settingsPath"), QString(), settingsPath.valueName());
    const QCommandLineOption resourcePath(QStringLiteral("resource-path"),
            QStringLiteral("Top-level directory where Kwelo should look for its resource files "
                           "such as controller mappings, fonts, translations and skins, "
                           "overriding the default installation location."),
            QStringLiteral("path"));
    const QCommandLineOption resourcePathDeprecated(
            QStringLiteral("resourcePath"), QString(), resourcePath.valueName());
    const QCommandLineOption timelinePath(QStringLiteral("timeline-path"),
            QStringLiteral("Path the timeline is written to"),
            QStringLiteral("path"));
    const QCommandLineOption timelinePathDeprecated(
            QStringLiteral("timelinePath"), QString(), timelinePath.valueName());
    const QCommandLineOption enableLegacyVuMeter(QStringLiteral("enable-legacy-vumeter"),
            QStringLiteral("Use legacy vu meter"));
    const QCommandLineOption enableLegacySpinny(QStringLiteral("enable-legacy-spinny"),
            QStringLiteral("Use legacy spinny"));
    const QCommandLineOption controllerDebug(QStringLiteral("controller-debug"),
            QStringLiteral("Causes Kwelo to display/log all of the controller data it "
                           "receives and script functions it loads"));
    const QCommandLineOption controllerDebugDeprecated(
            QStringList{QStringLiteral("controllerDebug"), QStringLiteral("midiDebug")});
    const QCommandLineOption controllerAbortOnWarning(
            QStringLiteral("controller-abort-on-warning"),
            QStringLiteral("The controller mapping will issue more aggressive warnings and "
                           "errors when detecting misuse of controller APIs."));
    const QCommandLineOption developer(QStringLiteral("developer"),
            QStringLiteral("Enables developer-mode. Includes extra log info, stats on "
                           "performance, and a Developer tools menu."));
    const QCommandLineOption stats(QStringLiteral("stats"),
            QStringLiteral("Collect performance statistics."));
    const QCommandLineOption qml(QStringLiteral("new-ui"),
            QStringLiteral("Loads experimental QML GUI instead of legacy QWidget skin. "
                           "Requires a separate profile unless "
                           "--allow-dangerous-data-corruption-risk is given."));
    const QCommandLineOption qmlDeprecated(QStringLiteral("qml"));
    const QCommandLineOption allowDangerousDataCorruptionRisk(
            QStringLiteral("allow-dangerous-data-corruption-risk"),
            QStringLiteral("Allow the QML interface to use an existing profile of a "
                           "stable version."));
    const QCommandLineOption safeMode(QStringLiteral("safe-mode"),
            QStringLiteral("Enables safe-mode. Disables OpenGL waveforms, and spinning "
                           "vinyl widgets. Try this option if Kwelo is crashing on startup."));
    const QCommandLineOption safeModeDeprecated(QStringLiteral("safeMode"));
    const QCommandLineOption color(QStringLiteral("color"),
            QStringLiteral("[auto|always|never] Use colors on the console output."),
            QStringLiteral("color"),
            QStringLiteral("auto"));
    const QCommandLineOption logLevel(QStringLiteral("log-level"),
            QStringLiteral("Sets the verbosity of command line logging.\n"
                           "critical - Critical/Fatal only\n"
                           "warning  - Above + Warnings\n"
                           "info     - Above + Informational messages\n"
                           "debug    - Above + Debug/Developer messages\n"
                           "trace    - Above + Profiling messages"),
            QStringLiteral("level"));
    const QCommandLineOption logLevelDeprecated(
            QStringLiteral("logLevel"), QString(), logLevel.valueName());
    const QCommandLineOption logFlushLevel(QStringLiteral("log-flush-level"),
            QStringLiteral("Sets the the logging level at which the log buffer is flushed "
                           "to kwelo.log. <level> is one of the values defined at "
                           "--log-level above."),
            QStringLiteral("level"));
    const QCommandLineOption logFlushLevelDeprecated(
            QStringLiteral("logFlushLevel"), QString(), logFlushLevel.valueName());
    const QCommandLineOption logMaxFileSize(QStringLiteral("log-max-file-size"),
            QStringLiteral("Sets the maximum file size of the kwelo.log file in bytes. "
                           "Use -1 for unlimited. The default is 100 MB as 1e5 or "
                           "100000000."),
            QStringLiteral("bytes"));
    const QCommandLineOption debugAssertBreak(QStringLiteral("debug-assert-break"),
            QStringLiteral("Breaks (SIGINT) Kwelo, if a DEBUG_ASSERT evaluates to false. "
                           "Under a debugger you can continue afterwards."));
    const QCommandLineOption debugAssertBreakDeprecated(QStringLiteral("debugAssertBreak"));
    const QCommandLineOption style(QStringLiteral("style"),
            QStringLiteral("Overrides the default application GUI style."),
            QStringLiteral("style"));
    const QCommandLineOption controllerPreviewScreens(
            QStringLiteral("controller-preview-screens"),
            QStringLiteral("Preview rendered controller screens in the Setting windows."));

    // Registered in the order of the option table; the older names right
    // after their current ones.
    parser.addOption(fullScreen);
    parser.addOption(fullScreenDeprecated);
    parser.addOption(locale);
    parser.addOption(startAutoDJ);
    parser.addOption(rescanLibrary);
    parser.addOption(settingsPath);
    parser.addOption(settingsPathDeprecated);
    parser.addOption(resourcePath);
    parser.addOption(resourcePathDeprecated);
    parser.addOption(timelinePath);
    parser.addOption(timelinePathDeprecated);
    parser.addOption(enableLegacyVuMeter);
    parser.addOption(enableLegacySpinny);
    parser.addOption(controllerDebug);
    parser.addOption(controllerDebugDeprecated);
    parser.addOption(controllerAbortOnWarning);
    parser.addOption(developer);
    parser.addOption(stats);
    parser.addOption(qml);
    parser.addOption(qmlDeprecated);
    parser.addOption(allowDangerousDataCorruptionRisk);
    parser.addOption(safeMode);
    parser.addOption(safeModeDeprecated);
    parser.addOption(color);
    parser.addOption(logLevel);
    parser.addOption(logLevelDeprecated);
    parser.addOption(logFlushLevel);
    parser.addOption(logFlushLevelDeprecated);
    parser.addOption(logMaxFileSize);
    parser.addOption(debugAssertBreak);
    parser.addOption(debugAssertBreakDeprecated);
    parser.addOption(style);
    const QCommandLineOption helpOption = parser.addHelpOption();
    const QCommandLineOption versionOption = parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("file"),
            QStringLiteral("Load the specified music file(s) at start-up. Each file you "
                           "specify will be loaded into the next virtual deck."));
    parser.addOption(controllerPreviewScreens);

    // Unrecognised options and help/version requests are only recorded; the
    // options that were recognised still apply.
    if (!parser.parse(arguments)) {
        m_parseForUserFeedbackRequired = true;
    }
    if (parser.isSet(helpOption) || parser.isSet(versionOption) ||
            parser.isSet(QStringLiteral("help-all"))) {
        m_parseForUserFeedbackRequired = true;
    }

    m_startInFullscreen = parser.isSet(fullScreen) || parser.isSet(fullScreenDeprecated);

    if (parser.isSet(locale)) {
        m_locale = parser.value(locale);
    }

    m_startAutoDJ = parser.isSet(startAutoDJ);
    m_rescanLibrary = parser.isSet(rescanLibrary);

    if (parser.isSet(settingsPath)) {
        setSettingsPath(parser.value(settingsPath));
    } else if (parser.isSet(settingsPathDeprecated)) {
        setSettingsPath(parser.value(settingsPathDeprecated));
    }

    if (parser.isSet(resourcePath)) {
        m_resourcePath = parser.value(resourcePath);
    } else if (parser.isSet(resourcePathDeprecated)) {
        m_resourcePath = parser.value(resourcePathDeprecated);
    }

    if (parser.isSet(timelinePath)) {
        m_timelinePath = parser.value(timelinePath);
    } else if (parser.isSet(timelinePathDeprecated)) {
        m_timelinePath = parser.value(timelinePathDeprecated);
    }

    m_useLegacyVuMeter = parser.isSet(enableLegacyVuMeter);
    m_useLegacySpinny = parser.isSet(enableLegacySpinny);
    m_controllerDebug = parser.isSet(controllerDebug) || parser.isSet(controllerDebugDeprecated);
    m_controllerPreviewScreens = parser.isSet(controllerPreviewScreens);
    m_controllerAbortOnWarning = parser.isSet(controllerAbortOnWarning);
    m_developer = parser.isSet(developer);
    m_stats = parser.isSet(stats);
    if (parser.isSet(qml)) {
        m_qml = true;
    } else if (parser.isSet(qmlDeprecated)) {
        m_qml = true;
        qWarning() << "The argument '--qml' is deprecated and will be soon removed. "
                      "Please use '--new-ui' instead!";
    }
    m_allowDangerousDataCorruptionRisk = parser.isSet(allowDangerousDataCorruptionRisk);
    m_safeMode = parser.isSet(safeMode) || parser.isSet(safeModeDeprecated);
    m_debugAssertBreak = parser.isSet(debugAssertBreak) || parser.isSet(debugAssertBreakDeprecated);

    m_musicFiles = parser.positionalArguments();

    // A level from the current option name, else from the older one; a word
    // that is no level is reported under the name that was used.
    const auto readLevel = [&parser](const QCommandLineOption& current,
                                   const QCommandLineOption& deprecated,
                                   const char* consequence,
                                   kwelo::LogLevel* level) {
        const QCommandLineOption& given = parser.isSet(current) ? current : deprecated;
        if (!parser.isSet(given)) {
            return false;
        }
        if (const auto parsed = parseLogLevel(parser.value(given))) {
            *level = *parsed;
        } else {
            const QByteArray message = "\n" + given.names().first().toLatin1() +
                    " wasn't 'trace', 'debug', 'info', 'warning', or 'critical'!\n" +
                    consequence;
            printToStdOut(message.constData());
        }
        return true;
    };

    if (!readLevel(logLevel,
                logLevelDeprecated,
                "Kwelo will only print warnings and critical messages to the console.\n",
                &m_logLevel) &&
            m_developer) {
        m_logLevel = kwelo::LogLevel::Debug;
    }
    readLevel(logFlushLevel,
            logFlushLevelDeprecated,
            "Kwelo will only flush output after a critical message.\n",
            &m_logFlushLevel);

    if (parser.isSet(logMaxFileSize)) {
        bool ok = false;
        const double size = parser.value(logMaxFileSize).toDouble(&ok);
        // Converting a non-finite or out-of-range double to an integer is
        // undefined, so such values count as "not a number" too.
        constexpr double kInt64Bound = 9223372036854775808.0; // 2^63
        if (!ok || !std::isfinite(size) || size >= kInt64Bound || size < -kInt64Bound) {
            printToStdOut("\nFailed to parse log-max-file-size.\n");
            return false;
        }
        m_logMaxFileSize = static_cast<qint64>(size);
    }

    const QString colorValue = parser.value(color).toLower();
    if (colorValue == QLatin1String("always")) {
        m_useColors = true;
    } else if (colorValue == QLatin1String("never")) {
        m_useColors = false;
    } else if (colorValue != QLatin1String("auto")) {
        printToStdOut("Unknown argument for for color.\n");
    }

    if (parser.isSet(style)) {
        m_styleName = parser.value(style);
    }

    return true;
}
