#pragma once

#include <QSharedPointer>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

#include "control/pollingcontrolproxy.h"
#include "engine/sidechain/enginenetworkstream.h"
#include "soundio/sounddevice.h"
#include "util/fifo.h"
#include "util/performancetimer.h"

class SoundDeviceNetwork;

// Runs the network device's clock periods one after another until stopped.
class SoundDeviceNetworkThread : public QThread {
    Q_OBJECT
  public:
    explicit SoundDeviceNetworkThread(SoundDeviceNetwork* pDevice) :
            m_pDevice(pDevice) {
    }
    // Ends the clock after its current period and joins the thread.
    void stopAndJoin();

  protected:
    void run() override;

  private:
    SoundDeviceNetwork* const m_pDevice;
    std::atomic<bool> m_stop{false};
    // Set by the thread as its last act; see stopAndJoin().
    std::atomic<bool> m_runEnded{false};
};

// A device without hardware between the engine and the broadcast workers
// of the network stream. As the clock reference its own thread runs the
// engine once per buffer and sleeps until the stream clock is due for the
// next; otherwise it follows the clock device's passes. Every worker gets
// the engine's output at the pace of its own stream clock, with a
// one-frame drift correction.
//
// Threads: construction, open and close on the thread that sets up the
// devices. callbackProcessClkRef and updateAudioLatencyUsage on the clock
// thread; readProcess and writeProcess on the clock reference's thread:
// they allocate and free nothing and log above debug only on rare
// failures.
class SoundDeviceNetwork : public SoundDevice {
  public:
    SoundDeviceNetwork(UserSettingsPointer pConfig,
            SoundManager* pSoundManager,
            QSharedPointer<EngineNetworkStream> pNetworkStream);
    ~SoundDeviceNetwork() override;

    SoundDeviceStatus open(bool isClkRefDevice, int syncBuffers) override;
    bool isOpen() const override {
        return m_outputFifo != nullptr || m_inputFifo != nullptr;
    }
    SoundDeviceStatus close() override;
    void readProcess(SINT framesPerBuffer) override;
    void writeProcess(SINT framesPerBuffer) override;
    QString getError() const override {
        return QString();
    }
    kwelo::audio::SampleRate getDefaultSampleRate() const override {
        return kwelo::audio::SampleRate(44100);
    }

    // One clock period: the engine's buffer, then the wait for the next.
    void callbackProcessClkRef();

    // Whether it runs its own clock.
    bool isClockReference() const {
        return m_pThread != nullptr;
    }
    int outputFifoSize() const {
        return m_outputFifo ? m_outputFifo->size() : 0;
    }

  private:
    void prepareClockThread();
    void updateAudioLatencyUsage(SINT framesPerBuffer);
    void workerWriteProcess(const NetworkOutputStreamWorkerPtr& pWorker,
            int outChunkSize,
            int readAvailable,
            const CSAMPLE* dataPtr1,
            int size1,
            const CSAMPLE* dataPtr2,
            int size2);
    void workerWrite(
            const NetworkOutputStreamWorkerPtr& pWorker, const CSAMPLE* buffer, int frames);
    // Returns the frames of silence the worker was given.
    int workerWriteSilence(const NetworkOutputStreamWorkerPtr& pWorker, int frames);
    void raiseSilenceFrames(int frames);

    QSharedPointer<EngineNetworkStream> m_pNetworkStream;
    std::unique_ptr<kwelo::FIFO<CSAMPLE>> m_outputFifo;
    std::unique_ptr<kwelo::FIFO<CSAMPLE>> m_inputFifo;
    bool m_inputDrifted = false;
    PollingControlProxy m_audioLatencyUsage;
    std::int64_t m_nsInAudioCb = 0;
    SINT m_framesSinceAudioLatencyUsageUpdate = 0;
    std::unique_ptr<SoundDeviceNetworkThread> m_pThread;
    bool m_denormals = false;
    std::int64_t m_targetTimeUs = 0;
    std::atomic<int> m_silenceFrames{0};
    PerformanceTimer m_callbackTimer;
    // Built at open, so that no period builds it.
    QString m_debugName;
};
