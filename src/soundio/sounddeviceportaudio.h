#pragma once

#include <portaudio.h>

#include <QString>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "control/pollingcontrolproxy.h"
#include "soundio/sounddevice.h"
#include "util/fifo.h"
#include "util/performancetimer.h"

// A sound card reached through one PortAudio device. Opened as the clock
// reference its callback runs the whole engine; any other open device
// exchanges its buffers with the clock thread through one ring per
// direction, drained and filled by its own callback.
//
// Threads: construction, open, close and the accessors on the thread that
// sets up the devices. The stream callbacks on PortAudio's callback threads;
// readProcess and writeProcess on the clock reference's callback thread:
// they never block (but for the drift callback's short waits for the clock
// thread), allocate, free or log above debug after the first clock callback.
class SoundDevicePortAudio : public SoundDevice {
  public:
    SoundDevicePortAudio(UserSettingsPointer pConfig,
            SoundManager* pSoundManager,
            const PaDeviceInfo* pDeviceInfo,
            PaHostApiTypeId deviceTypeId,
            unsigned int devIndex);
    ~SoundDevicePortAudio() override;

    SoundDeviceStatus open(bool isClkRefDevice, int syncBuffers) override;
    bool isOpen() const override {
        return m_pStream != nullptr;
    }
    SoundDeviceStatus close() override;
    void readProcess(SINT framesPerBuffer) override;
    void writeProcess(SINT framesPerBuffer) override;
    QString getError() const override {
        return m_lastError;
    }
    kwelo::audio::SampleRate getDefaultSampleRate() const override;

    // The stream callbacks.
    int callbackProcessClkRef(SINT framesPerBuffer,
            CSAMPLE* pOutputBuffer,
            const CSAMPLE* pInputBuffer,
            const PaStreamCallbackTimeInfo* pTimeInfo,
            PaStreamCallbackFlags statusFlags);
    int callbackProcess(SINT framesPerBuffer,
            CSAMPLE* pOutputBuffer,
            const CSAMPLE* pInputBuffer,
            const PaStreamCallbackTimeInfo* pTimeInfo,
            PaStreamCallbackFlags statusFlags);
    int callbackProcessDrift(SINT framesPerBuffer,
            CSAMPLE* pOutputBuffer,
            const CSAMPLE* pInputBuffer,
            const PaStreamCallbackTimeInfo* pTimeInfo,
            PaStreamCallbackFlags statusFlags);
    void finishedCallback();

    // Clock reference's callback thread; never blocks or allocates (but for
    // one warning in developer mode). Restarts the callback entry timer and
    // publishes when this callback's output will be heard, from PortAudio's
    // time stamps, or from the CPU timer when those are unusable. The second
    // form takes the current time from the caller.
    void updateCallbackEntryToDacTime(
            SINT framesPerBuffer, const PaStreamCallbackTimeInfo* pTimeInfo);
    void updateCallbackEntryToDacTime(SINT framesPerBuffer,
            const PaStreamCallbackTimeInfo* pTimeInfo,
            PerformanceTimer::Clock::time_point now);
    // Callbacks with unusable time stamps since the stream started.
    int invalidTimeStampCount() const {
        return m_invalidTimeInfoCount;
    }

    // Sets up the rings and the callback mode as open does for a device
    // that follows the clock, without a stream: the exchange can then be
    // driven through the callbacks and the rings directly.
    void prepareExchange(
            int outputChannels, int inputChannels, SINT framesPerBuffer, int syncBuffers);
    // The rings (null without one) and the drift states.
    kwelo::FIFO<CSAMPLE>* outputRing() const {
        return m_outputFifo.get();
    }
    kwelo::FIFO<CSAMPLE>* inputRing() const {
        return m_inputFifo.get();
    }
    int outputDriftState() const {
        return m_outputDrift;
    }
    int inputDriftState() const {
        return m_inputDrift;
    }

  private:
    struct StreamChannels {
        int output = 0;
        int input = 0;
    };
    StreamChannels streamChannels() const;
    void createRings(bool isClkRefDevice, int syncBuffers, SINT framesPerBuffer);
    PaStreamCallback* chooseCallback(bool isClkRefDevice, int syncBuffers, SINT framesPerBuffer);
    SoundDeviceStatus startStream(PaStream* pStream);
    void makeStreamInactiveAndWait();
    void prepareClockThread();
    void updateLatencyUsage(SINT framesPerBuffer);
    // Blocking mode (no sync buffers): the clock thread moves the stream's
    // input into the ring and the ring's output into the stream, with a
    // one-frame drift correction of its own.
    void readStreamIntoRing(int chunk, int inputChannels);
    void writeRingToStream(int chunk, int outputChannels);

    PaStream* m_pStream = nullptr;
    const PaDeviceInfo* const m_deviceInfo;
    const PaHostApiTypeId m_deviceTypeId;
    PaStreamParameters m_outputParams{};
    PaStreamParameters m_inputParams{};
    std::unique_ptr<kwelo::FIFO<CSAMPLE>> m_outputFifo;
    std::unique_ptr<kwelo::FIFO<CSAMPLE>> m_inputFifo;
    int m_outputDrift = 0;
    int m_inputDrift = 0;
    QString m_lastError;
    // Built at open, so that no callback builds it.
    QString m_debugName;
    bool m_bSetThreadPriority = false;
    PollingControlProxy m_audioLatencyUsage;
    qint64 m_nsInAudioCb = 0;
    SINT m_framesSinceAudioLatencyUsageUpdate = 0;
    int m_syncBuffers = 2;
    int m_invalidTimeInfoCount = 0;
    PerformanceTimer m_clkRefTimer;
    double m_lastCallbackEntrytoDacSecs = 0;
    bool m_hasCallback = false;
    std::atomic<int> m_callbackResult{paAbort};
    std::mutex m_finishMutex;
    std::condition_variable m_finishCondition;
    bool m_bFinished = false;
};
