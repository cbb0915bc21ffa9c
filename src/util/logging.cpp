#include "util/logging.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <QTime>
#include <csignal>
#include <cstdio>

#include "util/assert.h"

namespace kwelo {

LogLevel Logging::s_logLevel = LogLevel::Warning;
LogLevel Logging::s_logFlushLevel = LogLevel::Critical;

namespace {

enum class WriteFlag {
    None = 0,
    StdErr = 1,
    File = 2,
    Flush = 4,
};
Q_DECLARE_FLAGS(WriteFlags, WriteFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(WriteFlags)

qint64 s_logMaxFileSize = kDefaultLogMaxFileSize;
bool s_logMaxFileSizeReached = false;
bool s_debugAssertBreak = false;

// Function-local statics: the handler may run while other statics are torn
// down at exit, and the file must outlive every message.
QFile& logFile() {
    static QFile s_logfile;
    return s_logfile;
}
QMutex& logFileMutex() {
    static QMutex s_mutexLogfile;
    return s_mutexLogfile;
}
QMutex& stdErrMutex() {
    static QMutex s_mutexStdErr;
    return s_mutexStdErr;
}

QLoggingCategory::CategoryFilter oldCategoryFilter = nullptr;
// Whatever handled messages before initialize (the framework's default, or a
// test's capture); shutdown puts it back.
QtMessageHandler s_previousHandler = nullptr;

const QString kThreadNamePattern = QStringLiteral("{{threadname}}");
const QString kDefaultMessagePattern =
        QStringLiteral("%{type} [") + kThreadNamePattern + QStringLiteral("] %{message}");

#define ANSI_ESC "\x1b["
const QString kDefaultMessagePatternColor =
        // a category other than the default one in magenta
        QStringLiteral("%{if-category}" ANSI_ESC "35m %{category}:" ANSI_ESC "35m%{endif}"
                       // the type word coloured by severity
                       "%{if-debug}" ANSI_ESC "34m%{type}%{endif}"
                       "%{if-info}" ANSI_ESC "32m%{type}%{endif}"
                       "%{if-warning}" ANSI_ESC "93m%{type}%{endif}"
                       "%{if-critical}" ANSI_ESC "91m%{type}%{endif}"
                       // the thread name in bright white
                       ANSI_ESC "0m [" ANSI_ESC "97m") +
        kThreadNamePattern +
        QStringLiteral(ANSI_ESC "0m] "
                       // fatal: type on red, then the source location
                       "%{if-fatal}" ANSI_ESC "97m" ANSI_ESC "41m%{type} " ANSI_ESC
                       "30m%{file}:%{line}" ANSI_ESC "0m %{endif}"
                       "%{message}");
#undef ANSI_ESC

const QString kLogFileName = QStringLiteral("kwelo.log");
const QString kMaxFileSizeNotice = QStringLiteral(
        "Maximum log file size reached. It can be adjusted via: "
        "--log-max-file-size <bytes>");

const char* const kDebugAssertPrefix = "DEBUG ASSERT";

QString threadName() {
    QThread* thread = QThread::currentThread();
    QString name = thread ? thread->objectName() : QString();
    if (name.isEmpty()) {
        name = QStringLiteral("0x") +
                QString::number(reinterpret_cast<quintptr>(thread), 16);
    }
    return name;
}

QString typeWord(QtMsgType type) {
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("Debug");
    case QtInfoMsg:
        return QStringLiteral("Info");
    case QtWarningMsg:
        return QStringLiteral("Warning");
    case QtCriticalMsg:
        return QStringLiteral("Critical");
    case QtFatalMsg:
        return QStringLiteral("Fatal");
    }
    return QString();
}

void writeToLog(QtMsgType type,
        const QMessageLogContext& context,
        const QString& message,
        WriteFlags flags) {
    DEBUG_ASSERT(flags & (WriteFlag::StdErr | WriteFlag::File));
    const QString thread = threadName();

    if (flags & WriteFlag::StdErr) {
        QString formatted = qFormatLogMessage(type, context, message);
        formatted.append(QChar('\n'));
        formatted.replace(kThreadNamePattern, thread);
        const QByteArray bytes = formatted.toLocal8Bit();
        const QMutexLocker locker(&stdErrMutex());
        // A short write is not retried: that line is lost.
        std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
        if (flags & WriteFlag::Flush) {
            std::fflush(stderr);
        }
    }

    if ((flags & WriteFlag::File) && !s_logMaxFileSizeReached) {
        QString line = QStringLiteral("%1 %2 [%3] %4\n")
                               .arg(QTime::currentTime().toString(
                                            QStringLiteral("hh:mm:ss.zzz")),
                                       typeWord(type),
                                       thread,
                                       message);
        const QMutexLocker locker(&logFileMutex());
        QFile& file = logFile();
        if (!file.isOpen() || s_logMaxFileSizeReached) {
            return;
        }
        bool flush = flags & WriteFlag::Flush;
        QByteArray bytes;
        if (s_logMaxFileSize >= 0 && file.pos() >= s_logMaxFileSize) {
            bytes = kMaxFileSizeNotice.toLocal8Bit();
            s_logMaxFileSizeReached = true;
            flush = true;
        } else {
            bytes = line.toLocal8Bit();
        }
        file.write(bytes);
        if (flush) {
            file.flush();
        }
    }
}

QString debugAssertText(const char* condition, const char* function, const char* file, int line) {
    return QString::asprintf("%s: \"%s\" in function %s at %s:%d",
            kDebugAssertPrefix,
            condition,
            function,
            file,
            line);
}

void routeMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);

void handleMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.isEmpty()) {
        // The framework does not re-enter a handler that is running, so the
        // assertion is routed here directly; no mutex is held yet.
        routeMessage(QtCriticalMsg,
                QMessageLogContext(),
                debugAssertText("!message.isEmpty()", Q_FUNC_INFO, __FILE__, __LINE__));
    }
    routeMessage(type, context, message);
}

void routeMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    const LogLevel logLevel = Logging::logLevel();
    const LogLevel flushLevel = Logging::logFlushLevel();
    WriteFlags flags;
    bool isDebugAssert = false;
    switch (type) {
    case QtDebugMsg: {
        const bool controllerCategory = context.category &&
                qstrncmp(context.category, "controller.", 11) == 0;
        if (logLevel >= LogLevel::Debug) {
            flags |= WriteFlag::StdErr | WriteFlag::File;
        } else if (!controllerCategory) {
            flags |= WriteFlag::File;
        }
        if (flushLevel >= LogLevel::Debug) {
            flags |= WriteFlag::Flush;
        }
        break;
    }
    case QtInfoMsg:
        flags |= WriteFlag::File;
        if (logLevel >= LogLevel::Info) {
            flags |= WriteFlag::StdErr;
        }
        if (flushLevel >= LogLevel::Info) {
            flags |= WriteFlag::Flush;
        }
        break;
    case QtWarningMsg:
        flags |= WriteFlag::File;
        if (logLevel >= LogLevel::Warning) {
            flags |= WriteFlag::StdErr;
        }
        if (flushLevel >= LogLevel::Warning) {
            flags |= WriteFlag::Flush;
        }
        break;
    case QtCriticalMsg:
        flags |= WriteFlag::StdErr | WriteFlag::File | WriteFlag::Flush;
        isDebugAssert = message.startsWith(QLatin1String(kDebugAssertPrefix));
        break;
    case QtFatalMsg:
        flags |= WriteFlag::StdErr | WriteFlag::File | WriteFlag::Flush;
        break;
    }

    if (!(flags & (WriteFlag::StdErr | WriteFlag::File))) {
        return; // a controller debug line below the debug level
    }
    writeToLog(type, context, message, flags);

    if (isDebugAssert && s_debugAssertBreak) {
        // Lets an attached debugger stop here; otherwise the process's own
        // SIGINT handler decides what happens.
        std::raise(SIGINT);
    }
}

void controllerDebugCategoryFilter(QLoggingCategory* category) {
    const char* name = category->categoryName();
    if (qstrcmp(name, "js") == 0 || qstrncmp(name, "controller.", 11) == 0) {
        category->setEnabled(QtDebugMsg, true);
        return;
    }
    if (oldCategoryFilter) {
        oldCategoryFilter(category);
    }
    category->setEnabled(QtDebugMsg, false);
}

