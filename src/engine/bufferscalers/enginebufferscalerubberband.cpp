#include "engine/bufferscalers/enginebufferscalerubberband.h"

#include <QtDebug>
#include <algorithm>
#include <cmath>

#include "engine/readaheadmanager.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/sampleutil.h"
#include "util/timer.h"

using kwelo::audio::ChannelCount;
using RubberBand::RubberBandStretcher;

namespace {

const kwelo::Logger kLogger("EngineBufferScaleRubberBand");

constexpr int kFasterEngineVersion = 2;
// Below this speed the faster engine cannot stretch; it is silent instead.
constexpr double kMinFasterEngineSpeed = 1.0 / 128.0;
// The stretchers are never given larger blocks, so they never grow their
// buffers while playing.
constexpr SINT kMaxProcessFrames = 4096;
// The evasive action for an input increment of 0 raises the rate by this
// much a step, for at most this many steps.
constexpr double kEvasiveRateStep = 0.001;
constexpr int kMaxEvasiveSteps = 1000;
// Retrievals of one callback; far more than playing ever needs (a few).
constexpr int kMaxRetrievalsPerCallback = 256;
// Set up twice so that the stretchers compute their increments anew.
constexpr double kSetupTimeRatio = 2.0;
constexpr double kUnityTimeRatio = 1.0;

bool isPlayableSignal(ChannelCount channels, kwelo::audio::SampleRate sampleRate) {
    return channels.isValid() && sampleRate.isValid();
}

} // namespace

EngineBufferScaleRubberBand::EngineBufferScaleRubberBand(
        ReadAheadManager* pReadAheadManager, ChannelCount maxChannels) :
        m_pReadAheadManager(pReadAheadManager),
        m_maxChannels(std::max(maxChannels, ChannelCount::stereo())),
        m_pRubberBand(&m_wrappers[0]),
        m_interleavedReadBuffer(kBufferSize),
        m_bBackwards(false),
        m_remainingPaddingInOutput(0),
        m_requestedOptions(0),
        m_appliedOptions(0),
        m_loggedGiveUp(false) {
    growChannelBuffers(m_maxChannels);
    onSignalChanged();
}

EngineBufferScaleRubberBand::~EngineBufferScaleRubberBand() = default;

void EngineBufferScaleRubberBand::useEngineFiner(bool enable) {
    if (enable) {
        m_requestedOptions.fetch_or(kChosen | kFiner);
    } else {
        m_requestedOptions.fetch_or(kChosen);
        m_requestedOptions.fetch_and(~static_cast<unsigned>(kFiner));
    }
}

void EngineBufferScaleRubberBand::useOptionWindowShort(bool enable) {
    if (enable) {
        m_requestedOptions.fetch_or(kChosen | kWindowShort);
    } else {
        m_requestedOptions.fetch_or(kChosen);
        m_requestedOptions.fetch_and(~static_cast<unsigned>(kWindowShort));
    }
}

void EngineBufferScaleRubberBand::applyRequestedOptions() {
    const unsigned requested = m_requestedOptions.load(std::memory_order_acquire);
    if (requested == m_appliedOptions) {
        return;
    }
    m_appliedOptions = requested;
    if (!isPlayableSignal(getChannelCount(), getSampleRate())) {
        return;
    }
    rebuildAll();
    applyRatios();
    prime();
}

RubberBandStretcher::Options EngineBufferScaleRubberBand::stretcherOptions() const {
    RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessRealTime;
    if (m_appliedOptions & kFiner) {
        options |= RubberBandStretcher::OptionChannelsTogether |
                RubberBandStretcher::OptionEngineFiner;
        if (m_appliedOptions & kWindowShort) {
            options |= RubberBandStretcher::OptionWindowShort;
        }
    }
    return options;
}

void EngineBufferScaleRubberBand::growChannelBuffers(int channels) {
    while (static_cast<int>(m_buffers.size()) < channels) {
        m_buffers.emplace_back(kBufferSize);
        m_bufferPtrs.push_back(m_buffers.back().data());
    }
}

