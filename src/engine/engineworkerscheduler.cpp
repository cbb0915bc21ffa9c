#include "engine/engineworkerscheduler.h"

#include <QMutexLocker>
#include <algorithm>

#include "engine/engineworker.h"
#include "util/assert.h"
#include "util/event.h"

namespace {

const QString kEventTag = QStringLiteral("EngineWorkerScheduler");

} // namespace

EngineWorkerScheduler::EngineWorkerScheduler(QObject* pParent) :
        QThread(pParent) {
}

EngineWorkerScheduler::~EngineWorkerScheduler() {
    m_bQuit.store(true);
    wake();
    wait();
    const bool runEnded = m_runEnded.load(std::memory_order_acquire);
    DEBUG_ASSERT(runEnded || !isFinished());
    // Workers that outlive the scheduler must not call it any more.
    const QMutexLocker locker(&m_mutex);
    for (EngineWorker* pWorker : m_workers) {
        EngineWorkerScheduler* pExpected = this;
        pWorker->m_pScheduler.compare_exchange_strong(pExpected, nullptr);
    }
}

void EngineWorkerScheduler::addWorker(EngineWorker* pWorker) {
    VERIFY_OR_DEBUG_ASSERT(pWorker) {
        return;
    }
    const QMutexLocker locker(&m_mutex);
    m_workers.push_back(pWorker);
}

void EngineWorkerScheduler::removeWorker(EngineWorker* pWorker) {
    const QMutexLocker locker(&m_mutex);
    m_workers.erase(std::remove(m_workers.begin(), m_workers.end(), pWorker), m_workers.end());
}

void EngineWorkerScheduler::workerReady() {
    m_bWakeScheduler.store(true, std::memory_order_release);
}

void EngineWorkerScheduler::runWorkers() {
    if (m_bWakeScheduler.exchange(false, std::memory_order_acq_rel)) {
        wake();
    }
}

void EngineWorkerScheduler::wake() {
    m_wakeCount.fetch_add(1, std::memory_order_release);
    m_wakeCount.notify_all();
}

void EngineWorkerScheduler::wakeWorkers() {
    const QMutexLocker locker(&m_mutex);
    for (EngineWorker* pWorker : m_workers) {
        pWorker->wakeIfReady();
    }
}

void EngineWorkerScheduler::run() {
    while (!m_bQuit.load()) {
        // Read before the pass: a wake-up during the pass changes it, and the
        // wait below then returns at once.
        const std::uint32_t seen = m_wakeCount.load(std::memory_order_acquire);
        Event::event(kEventTag, Stat::START);
        wakeWorkers();
        Event::event(kEventTag, Stat::END);
        if (m_bQuit.load()) {
            break;
        }
        m_wakeCount.wait(seen, std::memory_order_acquire);
    }
    m_runEnded.store(true, std::memory_order_release);
}
