// Runs the built program the way the host starts it.

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <csignal>

#include "hostshell/shutdownrequest.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace {

using kwelo::test::TempDir;

QString kweloBinary() {
    return kwelo::test::buildDir() + QStringLiteral("/kwelo");
}

struct Result {
    int exitCode;
    QByteArray out;
    QByteArray err;
};

Result runKwelo(const QStringList& arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(kweloBinary(), arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

TEST(ProcessEntryTest, UnparsableLogSizeExitsWithTwo) {
    for (const char* value : {"abc", "inf", "1e300", ""}) {
        const Result result = runKwelo({"--log-max-file-size", value});
        EXPECT_EQ(result.exitCode, 2) << value;
        EXPECT_TRUE(result.out.contains("Failed to parse log-max-file-size.")) << value;
    }
}

TEST(ProcessEntryTest, WritesLogIntoSettingsPath) {
    TempDir dir;
    const Result result = runKwelo({"--settings-path", dir.path(), "--log-level", "debug"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const QByteArray log = TempDir::readFile(dir.filePath("kwelo.log"));
    EXPECT_TRUE(log.contains(" Info [Main] offscreen_probe - ")) << log.toStdString();
    // At debug level the console shows the same lines.
    EXPECT_TRUE(result.err.contains("[Main] offscreen_probe - ")) << result.err.toStdString();
}

TEST(ProcessEntryTest, UnknownOptionsAndHelpStillStart) {
    TempDir dir;
    EXPECT_EQ(runKwelo({"--settings-path", dir.path(), "--no-such-option", "--help"}).exitCode, 0);
    EXPECT_TRUE(QFile::exists(dir.filePath("kwelo.log")));
}

TEST(ProcessEntryTest, BadWordsAreReportedAndReplaced) {
    TempDir dir;
    const Result result = runKwelo({"--settings-path", dir.path(), "--logLevel", "loud",
            "--log-flush-level", "x", "--color", "pink"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_TRUE(result.out.contains("\nlogLevel wasn't 'trace', 'debug', 'info', 'warning', or "
                                    "'critical'!\nKwelo will only print warnings and critical "
                                    "messages to the console.\n"))
            << result.out.toStdString();
    EXPECT_TRUE(result.out.contains("\nlog-flush-level wasn't 'trace', 'debug', 'info', "
                                    "'warning', or 'critical'!\nKwelo will only flush output "
                                    "after a critical message.\n"));
    EXPECT_TRUE(result.out.contains("Unknown argument for for color.\n"));
}

TEST(ProcessEntryTest, RollsOverPreviousLogs) {
    TempDir dir;
    dir.writeFile("kwelo.log", "run 0");
    for (int i = 1; i <= 10; ++i) {
        dir.writeFile(QStringLiteral("kwelo.log.%1").arg(i), "run " + QByteArray::number(i));
    }
    ASSERT_EQ(runKwelo({"--settings-path", dir.path()}).exitCode, 0);
    for (int i = 1; i <= 10; ++i) {
        EXPECT_EQ(TempDir::readFile(dir.filePath(QStringLiteral("kwelo.log.%1").arg(i))),
                "run " + QByteArray::number(i - 1));
    }
    const QStringList logs = dir.dir().entryList({"kwelo.log*"}, QDir::Files);
    EXPECT_EQ(logs.size(), 11) << logs.join(' ').toStdString();
    EXPECT_TRUE(TempDir::readFile(dir.filePath("kwelo.log")).contains("Kwelo starting"));
}

TEST(ProcessEntryTest, LogSizeLimitZeroLeavesOnlyTheNotice) {
    TempDir dir;
    ASSERT_EQ(runKwelo({"--settings-path", dir.path(), "--log-max-file-size", "0"}).exitCode, 0);
    EXPECT_EQ(TempDir::readFile(dir.filePath("kwelo.log")),
            "Maximum log file size reached. It can be adjusted via: --log-max-file-size <bytes>");
}

// Runs the program on a pseudo-terminal and returns what it printed there.
QByteArray runOnTerminal(const QStringList& arguments, bool noColor) {
    QList<QByteArray> argStorage{kweloBinary().toLocal8Bit()};
    for (const auto& a : arguments) {
        argStorage.append(a.toLocal8Bit());
    }
    std::vector<char*> argv;
    for (auto& a : argStorage) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        setenv("TERM", "xterm", 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (noColor) {
            setenv("NO_COLOR", "", 1);
        } else {
            unsetenv("NO_COLOR");
        }
        execv(argv[0], argv.data());
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    QByteArray output;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(master, buffer, sizeof(buffer));
        if (n <= 0) {
            break; // EIO once the child has closed the terminal
        }
        output.append(buffer, n);
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return output;
}

TEST(ProcessEntryTest, ConsoleColoursFollowTheTerminal) {
    TempDir dir;
    const QStringList args{"--settings-path", dir.path(), "--log-level", "info"};
    const QByteArray coloured = runOnTerminal(args, false);
    EXPECT_TRUE(coloured.contains("\x1b[32minfo\x1b[0m [\x1b[97mMain\x1b[0m] "))
            << coloured.toStdString();
    const QByteArray plain = runOnTerminal(args, true);
    EXPECT_TRUE(plain.contains("info [Main] offscreen_probe")) << plain.toStdString();
    EXPECT_FALSE(plain.contains("\x1b["));
}

TEST(ShutdownRequestTest, SignalsOnlyRequestShutdown) {
    using kwelo::hostshell::ShutdownRequest;
    struct sigaction previousTerm = {};
    struct sigaction previousInt = {};
    sigaction(SIGTERM, nullptr, &previousTerm);
    sigaction(SIGINT, nullptr, &previousInt);

    ShutdownRequest::reset();
    ShutdownRequest::installSignalHandlers();
    for (int signal : {SIGTERM, SIGINT}) {
        ShutdownRequest::reset();
        EXPECT_FALSE(ShutdownRequest::isRequested());
        std::raise(signal);
        EXPECT_TRUE(ShutdownRequest::isRequested()) << signal;
    }
    ShutdownRequest::reset();
    sigaction(SIGTERM, &previousTerm, nullptr);
    sigaction(SIGINT, &previousInt, nullptr);
}

} // namespace