void EngineBufferScaleRubberBand::onSignalChanged() {
    const ChannelCount channels = getChannelCount();
    if (!isPlayableSignal(channels, getSampleRate())) {
        return;
    }
    growChannelBuffers(channels);
    m_appliedOptions = m_requestedOptions.load(std::memory_order_acquire);
    if (!(m_appliedOptions & kChosen)) {
        return;
    }
    if (getSampleRate() == m_builtSampleRate && m_wrappers[0].isValid()) {
        selectWrapper();
    } else {
        rebuildAll();
    }
    applyRatios();
    prime();
}

void EngineBufferScaleRubberBand::buildStretchers(
        RubberBandWrapper* pWrapper, ChannelCount channels) {
    pWrapper->clear();
    pWrapper->setup(getSampleRate(), channels, stretcherOptions());
    pWrapper->setMaxProcessSize(kMaxProcessFrames);
    pWrapper->setTimeRatio(kSetupTimeRatio);
    pWrapper->setTimeRatio(kUnityTimeRatio);
}

void EngineBufferScaleRubberBand::rebuildAll() {
    m_builtSampleRate = getSampleRate();
    if (!(m_appliedOptions & kChosen)) {
        return;
    }
    buildStretchers(&m_wrappers[0], ChannelCount::stereo());
    m_wrapperChannels[0] = ChannelCount::stereo();
    m_wrappers[1].clear();
    m_wrapperChannels[1] = ChannelCount();
    if (m_maxChannels > ChannelCount::stereo()) {
        buildStretchers(&m_wrappers[1], m_maxChannels);
        m_wrapperChannels[1] = m_maxChannels;
    }
    selectWrapper();
}

void EngineBufferScaleRubberBand::selectWrapper() {
    const ChannelCount channels = getChannelCount();
    for (std::size_t i = 0; i < m_wrappers.size(); ++i) {
        if (m_wrapperChannels[i] == channels && m_wrappers[i].isValid()) {
            m_pRubberBand = &m_wrappers[i];
            return;
        }
    }
    // A count that was not prepared: built here, once.
    buildStretchers(&m_wrappers[1], channels);
    m_wrapperChannels[1] = channels;
    m_pRubberBand = &m_wrappers[1];
}

void EngineBufferScaleRubberBand::applyRatios() {
    const double speedTimesBase = m_dTempoRatio * m_dBaseRate;
    if (m_dBaseRate * m_dPitchRatio != 0.0) {
        m_pRubberBand->setPitchScale(std::fabs(m_dBaseRate * m_dPitchRatio));
    }
    if (speedTimesBase > 0.0) {
        m_pRubberBand->setTimeRatio(1.0 / speedTimesBase);
    }
}

void EngineBufferScaleRubberBand::setScaleParameters(double baseRate,
        double* pTempoRatio,
        double* pPitchRatio) {
    applyRequestedOptions();
    m_bBackwards = *pTempoRatio < 0.0;
    double speed = std::fabs(*pTempoRatio);
    if (m_pRubberBand->isValid()) {
        const bool faster = m_pRubberBand->getEngineVersion() == kFasterEngineVersion;
        if (faster && speed < kMinFasterEngineSpeed) {
            *pTempoRatio = 0.0;
            speed = 0.0;
        }
        if (baseRate * *pPitchRatio != 0.0) {
            m_pRubberBand->setPitchScale(std::fabs(baseRate * *pPitchRatio));
        }
        if (speed * baseRate > 0.0) {
            m_pRubberBand->setTimeRatio(1.0 / (speed * baseRate));
        }
        if (faster && speed * baseRate > 0.0 && m_pRubberBand->getInputIncrement() == 0) {
            limitInputIncrement(baseRate, pTempoRatio, &speed);
        }
    }
    m_dBaseRate = baseRate;
    m_dTempoRatio = speed;
    m_dPitchRatio = *pPitchRatio;
}

