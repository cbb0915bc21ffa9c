#include "engine/engineworker.h"

#include "engine/engineworkerscheduler.h"
#include "util/assert.h"

EngineWorker::EngineWorker() {
    // Set: no work announced yet.
    m_notReady.test_and_set();
}

EngineWorker::~EngineWorker() {
    // A pass of the scheduler must not reach a destroyed worker.
    if (EngineWorkerScheduler* pScheduler = m_pScheduler.load()) {
        pScheduler->removeWorker(this);
    }
}

void EngineWorker::run() {
}

void EngineWorker::setScheduler(EngineWorkerScheduler* pScheduler) {
    DEBUG_ASSERT(m_pScheduler.load() == nullptr);
    m_pScheduler.store(pScheduler);
    if (pScheduler) {
        pScheduler->addWorker(this);
    }
}

void EngineWorker::workReady() {
    m_notReady.clear();
    EngineWorkerScheduler* pScheduler = m_pScheduler.load(std::memory_order_acquire);
    VERIFY_OR_DEBUG_ASSERT(pScheduler) {
        return;
    }
    pScheduler->workerReady();
}

void EngineWorker::wakeIfReady() {
    if (!m_notReady.test_and_set()) {
        m_semaRun.release();
    }
}
