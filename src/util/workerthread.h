#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "util/logger.h"

// Base of background threads that fetch work items from their owner, can be
// suspended and resumed from outside, sleep while there is nothing to do
// and stop on request. Subclasses implement doRun (their work loop) and
// tryFetchWorkItems; run is implemented here once for all.
class WorkerThread : public QThread {
    Q_OBJECT
  public:
    enum class TryFetchWorkItemsResult {
        Ready = 0, // new work items were fetched
        Idle = 1,  // nothing to do now; the thread may sleep until woken
    };

    explicit WorkerThread(
            const QString& name = QString(), QThread::Priority priority = QThread::InheritPriority);
    // Stops and waits for a thread that is still running.
    ~WorkerThread() override;

    const QString& name() const {
        return m_name;
    }

    // Deletes the object once the thread has finished; call it on the
    // object's own thread.
    void deleteAfterFinished();

    // Called from any thread but the worker itself. Stop is final.
    void stop();
    void suspend();
    void resume();
    void wake();

    bool stopRequested() const {
        return m_stop.load(std::memory_order_acquire);
    }

  protected:
    void run() final;

    // The work loop; returns when the work is done or a stop was requested.
    virtual void doRun() = 0;

    // Called with the thread's mutex held: must not block and must not call
    // wake, resume or stop of this thread.
    virtual TryFetchWorkItemsResult tryFetchWorkItems() = 0;

    // On the worker: blocks while suspended (until resume or stop).
    void sleepWhileSuspended();

    // On the worker: blocks until work items were fetched (true) or a stop
    // was requested (false).
    bool awaitWorkItemsFetched();

    const kwelo::Logger& logger() const {
        return m_logger;
    }

  private:
    const QString m_name;
    const QThread::Priority m_priority;
    const kwelo::Logger m_logger;

    std::atomic<bool> m_suspend{false};
    std::atomic<bool> m_stop{false};

    // Only for sleeping and waking.
    std::mutex m_sleepMutex;
    std::condition_variable m_sleepWaitCond;
};
