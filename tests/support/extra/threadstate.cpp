#include "support/extra/threadstate.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

namespace kwelo::test {

namespace {

// The one-letter state in /proc/self/task/<id>/stat, after the command
// name in parentheses (which may itself hold parentheses).
char threadState(qint64 threadId) {
    QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(threadId));
    if (!stat.open(QIODevice::ReadOnly)) {
        return '?';
    }
    const QByteArray line = stat.readAll();
    const qsizetype nameEnd = line.lastIndexOf(')');
    if (nameEnd < 0 || nameEnd + 2 >= line.size()) {
        return '?';
    }
    return line.at(nameEnd + 2);
}

} // namespace

qint64 currentKernelThreadId() {
    return static_cast<qint64>(::syscall(SYS_gettid));
}

bool threadIsBlocked(qint64 threadId) {
    // 'S': interruptible sleep, where futex waits are.
    return threadState(threadId) == 'S';
}

bool waitUntilThreadBlocks(qint64 threadId, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    while (!threadIsBlocked(threadId)) {
        if (deadline.hasExpired()) {
            return false;
        }
        QThread::usleep(100);
    }
    return true;
}

} // namespace kwelo::test