// Moves kwelo.log to kwelo.log.1, .1 to .2 and so on; the oldest (.10) goes.
void rollLogFiles(const QDir& logDir) {
    for (int i = Logging::kMaxRolledLogFiles; i >= 1; --i) {
        const QString source = logDir.absoluteFilePath(i == 1
                        ? kLogFileName
                        : kLogFileName + QStringLiteral(".%1").arg(i - 1));
        const QString target =
                logDir.absoluteFilePath(kLogFileName + QStringLiteral(".%1").arg(i));
        if (!QFileInfo::exists(source)) {
            continue;
        }
        if (QFileInfo::exists(target)) {
            QFile::remove(target);
        }
        if (!QFile::rename(source, target)) {
            std::fprintf(stderr, "Error rolling over logfile %s\n", source.toLocal8Bit().constData());
        }
    }
}

} // namespace

class LoggingPrivate {
  public:
    static void setLevels(LogLevel level, LogLevel flushLevel) {
        Logging::s_logLevel = level;
        Logging::s_logFlushLevel = flushLevel;
    }
};

void reportFailedDebugAssert(const char* condition,
        const char* function,
        const char* file,
        int line) {
    // Default category, no context; the handler recognises the prefix.
    QMessageLogger().critical(
            "%s", qUtf8Printable(debugAssertText(condition, function, file, line)));
}

// static
void Logging::initialize(const QString& logDirPath,
        LogLevel logLevel,
        LogLevel logFlushLevel,
        LogFlags flags,
        const LogOptions& options) {
    if (logFile().isOpen()) {
        reportFailedDebugAssert("!s_logfile.isOpen()", Q_FUNC_INFO, __FILE__, __LINE__);
        return;
    }

    s_logLevel = logLevel;

    QString logFileName;
    if (flags.testFlag(LogFlag::LogToFile)) {
        if (logDirPath.isEmpty()) {
            std::fprintf(stderr, "No log directory specified!\n");
        } else {
            const QDir logDir(logDirPath);
            if (!logDir.exists()) {
                std::fprintf(stderr,
                        "Log directory %s does not exist!\n",
                        logDir.absolutePath().toLocal8Bit().constData());
            } else {
                rollLogFiles(logDir);
                logFileName = logDir.absoluteFilePath(kLogFileName);
            }
        }
        if (!logFileName.isEmpty()) {
            QFile& file = logFile();
            file.setFileName(logFileName);
            const bool result = file.open(
                    QIODevice::WriteOnly | QIODevice::Text | QIODevice::Truncate);
            DEBUG_ASSERT(result);
            s_logFlushLevel = logFlushLevel;
        } else {
            s_logFlushLevel = LogLevel::Critical;
        }
    } else {
        s_logFlushLevel = LogLevel::Critical;
    }

    s_debugAssertBreak = flags.testFlag(LogFlag::DebugAssertBreak);

    qSetMessagePattern(options.useColors ? kDefaultMessagePatternColor : kDefaultMessagePattern);

    s_previousHandler = qInstallMessageHandler(handleMessage);

    if (options.controllerDebug) {
        s_logLevel = LogLevel::Debug;
        oldCategoryFilter = QLoggingCategory::installFilter(nullptr);
        QLoggingCategory::installFilter(controllerDebugCategoryFilter);
    }

    s_logMaxFileSize = options.maxFileSize;
}

// static
void Logging::shutdown() {
    qInstallMessageHandler(s_previousHandler);
    s_previousHandler = nullptr;
    if (oldCategoryFilter) {
        QLoggingCategory::installFilter(oldCategoryFilter);
        oldCategoryFilter = nullptr;
    }
    {
        const QMutexLocker locker(&logFileMutex());
        QFile& file = logFile();
        if (file.isOpen()) {
            file.flush();
            file.close();
        }
    }
    qSetMessagePattern(QString());
    LoggingPrivate::setLevels(LogLevel::Warning, LogLevel::Critical);
    s_logMaxFileSize = kDefaultLogMaxFileSize;
    s_logMaxFileSizeReached = false;
    s_debugAssertBreak = false;
}

// static
void Logging::flushLogFile() {
    {
        const QMutexLocker locker(&logFileMutex());
        if (logFile().isOpen()) {
            logFile().flush();
        }
    }
    const QMutexLocker locker(&stdErrMutex());
    std::fflush(stderr);
}

} // namespace kwelo
