#include "util/logging.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QLoggingCategory>
#include <QThread>
#include <csignal>
#include <cstdio>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/assert.h"
#include "util/cmdlineargs.h"
#include "util/logger.h"
#include "util/runtimeloggingcategory.h"

Q_LOGGING_CATEGORY(kTestControllerCategory, "controller.mydevice")
Q_LOGGING_CATEGORY(kTestOtherCategory, "other.component")

namespace {

using kwelo::LogFlag;
using kwelo::LogLevel;
using kwelo::Logging;

// Sends standard error into a file for the lifetime of the object.
class StdErrRedirect {
  public:
    explicit StdErrRedirect(const QString& path) {
        std::fflush(stderr);
        m_saved = dup(STDERR_FILENO);
        std::FILE* file = std::fopen(path.toLocal8Bit().constData(), "w");
        dup2(fileno(file), STDERR_FILENO);
        std::fclose(file);
    }
    ~StdErrRedirect() {
        restore();
    }
    void restore() {
        if (m_saved >= 0) {
            std::fflush(stderr);
            dup2(m_saved, STDERR_FILENO);
            close(m_saved);
            m_saved = -1;
        }
    }

  private:
    int m_saved = -1;
};

// Every test initialises logging into its own directory, with its own
// command line, and tears it down again.
class LoggingTest : public testing::Test {
  protected:
    void SetUp() override {
        m_savedArgs = CmdlineArgs::Instance();
        CmdlineArgs::Instance() = CmdlineArgs::makeDefault();
    }
    void TearDown() override {
        Logging::shutdown();
        kwelo::test::installCaptureHandler();
        CmdlineArgs::Instance() = m_savedArgs;
    }

    void useCommandLine(const QStringList& options) {
        CmdlineArgs::Instance() = CmdlineArgs::makeDefault();
        ASSERT_TRUE(CmdlineArgs::Instance().parse(QStringList{"kwelo"} + options));
    }

    static kwelo::LogOptions commandLineOptions() {
        return CmdlineArgs::Instance().logOptions();
    }

    // Logs through the real handler; returns {console, file}.
    template<typename Fn>
    std::pair<QString, QString> run(LogLevel level, LogLevel flushLevel, Fn&& fn,
            kwelo::LogFlags flags = LogFlag::LogToFile) {
        const QString consolePath = m_console.filePath("stderr.txt");
        {
            StdErrRedirect redirect(consolePath);
            Logging::initialize(m_dir.path(), level, flushLevel, flags, commandLineOptions());
            fn();
            Logging::flushLogFile();
            Logging::shutdown();
        }
        kwelo::test::installCaptureHandler();
        return {QString::fromLocal8Bit(kwelo::test::TempDir::readFile(consolePath)),
                QString::fromLocal8Bit(kwelo::test::TempDir::readFile(logFile()))};
    }

    QString logFile() const {
        return m_dir.filePath("kwelo.log");
    }

    kwelo::test::TempDir m_dir;
    kwelo::test::TempDir m_console;
    CmdlineArgs m_savedArgs = CmdlineArgs::makeDefault();
};

TEST_F(LoggingTest, RoutingAtDefaultLevels) {
    const auto [console, file] = run(LogLevel::Warning, LogLevel::Critical, [] {
        qDebug() << "plain-debug";
        qCDebug(kTestControllerCategory) << "controller-debug";
        qInfo() << "plain-info";
        qWarning() << "plain-warning";
        qCritical() << "plain-critical";
    });
    EXPECT_FALSE(console.contains("plain-debug"));
    EXPECT_FALSE(console.contains("plain-info"));
    EXPECT_TRUE(console.contains("plain-warning"));
    EXPECT_TRUE(console.contains("plain-critical"));
    EXPECT_FALSE(console.contains("controller-debug"));

    EXPECT_TRUE(file.contains(QRegularExpression(
            R"x(^\d\d:\d\d:\d\d\.\d\d\d Debug \[[^\]]+\] plain-debug$)x",
            QRegularExpression::MultilineOption)))
            << file.toStdString();
    EXPECT_TRUE(file.contains(" Info ["));
    EXPECT_TRUE(file.contains(" Warning ["));
    EXPECT_TRUE(file.contains(" Critical ["));
    EXPECT_FALSE(file.contains("controller-debug"));
}

TEST_F(LoggingTest, DebugAndTraceLevels) {
    const kwelo::Logger logger("Component");
    const auto [console, file] = run(LogLevel::Trace, LogLevel::Critical, [&] {
        qDebug() << "plain-debug";
        if (Logging::traceEnabled()) {
            logger.trace() << "trace-line";
        }
    });
    EXPECT_TRUE(console.contains("plain-debug"));
    EXPECT_TRUE(console.contains("Component - trace-line"));
    EXPECT_TRUE(file.contains(QRegularExpression(R"x( Debug \[[^\]]+\] Component - trace-line)x")))
            << file.toStdString();
}

TEST_F(LoggingTest, ConsolePatternAndThreadNames) {
    QThread::currentThread()->setObjectName("Main");
    const auto [console, file] = run(LogLevel::Warning, LogLevel::Critical, [] {
        qWarning().noquote() << "shows {{threadname}} here";
        QThread* thread = QThread::create([] { qWarning() << "from-anonymous"; });
        thread->start();
        thread->wait();
        const QString address =
                QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(thread), 16);
        qWarning().noquote() << "address" << address;
        delete thread;
    });
    EXPECT_TRUE(console.contains("warning [Main] shows Main here")) << console.toStdString();
    EXPECT_TRUE(file.contains("Warning [Main] shows {{threadname}} here"));
    const QRegularExpression anon(R"x(Warning \[(0x[0-9a-f]+)\] from-anonymous)x");
    const auto match = anon.match(file);
    ASSERT_TRUE(match.hasMatch()) << file.toStdString();
    EXPECT_TRUE(file.contains("address " + match.captured(1)));
    EXPECT_TRUE(console.contains("[" + match.captured(1) + "] from-anonymous"));
}

