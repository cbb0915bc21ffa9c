#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

#include "audio/types.h"
#include "preferences/usersettings.h"
#include "soundio/audiopath.h"
#include "soundio/sounddeviceid.h"
#include "soundio/sounddevicestatus.h"
#include "util/types.h"

namespace kwelo {
class Logger;
} // namespace kwelo

class SoundManager;

// Statistics keys ("%1" takes the device's debug name) for the stages of a
// clock callback: the device's input, the engine, the device's output.
struct ClockCallbackTimerKeys {
    QString input;
    QString prepare;
    QString output;
};

// What every device the sound manager opens shares: its identity, channel
// counts, sample rate and buffer size, the paths of the current set-up with
// the engine buffers behind them, and the conversion between the engine's
// interleaved stereo buffers and the device's interleaved buffers of any
// width.
//
// Threads: registration, the setters, open and close on the thread that sets
// up the devices while the device is closed (they may allocate). The compose
// and clear operations, readProcess and writeProcess on an audio callback
// thread while the device is open: they only read the path lists and never
// block, allocate, free or log.
class SoundDevice {
  public:
    // The most frames one callback hands the engine: its buffers hold
    // kMaxEngineSamples stereo samples.
    static constexpr SINT kMaxFramesPerBuffer = 8192;

    SoundDevice(UserSettingsPointer pConfig, SoundManager* pSoundManager);
    virtual ~SoundDevice() = default;

    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    virtual SoundDeviceStatus open(bool isClkRefDevice, int syncBuffers) = 0;
    virtual bool isOpen() const = 0;
    virtual SoundDeviceStatus close() = 0;
    // Clock thread: takes this device's input, or gives it its output, for
    // one engine callback.
    virtual void readProcess(SINT framesPerBuffer) = 0;
    virtual void writeProcess(SINT framesPerBuffer) = 0;
    virtual QString getError() const = 0;
    virtual kwelo::audio::SampleRate getDefaultSampleRate() const = 0;
    // "Channel 3" or "Channels 1 - 2"; channels shown to users count from 1.
    QString getChannelString(const ChannelGroup& channelGroup, bool unused = false) const;

    const SoundDeviceId& getDeviceId() const {
        return m_deviceId;
    }
    const QString& getDisplayName() const {
        return m_strDisplayName;
    }
    const QString& getHostAPI() const {
        return m_hostAPI;
    }
    kwelo::audio::ChannelCount getNumOutputChannels() const {
        return m_numOutputChannels;
    }
    kwelo::audio::ChannelCount getNumInputChannels() const {
        return m_numInputChannels;
    }
    kwelo::audio::SampleRate getSampleRate() const {
        return m_sampleRate;
    }
    SINT getConfigFramesPerBuffer() const {
        return m_configFramesPerBuffer;
    }

    // 8000 to 192000 Hz; anything else stores 44100.
    void setSampleRate(kwelo::audio::SampleRate sampleRate);
    // At most kMaxFramesPerBuffer; more is reported and clamped.
    void setConfigFramesPerBuffer(unsigned int framesPerBuffer);

    // Refuses a path whose channels clash with a registered output (1) or
    // lie beyond the device's channels (2).
    SoundDeviceStatus addOutput(const AudioOutputBuffer& out);
    // Refuses a path beyond the device's input channels (3); inputs may
    // share channels.
    SoundDeviceStatus addInput(const AudioInputBuffer& in);
    void clearOutputs() {
        m_audioOutputs.clear();
    }
    void clearInputs() {
        m_audioInputs.clear();
    }
    const QList<AudioOutputBuffer>& outputs() const {
        return m_audioOutputs;
    }
    const QList<AudioInputBuffer>& inputs() const {
        return m_audioInputs;
    }

    // Audio thread: fills framesToCompose frames of the device buffer (frame
    // size channels) from the outputs' engine buffers, read from frame
    // readOffset on; every sample clamped to -1..+1.
    void composeOutputBuffer(
            CSAMPLE* pOutputBuffer, SINT framesToCompose, SINT readOffset, int frameSize) const;
    // Audio thread: distributes framesToPush frames of the device buffer into
    // the inputs' buffers from frame writeOffset on.
    void composeInputBuffer(
            const CSAMPLE* pInputBuffer, SINT framesToPush, SINT writeOffset, int frameSize) const;
    // Audio thread: zeros in every input's buffer.
    void clearInputBuffer(SINT framesToPush, SINT writeOffset) const;

  protected:
    // Clock thread: one callback of the clock reference. Takes the device's
    // input, lets the other devices deliver theirs, runs the engine, gives
    // the engine's output to this device and then to the others. A callback
    // larger than the engine's buffers runs as several sub-blocks. Either
    // buffer may be null. With timer keys, the input, engine and output
    // stages are timed under those keys with the debug name (in statistics
    // mode only).
    void processClockCallback(SINT frames,
            CSAMPLE* pOutputBuffer,
            const CSAMPLE* pInputBuffer,
            int outputChannels,
            int inputChannels,
            const QString& debugName = QString(),
            const ClockCallbackTimerKeys* pTimerKeys = nullptr);
    // Clock thread, on its first callback: makes the processor flush
    // denormal numbers to zero (they make EQs and effects slow) and checks
    // that it does. Logs through `logger`; `checkPrefix` starts the check's
    // lines.
    static void enableDenormalsToZero(const kwelo::Logger& logger, const char* checkPrefix);

    SoundDeviceId m_deviceId;
    UserSettingsPointer m_pConfig;
    SoundManager* const m_pSoundManager;
    QString m_strDisplayName;
    kwelo::audio::ChannelCount m_numOutputChannels;
    kwelo::audio::ChannelCount m_numInputChannels;
    kwelo::audio::SampleRate m_sampleRate;
    QString m_hostAPI;
    SINT m_configFramesPerBuffer;
    QList<AudioOutputBuffer> m_audioOutputs;
    QList<AudioInputBuffer> m_audioInputs;
};

using SoundDevicePointer = QSharedPointer<SoundDevice>;