void EngineBufferScaleRubberBand::limitInputIncrement(
        double baseRate, double* pTempoRatio, double* pSpeed) {
    if (kwelo::Logging::debugEnabled()) {
        kLogger.debug() << "EngineBufferScaleRubberBand inputIncrement is 0."
                        << "On RubberBand <=1.8.1 a SIGFPE is imminent despite"
                        << "our workaround. Taking evasive action.";
    }
    double rate = *pSpeed * baseRate;
    for (int step = 0; step < kMaxEvasiveSteps; ++step) {
        rate += kEvasiveRateStep;
        m_pRubberBand->setTimeRatio(1.0 / rate);
        if (m_pRubberBand->getInputIncrement() != 0) {
            *pSpeed = rate / baseRate;
            *pTempoRatio = m_bBackwards ? -*pSpeed : *pSpeed;
            return;
        }
    }
    // Nothing helped: silence rather than a crash.
    if (kwelo::Logging::debugEnabled()) {
        kLogger.debug() << "No time ratio gives a non-zero input increment: silent";
    }
    *pSpeed = 0.0;
    *pTempoRatio = 0.0;
}

void EngineBufferScaleRubberBand::clear() {
    applyRequestedOptions();
    VERIFY_OR_DEBUG_ASSERT(m_pRubberBand->isValid()) {
        return;
    }
    prime();
}

void EngineBufferScaleRubberBand::prime() {
    if (!m_pRubberBand->isValid()) {
        return;
    }
    m_pRubberBand->reset();
    feedSilence(static_cast<SINT>(m_pRubberBand->getPreferredStartPad()));
    m_remainingPaddingInOutput = static_cast<SINT>(m_pRubberBand->getStartDelay());
}

void EngineBufferScaleRubberBand::feedSilence(SINT frames) {
    const ChannelCount channels = getChannelCount();
    const SINT chunk = std::min(frames, kMaxProcessFrames);
    for (int channel = 0; channel < channels; ++channel) {
        SampleUtil::clear(m_bufferPtrs[channel], chunk);
    }
    while (frames > 0) {
        const SINT fed = std::min(frames, chunk);
        ScopedTimer timer(Stat::kDefaultComputeFlags, QStringLiteral("RubberBand::process"));
        m_pRubberBand->process(m_bufferPtrs.data(), static_cast<std::size_t>(fed), false);
        frames -= fed;
    }
}

void EngineBufferScaleRubberBand::deinterleaveAndProcess(const CSAMPLE* pBuffer, SINT frames) {
    VERIFY_OR_DEBUG_ASSERT(m_pRubberBand->isValid()) {
        return;
    }
    const ChannelCount channels = getChannelCount();
    while (frames > 0) {
        const SINT chunk = std::min(frames, kMaxProcessFrames);
        float* const* p = m_bufferPtrs.data();
        if (channels == ChannelCount::stereo()) {
            SampleUtil::deinterleaveBuffer(p[0], p[1], pBuffer, chunk);
        } else if (channels == ChannelCount::stem()) {
            SampleUtil::deinterleaveBuffer(
                    p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], pBuffer, chunk);
        } else {
            for (SINT frame = 0; frame < chunk; ++frame) {
                for (int channel = 0; channel < channels; ++channel) {
                    p[channel][frame] = pBuffer[frame * channels + channel];
                }
            }
        }
        ScopedTimer timer(Stat::kDefaultComputeFlags, QStringLiteral("RubberBand::process"));
        m_pRubberBand->process(p, static_cast<std::size_t>(chunk), false);
        pBuffer += chunk * channels;
        frames -= chunk;
    }
}

