#include "engine/bufferscalers/enginebufferscale.h"

#include "util/assert.h"

EngineBufferScale::EngineBufferScale() :
        m_signal(kwelo::audio::ChannelCount::stereo(), kwelo::audio::SampleRate()),
        m_dBaseRate(1.0),
        m_dTempoRatio(1.0),
        m_dPitchRatio(1.0),
        m_effectiveRate(1.0) {
}

EngineBufferScale::~EngineBufferScale() = default;

void EngineBufferScale::setScaleParameters(double baseRate,
        double* pTempoRatio,
        double* pPitchRatio) {
    m_dBaseRate = baseRate;
    m_dTempoRatio = *pTempoRatio;
    m_dPitchRatio = *pPitchRatio;
}

void EngineBufferScale::setSignal(kwelo::audio::SampleRate sampleRate,
        kwelo::audio::ChannelCount channelCount) {
    // An invalid signal is reported and ignored: the scaler keeps rendering
    // the last valid one.
    VERIFY_OR_DEBUG_ASSERT(sampleRate.isValid()) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(channelCount.isValid()) {
        return;
    }
    if (sampleRate == m_signal.getSampleRate() &&
            channelCount == m_signal.getChannelCount()) {
        return;
    }
    m_signal.setSampleRate(sampleRate);
    m_signal.setChannelCount(channelCount);
    onSignalChanged();
    DEBUG_ASSERT(m_signal.isValid());
}
