#include "soundio/sounddevicenetwork.h"

#include <QObject>
#include <algorithm>

#include "control/controlobject.h"
#include "soundio/soundmanager.h"
#include "soundio/soundmanagerconfig.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/sampleutil.h"
#include "util/timer.h"
#include "util/trace.h"
#include "waveform/visualplayposition.h"

namespace {

const kwelo::Logger kLogger("SoundDeviceNetwork");

constexpr kwelo::audio::SampleRate kDefaultSampleRate(44100);
// A worker is woken once this many frames wait in its FIFO.
constexpr int kWorkerWakeFrames = 8192;
constexpr SINT kLatencyUsageUpdatesPerSecond = 30;
// The shortest time to the output the displays are told.
constexpr double kMinCallbackEntryToDacSecs = 0.0001;

int nextPowerOfTwo(SINT value) {
    int power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

// Fills the FIFO's reserved write regions with zeros.
template <typename Regions>
void clearRegions(const Regions& regions) {
    SampleUtil::clear(regions.first, regions.firstCount);
    SampleUtil::clear(regions.second, regions.secondCount);
}

}  // namespace

void SoundDeviceNetworkThread::run() {
    while (!m_stop.load()) {
        m_pDevice->callbackProcessClkRef();
    }
    m_runEnded.store(true, std::memory_order_release);
}

void SoundDeviceNetworkThread::stopAndJoin() {
    m_stop.store(true);
    wait();
    // QThread::wait synchronises through Qt's own futexes, which
    // ThreadSanitizer cannot see; this load orders the clock's last period
    // before what the device frees next, where it can.
    const bool runEnded = m_runEnded.load(std::memory_order_acquire);
    DEBUG_ASSERT(runEnded || !isFinished());
}

SoundDeviceNetwork::SoundDeviceNetwork(UserSettingsPointer pConfig,
        SoundManager* pSoundManager,
        QSharedPointer<EngineNetworkStream> pNetworkStream) :
        SoundDevice(std::move(pConfig), pSoundManager),
        m_pNetworkStream(std::move(pNetworkStream)),
        m_audioLatencyUsage(QStringLiteral("[App]"), QStringLiteral("audio_latency_usage")) {
    m_hostAPI = kNetworkDeviceInternalName;
    m_deviceId.name = kNetworkDeviceInternalName;
    m_strDisplayName = QObject::tr("Network stream");
    m_sampleRate = kDefaultSampleRate;
    m_numOutputChannels = m_pNetworkStream->getNumOutputChannels();
    m_numInputChannels = m_pNetworkStream->getNumInputChannels();
}

SoundDeviceNetwork::~SoundDeviceNetwork() {
    if (m_pThread) {
        m_pThread->stopAndJoin();
    }
}

SoundDeviceStatus SoundDeviceNetwork::open(bool isClkRefDevice, int) {
    kLogger.debug() << "open:" << m_deviceId.name;
    m_debugName = m_deviceId.debugName();
    if (!m_sampleRate.isValid()) {
        m_sampleRate = kDefaultSampleRate;
    }
    const SINT frames = m_configFramesPerBuffer;
    const std::int64_t bufferTimeNs = frames * 1000000000 / m_sampleRate.value();
    m_outputFifo.reset();
    m_inputFifo.reset();
    // Following another clock, a pass may bring as many frames as that
    // device's callback (a JACK period), up to the engine's largest block.
    const SINT fifoFrames = isClkRefDevice ? frames : std::max(frames, kMaxFramesPerBuffer);
    if (m_numOutputChannels > 0) {
        m_outputFifo = std::make_unique<kwelo::FIFO<CSAMPLE>>(
                nextPowerOfTwo(m_numOutputChannels * fifoFrames * 2));
    }
    if (m_numInputChannels > 0) {
        m_inputFifo = std::make_unique<kwelo::FIFO<CSAMPLE>>(
                nextPowerOfTwo(m_numInputChannels * fifoFrames * 2));
    }
    m_inputDrifted = false;
    m_pNetworkStream->startStream(m_sampleRate);
    const double bufferMs = static_cast<double>(bufferTimeNs) / 1e6;
    if (!isClkRefDevice) {
        kLogger.debug() << "Maximum:" << frames << "frames/buffer @" << m_sampleRate
                        << "Hz =" << bufferMs << "ms";
        return SoundDeviceStatus::Ok;
    }
    kLogger.debug() << "Clock Reference with:" << frames << "frames/buffer @" << m_sampleRate
                    << "Hz =" << bufferMs << "ms";
    ControlObject::set(
            ConfigKey(QStringLiteral("[App]"), QStringLiteral("output_latency_ms")), bufferMs);
    ControlObject::set(ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate")),
            m_sampleRate.toDouble());
    m_targetTimeUs = bufferTimeNs / 1000;
    m_denormals = false;
    m_silenceFrames.store(0);
    m_nsInAudioCb = 0;
    m_framesSinceAudioLatencyUsageUpdate = 0;
    if (m_pThread) {
        m_pThread->stopAndJoin();
    }
    m_pThread = std::make_unique<SoundDeviceNetworkThread>(this);
    m_pThread->start(QThread::TimeCriticalPriority);
    return SoundDeviceStatus::Ok;
}

SoundDeviceStatus SoundDeviceNetwork::close() {
    // The last period ends before the stream time stops: a stopped stream
    // would make it look late.
    if (m_pThread) {
        m_pThread->stopAndJoin();
        m_pThread.reset();
    }
    m_pNetworkStream->stopStream();
    m_outputFifo.reset();
    m_inputFifo.reset();
    return SoundDeviceStatus::Ok;
}

void SoundDeviceNetwork::prepareClockThread() {
    m_denormals = true;
    enableDenormalsToZero(kLogger, "Network Sound: ");
}

void SoundDeviceNetwork::callbackProcessClkRef() {
    const SINT frames = m_configFramesPerBuffer;
    const SINT sampleRate = m_sampleRate.value();
    m_callbackTimer.start();
    const std::int64_t streamTimeUs = m_pNetworkStream->getInputStreamTimeUs();
    const int silenceFrames = m_silenceFrames.exchange(0);
    m_targetTimeUs += (frames + silenceFrames) * 1000000 / sampleRate;
    // This period's output is due when the stream time reaches the target.
    VisualPlayPosition::setCallbackEntryToDacSecs(
            std::max(static_cast<double>(m_targetTimeUs - streamTimeUs) * 1e-6,
                    kMinCallbackEntryToDacSecs),
            m_callbackTimer);
    Trace trace("SoundDeviceNetwork::callbackProcessClkRef %1", m_debugName, false, true);
    if (!m_denormals) {
        prepareClockThread();
    }
    m_pSoundManager->readProcess(frames);
    {
        ScopedTimer timer(Stat::kDefaultComputeFlags,
                QStringLiteral("SoundDeviceNetwork::callbackProcess prepare %1"), m_debugName);
        m_pSoundManager->onDeviceOutputCallback(frames);
    }
    m_pSoundManager->writeProcess(frames);
    m_pSoundManager->processUnderflowHappened(frames);
    updateAudioLatencyUsage(frames);
}

void SoundDeviceNetwork::updateAudioLatencyUsage(SINT framesPerBuffer) {
    const SINT sampleRate = m_sampleRate.value();
    m_framesSinceAudioLatencyUsageUpdate += framesPerBuffer;
    if (m_framesSinceAudioLatencyUsageUpdate > sampleRate / kLatencyUsageUpdatesPerSecond) {
        const double audioSeconds =
                static_cast<double>(m_framesSinceAudioLatencyUsageUpdate) / sampleRate;
        m_audioLatencyUsage.set(static_cast<double>(m_nsInAudioCb) * 1e-9 / audioSeconds);
        m_nsInAudioCb = 0;
        m_framesSinceAudioLatencyUsageUpdate = 0;
    }
    std::int64_t sleepUs = m_targetTimeUs - m_pNetworkStream->getInputStreamTimeUs();
    if (sleepUs < 0) {
        if (sleepUs + framesPerBuffer * 1000000 / sampleRate < 0) {
            // More than a buffer late.
            m_pSoundManager->underflowHappened(22);
        }
        sleepUs = 0;
    }
    m_nsInAudioCb += m_callbackTimer.elapsedNs();
    if (sleepUs > 0) {
        QThread::usleep(static_cast<unsigned long>(sleepUs));
    }
}

void SoundDeviceNetwork::readProcess(SINT framesPerBuffer) {
    const int inputChannels = m_numInputChannels;
    if (!m_inputFifo || !m_pNetworkStream || inputChannels == 0) {
        return;
    }
    const int chunk = static_cast<int>(framesPerBuffer * inputChannels);
    const int expected = m_pNetworkStream->getReadExpected() * inputChannels;
    const int room = m_inputFifo->writeAvailable();
    const int copy = std::min(expected, room);
    if (copy > 0) {
        const auto regions = m_inputFifo->reserveWrite(copy);
        m_pNetworkStream->read(regions.first, regions.firstCount / inputChannels);
        if (regions.secondCount > 0) {
            m_pNetworkStream->read(regions.second, regions.secondCount / inputChannels);
        }
        const CSAMPLE* pLastFrame = regions.secondCount > 0
                                            ? regions.second + regions.secondCount - inputChannels
                                            : regions.first + regions.firstCount - inputChannels;
        m_inputFifo->commitWrite(regions.count());
        if (expected > room + chunk / 2) {
            if (m_inputDrifted) {
                // One frame of the stream is dropped.
                m_pNetworkStream->read(regions.first, 1);
            } else {
                m_inputDrifted = true;
            }
        } else if (expected < chunk / 2) {
            if (m_inputDrifted) {
                const auto extra = m_inputFifo->reserveWrite(inputChannels);
                if (extra.firstCount > 0) {
                    std::copy(pLastFrame, pLastFrame + inputChannels, extra.first);
                    m_inputFifo->commitWrite(extra.count());
                }
            } else {
                m_inputDrifted = true;
            }
        } else {
            m_inputDrifted = false;
        }
    }
    int take = chunk;
    const int available = m_inputFifo->readAvailable();
    if (available < chunk) {
        m_pSoundManager->underflowHappened(21);
        take = available;
    }
    const auto regions = m_inputFifo->reserveRead(take);
    composeInputBuffer(regions.first, regions.firstCount / inputChannels, 0, inputChannels);
    if (regions.secondCount > 0) {
        composeInputBuffer(regions.second, regions.secondCount / inputChannels,
                regions.firstCount / inputChannels, inputChannels);
    }
    m_inputFifo->releaseRead(regions.count());
    clearInputBuffer(framesPerBuffer - take / inputChannels, take / inputChannels);
    m_pSoundManager->pushInputBuffers(m_audioInputs, framesPerBuffer);
}

void SoundDeviceNetwork::writeProcess(SINT framesPerBuffer) {
    const int outputChannels = m_numOutputChannels;
    if (!m_outputFifo || !m_pNetworkStream || outputChannels == 0) {
        return;
    }
    const int chunk = static_cast<int>(framesPerBuffer * outputChannels);
    int put = chunk;
    const int room = m_outputFifo->writeAvailable();
    if (room < chunk) {
        m_pSoundManager->underflowHappened(23);
        put = room;
    }
    const auto writeRegions = m_outputFifo->reserveWrite(put);
    composeOutputBuffer(
            writeRegions.first, writeRegions.firstCount / outputChannels, 0, outputChannels);
    if (writeRegions.secondCount > 0) {
        composeOutputBuffer(writeRegions.second, writeRegions.secondCount / outputChannels,
                writeRegions.firstCount / outputChannels, outputChannels);
    }
    m_outputFifo->commitWrite(writeRegions.count());

    const int available = m_outputFifo->readAvailable();
    const auto readRegions = m_outputFifo->reserveRead(available);
    m_pNetworkStream->withOutputWorkers([&](const NetworkOutputStreamWorkerPtr& pWorker) {
        workerWriteProcess(pWorker, chunk, available, readRegions.first, readRegions.firstCount,
                readRegions.second, readRegions.secondCount);
    });
    m_outputFifo->releaseRead(readRegions.count());
}

void SoundDeviceNetwork::workerWriteProcess(const NetworkOutputStreamWorkerPtr& pWorker,
        int outChunkSize,
        int readAvailable,
        const CSAMPLE* dataPtr1,
        int size1,
        const CSAMPLE* dataPtr2,
        int size2) {
    const int channels = m_numOutputChannels;
    const int expected =
            static_cast<int>(static_cast<std::int32_t>(pWorker->getStreamTimeFrames()) -
                             static_cast<std::int32_t>(pWorker->framesWritten())) *
            channels;
    if (expected <= 0) {
        // The worker is ahead of its clock.
        m_pSoundManager->underflowHappened(25);
        return;
    }
    const int behind = expected - readAvailable;
    if (behind > outChunkSize) {
        if (pWorker->outputDrift()) {
            // The next period waits for the silence the worker received;
            // silence lost to a full FIFO must not stall the clock.
            raiseSilenceFrames(workerWriteSilence(pWorker, (behind - outChunkSize) / channels));
            m_pSoundManager->underflowHappened(24);
        } else {
            pWorker->setOutputDrift(true);
        }
    } else if (behind > outChunkSize / 2) {
        if (pWorker->outputDrift() && size1 >= channels) {
            // One frame repeated.
            workerWrite(pWorker, dataPtr1, 1);
        } else {
            pWorker->setOutputDrift(true);
        }
    } else if (expected >= outChunkSize / 2) {
        pWorker->setOutputDrift(false);
    } else {
        if (pWorker->outputDrift() && size1 >= channels) {
            // One frame dropped.
            dataPtr1 += channels;
            size1 -= channels;
        } else {
            pWorker->setOutputDrift(true);
        }
    }
    workerWrite(pWorker, dataPtr1, size1 / channels);
    if (size2 > 0) {
        workerWrite(pWorker, dataPtr2, size2 / channels);
    }
    const QSharedPointer<kwelo::FIFO<CSAMPLE>> pFifo = pWorker->getOutputFifo();
    if (pFifo && pFifo->readAvailable() + outChunkSize / 2 >= channels * kWorkerWakeFrames) {
        pWorker->outputAvailable();
    }
}

void SoundDeviceNetwork::workerWrite(
        const NetworkOutputStreamWorkerPtr& pWorker, const CSAMPLE* buffer, int frames) {
    if (!pWorker->threadWaiting()) {
        // Nobody takes them, but the clock counts them as given.
        pWorker->addFramesWritten(frames);
        return;
    }
    const QSharedPointer<kwelo::FIFO<CSAMPLE>> pFifo = pWorker->getOutputFifo();
    if (!pFifo) {
        return;
    }
    const int channels = m_numOutputChannels;
    int samples = frames * channels;
    if (pFifo->writeAvailable() < samples) {
        kLogger.warning() << "write: worker buffer full, losing samples";
        pWorker->incOverflowCount();
        samples = pFifo->writeAvailable() / channels * channels;
    }
    pFifo->write(buffer, samples);
    pWorker->addFramesWritten(samples / channels);
}

int SoundDeviceNetwork::workerWriteSilence(
        const NetworkOutputStreamWorkerPtr& pWorker, int frames) {
    if (!pWorker->threadWaiting()) {
        pWorker->addFramesWritten(frames);
        return frames;
    }
    const QSharedPointer<kwelo::FIFO<CSAMPLE>> pFifo = pWorker->getOutputFifo();
    if (!pFifo) {
        return 0;
    }
    const int channels = m_numOutputChannels;
    int samples = frames * channels;
    if (pFifo->writeAvailable() < samples) {
        kLogger.warning() << "writeSilence: worker buffer full, losing samples";
        pWorker->incOverflowCount();
        samples = pFifo->writeAvailable() / channels * channels;
    }
    const auto regions = pFifo->reserveWrite(samples);
    clearRegions(regions);
    pFifo->commitWrite(regions.count());
    pWorker->addFramesWritten(regions.count() / channels);
    return regions.count() / channels;
}

void SoundDeviceNetwork::raiseSilenceFrames(int frames) {
    int current = m_silenceFrames.load();
    while (frames > current && !m_silenceFrames.compare_exchange_weak(current, frames)) {
    }
}
