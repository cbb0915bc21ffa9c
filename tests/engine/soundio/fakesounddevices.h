#pragma once

// Devices, an enumerator and engine ends that the sound manager drives
// without sound hardware, threads or real time.

#include <QList>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "soundio/sounddevice.h"
#include "soundio/sounddeviceenumerator.h"
#include "soundio/soundmanager.h"

namespace kwelo::test {

// A device whose clock is the test: tick(frames) runs the clock callback's
// sequence as a sound card's callback would, with the device's own
// interleaved buffers. As a non-clock device it records the frames of the
// clock thread's read and write passes.
class ManualClockDevice : public SoundDevice {
  public:
    ManualClockDevice(SoundManager* pManager,
            const QString& name,
            int outputChannels = 2,
            int inputChannels = 2,
            const QString& hostAPI = QStringLiteral("Fake API"),
            int index = 0) :
            SoundDevice(UserSettingsPointer(), pManager) {
        m_deviceId.name = name;
        m_deviceId.portAudioIndex = index;
        m_strDisplayName = name;
        m_numOutputChannels = audio::ChannelCount::fromInt(outputChannels);
        m_numInputChannels = audio::ChannelCount::fromInt(inputChannels);
        m_hostAPI = hostAPI;
    }

    SoundDeviceStatus open(bool isClkRefDevice, int syncBuffers) override {
        ++opens;
        if (failOpen) {
            return SoundDeviceStatus::Failed;
        }
        m_open = true;
        isClockReference = isClkRefDevice;
        openedSyncBuffers = syncBuffers;
        return SoundDeviceStatus::Ok;
    }
    bool isOpen() const override {
        return m_open;
    }
    SoundDeviceStatus close() override {
        ++closes;
        m_open = false;
        return SoundDeviceStatus::Ok;
    }
    void readProcess(SINT frames) override {
        if (readSleepMs > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(readSleepMs));
        }
        if (recordPasses) {
            reads.push_back(frames);
        }
        readCount.fetch_add(1);
    }
    void writeProcess(SINT frames) override {
        if (recordPasses) {
            writes.push_back(frames);
        }
    }
    QString getError() const override {
        return QStringLiteral("fake failure");
    }
    audio::SampleRate getDefaultSampleRate() const override {
        return audio::SampleRate(44100);
    }

    // The frame size of the device's buffers: the widest path's end.
    int outputFrameSize() const {
        return frameSize(m_audioOutputs);
    }
    int inputFrameSize() const {
        return frameSize(m_audioInputs);
    }

    // One clock callback of that many frames; input comes from deviceInput
    // (zeros when shorter), output lands in deviceOutput.
    void tick(SINT frames) {
        deviceOutput.assign(static_cast<std::size_t>(frames * outputFrameSize()), -9.0f);
        deviceInput.resize(static_cast<std::size_t>(frames * inputFrameSize()), 0.0f);
        processClockCallback(frames, outputFrameSize() > 0 ? deviceOutput.data() : nullptr,
                inputFrameSize() > 0 ? deviceInput.data() : nullptr, outputFrameSize(),
                inputFrameSize());
    }

    bool failOpen = false;
    // Off while another thread runs the passes.
    bool recordPasses = true;
    int readSleepMs = 0;
    std::atomic<int> readCount{0};
    bool isClockReference = false;
    int openedSyncBuffers = -1;
    int opens = 0;
    int closes = 0;
    std::vector<SINT> reads;
    std::vector<SINT> writes;
    std::vector<CSAMPLE> deviceOutput;
    std::vector<CSAMPLE> deviceInput;

  private:
    template <typename Path>
    static int frameSize(const QList<Path>& paths) {
        int size = 0;
        for (const Path& path : paths) {
            size = std::max(size, path.getChannelGroup().getChannelBase() +
                                          path.getChannelGroup().getChannelCount());
        }
        return size;
    }

    bool m_open = false;
};

// The controls the engine mixer makes and the devices and the manager set.
class AppControls {
  public:
    AppControls() :
            overloadCount(ConfigKey("[App]", "audio_latency_overload_count")),
            overload(ConfigKey("[App]", "audio_latency_overload")),
            usage(ConfigKey("[App]", "audio_latency_usage")),
            sampleRate(ConfigKey("[App]", "samplerate")),
            latency(ConfigKey("[App]", "output_latency_ms")) {
    }
    ControlObject overloadCount;
    ControlObject overload;
    ControlObject usage;
    ControlObject sampleRate;
    ControlObject latency;
};

// A sound manager that keeps the underflow codes the devices report.
class CodeRecordingSoundManager : public SoundManager {
  public:
    using SoundManager::SoundManager;
    void underflowHappened(int code) override {
        SoundManager::underflowHappened(code);
        if (code >= 0 && code < 64) {
            m_codes.fetch_or(std::uint64_t{1} << code);
        }
    }
    bool reported(int code) const {
        return (m_codes.load() & (std::uint64_t{1} << code)) != 0;
    }
    void clearCodes() {
        m_codes.store(0);
    }

  private:
    std::atomic<std::uint64_t> m_codes{0};
};

// Hands the sound manager the devices a test made.
class FakeEnumerator : public SoundDeviceEnumerator {
  public:
    std::vector<SoundDevicePointer> queryDevices() const override {
        return devices;
    }
    QList<audio::SampleRate> getSampleRates(bool isJack) const override {
        return isJack ? jackRates : QList<audio::SampleRate>();
    }
    QList<QString> getAPIs() const override {
        return apis;
    }
    QString getDefaultAPI() const override {
        return defaultApi;
    }
    void initialize() override {
        m_initialized = true;
    }
    void deinitialize() override {
        m_initialized = false;
    }

    std::vector<SoundDevicePointer> devices;
    QList<audio::SampleRate> jackRates;
    QList<QString> apis = {QStringLiteral("Fake API")};
    QString defaultApi;
};

// An engine end that feeds outputs from buffers the test fills.
class StubSource : public AudioSource {
  public:
    StubSource() :
            samples(kMaxEngineBufferSamples, 0.0f) {
    }
    std::span<const CSAMPLE> buffer(const AudioOutput&) const override {
        return samples;
    }
    void onOutputConnected(const AudioOutput& output) override {
        connected.append(output);
    }
    void onOutputDisconnected(const AudioOutput& output) override {
        disconnected.append(output);
    }

    static constexpr std::size_t kMaxEngineBufferSamples = 16384;
    std::vector<CSAMPLE> samples;
    QList<AudioOutput> connected;
    QList<AudioOutput> disconnected;
};

// An engine end that keeps what each callback delivered.
class RecordingDestination : public AudioDestination {
  public:
    void receiveBuffer(const AudioInput&, const CSAMPLE* pBuffer, unsigned int frames) override {
        last.assign(pBuffer, pBuffer + 2 * frames);
        ++received;
    }
    void onInputConfigured(const AudioInput& input) override {
        configured.append(input);
    }
    void onInputUnconfigured(const AudioInput& input) override {
        unconfigured.append(input);
    }

    std::vector<CSAMPLE> last;
    int received = 0;
    QList<AudioInput> configured;
    QList<AudioInput> unconfigured;
};

}  // namespace kwelo::test
