#include "engine/bufferscalers/rubberbandworker.h"

#include "engine/bufferscalers/rubberbandtask.h"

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
}

void RubberBandWorker::run() {
    for (;;) {
        m_wake.acquire();
        if (m_stop.load()) {
            return;
        }
        RubberBandTask* const pTask = m_pTask;
        m_pTask = nullptr;
        pTask->runAndMarkIdle(&m_idle);
    }
}
