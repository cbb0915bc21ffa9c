#pragma once

#include <QMutex>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <vector>

class EngineWorker;

// The thread that wakes the engine's background workers: once per engine
// callback, and only when a worker announced work since the last one, it
// makes one pass over its workers and releases those with announced work.
// The callback itself never waits: runWorkers is one atomic exchange and, only
// with announced work, an atomic increment and a wake-up of the waiting thread
// (a futex wake, no lock). The thread waits for the wake-up count to change,
// so a wake-up that arrives during a pass is not lost: the next pass follows
// at once.
//
// Either may be destroyed first: a destroyed worker leaves the scheduler, and
// a destroyed scheduler unbinds its workers (their announcements then report
// a failed check and wake nothing).
class EngineWorkerScheduler : public QThread {
    Q_OBJECT
  public:
    explicit EngineWorkerScheduler(QObject* pParent = nullptr);
    // Ends the thread (after its current pass) and waits for it. Not on the
    // engine thread.
    ~EngineWorkerScheduler() override;

    // Registers a worker (not owned). Any thread but the engine thread;
    // takes the mutex and may allocate.
    void addWorker(EngineWorker* pWorker);
    // Forgets a worker; once it returns, no pass touches the worker any more.
    // Called by the worker's destructor. Any thread but the engine thread;
    // waits for a pass in progress.
    void removeWorker(EngineWorker* pWorker);

    // A worker announced work. Any thread: never blocks, allocates, frees or
    // emits.
    void workerReady();

    // Wakes the thread when work was announced since the last call. The
    // engine thread, last step of every callback: never blocks, allocates,
    // frees or emits.
    void runWorkers();

  protected:
    void run() override;

  private:
    void wake();
    void wakeWorkers();

    // Set when a worker announced work since the last callback.
    std::atomic<bool> m_bWakeScheduler{false};
    // Counts wake-ups; the thread sleeps until it differs from the value it
    // saw before its last pass.
    std::atomic<std::uint32_t> m_wakeCount{0};
    // Guards the worker list.
    QMutex m_mutex;
    std::vector<EngineWorker*> m_workers;
    std::atomic<bool> m_bQuit{false};
    // Set as run()'s last step and read after the thread ended: an ordering
    // that tools which do not see inside the thread library can follow.
    std::atomic<bool> m_runEnded{false};
};
