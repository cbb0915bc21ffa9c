#include "engine/bufferscalers/rubberbandwrapper.h"

#include <algorithm>
#include <limits>

#include "engine/bufferscalers/rubberbandtask.h"
#include "engine/bufferscalers/rubberbandworkerpool.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/sampleutil.h"

using kwelo::audio::ChannelCount;

namespace {

const kwelo::Logger kLogger("RubberBandWrapper");

// With no pool every deck signal gets one stretcher, which needs none.
constexpr auto kChannelsWithoutPool = ChannelCount(RubberBandWorkerPool::kMaxDeckChannels);
constexpr auto kFallbackChannels = ChannelCount::stereo();

} // namespace

RubberBandWrapper::RubberBandWrapper() = default;
RubberBandWrapper::~RubberBandWrapper() = default;
RubberBandWrapper::RubberBandWrapper(RubberBandWrapper&&) noexcept = default;
RubberBandWrapper& RubberBandWrapper::operator=(RubberBandWrapper&&) noexcept = default;

ChannelCount RubberBandWrapper::getChannelPerWorker(
        ChannelCount chCount, const RubberBandWorkerPool* pPool) {
    VERIFY_OR_DEBUG_ASSERT(pPool) {
        return kChannelsWithoutPool;
    }
    const ChannelCount channelPerWorker = pPool->getChannelPerWorker();
    VERIFY_OR_DEBUG_ASSERT(chCount % channelPerWorker == 0) {
        return kFallbackChannels;
    }
    const int numTasks = chCount / channelPerWorker;
    const int maxThreadCount = pPool->maxThreadCount() + 1;
    if (numTasks <= maxThreadCount) {
        return channelPerWorker;
    }
    VERIFY_OR_DEBUG_ASSERT(numTasks % maxThreadCount == 0) {
        return kFallbackChannels;
    }
    return ChannelCount::fromInt(chCount / maxThreadCount);
}

void RubberBandWrapper::setup(kwelo::audio::SampleRate sampleRate,
        ChannelCount chCount,
        const RubberBand::RubberBandStretcher::Options& opt) {
    VERIFY_OR_DEBUG_ASSERT(m_pInstances.size() == 0) {
        m_pInstances.clear();
    }
    const RubberBandWorkerPool* const pPool = RubberBandWorkerPool::instance();
    m_channelPerWorker = getChannelPerWorker(chCount, pPool);
    if (kwelo::Logging::debugEnabled()) {
        kLogger.debug() << "RubberBandWrapper::setup - using" << m_channelPerWorker
                        << "channel(s) per task";
    }
    VERIFY_OR_DEBUG_ASSERT(0 == chCount % m_channelPerWorker) {
        m_channelPerWorker = chCount;
    }
    const int taskCount = chCount / m_channelPerWorker;
    m_pInstances.reserve(static_cast<std::size_t>(taskCount));
    for (int i = 0; i < taskCount; ++i) {
        m_pInstances.push_back(
                std::make_unique<RubberBandTask>(sampleRate, m_channelPerWorker, opt));
    }
}

void RubberBandWrapper::clear() {
    m_pInstances.clear();
}

void RubberBandWrapper::reset() {
    for (const auto& pInstance : m_pInstances) {
        pInstance->reset();
    }
}

void RubberBandWrapper::setTimeRatio(double ratio) {
    for (const auto& pInstance : m_pInstances) {
        pInstance->setTimeRatio(ratio);
    }
}

void RubberBandWrapper::setPitchScale(double scale) {
    for (const auto& pInstance : m_pInstances) {
        pInstance->setPitchScale(scale);
    }
}

void RubberBandWrapper::setMaxProcessSize(std::size_t samples) {
    for (const auto& pInstance : m_pInstances) {
        pInstance->setMaxProcessSize(samples);
    }
}

void RubberBandWrapper::process(const float* const* pInput, std::size_t samples, bool isFinal) {
    if (m_pInstances.size() == 1) {
        m_pInstances.front()->process(pInput, samples, isFinal);
        return;
    }
    RubberBandWorkerPool* const pPool = RubberBandWorkerPool::instance();
    for (std::size_t i = 0; i < m_pInstances.size(); ++i) {
        RubberBandTask* const pTask = m_pInstances[i].get();
        pTask->set(pInput + i * m_channelPerWorker, samples, isFinal);
        if (!pPool || !pPool->tryStart(pTask)) {
            pTask->run();
        }
    }
    for (const auto& pInstance : m_pInstances) {
        pInstance->waitReady();
    }
}

std::size_t RubberBandWrapper::retrieve(
        float* const* pOutput, std::size_t samples, SINT channelBufferSize) {
    if (m_pInstances.empty()) {
        return 0;
    }
    std::size_t available = std::numeric_limits<std::size_t>::max();
    for (const auto& pInstance : m_pInstances) {
        available = std::min(available,
                static_cast<std::size_t>(std::max(0, pInstance->available())));
    }
    samples = std::min(samples, available);
    VERIFY_OR_DEBUG_ASSERT(samples <= static_cast<size_t>(channelBufferSize)) {
        samples = static_cast<std::size_t>(channelBufferSize);
    }
    if (m_pInstances.size() == 1) {
        return m_pInstances.front()->retrieve(pOutput, samples);
    }
    for (std::size_t i = 0; i < m_pInstances.size(); ++i) {
        float* const* pChannels = pOutput + i * m_channelPerWorker;
        const std::size_t numSamplesRetrieved = m_pInstances[i]->retrieve(pChannels, samples);
        VERIFY_OR_DEBUG_ASSERT(numSamplesRetrieved == samples) {
            if (numSamplesRetrieved < samples) {
                for (int channel = 0; channel < m_channelPerWorker; ++channel) {
                    SampleUtil::clear(pChannels[channel] + numSamplesRetrieved,
                            static_cast<SINT>(samples - numSamplesRetrieved));
                }
            }
        }
    }
    return samples;
}

std::size_t RubberBandWrapper::getSamplesRequired() const {
    std::size_t required = 0;
    for (const auto& pInstance : m_pInstances) {
        required = std::max(required, pInstance->getSamplesRequired());
    }
    return required;
}

std::size_t RubberBandWrapper::getInputIncrement() const {
    VERIFY_OR_DEBUG_ASSERT(isValid()) {
        return 0;
    }
    return m_pInstances.front()->getInputIncrement();
}

std::size_t RubberBandWrapper::getPreferredStartPad() const {
    VERIFY_OR_DEBUG_ASSERT(isValid()) {
        return 0;
    }
    return m_pInstances.front()->getPreferredStartPad();
}

std::size_t RubberBandWrapper::getStartDelay() const {
    VERIFY_OR_DEBUG_ASSERT(isValid()) {
        return 0;
    }
    return m_pInstances.front()->getStartDelay();
}

int RubberBandWrapper::getEngineVersion() const {
    VERIFY_OR_DEBUG_ASSERT(isValid()) {
        return -1;
    }
    return m_pInstances.front()->getEngineVersion();
}
