#include "engine/sidechain/enginesidechain.h"

#include <algorithm>
#include <array>
#include <utility>

#include "engine/engine.h"
#include "util/sampleutil.h"

namespace {

// Samples the thread takes out of the ring per read.
constexpr int kDrainChunkSamples = 4096;
// The side-chain buffer the input copy writes into holds this many frames.
constexpr unsigned int kMaxSidechainFrames = kMaxEngineSamples / 2;

} // namespace

EngineSideChain::EngineSideChain(UserSettingsPointer pConfig, CSAMPLE* pSidechainBuffer) :
        m_pConfig(std::move(pConfig)),
        m_pSidechainBuffer(pSidechainBuffer),
        m_sampleFifo(kFifoSize),
        m_overrunCounter(QStringLiteral("EngineSideChain::writeSamples buffer overrun")) {
    start(QThread::LowPriority);
}

EngineSideChain::~EngineSideChain() {
    m_bStop.store(true, std::memory_order_release);
    wake();
    wait();
    const bool runEnded = m_runEnded.load(std::memory_order_acquire);
    DEBUG_ASSERT(runEnded || !isFinished());
}

void EngineSideChain::writeSamples(const CSAMPLE* pBuffer, int frames) {
    const int samples = 2 * frames;
    const int written = m_sampleFifo.write(pBuffer, samples);
    if (written < samples) {
        m_droppedSamples.fetch_add(samples - written, std::memory_order_relaxed);
        m_overrunCounter.increment(samples - written);
    }
    if (m_sampleFifo.writeAvailable() <= kWakeThreshold) {
        wake();
    }
}

void EngineSideChain::receiveBuffer(
        const AudioInput& input, const CSAMPLE* pBuffer, unsigned int nFrames) {
    if (input.getType() != AudioPath::RECORD_BROADCAST || m_pSidechainBuffer == nullptr) {
        return;
    }
    const unsigned int frames = std::min(nFrames, kMaxSidechainFrames);
    SampleUtil::copy(m_pSidechainBuffer, pBuffer, static_cast<SINT>(2 * frames));
}

void EngineSideChain::wake() {
    m_wakeCount.fetch_add(1, std::memory_order_release);
    m_wakeCount.notify_one();
}

void EngineSideChain::run() {
    setObjectName(QStringLiteral("EngineSideChain"));
    // From the count's initial value, not a fresh load: a wake-up before
    // the thread got here must not be lost.
    std::uint32_t seen = 0;
    while (!m_bStop.load(std::memory_order_acquire)) {
        m_wakeCount.wait(seen, std::memory_order_acquire);
        seen = m_wakeCount.load(std::memory_order_acquire);
        drain();
    }
    drain();
    m_runEnded.store(true, std::memory_order_release);
}

void EngineSideChain::drain() {
    std::array<CSAMPLE, kDrainChunkSamples> chunk;
    int read = 0;
    while ((read = m_sampleFifo.read(chunk.data(), kDrainChunkSamples)) > 0) {
        m_drainedSamples.fetch_add(read, std::memory_order_release);
    }
}
