// kwelo-render-mix: builds the engine mixer with the decks, samplers and live
// inputs asked for, loads files, applies control writes at the start or at
// given times, runs the callbacks offline and writes the main, headphone,
// booth and record outputs as float WAV; or, with --live, plays the same
// through the sound devices of a "soundconfig.xml". For developers and tests.
//
// Exit codes: 0 done, 1 a file cannot be read or written (live: or the
// devices cannot be opened), 2 a bad command line or a control that does not
// exist.

#include <QCoreApplication>
#include <cstdio>

#include "mixdriver.h"

namespace {

constexpr int kExitBadCommandLine = 2;

void printError(const QString& error) {
    std::fprintf(stderr, "kwelo-render-mix: %s\n", qPrintable(error));
}

// Without -v only warnings and worse reach standard error.
void dropChatter(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type != QtDebugMsg && type != QtInfoMsg) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
    }
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    if (arguments.contains(QStringLiteral("--help")) || arguments.contains(QStringLiteral("-h"))) {
        std::fputs(qPrintable(kwelo::rendermix::usage()), stdout);
        return 0;
    }
    const bool verbose = arguments.removeAll(QStringLiteral("-v")) +
                    arguments.removeAll(QStringLiteral("--verbose")) >
            0;
    if (!verbose) {
        qInstallMessageHandler(dropChatter);
    }
    std::variant<kwelo::rendermix::MixSetup, QString> parsed =
            kwelo::rendermix::parseCommandLine(arguments);
    if (const QString* pError = std::get_if<QString>(&parsed)) {
        printError(*pError);
        std::fputs(qPrintable(kwelo::rendermix::usage()), stderr);
        return kExitBadCommandLine;
    }
    const auto& setup = std::get<kwelo::rendermix::MixSetup>(parsed);
    kwelo::rendermix::MixDriver driver(setup);
    QString error;
    const int exitCode =
            setup.soundConfigPath.isEmpty() ? driver.render(&error) : driver.play(&error);
    if (exitCode != 0) {
        printError(error);
    }
    return exitCode;
}
