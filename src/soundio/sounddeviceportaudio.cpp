#include "soundio/sounddeviceportaudio.h"

#include <QRegularExpression>
#include <QThread>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "control/controlobject.h"
#include "soundio/soundmanager.h"
#include "util/assert.h"
#include "util/cmdlineargs.h"
#include "util/logger.h"
#include "util/sampleutil.h"
#include "util/timer.h"
#include "util/trace.h"
#include "waveform/visualplayposition.h"

namespace {

const kwelo::Logger kLogger("SoundDevicePortAudio");

// "name (hw:card,device)" or "name (plughw:card,device)" on ALSA.
const QRegularExpression kAlsaHwDeviceRegex(
        QStringLiteral("(.*) \\((plug)?(hw:(\\d)+(,(\\d)+))?\\)"));

constexpr kwelo::audio::SampleRate kDefaultSampleRate(44100);
// A JACK server period up to this many frames is taken as it is.
constexpr SINT kJackMaxPeriodRequested = 1024;
// The rings of a device that follows a JACK server's period, in samples.
constexpr int kJackRingSamples = 262144;
// The drift counters correct one frame once they reach this many callbacks
// on one side of the target fill.
constexpr int kDriftLimit = 4;
// The latency usage is published about this many times per second of audio.
constexpr SINT kLatencyUsageUpdatesPerSecond = 30;
constexpr auto kFinishTimeout = std::chrono::seconds(1);
// Time stamps whose delay moves by more than this share of a buffer between
// two regular callbacks are not believed.
constexpr double kMaxTimeStampJitter = 0.1;
// A callback this many buffers after the previous one is not judged by the
// change of the delay.
constexpr double kLateCallbackBuffers = 2.0;
// The third unusable time stamp is worth a warning.
constexpr int kInvalidTimeStampsToWarn = 3;

// The clock callback's measured stages, with the device's debug name.
const ClockCallbackTimerKeys kClockCallbackTimerKeys{
        QStringLiteral("SoundDevicePortAudio::callbackProcess input %1"),
        QStringLiteral("SoundDevicePortAudio::callbackProcess prepare %1"),
        QStringLiteral("SoundDevicePortAudio::callbackProcess output %1")};


int nextPowerOfTwo(SINT value) {
    int power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

int paV19CallbackClkRef(const void* pInput,
        void* pOutput,
        unsigned long frames,
        const PaStreamCallbackTimeInfo* pTimeInfo,
        PaStreamCallbackFlags statusFlags,
        void* pUserData) {
    return static_cast<SoundDevicePortAudio*>(pUserData)->callbackProcessClkRef(
            static_cast<SINT>(frames), static_cast<CSAMPLE*>(pOutput),
            static_cast<const CSAMPLE*>(pInput), pTimeInfo, statusFlags);
}

int paV19Callback(const void* pInput,
        void* pOutput,
        unsigned long frames,
        const PaStreamCallbackTimeInfo* pTimeInfo,
        PaStreamCallbackFlags statusFlags,
        void* pUserData) {
    return static_cast<SoundDevicePortAudio*>(pUserData)->callbackProcess(static_cast<SINT>(frames),
            static_cast<CSAMPLE*>(pOutput), static_cast<const CSAMPLE*>(pInput), pTimeInfo,
            statusFlags);
}

int paV19CallbackDrift(const void* pInput,
        void* pOutput,
        unsigned long frames,
        const PaStreamCallbackTimeInfo* pTimeInfo,
        PaStreamCallbackFlags statusFlags,
        void* pUserData) {
    return static_cast<SoundDevicePortAudio*>(pUserData)->callbackProcessDrift(
            static_cast<SINT>(frames), static_cast<CSAMPLE*>(pOutput),
            static_cast<const CSAMPLE*>(pInput), pTimeInfo, statusFlags);
}

void paFinishedCallback(void* pUserData) {
    static_cast<SoundDevicePortAudio*>(pUserData)->finishedCallback();
}

bool overflowOrUnderflow(PaStreamCallbackFlags statusFlags) {
    return (statusFlags & (paInputOverflow | paOutputUnderflow)) != 0;
}

kwelo::audio::SampleRate integerSampleRate(double rate) {
    const kwelo::audio::SampleRate sampleRate(static_cast<unsigned int>(rate));
    DEBUG_ASSERT(sampleRate.toDouble() == rate);
    return sampleRate;
}

}  // namespace

SoundDevicePortAudio::SoundDevicePortAudio(UserSettingsPointer pConfig,
        SoundManager* pSoundManager,
        const PaDeviceInfo* pDeviceInfo,
        PaHostApiTypeId deviceTypeId,
        unsigned int devIndex) :
        SoundDevice(std::move(pConfig), pSoundManager),
        m_deviceInfo(pDeviceInfo),
        m_deviceTypeId(deviceTypeId),
        m_audioLatencyUsage(QStringLiteral("[App]"), QStringLiteral("audio_latency_usage")) {
    const PaHostApiInfo* pApi = Pa_GetHostApiInfo(pDeviceInfo->hostApi);
    m_hostAPI = pApi != nullptr ? QString::fromUtf8(pApi->name) : QString();
    m_sampleRate = integerSampleRate(pDeviceInfo->defaultSampleRate);
    const QString name = QString::fromUtf8(pDeviceInfo->name);
    m_deviceId.name = name;
    if (m_deviceTypeId == paALSA) {
        const QRegularExpressionMatch match = kAlsaHwDeviceRegex.match(name);
        if (match.hasMatch()) {
            m_deviceId.name = match.captured(1);
            m_deviceId.alsaHwDevice = match.captured(3);
        }
    }
    m_deviceId.portAudioIndex = static_cast<int>(devIndex);
    m_strDisplayName = name;
    m_numInputChannels = kwelo::audio::ChannelCount::fromInt(pDeviceInfo->maxInputChannels);
    m_numOutputChannels = kwelo::audio::ChannelCount::fromInt(pDeviceInfo->maxOutputChannels);
}

SoundDevicePortAudio::~SoundDevicePortAudio() = default;

kwelo::audio::SampleRate SoundDevicePortAudio::getDefaultSampleRate() const {
    if (m_deviceInfo == nullptr) {
        return kDefaultSampleRate;
    }
    return integerSampleRate(m_deviceInfo->defaultSampleRate);
}

SoundDevicePortAudio::StreamChannels SoundDevicePortAudio::streamChannels() const {
    StreamChannels channels;
    for (const AudioOutputBuffer& out : m_audioOutputs) {
        const ChannelGroup& group = out.getChannelGroup();
        channels.output =
                std::max(channels.output, group.getChannelBase() + group.getChannelCount());
    }
    for (const AudioInputBuffer& in : m_audioInputs) {
        const ChannelGroup& group = in.getChannelGroup();
        channels.input = std::max(channels.input, group.getChannelBase() + group.getChannelCount());
    }
    if (m_deviceTypeId == paALSA) {
        // ALSA devices open more reliably in pairs.
        if (m_numInputChannels >= 2 && channels.input == 1) {
            channels.input = 2;
        }
        if (m_numOutputChannels >= 2 && channels.output == 1) {
            channels.output = 2;
        }
    }
    return channels;
}

SoundDeviceStatus SoundDevicePortAudio::open(bool isClkRefDevice, int syncBuffers) {
    kLogger.debug() << "SoundDevicePortAudio::open()" << m_deviceId;
    m_debugName = m_deviceId.debugName();
    if (m_audioOutputs.isEmpty() && m_audioInputs.isEmpty()) {
        m_lastError = QStringLiteral(
                "No inputs or outputs in SDPA::open() "
                "(THIS IS A BUG, this should be filtered by SM::setupDevices)");
        return SoundDeviceStatus::Failed;
    }
    const StreamChannels channels = streamChannels();
    if (!m_sampleRate.isValid()) {
        m_sampleRate = kDefaultSampleRate;
    }
    SINT framesPerBuffer = m_configFramesPerBuffer;
    if (m_deviceTypeId == paJACK && framesPerBuffer <= kJackMaxPeriodRequested) {
        kLogger.debug() << "Using JACK server's frames per period";
        framesPerBuffer = 0;
    } else {
        kLogger.debug() << "framesPerBuffer:" << framesPerBuffer;
    }
    const double bufferSeconds = static_cast<double>(framesPerBuffer) / m_sampleRate.toDouble();
    kLogger.debug() << "Requested sample rate: " << m_sampleRate
                    << "Hz and buffer size:" << bufferSeconds * 1000 << "ms";
    kLogger.debug() << "Output channels:" << channels.output
                    << "| Input channels:" << channels.input;

    m_outputParams = PaStreamParameters{};
    m_inputParams = PaStreamParameters{};
    for (PaStreamParameters* pParams : {&m_outputParams, &m_inputParams}) {
        pParams->device = m_deviceId.portAudioIndex;
        pParams->sampleFormat = paFloat32;
        pParams->suggestedLatency = bufferSeconds;
        pParams->hostApiSpecificStreamInfo = nullptr;
    }
    m_outputParams.channelCount = channels.output;
    m_inputParams.channelCount = channels.input;

    kLogger.debug() << "Opening stream with id" << m_deviceId.portAudioIndex;
    PaStreamCallback* pCallback = chooseCallback(isClkRefDevice, syncBuffers, framesPerBuffer);
    m_hasCallback = pCallback != nullptr;
    createRings(isClkRefDevice, syncBuffers, framesPerBuffer);

    PaStream* pStream = nullptr;
    PaError err = Pa_OpenStream(&pStream, channels.input > 0 ? &m_inputParams : nullptr,
            channels.output > 0 ? &m_outputParams : nullptr, m_sampleRate.toDouble(),
            static_cast<unsigned long>(framesPerBuffer), paClipOff, pCallback, this);
    if (err != paNoError) {
        kLogger.warning() << "Error opening stream:" << Pa_GetErrorText(err);
        m_lastError = QString::fromUtf8(Pa_GetErrorText(err));
        return SoundDeviceStatus::Failed;
    }
    kLogger.debug() << "Opened PortAudio stream successfully... starting";
    // Everything a callback reads is in place before the stream starts:
    // the actual rate and the stream itself (the clock's passes visit this
    // device too).
    const PaStreamInfo* pInfo = Pa_GetStreamInfo(pStream);
    const double latencyMs = pInfo != nullptr ? pInfo->outputLatency * 1000 : 0;
    if (pInfo != nullptr) {
        m_sampleRate = kwelo::audio::SampleRate(static_cast<unsigned int>(pInfo->sampleRate));
    }
    m_pStream = pStream;
    if (startStream(pStream) != SoundDeviceStatus::Ok) {
        m_pStream = nullptr;
        return SoundDeviceStatus::Failed;
    }
    kLogger.debug() << "PortAudio: Started stream successfully";
    kLogger.debug() << "   Actual sample rate: " << m_sampleRate << "Hz, latency:" << latencyMs
                    << "ms";
    if (isClkRefDevice) {
        ControlObject::set(
                ConfigKey(QStringLiteral("[App]"), QStringLiteral("output_latency_ms")), latencyMs);
        ControlObject::set(ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate")),
                m_sampleRate.toDouble());
    }
    return SoundDeviceStatus::Ok;
}

void SoundDevicePortAudio::prepareExchange(
        int outputChannels, int inputChannels, SINT framesPerBuffer, int syncBuffers) {
    m_outputParams.channelCount = outputChannels;
    m_inputParams.channelCount = inputChannels;
    m_hasCallback = chooseCallback(false, syncBuffers, framesPerBuffer) != nullptr;
    createRings(false, syncBuffers, framesPerBuffer);
}

PaStreamCallback* SoundDevicePortAudio::chooseCallback(
        bool isClkRefDevice, int syncBuffers, SINT framesPerBuffer) {
    m_syncBuffers = syncBuffers;
    if (isClkRefDevice) {
        return paV19CallbackClkRef;
    }
    if (framesPerBuffer == 0) {
        m_syncBuffers = 1;
        return paV19Callback;
    }
    switch (syncBuffers) {
        case 1:
            return paV19Callback;
        case 2:
            return paV19CallbackDrift;
        default:
            // 0: the clock thread reads and writes the stream itself.
            return nullptr;
    }
}

void SoundDevicePortAudio::createRings(bool isClkRefDevice, int syncBuffers, SINT framesPerBuffer) {
    m_outputFifo.reset();
    m_inputFifo.reset();
    m_outputDrift = 0;
    m_inputDrift = 0;
    if (isClkRefDevice || (framesPerBuffer != 0 && (syncBuffers < 0 || syncBuffers > 2))) {
        return;
    }
    const int outputChannels = m_outputParams.channelCount;
    const int inputChannels = m_inputParams.channelCount;
    const auto ringSamples = [&](int channels) {
        if (framesPerBuffer == 0) {
            return kJackRingSamples;
        }
        const int chunks = syncBuffers == 0 ? 2 : (syncBuffers == 1 ? 1 : 3);
        return nextPowerOfTwo(channels * framesPerBuffer * chunks);
    };
    if (outputChannels > 0) {
        m_outputFifo = std::make_unique<kwelo::FIFO<CSAMPLE>>(ringSamples(outputChannels));
    }
    if (inputChannels > 0) {
        m_inputFifo = std::make_unique<kwelo::FIFO<CSAMPLE>>(ringSamples(inputChannels));
    }
    if (framesPerBuffer != 0 && syncBuffers == 2) {
        // Half of the three chunks start as silence, so both sides have room
        // to drift either way.
        const auto prefill = [](kwelo::FIFO<CSAMPLE>* pFifo, int samples) {
            const auto regions = pFifo->reserveWrite(samples);
            SampleUtil::clear(regions.first, regions.firstCount);
            SampleUtil::clear(regions.second, regions.secondCount);
            pFifo->commitWrite(regions.count());
        };
        if (m_outputFifo) {
            prefill(m_outputFifo.get(), static_cast<int>(outputChannels * framesPerBuffer * 3 / 2));
        }
        if (m_inputFifo) {
            prefill(m_inputFifo.get(), static_cast<int>(inputChannels * framesPerBuffer * 3 / 2));
        }
    }
}

SoundDeviceStatus SoundDevicePortAudio::startStream(PaStream* pStream) {
    {
        std::lock_guard<std::mutex> lock(m_finishMutex);
        m_bFinished = false;
    }
    Pa_SetStreamFinishedCallback(pStream, paFinishedCallback);
    m_bSetThreadPriority = false;
    m_nsInAudioCb = 0;
    m_framesSinceAudioLatencyUsageUpdate = 0;
    m_invalidTimeInfoCount = 0;
    m_clkRefTimer = PerformanceTimer();
    m_lastCallbackEntrytoDacSecs = 0;
    m_callbackResult.store(paContinue);
    const PaError err = Pa_StartStream(pStream);
    if (err == paNoError) {
        return SoundDeviceStatus::Ok;
    }
    kLogger.warning() << "PortAudio: Start stream error:" << Pa_GetErrorText(err);
    m_lastError = QString::fromUtf8(Pa_GetErrorText(err));
    m_callbackResult.store(paAbort);
    const PaError closeErr = Pa_CloseStream(pStream);
    if (closeErr != paNoError) {
        kLogger.warning() << "PortAudio: Close stream error:" << Pa_GetErrorText(closeErr)
                          << m_deviceId;
    }
    return SoundDeviceStatus::Failed;
}

SoundDeviceStatus SoundDevicePortAudio::close() {
    if (m_pStream != nullptr) {
        const PaError stopped = Pa_IsStreamStopped(m_pStream);
        VERIFY_OR_DEBUG_ASSERT(stopped >= 0) {
            kLogger.warning() << "PortAudio: Pa_IsStreamStopped returned error:"
                              << Pa_GetErrorText(stopped) << m_deviceId;
            return SoundDeviceStatus::Failed;
        }
        if (stopped == 1) {
            kLogger.warning() << "PortAudio: Stream already stopped";
        } else {
            // A blocking stream has no callback to end it: stopping it is
            // all it takes.
            if (m_hasCallback) {
                makeStreamInactiveAndWait();
            }
            const PaError err = Pa_StopStream(m_pStream);
            if (err != paNoError) {
                kLogger.warning() << "PortAudio: Error while attempting to stop stream:"
                                  << Pa_GetErrorText(err) << m_deviceId;
            }
        }
        const PaError err = Pa_CloseStream(m_pStream);
        if (err != paNoError) {
            kLogger.warning() << "PortAudio: Close stream error:" << Pa_GetErrorText(err)
                              << m_deviceId;
            return SoundDeviceStatus::Failed;
        }
        m_pStream = nullptr;
    }
    m_outputFifo.reset();
    m_inputFifo.reset();
    m_bSetThreadPriority = false;
    return SoundDeviceStatus::Ok;
}

void SoundDevicePortAudio::makeStreamInactiveAndWait() {
    m_callbackResult.store(paAbort);
    std::unique_lock<std::mutex> lock(m_finishMutex);
    if (!m_finishCondition.wait_for(lock, kFinishTimeout, [this] { return m_bFinished; })) {
        kLogger.warning()
                << "PortAudio: Timeout reached when waiting for PortAudio finish callback";
    }
}

void SoundDevicePortAudio::finishedCallback() {
    std::lock_guard<std::mutex> lock(m_finishMutex);
    m_bFinished = true;
    m_finishCondition.notify_one();
}

void SoundDevicePortAudio::prepareClockThread() {
    QThread::currentThread()->setPriority(QThread::TimeCriticalPriority);
    m_bSetThreadPriority = true;
    enableDenormalsToZero(kLogger, "");
}

int SoundDevicePortAudio::callbackProcessClkRef(SINT framesPerBuffer,
        CSAMPLE* pOutputBuffer,
        const CSAMPLE* pInputBuffer,
        const PaStreamCallbackTimeInfo* pTimeInfo,
        PaStreamCallbackFlags statusFlags) {
    updateCallbackEntryToDacTime(framesPerBuffer, pTimeInfo);
    Trace trace("SoundDevicePortAudio::callbackProcessClkRef %1", m_debugName, false, true);
    if (!m_bSetThreadPriority) {
        prepareClockThread();
    }
    if (overflowOrUnderflow(statusFlags)) {
        m_pSoundManager->underflowHappened(6);
    }
    const int outputChannels = m_outputParams.channelCount;
    if (pOutputBuffer != nullptr && outputChannels <= 0) {
        kLogger.warning() << "SoundDevicePortAudio::callbackProcess m_outputParams channel count "
                             "is zero or less:"
                          << outputChannels;
        m_callbackResult.store(paAbort);
        pOutputBuffer = nullptr;
    }
    processClockCallback(framesPerBuffer, pOutputBuffer, pInputBuffer, outputChannels,
            m_inputParams.channelCount, m_debugName, &kClockCallbackTimerKeys);
    updateLatencyUsage(framesPerBuffer);
    m_nsInAudioCb += m_clkRefTimer.elapsedNs();
    return m_callbackResult.load();
}

void SoundDevicePortAudio::updateCallbackEntryToDacTime(
        SINT framesPerBuffer, const PaStreamCallbackTimeInfo* pTimeInfo) {
    updateCallbackEntryToDacTime(framesPerBuffer, pTimeInfo, PerformanceTimer::Clock::now());
}

void SoundDevicePortAudio::updateCallbackEntryToDacTime(SINT framesPerBuffer,
        const PaStreamCallbackTimeInfo* pTimeInfo,
        PerformanceTimer::Clock::time_point now) {
    const double bufferSecs = static_cast<double>(framesPerBuffer) / m_sampleRate.value();
    // Before the first callback there is no previous one to compare with.
    const double timeSinceLastCbSecs =
            m_clkRefTimer.isValid()
                    ? std::chrono::duration<double>(now - m_clkRefTimer.startTime()).count()
                    : kLateCallbackBuffers * bufferSecs;
    m_clkRefTimer.start(now);
    // No time info counts as an unusable one.
    const double dacTime = pTimeInfo ? pTimeInfo->outputBufferDacTime : 0.0;
    double callbackEntrytoDacSecs = pTimeInfo ? dacTime - pTimeInfo->currentTime : 0.0;
    const double diff = (timeSinceLastCbSecs + callbackEntrytoDacSecs) -
                        (m_lastCallbackEntrytoDacSecs + bufferSecs);
    const bool regularCallback = timeSinceLastCbSecs < kLateCallbackBuffers * bufferSecs;
    if (callbackEntrytoDacSecs <= 0 ||
            (regularCallback && std::abs(diff) / bufferSecs > kMaxTimeStampJitter)) {
        ++m_invalidTimeInfoCount;
        if (m_invalidTimeInfoCount == kInvalidTimeStampsToWarn &&
                CmdlineArgs::Instance().getDeveloper()) {
            kLogger.warning() << "SoundDevicePortAudio: Audio API provides invalid time stamps,"
                              << "syncing waveforms with a CPU Timer"
                              << "DacTime:" << dacTime << "EntrytoDac:" << callbackEntrytoDacSecs
                              << "TimeSinceLastCb:" << timeSinceLastCbSecs << "diff:" << diff;
        }
        callbackEntrytoDacSecs =
                std::clamp(m_lastCallbackEntrytoDacSecs + bufferSecs - timeSinceLastCbSecs, 0.0,
                        2 * bufferSecs);
    }
    VisualPlayPosition::setCallbackEntryToDacSecs(callbackEntrytoDacSecs, m_clkRefTimer);
    m_lastCallbackEntrytoDacSecs = callbackEntrytoDacSecs;
}

void SoundDevicePortAudio::updateLatencyUsage(SINT framesPerBuffer) {
    m_framesSinceAudioLatencyUsageUpdate += framesPerBuffer;
    const SINT sampleRate = m_sampleRate.value();
    if (m_framesSinceAudioLatencyUsageUpdate > sampleRate / kLatencyUsageUpdatesPerSecond) {
        const double secondsInCallbacks = static_cast<double>(m_nsInAudioCb) * 1e-9;
        const double audioSeconds =
                static_cast<double>(m_framesSinceAudioLatencyUsageUpdate) / sampleRate;
        m_audioLatencyUsage.set(secondsInCallbacks / audioSeconds);
        m_nsInAudioCb = 0;
        m_framesSinceAudioLatencyUsageUpdate = 0;
    }
}

int SoundDevicePortAudio::callbackProcess(SINT framesPerBuffer,
        CSAMPLE* pOutputBuffer,
        const CSAMPLE* pInputBuffer,
        const PaStreamCallbackTimeInfo*,
        PaStreamCallbackFlags statusFlags) {
    Trace trace("SoundDevicePortAudio::callbackProcess %1", m_debugName, false, true);
    if (overflowOrUnderflow(statusFlags)) {
        m_pSoundManager->underflowHappened(1);
    }
    const int inputChannels = m_inputParams.channelCount;
    if (inputChannels != 0 && m_inputFifo) {
        const int chunk = static_cast<int>(inputChannels * framesPerBuffer);
        const int free = m_inputFifo->writeAvailable();
        if (free >= chunk) {
            m_inputFifo->write(pInputBuffer, chunk);
        } else if (free > 0) {
            m_inputFifo->write(pInputBuffer, free);
            m_pSoundManager->underflowHappened(2);
        } else {
            m_pSoundManager->underflowHappened(3);
        }
    }
    const int outputChannels = m_outputParams.channelCount;
    if (outputChannels > 0 && m_outputFifo) {
        const int chunk = static_cast<int>(outputChannels * framesPerBuffer);
        const int filled = m_outputFifo->readAvailable();
        if (filled >= chunk) {
            m_outputFifo->read(pOutputBuffer, chunk);
        } else {
            m_outputFifo->read(pOutputBuffer, filled);
            SampleUtil::clear(pOutputBuffer + filled, chunk - filled);
            m_pSoundManager->underflowHappened(filled > 0 ? 4 : 5);
        }
    }
    return m_callbackResult.load();
}

int SoundDevicePortAudio::callbackProcessDrift(SINT framesPerBuffer,
        CSAMPLE* pOutputBuffer,
        const CSAMPLE* pInputBuffer,
        const PaStreamCallbackTimeInfo*,
        PaStreamCallbackFlags statusFlags) {
    Trace trace("SoundDevicePortAudio::callbackProcessDrift %1", m_debugName, false, true);
    if (overflowOrUnderflow(statusFlags)) {
        m_pSoundManager->underflowHappened(7);
    }
    const unsigned long waitMs =
            static_cast<unsigned long>(framesPerBuffer * 250 / m_sampleRate.value());
    int waitBudget = 2;

    const int inputChannels = m_inputParams.channelCount;
    if (inputChannels != 0 && m_inputFifo) {
        const int chunk = static_cast<int>(inputChannels * framesPerBuffer);
        const int filled = m_inputFifo->readAvailable();
        int free = m_inputFifo->writeAvailable();
        if (filled < chunk) {
            // The engine takes faster than this device delivers.
            m_inputFifo->write(pInputBuffer, chunk);
            if (m_inputDrift < kDriftLimit) {
                ++m_inputDrift;
            } else {
                m_inputFifo->write(pInputBuffer + chunk - inputChannels, inputChannels);
            }
        } else if (filled == chunk) {
            m_inputFifo->write(pInputBuffer, chunk);
            m_inputDrift = 0;
        } else if (free >= chunk) {
            if (m_inputDrift > -kDriftLimit) {
                m_inputFifo->write(pInputBuffer, chunk);
                --m_inputDrift;
            } else {
                m_inputFifo->write(pInputBuffer, chunk - inputChannels);
            }
        } else {
            QThread::msleep(waitMs);
            free = m_inputFifo->writeAvailable();
            if (free < chunk) {
                QThread::msleep(waitMs);
                free = m_inputFifo->writeAvailable();
                waitBudget = free >= chunk ? 1 : 0;
            }
            if (free >= chunk) {
                m_inputFifo->write(pInputBuffer, chunk);
            } else if (free > 0) {
                m_inputFifo->write(pInputBuffer, free);
                m_pSoundManager->underflowHappened(8);
            } else {
                m_pSoundManager->underflowHappened(9);
            }
        }
    }

    const int outputChannels = m_outputParams.channelCount;
    if (outputChannels > 0 && m_outputFifo) {
        const int chunk = static_cast<int>(outputChannels * framesPerBuffer);
        int filled = m_outputFifo->readAvailable();
        if (filled >= 4 * chunk) {
            m_outputFifo->skip(filled - 2 * chunk);
            m_outputFifo->read(pOutputBuffer, chunk);
            m_pSoundManager->underflowHappened(26);
        } else if (filled > 2 * chunk) {
            m_outputFifo->read(pOutputBuffer, chunk);
            if (m_outputDrift > -kDriftLimit) {
                --m_outputDrift;
            } else {
                m_outputFifo->skip(outputChannels);
            }
        } else if (filled == 2 * chunk) {
            m_outputFifo->read(pOutputBuffer, chunk);
            m_outputDrift = 0;
        } else if (filled < chunk) {
            for (; waitBudget > 0 && filled < chunk; --waitBudget) {
                QThread::msleep(waitMs);
                filled = m_outputFifo->readAvailable();
            }
            if (filled >= chunk) {
                m_outputFifo->read(pOutputBuffer, chunk);
            } else {
                m_outputFifo->read(pOutputBuffer, filled);
                SampleUtil::clear(pOutputBuffer + filled, chunk - filled);
                m_pSoundManager->underflowHappened(filled > 0 ? 10 : 11);
            }
        } else if (m_outputDrift < kDriftLimit) {
            m_outputFifo->read(pOutputBuffer, chunk);
            ++m_outputDrift;
        } else {
            // One frame short: the last frame repeats the one before it.
            m_outputFifo->read(pOutputBuffer, chunk - outputChannels);
            std::memcpy(pOutputBuffer + chunk - outputChannels,
                    pOutputBuffer + chunk - 2 * outputChannels, sizeof(CSAMPLE) * outputChannels);
        }
    }
    return m_callbackResult.load();
}

void SoundDevicePortAudio::readProcess(SINT framesPerBuffer) {
    const int inputChannels = m_inputParams.channelCount;
    if (m_pStream == nullptr || inputChannels == 0 || !m_inputFifo) {
        return;
    }
    const int chunk = static_cast<int>(inputChannels * framesPerBuffer);
    if (m_syncBuffers == 0) {
        readStreamIntoRing(chunk, inputChannels);
    }
    int take = chunk;
    const int available = m_inputFifo->readAvailable();
    if (available < chunk) {
        take = available;
        m_pSoundManager->underflowHappened(15);
    }
    const auto regions = m_inputFifo->reserveRead(take);
    composeInputBuffer(regions.first, regions.firstCount / inputChannels, 0, inputChannels);
    if (regions.secondCount > 0) {
        composeInputBuffer(regions.second, regions.secondCount / inputChannels,
                regions.firstCount / inputChannels, inputChannels);
    }
    m_inputFifo->releaseRead(regions.count());
    if (take < chunk) {
        clearInputBuffer((chunk - take) / inputChannels, take / inputChannels);
    }
    m_pSoundManager->pushInputBuffers(m_audioInputs, framesPerBuffer);
}

void SoundDevicePortAudio::writeProcess(SINT framesPerBuffer) {
    const int outputChannels = m_outputParams.channelCount;
    if (m_pStream == nullptr || outputChannels == 0 || !m_outputFifo) {
        return;
    }
    const int chunk = static_cast<int>(outputChannels * framesPerBuffer);
    int put = chunk;
    const int room = m_outputFifo->writeAvailable();
    if (room < chunk) {
        put = room;
        m_pSoundManager->underflowHappened(16);
    }
    if (put <= 0) {
        return;
    }
    const auto regions = m_outputFifo->reserveWrite(put);
    composeOutputBuffer(regions.first, regions.firstCount / outputChannels, 0, outputChannels);
    if (regions.secondCount > 0) {
        composeOutputBuffer(regions.second, regions.secondCount / outputChannels,
                regions.firstCount / outputChannels, outputChannels);
    }
    m_outputFifo->commitWrite(regions.count());
    if (m_syncBuffers == 0) {
        writeRingToStream(chunk, outputChannels);
    }
}

void SoundDevicePortAudio::readStreamIntoRing(int chunk, int inputChannels) {
    if (m_inputFifo->readAvailable() == 0) {
        // One chunk of latency, so that the engine never waits.
        const auto zeros = m_inputFifo->reserveWrite(chunk);
        SampleUtil::clear(zeros.first, zeros.firstCount);
        SampleUtil::clear(zeros.second, zeros.secondCount);
        m_inputFifo->commitWrite(zeros.count());
    }
    const long readableFrames = Pa_GetStreamReadAvailable(m_pStream);
    const int readable = static_cast<int>(std::max(readableFrames, 0L)) * inputChannels;
    const int free = m_inputFifo->writeAvailable();
    const int copy = std::min(readable, free);
    if (copy <= 0) {
        return;
    }
    const auto regions = m_inputFifo->reserveWrite(copy);
    if (Pa_ReadStream(m_pStream, regions.first, regions.firstCount / inputChannels) ==
            paInputOverflowed) {
        m_pSoundManager->underflowHappened(12);
    }
    if (regions.secondCount > 0 &&
            Pa_ReadStream(m_pStream, regions.second, regions.secondCount / inputChannels) ==
                    paInputOverflowed) {
        m_pSoundManager->underflowHappened(13);
    }
    const CSAMPLE* pLastFrame = regions.secondCount > 0
                                        ? regions.second + regions.secondCount - inputChannels
                                        : regions.first + regions.firstCount - inputChannels;
    m_inputFifo->commitWrite(regions.count());
    if (readable > free + chunk / 2) {
        // The device delivers faster: one of its frames is dropped.
        if (m_inputDrift != 0) {
            if (Pa_ReadStream(m_pStream, regions.first, 1) == paInputOverflowed) {
                m_pSoundManager->underflowHappened(14);
            }
        } else {
            m_inputDrift = 1;
        }
    } else if (readable < chunk / 2 || m_inputFifo->readAvailable() < chunk * 3 / 2) {
        // The device delivers slower: its last frame is repeated.
        if (m_inputDrift != 0) {
            const auto extra = m_inputFifo->reserveWrite(inputChannels);
            if (extra.firstCount == inputChannels) {
                std::memcpy(extra.first, pLastFrame, sizeof(CSAMPLE) * inputChannels);
                m_inputFifo->commitWrite(inputChannels);
            }
        } else {
            m_inputDrift = 1;
        }
    } else {
        m_inputDrift = 0;
    }
}

void SoundDevicePortAudio::writeRingToStream(int chunk, int outputChannels) {
    const long writableFrames = Pa_GetStreamWriteAvailable(m_pStream);
    const int writable = static_cast<int>(std::max(writableFrames, 0L)) * outputChannels;
    const int filled = m_outputFifo->readAvailable();
    int copy = std::min(writable, filled);
    if (copy <= 0) {
        return;
    }
    const auto regions = m_outputFifo->reserveRead(copy);
    int release = regions.count();
    if (writable >= 2 * chunk) {
        // The device is starving: its gap is filled with the first pending
        // frame.
        for (int covered = 0; covered < writable - copy; covered += outputChannels) {
            Pa_WriteStream(m_pStream, regions.first, 1);
        }
        m_pSoundManager->underflowHappened(17);
    } else if (writable > filled + chunk / 2) {
        if (m_outputDrift != 0) {
            if (Pa_WriteStream(m_pStream, regions.first, 1) == paOutputUnderflowed) {
                m_pSoundManager->underflowHappened(18);
            }
        } else {
            m_outputDrift = 1;
        }
    } else if (writable < chunk / 2 || filled - copy > chunk / 2) {
        if (m_outputDrift != 0) {
            // One pending frame is skipped.
            release = std::min(filled, copy + outputChannels);
        } else {
            m_outputDrift = 1;
        }
    } else {
        m_outputDrift = 0;
    }
    if (Pa_WriteStream(m_pStream, regions.first, regions.firstCount / outputChannels) ==
            paOutputUnderflowed) {
        m_pSoundManager->underflowHappened(19);
    }
    if (regions.secondCount > 0 &&
            Pa_WriteStream(m_pStream, regions.second, regions.secondCount / outputChannels) ==
                    paOutputUnderflowed) {
        m_pSoundManager->underflowHappened(20);
    }
    m_outputFifo->releaseRead(release);
}
