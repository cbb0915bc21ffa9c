#include "engine/bufferscalers/rubberbandworker.h"

#include "engine/bufferscalers/rubberbandtask.h"
#include "util/assert.h"

RubberBandWorker::RubberBandWorker() = default;

RubberBandWorker::~RubberBandWorker() {
    stop();
}

bool RubberBandWorker::tryAssign(RubberBandTask* pTask) {
    bool expected = true;
    if (!m_idle.compare_exchange_strong(expected, false, std::memory_order_acquire)) {
        return false;
    }
    m_pTask = pTask;
    m_wake.release();
    return true;
}

void RubberBandWorker::stop() {
    if (!isRunning()) {
        return;
    }
    m_stop.store(true);
    m_wake.release();
    wait();
    // QThread::wait synchronises through Qt's own futexes, which
    // ThreadSanitizer cannot see; this load orders the thread's last use of
    // the members before their destruction where it can, as the engine's
    // other threads do.
    const bool runEnded = m_runEnded.load(std::memory_order_acquire);
    DEBUG_ASSERT(runEnded);
}

void RubberBandWorker::run() {
    for (;;) {
        m_wake.acquire();
        if (m_stop.load()) {
            m_runEnded.store(true, std::memory_order_release);
            return;
        }
        RubberBandTask* const pTask = m_pTask;
        m_pTask = nullptr;
        pTask->runAndMarkIdle(&m_idle);
    }
}
