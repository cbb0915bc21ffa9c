#pragma once

#include <QThread>
#include <memory>
#include <vector>

#include "audio/types.h"
#include "preferences/usersettings.h"
#include "util/singleton.h"

class RubberBandTask;
class RubberBandWorker;

// The process-wide threads that run the channel groups of key-locked decks in
// parallel. With N tasks per signal it keeps N - 1 threads of its own; the
// engine thread runs the remaining task. Each thread waits on its own
// semaphore for one task at a time, so a task handed over runs at once.
// (A QThreadPool with every thread reserved refuses all work in tryStart on
// Qt 6, which would serialise every group on the engine thread.)
//
// Threads: construction and destruction on the thread that owns the core
// services, never the engine thread (they start and join threads). tryStart
// on the engine thread: never blocks or allocates.
class RubberBandWorkerPool : public Singleton<RubberBandWorkerPool> {
  public:
    // Channel count of the largest deck signal: a stem deck.
    static constexpr int kMaxDeckChannels = 8;

    // Reads "[App]" "keylock_multithreading" once. idealThreadCount stands
    // for the processor's (QThread::idealThreadCount) in tests.
    explicit RubberBandWorkerPool(UserSettingsPointer pConfig = UserSettingsPointer(),
            int idealThreadCount = QThread::idealThreadCount());
    ~RubberBandWorkerPool() override;

    // 1 with "keylock_multithreading" on, else 2.
    kwelo::audio::ChannelCount getChannelPerWorker() const {
        return m_channelPerWorker;
    }
    // Threads of the pool, not counting the engine thread.
    int maxThreadCount() const {
        return static_cast<int>(m_workers.size());
    }

    // Hands the task to an idle thread, which runs it at once; false when
    // every thread is busy (the caller then runs the task itself).
    bool tryStart(RubberBandTask* pTask);

  private:
    kwelo::audio::ChannelCount m_channelPerWorker;
    std::vector<std::unique_ptr<RubberBandWorker>> m_workers;
};
