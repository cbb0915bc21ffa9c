#include "soundio/sounddevice.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "soundio/soundmanager.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/sampleutil.h"
#include "util/timer.h"

namespace {

const kwelo::Logger kLogger("SoundDevice");

constexpr kwelo::audio::SampleRate kDefaultSampleRate(44100);
constexpr int kEngineFrameSize = 2;
constexpr unsigned int kMxcsrDenormalsAreZero = 0x40;
constexpr unsigned int kMxcsrFlushToZero = 0x8000;

CSAMPLE clamped(CSAMPLE sample) {
    return std::clamp(sample, -CSAMPLE_PEAK, CSAMPLE_PEAK);
}

// A single-path device of the path's own width needs no mapping.
template <typename Path>
bool onlyPathFillsFrame(const QList<Path>& paths, int frameSize) {
    return paths.size() == 1 && paths.first().getChannelGroup().getChannelCount() == frameSize;
}

}  // namespace

SoundDevice::SoundDevice(UserSettingsPointer pConfig, SoundManager* pSoundManager) :
        m_pConfig(std::move(pConfig)),
        m_pSoundManager(pSoundManager),
        m_strDisplayName(QStringLiteral("Unknown Soundcard")),
        m_numOutputChannels(kwelo::audio::ChannelCount::stereo()),
        m_numInputChannels(kwelo::audio::ChannelCount::stereo()),
        m_sampleRate(kDefaultSampleRate),
        m_hostAPI(QStringLiteral("Unknown API")),
        m_configFramesPerBuffer(0) {
}

QString SoundDevice::getChannelString(const ChannelGroup& channelGroup, bool) const {
    const int base = channelGroup.getChannelBase();
    if (channelGroup.getChannelCount() == 1) {
        return QStringLiteral("Channel %1").arg(base + 1);
    }
    return QStringLiteral("Channels %1 - %2")
            .arg(base + 1)
            .arg(base + channelGroup.getChannelCount());
}

void SoundDevice::setSampleRate(kwelo::audio::SampleRate sampleRate) {
    m_sampleRate = sampleRate.isValid() ? sampleRate : kDefaultSampleRate;
}

void SoundDevice::setConfigFramesPerBuffer(unsigned int framesPerBuffer) {
    if (framesPerBuffer > static_cast<unsigned int>(kMaxFramesPerBuffer)) {
        kLogger.warning() << "framesPerBuffer too big in SoundDevice::setFramesPerBuffer(uint):"
                          << framesPerBuffer << "- using" << kMaxFramesPerBuffer;
        framesPerBuffer = kMaxFramesPerBuffer;
    }
    m_configFramesPerBuffer = framesPerBuffer;
}

SoundDeviceStatus SoundDevice::addOutput(const AudioOutputBuffer& out) {
    for (const AudioOutputBuffer& registered : std::as_const(m_audioOutputs)) {
        if (out.channelsClash(registered)) {
            return SoundDeviceStatus::OutputChannelClash;
        }
    }
    const ChannelGroup& group = out.getChannelGroup();
    if (group.getChannelBase() + group.getChannelCount() > m_numOutputChannels) {
        return SoundDeviceStatus::TooFewOutputChannels;
    }
    m_audioOutputs.append(out);
    return SoundDeviceStatus::Ok;
}

SoundDeviceStatus SoundDevice::addInput(const AudioInputBuffer& in) {
    const ChannelGroup& group = in.getChannelGroup();
    if (group.getChannelBase() + group.getChannelCount() > m_numInputChannels) {
        return SoundDeviceStatus::TooFewInputChannels;
    }
    m_audioInputs.append(in);
    return SoundDeviceStatus::Ok;
}

void SoundDevice::composeOutputBuffer(
        CSAMPLE* pOutputBuffer, SINT framesToCompose, SINT readOffset, int frameSize) const {
    if (framesToCompose <= 0) {
        return;
    }
    if (frameSize == kEngineFrameSize && onlyPathFillsFrame(m_audioOutputs, kEngineFrameSize)) {
        const CSAMPLE* pSource =
                m_audioOutputs.first().getBuffer().data() + readOffset * kEngineFrameSize;
        SampleUtil::copyClampBuffer(pOutputBuffer, pSource, framesToCompose * kEngineFrameSize);
        return;
    }
    SampleUtil::clear(pOutputBuffer, framesToCompose * frameSize);
    for (const AudioOutputBuffer& out : m_audioOutputs) {
        const int base = out.getChannelGroup().getChannelBase();
        const int channels = out.getChannelGroup().getChannelCount();
        const CSAMPLE* pSource = out.getBuffer().data() + readOffset * kEngineFrameSize;
        if (channels == 1) {
            for (SINT i = 0; i < framesToCompose; ++i) {
                const CSAMPLE mono = (pSource[2 * i] + pSource[2 * i + 1]) * 0.5f;
                pOutputBuffer[i * frameSize + base] = clamped(mono);
            }
        } else if (channels >= 2) {
            for (SINT i = 0; i < framesToCompose; ++i) {
                pOutputBuffer[i * frameSize + base] = clamped(pSource[2 * i]);
                pOutputBuffer[i * frameSize + base + 1] = clamped(pSource[2 * i + 1]);
            }
        }
    }
}