SINT EngineBufferScaleRubberBand::retrieveAndDeinterleave(CSAMPLE* pBuffer, SINT frames) {
    VERIFY_OR_DEBUG_ASSERT(m_pRubberBand->isValid()) {
        return 0;
    }
    const ChannelCount channels = getChannelCount();
    SINT received = 0;
    {
        ScopedTimer timer(Stat::kDefaultComputeFlags, QStringLiteral("RubberBand::retrieve"));
        received = static_cast<SINT>(m_pRubberBand->retrieve(m_bufferPtrs.data(),
                static_cast<std::size_t>(frames + m_remainingPaddingInOutput),
                kBufferSize));
    }
    SINT offset = 0;
    if (m_remainingPaddingInOutput > 0) {
        offset = std::min(m_remainingPaddingInOutput, received);
        m_remainingPaddingInOutput -= offset;
        received -= offset;
    }
    VERIFY_OR_DEBUG_ASSERT(received <= frames) {
        received = frames;
    }
    const float* const* p = m_bufferPtrs.data();
    if (channels == ChannelCount::stereo()) {
        SampleUtil::interleaveBuffer(pBuffer, p[0] + offset, p[1] + offset, received);
    } else if (channels == ChannelCount::stem()) {
        SampleUtil::interleaveBuffer(pBuffer,
                p[0] + offset,
                p[1] + offset,
                p[2] + offset,
                p[3] + offset,
                p[4] + offset,
                p[5] + offset,
                p[6] + offset,
                p[7] + offset,
                received);
    } else {
        for (SINT frame = 0; frame < received; ++frame) {
            for (int channel = 0; channel < channels; ++channel) {
                pBuffer[frame * channels + channel] = p[channel][offset + frame];
            }
        }
    }
    return received;
}

double EngineBufferScaleRubberBand::scaleBuffer(CSAMPLE* pOutputBuffer, SINT iOutputBufferSize) {
    applyRequestedOptions();
    ScopedTimer timer(Stat::kDefaultComputeFlags,
            QStringLiteral("EngineBufferScaleRubberBand::scaleBuffer"));
    VERIFY_OR_DEBUG_ASSERT(m_pRubberBand->isValid()) {
        SampleUtil::clear(pOutputBuffer, iOutputBufferSize);
        return 0.0;
    }
    if (m_dBaseRate == 0.0 || m_dTempoRatio == 0.0) {
        SampleUtil::clear(pOutputBuffer, iOutputBufferSize);
        return 0.0;
    }
    const ChannelCount channels = getChannelCount();
    DEBUG_ASSERT(0 == (iOutputBufferSize % channels));
    SINT remainingFrames = iOutputBufferSize / channels;
    CSAMPLE* pWrite = pOutputBuffer;
    double framesConsumed = 0.0;
    bool lastReadEmpty = false;
    for (int retrieval = 0; remainingFrames > 0; ++retrieval) {
        if (retrieval == kMaxRetrievalsPerCallback) {
            giveUp(pWrite, remainingFrames * channels);
            break;
        }
        const SINT received = retrieveAndDeinterleave(pWrite, remainingFrames);
        framesConsumed += static_cast<double>(received) * m_effectiveRate;
        remainingFrames -= received;
        pWrite += received * channels;

        const auto required = static_cast<SINT>(m_pRubberBand->getSamplesRequired());
        if (remainingFrames <= 0 || required <= 0) {
            continue;
        }
        // The stretchers may ask for more than the read buffer holds: the
        // rest is read at the next turn.
        const SINT toRead = std::min(required, kBufferSize / channels);
        m_effectiveRate = m_dBaseRate * m_dTempoRatio;
        const double readRate = (m_bBackwards ? -m_dBaseRate : m_dBaseRate) * m_dTempoRatio;
        const SINT framesRead = m_pReadAheadManager->getNextSamples(readRate,
                                        m_interleavedReadBuffer.data(),
                                        toRead * channels,
                                        channels) /
                channels;
        if (framesRead > 0) {
            deinterleaveAndProcess(m_interleavedReadBuffer.data(), framesRead);
            lastReadEmpty = false;
        } else if (lastReadEmpty) {
            if (kwelo::Logging::debugEnabled()) {
                kLogger.debug() << "ReadAheadManager::getNextSamples() returned zero "
                                   "samples repeatedly. Padding with silence.";
            }
            feedSilence(toRead);
        } else {
            lastReadEmpty = true;
        }
    }
    return framesConsumed;
}

void EngineBufferScaleRubberBand::giveUp(CSAMPLE* pOutput, SINT samples) {
    SampleUtil::clear(pOutput, samples);
    if (!m_loggedGiveUp && kwelo::Logging::debugEnabled()) {
        kLogger.debug() << "The stretchers gave too little output; the rest of the "
                           "callback is silent";
    }
    m_loggedGiveUp = true;
}
