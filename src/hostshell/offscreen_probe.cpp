// The process entry: the host starts this program as its child.

#include <QApplication>
#include <QDir>
#include <QThread>

#include "errordialoghandler.h"
#include "hostshell/shutdownrequest.h"
#include "util/cmdlineargs.h"
#include "util/logger.h"
#include "util/logging.h"

namespace {

const kwelo::Logger kLogger("offscreen_probe");

constexpr int kExitCommandLine = 2;

} // namespace

int main(int argc, char** argv) {
    // The default settings path is derived from the application name, so it
    // must be known before the command line record is first built.
    QCoreApplication::setApplicationName(QStringLiteral("Kwelo"));

    CmdlineArgs& args = CmdlineArgs::Instance();
    if (!args.parse(argc, argv)) {
        return kExitCommandLine;
    }

    kwelo::hostshell::ShutdownRequest::installSignalHandlers();

    // Errors raised while the application starts must have their queue.
    ErrorDialogHandler::instance();

    // Without an X display there is nothing to render into yet; the
    // offscreen platform keeps the process usable for headless runs.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM") && !qEnvironmentVariableIsSet("DISPLAY")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    QThread::currentThread()->setObjectName(QStringLiteral("Main"));

    const QString settingsPath = args.getSettingsPath();
    QDir().mkpath(settingsPath);
    kwelo::LogFlags logFlags = kwelo::LogFlag::LogToFile;
    if (args.getDebugAssertBreak()) {
        logFlags |= kwelo::LogFlag::DebugAssertBreak;
    }
    kwelo::Logging::initialize(
            settingsPath, args.getLogLevel(), args.getLogFlushLevel(), logFlags, args.logOptions());

    kLogger.info() << "Kwelo starting; settings in" << settingsPath;

    const int exitCode = 0;
    kLogger.info() << "Kwelo exiting with code" << exitCode;
    kwelo::Logging::shutdown();
    return exitCode;
}
