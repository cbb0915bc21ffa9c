#pragma once

#include <QFlags>
#include <QString>

namespace kwelo {

// Ordered by verbosity: a level is enabled when it is <= the current level.
enum class LogLevel : int {
    Critical = 0,
    Warning = 1,
    Info = 2,
    Debug = 3,
    Trace = 4, // debug-type messages that are emitted only at this level
};

enum class LogFlag {
    LogToFile = 1,
    DebugAssertBreak = 2,
};
Q_DECLARE_FLAGS(LogFlags, LogFlag)

inline constexpr qint64 kDefaultLogMaxFileSize = 100000000;

// What the command line says about logging besides the levels; the caller
// reads it, so that logging depends on nothing above it.
struct LogOptions {
    bool useColors = false;
    // Enables every "controller" category at debug level.
    bool controllerDebug = false;
    // The log file is rolled at this size; negative never rolls.
    qint64 maxFileSize = kDefaultLogMaxFileSize;
};

// Process-wide routing of the framework's message log to the console and the
// rolling log file "kwelo.log".
class Logging {
  public:
    static constexpr int kMaxRolledLogFiles = 10;

    // Installs the message handler; see the implementation for the steps.
    static void initialize(const QString& logDir,
            LogLevel logLevel,
            LogLevel logFlushLevel,
            LogFlags flags,
            const LogOptions& options);

    // Closes the log file, restores the framework's default handler and
    // category filter and resets every static to its initial value. Used at
    // process exit and by tests that initialise logging more than once.
    static void shutdown();

    // Flushes both destinations.
    static void flushLogFile();

    static bool enabled(LogLevel level) {
        return static_cast<int>(level) <= static_cast<int>(s_logLevel);
    }
    static bool traceEnabled() {
        return enabled(LogLevel::Trace);
    }
    static bool debugEnabled() {
        return enabled(LogLevel::Debug);
    }
    static bool infoEnabled() {
        return enabled(LogLevel::Info);
    }

    static LogLevel logLevel() {
        return s_logLevel;
    }
    static LogLevel logFlushLevel() {
        return s_logFlushLevel;
    }

  private:
    friend class LoggingPrivate;
    // Written only during start-up, before other threads log.
    static LogLevel s_logLevel;
    static LogLevel s_logFlushLevel;
};

} // namespace kwelo

Q_DECLARE_OPERATORS_FOR_FLAGS(kwelo::LogFlags)