void SoundDevice::composeInputBuffer(
        const CSAMPLE* pInputBuffer, SINT framesToPush, SINT writeOffset, int frameSize) const {
    if (framesToPush <= 0) {
        return;
    }
    if ((frameSize == 1 || frameSize == kEngineFrameSize) &&
            onlyPathFillsFrame(m_audioInputs, frameSize)) {
        CSAMPLE* pDest = m_audioInputs.first().getBuffer();
        if (pDest == nullptr) {
            return;
        }
        pDest += writeOffset * kEngineFrameSize;
        if (frameSize == kEngineFrameSize) {
            std::memcpy(pDest, pInputBuffer, sizeof(CSAMPLE) * framesToPush * kEngineFrameSize);
            return;
        }
        for (SINT i = 0; i < framesToPush; ++i) {
            pDest[2 * i] = pInputBuffer[i];
            pDest[2 * i + 1] = pInputBuffer[i];
        }
        return;
    }
    for (const AudioInputBuffer& in : m_audioInputs) {
        CSAMPLE* pDest = in.getBuffer();
        const int channels = in.getChannelGroup().getChannelCount();
        if (pDest == nullptr || channels == 0) {
            continue;
        }
        pDest += writeOffset * kEngineFrameSize;
        const int base = in.getChannelGroup().getChannelBase();
        const int right = channels == 1 ? base : base + 1;
        for (SINT i = 0; i < framesToPush; ++i) {
            pDest[2 * i] = pInputBuffer[i * frameSize + base];
            pDest[2 * i + 1] = pInputBuffer[i * frameSize + right];
        }
    }
}

void SoundDevice::clearInputBuffer(SINT framesToPush, SINT writeOffset) const {
    if (framesToPush <= 0) {
        return;
    }
    for (const AudioInputBuffer& in : m_audioInputs) {
        if (in.getBuffer() != nullptr) {
            SampleUtil::clear(in.getBuffer() + writeOffset * kEngineFrameSize,
                    framesToPush * kEngineFrameSize);
        }
    }
}

void SoundDevice::processClockCallback(SINT frames,
        CSAMPLE* pOutputBuffer,
        const CSAMPLE* pInputBuffer,
        int outputChannels,
        int inputChannels,
        const QString& debugName,
        const ClockCallbackTimerKeys* pTimerKeys) {
    // Times one stage when keys were given; no allocation unless statistics
    // are wanted.
    const auto timeStage = [&](std::optional<ScopedTimer>& timer,
                                   QString ClockCallbackTimerKeys::*key) {
        if (pTimerKeys != nullptr) {
            timer.emplace(Stat::kDefaultComputeFlags, pTimerKeys->*key, debugName);
        }
    };
    for (SINT done = 0; done < frames;) {
        const SINT block = std::min(frames - done, kMaxFramesPerBuffer);
        m_pSoundManager->processUnderflowHappened(block);
        if (pInputBuffer != nullptr) {
            std::optional<ScopedTimer> timer;
            timeStage(timer, &ClockCallbackTimerKeys::input);
            composeInputBuffer(pInputBuffer + done * inputChannels, block, 0, inputChannels);
            m_pSoundManager->pushInputBuffers(m_audioInputs, block);
        }
        m_pSoundManager->readProcess(block);
        {
            std::optional<ScopedTimer> timer;
            timeStage(timer, &ClockCallbackTimerKeys::prepare);
            m_pSoundManager->onDeviceOutputCallback(block);
        }
        if (pOutputBuffer != nullptr) {
            std::optional<ScopedTimer> timer;
            timeStage(timer, &ClockCallbackTimerKeys::output);
            composeOutputBuffer(pOutputBuffer + done * outputChannels, block, 0, outputChannels);
        }
        m_pSoundManager->writeProcess(block);
        done += block;
    }
}

void SoundDevice::enableDenormalsToZero(const kwelo::Logger& logger, const char* checkPrefix) {
    unsigned int mxcsr = _mm_getcsr();
    if ((mxcsr & kMxcsrDenormalsAreZero) == 0) {
        logger.debug() << "SSE: Enabling denormals to zero mode";
        mxcsr |= kMxcsrDenormalsAreZero;
    } else {
        logger.debug() << "SSE: Denormals to zero mode already enabled";
    }
    if ((mxcsr & kMxcsrFlushToZero) != 0) {
        logger.debug() << "SSE: Flush to zero mode already enabled";
    } else {
        logger.debug() << "SSE: Enabling flush to zero mode";
        mxcsr |= kMxcsrFlushToZero;
    }
    _mm_setcsr(mxcsr);
    volatile double doubleMin = 2.2250738585072014e-308;
    if (doubleMin / 2 == 0.0) {
        logger.debug().noquote().nospace() << checkPrefix << "Denormals to zero mode is working";
    } else {
        DEBUG_ASSERT(doubleMin / 2 == 0.0);
        logger.warning().noquote().nospace()
                << checkPrefix
                << "Denormals to zero mode is not working. EQs and effects may suffer "
                   "high CPU load";
    }
}