TEST_F(LoggingTest, ColouredConsole) {
    useCommandLine({"--color", "always"});
    const auto [console, file] = run(LogLevel::Warning, LogLevel::Critical, [] {
        qWarning() << "coloured";
        qCWarning(kTestOtherCategory) << "categorised";
    });
    EXPECT_TRUE(console.contains("\x1b[93mwarning\x1b[0m [\x1b[97m")) << console.toStdString();
    EXPECT_TRUE(console.contains("\x1b[35m other.component:\x1b[35m"));
    EXPECT_FALSE(file.contains("\x1b["));
}

TEST_F(LoggingTest, RollsOverOldLogFiles) {
    m_dir.writeFile("kwelo.log", "current");
    for (int i = 1; i <= 10; ++i) {
        m_dir.writeFile(QStringLiteral("kwelo.log.%1").arg(i), QByteArray::number(i));
    }
    run(LogLevel::Warning, LogLevel::Critical, [] {});
    EXPECT_EQ(kwelo::test::TempDir::readFile(m_dir.filePath("kwelo.log.1")), "current");
    for (int i = 2; i <= 10; ++i) {
        EXPECT_EQ(kwelo::test::TempDir::readFile(m_dir.filePath(QStringLiteral("kwelo.log.%1").arg(i))),
                QByteArray::number(i - 1));
    }
    EXPECT_FALSE(QFile::exists(m_dir.filePath("kwelo.log.11")));
    EXPECT_TRUE(kwelo::test::TempDir::readFile(logFile()).isEmpty());
}

TEST_F(LoggingTest, MaxFileSize) {
    useCommandLine({"--log-max-file-size", "0"});
    auto [console, file] = run(LogLevel::Warning, LogLevel::Critical, [] {
        qWarning() << "first";
        qCritical() << "second";
    });
    EXPECT_EQ(file,
            "Maximum log file size reached. It can be adjusted via: "
            "--log-max-file-size <bytes>");
    EXPECT_TRUE(console.contains("second")); // the console is not limited

    // The line that starts at the limit is replaced by the notice.
    useCommandLine({"--log-max-file-size", "10"});
    std::tie(console, file) = run(LogLevel::Warning, LogLevel::Critical, [] {
        qWarning() << "first";
        qWarning() << "second";
        qWarning() << "third";
    });
    EXPECT_TRUE(file.contains("first"));
    EXPECT_FALSE(file.contains("second"));
    EXPECT_TRUE(file.endsWith("--log-max-file-size <bytes>"));

    useCommandLine({"--log-max-file-size", "-1"});
    std::tie(console, file) = run(LogLevel::Warning, LogLevel::Critical, [] {
        for (int i = 0; i < 100; ++i) {
            qWarning() << "line" << i;
        }
    });
    EXPECT_TRUE(file.contains("line 99"));
}

TEST_F(LoggingTest, ControllerDebugFilter) {
    useCommandLine({"--controller-debug"});
    const auto [console, file] = run(LogLevel::Warning, LogLevel::Critical, [] {
        qCDebug(kTestControllerCategory) << "controller-line";
        qCDebug(kTestOtherCategory) << "other-debug";
        qCWarning(kTestOtherCategory) << "other-warning";
    });
    EXPECT_TRUE(console.contains("controller-line"));
    EXPECT_FALSE(console.contains("other-debug"));
    EXPECT_FALSE(file.contains("other-debug"));
    EXPECT_TRUE(console.contains("other-warning"));
    // The filter is gone again after shutdown.
    EXPECT_TRUE(kTestOtherCategory().isDebugEnabled());
}

