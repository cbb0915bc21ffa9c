#pragma once

#include <QThread>
#include <atomic>
#include <semaphore>

class RubberBandTask;

// One thread of the RubberBand worker pool: sleeps on its semaphore until a
// task is handed to it, runs it and is idle again.
//
// Threads: construction, start and stop on the pool's owner thread.
// tryAssign on the engine thread: never blocks or allocates.
class RubberBandWorker : public QThread {
  public:
    RubberBandWorker();
    ~RubberBandWorker() override;

    // False while the previous task still runs.
    bool tryAssign(RubberBandTask* pTask);
    // Ends the thread after its current task and joins it.
    void stop();

  protected:
    void run() override;

  private:
    std::counting_semaphore<> m_wake{0};
    std::atomic<bool> m_idle{true};
    std::atomic<bool> m_stop{false};
    // Set by the thread as its last act; see stop().
    std::atomic<bool> m_runEnded{false};
    // Written before m_wake is released, read after it is acquired.
    RubberBandTask* m_pTask = nullptr;
};
