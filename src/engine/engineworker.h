#pragma once

#include <QSemaphore>
#include <QThread>
#include <atomic>

class EngineWorkerScheduler;

// The base of background threads that the engine feeds with work (a deck's
// track reader). A worker sleeps on its run semaphore; whoever gives it work
// announces it with workReady, and the scheduler, woken after the engine
// callback, releases the semaphore of every worker with announced work once.
class EngineWorker : public QThread {
    Q_OBJECT
  public:
    EngineWorker();
    // Leaves the scheduler, waiting for a pass in progress.
    ~EngineWorker() override;

    // The base does nothing; concrete workers loop until told to stop,
    // sleeping on m_semaRun.
    void run() override;

    // Binds the worker to its scheduler and registers it there. Once, by the
    // owner, on any thread but the engine thread; takes the scheduler's
    // mutex and may allocate.
    void setScheduler(EngineWorkerScheduler* pScheduler);

    // Announces work. Any thread, the engine thread too: never blocks,
    // allocates, frees or emits.
    void workReady();

    // Releases the run semaphore once if work was announced since the last
    // call. The scheduler thread only.
    void wakeIfReady();

  protected:
    QSemaphore m_semaRun;

  private:
    // The scheduler's destructor unbinds its workers.
    friend class EngineWorkerScheduler;

    std::atomic<EngineWorkerScheduler*> m_pScheduler{nullptr};
    std::atomic_flag m_notReady;
};
