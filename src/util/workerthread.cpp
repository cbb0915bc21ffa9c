#include "util/workerthread.h"

#include "util/assert.h"

namespace {

// Numbers the worker threads in the order they start running.
std::atomic<int> s_threadCounter{0};

kwelo::Logger makeLogger(const QString& name) {
    if (name.isEmpty()) {
        return kwelo::Logger("WorkerThread");
    }
    const QByteArray latin1 = name.toLatin1();
    return kwelo::Logger(QLatin1String(latin1.constData(), latin1.size()));
}

} // namespace

WorkerThread::WorkerThread(const QString& name, QThread::Priority priority)
        : m_name(name),
          m_priority(priority),
          m_logger(makeLogger(name)) {
}

WorkerThread::~WorkerThread() {
    m_logger.debug() << "Destroying";
    // Finished, or never started: nothing to stop or wait for (a thread
    // that never started would not count as finished after waiting either).
    if (!isRunning()) {
        return;
    }
    // The owner should have stopped and waited: report it, then do it here.
    DEBUG_ASSERT(isFinished());
    stop();
    m_logger.warning() << "Waiting until finished";
    wait();
    DEBUG_ASSERT(isFinished());
}

void WorkerThread::deleteAfterFinished() {
    if (!isFinished()) {
        connect(this, &QThread::finished, this, &QObject::deleteLater);
    }
    // It may have finished in the meantime; a second deleteLater is harmless.
    if (isFinished()) {
        DEBUG_ASSERT(QThread::currentThread() == thread());
        deleteLater();
    }
}

void WorkerThread::run() {
    if (stopRequested()) {
        return;
    }
    const int threadNumber = s_threadCounter.fetch_add(1) + 1;
    const QString threadName = m_name.isEmpty()
            ? QString::number(threadNumber)
            : QStringLiteral("%1 #%2").arg(m_name, QString::number(threadNumber));
    QThread::currentThread()->setObjectName(threadName);
    if (m_priority != QThread::InheritPriority) {
        m_logger.debug() << "Set priority to: " << static_cast<int>(m_priority);
        QThread::currentThread()->setPriority(m_priority);
    }
    m_logger.debug() << "Running";
    doRun();
    m_logger.debug() << "Exiting";
    m_stop.store(true, std::memory_order_release);
}

void WorkerThread::stop() {
    DEBUG_ASSERT(QThread::currentThread() != this);
    m_stop.store(true, std::memory_order_release);
    // A suspended worker must wake up to see the stop.
    resume();
}

void WorkerThread::suspend() {
    DEBUG_ASSERT(QThread::currentThread() != this);
    m_suspend.store(true, std::memory_order_release);
}

void WorkerThread::resume() {
    DEBUG_ASSERT(QThread::currentThread() != this);
    m_suspend.store(false, std::memory_order_release);
    wake();
}

void WorkerThread::wake() {
    DEBUG_ASSERT(QThread::currentThread() != this);
    // Taking the mutex ensures that a worker between an idle fetch and its
    // wait does not miss the notification.
    const std::lock_guard<std::mutex> locked(m_sleepMutex);
    m_sleepWaitCond.notify_one();
}

void WorkerThread::sleepWhileSuspended() {
    DEBUG_ASSERT(QThread::currentThread() == this);
    if (!m_suspend.load(std::memory_order_acquire)) {
        return;
    }
    std::unique_lock<std::mutex> locked(m_sleepMutex);
    while (m_suspend.load(std::memory_order_acquire)) {
        m_sleepWaitCond.wait(locked);
    }
}

bool WorkerThread::awaitWorkItemsFetched() {
    if (stopRequested()) {
        return false;
    }
    std::unique_lock<std::mutex> locked(m_sleepMutex);
    if (stopRequested()) {
        return false;
    }
    while (tryFetchWorkItems() == TryFetchWorkItemsResult::Idle) {
        m_sleepWaitCond.wait(locked);
        if (stopRequested()) {
            return false;
        }
    }
    return true;
}
