#include "engine/bufferscalers/rubberbandworkerpool.h"

#include <algorithm>

#include "engine/bufferscalers/rubberbandtask.h"
#include "engine/bufferscalers/rubberbandworker.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("RubberBandWorkerPool");

const ConfigKey kMultithreadingKey(QStringLiteral("[App]"),
        QStringLiteral("keylock_multithreading"));

} // namespace

RubberBandWorkerPool::RubberBandWorkerPool(UserSettingsPointer pConfig, int idealThreadCount) {
    const bool multithreading = pConfig && pConfig->getValue<bool>(kMultithreadingKey, false);
    m_channelPerWorker = multithreading ? kwelo::audio::ChannelCount::mono()
                                        : kwelo::audio::ChannelCount::stereo();
    const int taskCount = std::max(1,
            std::min(idealThreadCount, kMaxDeckChannels / m_channelPerWorker));
    kLogger.debug() << "RubberBand will use" << taskCount << "tasks to scale the audio signal";
    m_workers.reserve(static_cast<std::size_t>(taskCount - 1));
    for (int i = 0; i < taskCount - 1; ++i) {
        auto pWorker = std::make_unique<RubberBandWorker>();
        pWorker->setObjectName(QStringLiteral("RubberBandWorker %1").arg(i + 1));
        pWorker->start(QThread::HighPriority);
        m_workers.push_back(std::move(pWorker));
    }
}

RubberBandWorkerPool::~RubberBandWorkerPool() {
    for (const auto& pWorker : m_workers) {
        pWorker->stop();
    }
}

bool RubberBandWorkerPool::tryStart(RubberBandTask* pTask) {
    for (const auto& pWorker : m_workers) {
        if (pWorker->tryAssign(pTask)) {
            return true;
        }
    }
    return false;
}
