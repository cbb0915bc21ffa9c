#include "engine/bufferscalers/enginebufferscalest.h"

#include <SoundTouch.h>

#include <QtDebug>
#include <algorithm>
#include <array>
#include <cmath>

#include "engine/readaheadmanager.h"
#include "util/assert.h"
#include "util/logging.h"
#include "util/sampleutil.h"

namespace {

// Frames read from the read-ahead manager at a time.
constexpr SINT kReadFrames = 512;

constexpr double kMaxTempo = 100.0;
// A prepared instance runs this much silence at these tempi and pitches
// (beyond the range key lock uses), so that the library grows its queues
// before the engine thread uses it.
constexpr int kWarmUpBlocks = 8;
constexpr std::array<double, 2> kWarmUpRatios = {0.5, 2.0};
// Below this the scaler is silent.
constexpr double kMinTempo = 0.01;

// Releases after 2.3.1 start without the library's initial gap; older ones
// are primed with silence after a clear.
constexpr uint kFirstVersionWithoutPriming = 20302;
constexpr uint kPrimingFrames = 429;

} // namespace

EngineBufferScaleST::EngineBufferScaleST(
        ReadAheadManager* pReadAheadManager, kwelo::audio::ChannelCount maxChannels) :
        m_pReadAheadManager(pReadAheadManager),
        m_instanceChannels{kwelo::audio::ChannelCount::stereo(),
                std::max(maxChannels, kwelo::audio::ChannelCount::stereo())},
        m_pSoundTouch(nullptr),
        m_bBackwards(false) {
    for (std::size_t i = 0; i < m_instances.size(); ++i) {
        m_instances[i] = std::make_unique<soundtouch::SoundTouch>();
        m_instances[i]->setRate(m_dBaseRate);
        m_instances[i]->setPitch(1.0);
        m_instances[i]->setSetting(SETTING_USE_QUICKSEEK, 1);
        m_instances[i]->setChannels(m_instanceChannels[i]);
    }
    m_pSoundTouch = m_instances[0].get();
    m_bufferBackSize = kReadFrames * m_instanceChannels[1];
    m_bufferBack = SampleUtil::alloc(m_bufferBackSize);
    SampleUtil::clear(m_bufferBack, m_bufferBackSize);
    onSignalChanged();
}

EngineBufferScaleST::~EngineBufferScaleST() {
    SampleUtil::free(m_bufferBack);
}

void EngineBufferScaleST::setScaleParameters(double baseRate,
        double* pTempoRatio,
        double* pPitchRatio) {
    m_bBackwards = *pTempoRatio < 0.0;
    double tempo = std::fabs(*pTempoRatio);
    if (tempo > kMaxTempo) {
        tempo = kMaxTempo;
    } else if (tempo < kMinTempo) {
        tempo = 0.0;
    }
    *pTempoRatio = m_bBackwards ? -tempo : tempo;

    // Every instance follows, so that switching to another one needs no
    // setter (the library recomputes, and allocates, on new values).
    if (tempo != m_dTempoRatio) {
        for (const auto& pSoundTouch : m_instances) {
            pSoundTouch->setTempo(tempo);
        }
        m_dTempoRatio = tempo;
    }
    if (baseRate != m_dBaseRate) {
        for (const auto& pSoundTouch : m_instances) {
            pSoundTouch->setRate(baseRate);
        }
        m_dBaseRate = baseRate;
    }
    if (*pPitchRatio != m_dPitchRatio) {
        if (*pPitchRatio != 0.0) {
            for (const auto& pSoundTouch : m_instances) {
                pSoundTouch->setPitch(std::fabs(*pPitchRatio));
            }
        }
        m_dPitchRatio = *pPitchRatio;
    }
}

void EngineBufferScaleST::onSignalChanged() {
    const SINT backBufferSize = kReadFrames * getChannelCount();
    if (backBufferSize > m_bufferBackSize) {
        // Wider than the deck said it would get.
        SampleUtil::free(m_bufferBack);
        m_bufferBack = SampleUtil::alloc(backBufferSize);
        m_bufferBackSize = backBufferSize;
    }
    SampleUtil::clear(m_bufferBack, m_bufferBackSize);
    if (!getChannelCount().isValid() || !getSampleRate().isValid()) {
        return;
    }
    selectInstance();
    clear();
}

