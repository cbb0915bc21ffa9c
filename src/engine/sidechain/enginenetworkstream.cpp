#include "engine/sidechain/enginenetworkstream.h"

#include <algorithm>
#include <chrono>

#include "util/logger.h"
#include "util/sampleutil.h"

namespace {

const kwelo::Logger kLogger("EngineNetworkStream");

// About three quarters of a second of stereo at 44100 Hz.
constexpr int kBufferFrames = 32768;

int nextPowerOfTwo(int value) {
    int power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

}  // namespace

EngineNetworkStream::EngineNetworkStream(
        int numOutputChannels, int numInputChannels, NetworkClockUs clock) :
        m_numOutputChannels(kwelo::audio::ChannelCount::fromInt(numOutputChannels)),
        m_numInputChannels(kwelo::audio::ChannelCount::fromInt(numInputChannels)),
        m_clock(clock ? std::move(clock) : NetworkClockUs(&EngineNetworkStream::getNetworkTimeUs)),
        m_pSlots(std::make_unique<WorkerSlots>()) {
    if (m_numInputChannels > 0) {
        m_pInputFifo =
                std::make_unique<kwelo::FIFO<CSAMPLE>>(fifoSizeForChannels(m_numInputChannels));
    }
    m_pPublishedSlots.store(m_pSlots.get());
}

EngineNetworkStream::~EngineNetworkStream() {
    if (m_streamStartTimeUs.load() >= 0) {
        stopStream();
    }
}

int EngineNetworkStream::fifoSizeForChannels(int channels) {
    return nextPowerOfTwo(channels * kBufferFrames);
}

std::int64_t EngineNetworkStream::getNetworkTimeUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now().time_since_epoch())
            .count();
}

void EngineNetworkStream::startStream(kwelo::audio::SampleRate sampleRate) {
    m_sampleRate.store(sampleRate.value());
    m_streamStartTimeUs.store(m_clock());
    for (const NetworkOutputStreamWorkerPtr& pWorker : *m_pSlots) {
        if (pWorker) {
            pWorker->startStream(sampleRate, m_numOutputChannels, m_clock);
        }
    }
}

void EngineNetworkStream::stopStream() {
    m_streamStartTimeUs.store(-1);
    for (const NetworkOutputStreamWorkerPtr& pWorker : *m_pSlots) {
        if (pWorker) {
            pWorker->stopStream();
        }
    }
}

std::int64_t EngineNetworkStream::getInputStreamTimeUs() const {
    return m_clock() - m_streamStartTimeUs.load();
}

int EngineNetworkStream::getReadExpected() const {
    return static_cast<int>(
            static_cast<double>(getInputStreamTimeUs()) * 1e-6 * m_sampleRate.load());
}

void EngineNetworkStream::read(CSAMPLE* pBuffer, int frames) {
    const int wanted = frames * m_numInputChannels;
    const int copied = m_pInputFifo ? m_pInputFifo->read(pBuffer, wanted) : 0;
    if (copied < wanted) {
        kLogger.debug() << "write: flushed" << wanted << "samples";
        SampleUtil::clear(pBuffer + copied, wanted - copied);
    }
}

void EngineNetworkStream::addOutputWorker(NetworkOutputStreamWorkerPtr pWorker) {
    auto pSlots = std::make_unique<WorkerSlots>(*m_pSlots);
    const auto freeSlot = std::find(pSlots->begin(), pSlots->end(), nullptr);
    if (freeSlot == pSlots->end()) {
        kLogger.warning() << "addWorker: can't add worker:"
                          << "no free slot left in internal list";
        return;
    }
    if (!pWorker || m_numOutputChannels == 0) {
        return;
    }
    auto pFifo =
            QSharedPointer<kwelo::FIFO<CSAMPLE>>::create(fifoSizeForChannels(m_numOutputChannels));
    pWorker->setOutputFifo(pFifo);
    pWorker->startStream(
            kwelo::audio::SampleRate(m_sampleRate.load()), m_numOutputChannels, m_clock);
    *freeSlot = pWorker;
    publishSlots(std::move(pSlots));
    kLogger.debug() << "addWorker: worker added";
    debugOutputSlots();
}

void EngineNetworkStream::removeOutputWorker(NetworkOutputStreamWorkerPtr pWorker) {
    auto pSlots = std::make_unique<WorkerSlots>(*m_pSlots);
    const auto slot = std::find(pSlots->begin(), pSlots->end(), pWorker);
    if (!pWorker || slot == pSlots->end()) {
        kLogger.warning() << "removeWorker: ERROR: worker not found";
        debugOutputSlots();
        return;
    }
    slot->clear();
    publishSlots(std::move(pSlots));
    kLogger.debug() << "removeWorker: worker removed";
    debugOutputSlots();
}

void EngineNetworkStream::publishSlots(std::unique_ptr<WorkerSlots> pSlots) {
    m_pPublishedSlots.store(pSlots.get());
    m_retiredSlots.push_back(std::exchange(m_pSlots, std::move(pSlots)));
    // A clock period that began before the new array was published may
    // still read an old one.
    if (m_workerReaders.load() == 0) {
        m_retiredSlots.clear();
    }
}

int EngineNetworkStream::usedSlots() const {
    return static_cast<int>(std::count_if(m_pSlots->begin(), m_pSlots->end(),
            [](const NetworkOutputStreamWorkerPtr& pWorker) { return !pWorker.isNull(); }));
}

void EngineNetworkStream::debugOutputSlots() const {
    kLogger.debug() << "worker slots used:"
                    << QStringLiteral("%1 out of %2").arg(usedSlots()).arg(kMaxWorkers);
}
