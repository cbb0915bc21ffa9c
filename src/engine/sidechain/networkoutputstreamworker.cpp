#include "engine/sidechain/networkoutputstreamworker.h"

NetworkOutputStreamWorker::NetworkOutputStreamWorker() = default;

void NetworkOutputStreamWorker::startStream(kwelo::audio::SampleRate sampleRate,
        kwelo::audio::ChannelCount channelCount,
        NetworkClockUs clock) {
    m_clock = std::move(clock);
    m_sampleRate.store(sampleRate.value());
    m_channelCount.store(channelCount.value());
    m_streamStartTimeUs.store(m_clock ? m_clock() : 0);
    m_framesWritten.store(0);
}

void NetworkOutputStreamWorker::stopStream() {
    m_sampleRate.store(0);
    m_channelCount.store(0);
    m_streamStartTimeUs.store(-1);
}

std::int64_t NetworkOutputStreamWorker::getStreamTimeFrames() const {
    const std::int64_t start = m_streamStartTimeUs.load();
    if (start < 0 || !m_clock) {
        return 0;
    }
    return static_cast<std::int64_t>(
            static_cast<double>(m_clock() - start) * 1e-6 * m_sampleRate.load());
}