TEST_F(LoggingTest, MissingLogDirectory) {
    const QString missing = m_dir.filePath("does-not-exist");
    const QString consolePath = m_console.filePath("stderr.txt");
    {
        StdErrRedirect redirect(consolePath);
        Logging::initialize(missing, LogLevel::Warning, LogLevel::Warning, LogFlag::LogToFile,
                commandLineOptions());
        EXPECT_EQ(Logging::logFlushLevel(), LogLevel::Critical);
        Logging::shutdown();
        Logging::initialize(QString(), LogLevel::Warning, LogLevel::Warning, LogFlag::LogToFile,
                commandLineOptions());
        Logging::shutdown();
    }
    const QString console = QString::fromLocal8Bit(kwelo::test::TempDir::readFile(consolePath));
    EXPECT_TRUE(console.contains("Log directory " + missing + " does not exist!"));
    EXPECT_TRUE(console.contains("No log directory specified!"));
    EXPECT_FALSE(QFile::exists(missing));
}

TEST_F(LoggingTest, SecondInitializeIsRefused) {
    const auto [console, file] = run(LogLevel::Info, LogLevel::Critical, [this] {
        Logging::initialize(m_dir.path(), LogLevel::Trace, LogLevel::Trace, LogFlag::LogToFile,
                commandLineOptions());
        EXPECT_EQ(Logging::logLevel(), LogLevel::Info);
        qWarning() << "still-writing";
    });
    EXPECT_TRUE(file.contains(R"x(DEBUG ASSERT: "!s_logfile.isOpen()" in function)x"));
    EXPECT_TRUE(file.contains("still-writing"));
    EXPECT_FALSE(QFile::exists(m_dir.filePath("kwelo.log.1")));
}

volatile std::sig_atomic_t s_sigintCount = 0;
extern "C" void countSigint(int) {
    s_sigintCount = s_sigintCount + 1;
}

TEST_F(LoggingTest, DebugAssertFormAndBreak) {
    s_sigintCount = 0;
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = countSigint;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous);
    QString fileAtSignal;
    const auto [console, file] = run(
            LogLevel::Warning,
            LogLevel::Critical,
            [&] {
                const int answer = 41;
                DEBUG_ASSERT(answer == 42);
                // Written and flushed before the signal was raised.
                fileAtSignal = QString::fromLocal8Bit(kwelo::test::TempDir::readFile(logFile()));
                bool recovered = false;
                VERIFY_OR_DEBUG_ASSERT(answer > 100) {
                    recovered = true;
                }
                EXPECT_TRUE(recovered);
            },
            LogFlag::LogToFile | LogFlag::DebugAssertBreak);
    sigaction(SIGINT, &previous, nullptr);
    EXPECT_EQ(s_sigintCount, 2);
    EXPECT_TRUE(fileAtSignal.contains(QRegularExpression(
            R"x(Critical \[[^\]]+\] DEBUG ASSERT: "answer == 42" in function .*DebugAssertFormAndBreak.* at .*logging_test\.cpp:\d+)x")))
            << fileAtSignal.toStdString();
    EXPECT_TRUE(console.contains(R"x(DEBUG ASSERT: "answer == 42")x"));
    EXPECT_TRUE(file.contains(R"x("answer > 100")x"));
}

TEST_F(LoggingTest, EmptyMessageIsAnAssertion) {
    const auto [console, file] = run(LogLevel::Warning, LogLevel::Critical, [] {
        qWarning("%s", "");
    });
    EXPECT_TRUE(file.contains(R"x(DEBUG ASSERT: "!message.isEmpty()")x")) << file.toStdString();
    EXPECT_TRUE(file.contains(QRegularExpression(R"x(Warning \[[^\]]+\] \n)x")));
}

TEST(LoggerTest, Preamble) {
    kwelo::test::LogCapture capture;
    kwelo::Logger("FwdSqlQuery").warning() << "Failed" << 3;
    kwelo::Logger("").warning() << "bare";
    kwelo::Logger(nullptr).warning() << "null";
    const auto messages = capture.messages();
    ASSERT_EQ(messages.size(), 3);
    EXPECT_EQ(messages[0].text, "FwdSqlQuery - Failed 3");
    EXPECT_EQ(messages[1].text, "bare");
    EXPECT_EQ(messages[2].text, "null");
}

TEST(RuntimeLoggingCategoryTest, RemovesInvalidChars) {
    EXPECT_EQ(RuntimeLoggingCategory::removeInvalidCharsFromCategory("My Device-2!"), "MyDevice2");
    EXPECT_EQ(RuntimeLoggingCategory::removeInvalidCharsFromCategory("-- !?"), "");
    EXPECT_EQ(RuntimeLoggingCategory::removeInvalidCharsFromCategory(QString::fromUtf8("Öl 9")), "l9");
    const RuntimeLoggingCategory category(
            "controller." + RuntimeLoggingCategory::removeInvalidCharsFromCategory("A b"));
    EXPECT_STREQ(category().categoryName(), "controller.Ab");
}

} // namespace