void EngineBufferScaleST::selectInstance() {
    // A new rate reaches every instance at once, so that switching between
    // them later allocates nothing.
    for (std::size_t i = 0; i < m_instances.size(); ++i) {
        if (m_instanceSampleRates[i] != getSampleRate()) {
            m_instances[i]->setSampleRate(getSampleRate());
            m_instanceSampleRates[i] = getSampleRate();
            warmUp(m_instances[i].get(), m_instanceChannels[i]);
        }
    }
    const kwelo::audio::ChannelCount channels = getChannelCount();
    const std::size_t index = channels == m_instanceChannels[0] ? 0 : 1;
    m_pSoundTouch = m_instances[index].get();
    if (m_instanceChannels[index] != channels) {
        // A count that was not prepared: the library reallocates, once.
        m_pSoundTouch->setChannels(channels);
        m_instanceChannels[index] = channels;
    }
}

void EngineBufferScaleST::warmUp(
        soundtouch::SoundTouch* pSoundTouch, kwelo::audio::ChannelCount channels) {
    SampleUtil::clear(m_bufferBack, m_bufferBackSize);
    const SINT frames = m_bufferBackSize / channels;
    for (double ratio : kWarmUpRatios) {
        pSoundTouch->setTempo(ratio);
        pSoundTouch->setPitch(ratio);
        // More at once than playing ever buffers: the library's queues only
        // grow.
        for (int block = 0; block < kWarmUpBlocks; ++block) {
            pSoundTouch->putSamples(m_bufferBack, static_cast<uint>(frames));
        }
        while (pSoundTouch->receiveSamples(m_bufferBack, static_cast<uint>(frames)) > 0) {
        }
    }
    pSoundTouch->clear();
    SampleUtil::clear(m_bufferBack, m_bufferBackSize);
    // Back to the scaler's parameters. The tempo differs from the last one
    // set, so the library also recomputes its windows for the new rate.
    pSoundTouch->setTempo(m_dTempoRatio);
    pSoundTouch->setRate(m_dBaseRate);
    if (m_dPitchRatio != 0.0) {
        pSoundTouch->setPitch(std::fabs(m_dPitchRatio));
    }
}

void EngineBufferScaleST::clear() {
    using soundtouch::SoundTouch;
    // 2.1.1 is the oldest library this scaler works with.
    DEBUG_ASSERT(SoundTouch::getVersionId() >= 20101);
    m_pSoundTouch->clear();
    const uint versionId = SoundTouch::getVersionId();
    if (versionId >= kFirstVersionWithoutPriming) {
        return;
    }
    m_effectiveRate = m_dTempoRatio * m_dBaseRate;
    SampleUtil::clear(m_bufferBack, m_bufferBackSize);
    m_pSoundTouch->putSamples(m_bufferBack, kPrimingFrames);
}

double EngineBufferScaleST::scaleBuffer(CSAMPLE* pOutputBuffer, SINT iOutputBufferSize) {
    if (m_dBaseRate == 0.0 || m_dTempoRatio == 0.0 || m_dPitchRatio == 0.0) {
        SampleUtil::clear(pOutputBuffer, iOutputBufferSize);
        return 0.0;
    }
    const SINT channels = getChannelCount();
    DEBUG_ASSERT(0 == (iOutputBufferSize % channels));
    SINT framesMissing = iOutputBufferSize / channels;
    CSAMPLE* pWrite = pOutputBuffer;
    double framesConsumed = 0.0;
    bool lastReadEmpty = false;
    for (;;) {
        const auto received = static_cast<SINT>(m_pSoundTouch->receiveSamples(
                pWrite, static_cast<uint>(framesMissing)));
        framesConsumed += static_cast<double>(received) * m_effectiveRate;
        pWrite += received * channels;
        framesMissing -= received;
        if (framesMissing <= 0) {
            return framesConsumed;
        }

        m_effectiveRate = m_dTempoRatio * m_dBaseRate;
        const SINT framesRead = m_pReadAheadManager->getNextSamples(
                                        m_bBackwards ? -m_effectiveRate : m_effectiveRate,
                                        m_bufferBack,
                                        m_bufferBackSize,
                                        getChannelCount()) /
                channels;
        if (framesRead >= 1) {
            m_pSoundTouch->putSamples(m_bufferBack, static_cast<uint>(framesRead));
            lastReadEmpty = false;
            continue;
        }
        if (lastReadEmpty) {
            // The reader has nothing: feed silence so the output keeps going.
            if (kwelo::Logging::debugEnabled()) {
                qDebug() << "ReadAheadManager::getNextSamples() returned zero "
                            "samples repeatedly. Padding with silence.";
            }
            SampleUtil::clear(m_bufferBack, m_bufferBackSize);
            m_pSoundTouch->putSamples(m_bufferBack, static_cast<uint>(kReadFrames));
        }
        lastReadEmpty = true;
    }
}
