#pragma once

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "audio/types.h"
#include "control/pollingcontrolproxy.h"
#include "preferences/usersettings.h"
#include "soundio/audiopath.h"
#include "soundio/sounddevice.h"
#include "soundio/sounddevicestatus.h"
#include "soundio/soundmanagerconfig.h"
#include "util/types.h"

class ControlObject;
class EngineMixer;
class EngineNetworkStream;
class SoundDeviceEnumerator;

// The one way from the rest of the system to the sound hardware. It keeps
// the active sound configuration, the engine's registered sources (one per
// output path) and destinations (any number per input path), opens the
// configured devices with one of them as the clock reference whose callback
// runs the engine, and routes that callback's buffers.
//
// Threads: construction, discovery, configuration, registration, set-up and
// closing on the thread that sets up the devices (they may allocate, log
// and emit). onDeviceOutputCallback, pushInputBuffers, readProcess,
// writeProcess and processUnderflowHappened on the clock reference's
// callback thread; underflowHappened on any device's callback thread: these
// never block, allocate, free or log above debug (underflowHappened logs its
// code as a warning in developer mode only).
class SoundManager : public QObject {
    Q_OBJECT
  public:
    enum class DeviceDiscovery {
        Immediate = 0,
        Deferred = 1,
    };
    // Makes the enumerator of Immediate mode; PortAudio's by default.
    using EnumeratorFactory = std::function<std::unique_ptr<SoundDeviceEnumerator>(
            UserSettingsPointer, SoundManager*)>;

    // The input buffer of every registered input path, in samples.
    static constexpr SINT kInputBufferSamples = 16384;

    // configFilePath empty: "soundconfig.xml" in the settings path.
    SoundManager(UserSettingsPointer pConfig,
            EngineMixer* pEngineMixer,
            DeviceDiscovery discovery,
            EnumeratorFactory enumeratorFactory = EnumeratorFactory(),
            const QString& configFilePath = QString());
    // Registration only: discovery deferred, no engine.
    SoundManager();
    ~SoundManager() override;

    void activateDeferredDeviceDiscovery();

    QList<SoundDevicePointer> getDeviceList(
            const QString& filterAPI, bool bOutputDevices, bool bInputDevices) const;
    QList<QString> getHostAPIList() const;
    // The host API the sound system itself prefers; empty when none.
    QString getDefaultHostAPI() const;
    QList<kwelo::audio::SampleRate> getSampleRates(const QString& api) const;
    QList<kwelo::audio::SampleRate> getSampleRates() const;
    void queryDevices();
    void clearAndQueryDevices();

    SoundManagerConfig getConfig() const {
        return m_config;
    }
    SoundDeviceStatus setConfig(const SoundManagerConfig& config);
    int getConfiguredDeckCount() const;
    void setConfiguredDeckCount(int count);

    SoundDeviceStatus setupDevices();
    void closeDevices(bool sleepAfterClosing = false, bool closeNetwork = true);
    void closeActiveConfig(bool closeNetwork = true) {
        closeDevices(false, closeNetwork);
    }
    QString getLastErrorMessage(SoundDeviceStatus status) const;

    // Several destinations may receive the same input (a deck and its vinyl
    // control both take the vinyl input of their index); each registered
    // path gets its own input buffer. Safe while devices run: the callback
    // reads a published copy of the destinations. A null destination only
    // names the path.
    virtual void registerInput(const AudioInput& input, AudioDestination* pDest);
    // One source per output; a second registration of the same output is
    // refused.
    virtual void registerOutput(const AudioOutput& output, AudioSource* pSource);

    QList<AudioInput> registeredInputs() const;
    QList<AudioOutput> registeredOutputs() const;
    QList<AudioDestination*> destinationsFor(const AudioInput& input) const;
    AudioSource* sourceFor(const AudioOutput& output) const;

    // Clock thread, once per clock callback (or sub-block of one).
    void onDeviceOutputCallback(SINT iFramesPerBuffer);
    void pushInputBuffers(const QList<AudioInputBuffer>& inputs, SINT iFramesPerBuffer);
    void readProcess(SINT iFramesPerBuffer) const;
    void writeProcess(SINT iFramesPerBuffer) const;
    void processUnderflowHappened(SINT iFramesPerBuffer);
    // Any device's thread: a missed buffer; the code says where.
    virtual void underflowHappened(int code);

    // The engine's network stream (2 output channels, no input) and the
    // device over it, which is never enumerated.
    QSharedPointer<EngineNetworkStream> getNetworkStream() const {
        return m_pNetworkStream;
    }
    SoundDevicePointer getNetworkDevice() const {
        return m_pNetworkDevice;
    }

  signals:
    void deviceAdded(SoundDevicePointer pDevice);
    void deviceRemoved(SoundDevicePointer pDevice);
    void deviceChannelsUpdated(SoundDevicePointer pDevice);
    void deviceConnected(const SoundDeviceId& device, const AudioPath* pPath);
    void deviceDisconnected(const AudioPath* pPath);
    void devicesUpdated();
    void devicesSetup();
    void devicesClosed();
    void outputRegistered(const AudioOutput& output, AudioSource* pSource);
    void inputRegistered(const AudioInput& input, AudioDestination* pDest);
    void configInvalidated();

  public slots:
    void completeDevicesClosing();
    void addDevice(SoundDevicePointer pDevice);
    void removeDevice(SoundDevicePointer pDevice);
    void devicesEnumerated();

  private:
    // What the callback reads of the registered destinations: built on the
    // set-up thread, never changed once published.
    struct DestinationTable {
        QMultiHash<AudioInput, AudioDestination*> destinations;
    };

    void initializeDeviceDiscovery();
    void checkConfig();
    void publishDestinations();
    void freeRetiredDestinations();
    SoundDeviceStatus addDevicePaths(const SoundDevicePointer& pDevice,
            bool* pHasInputs,
            bool* pHasOutputs,
            bool* pSoundCardOutputSeen,
            SoundDevicePointer* pClkRefDevice);
    void configureInput(const AudioInput& input);
    void unconfigureInput(const AudioInput& input);
    void configureOutput(const AudioOutput& output);
    void unconfigureOutput(const AudioOutput& output);
    bool forcesNetworkClock() const;

    EngineMixer* m_pEngineMixer;
    UserSettingsPointer m_pConfig;
    EnumeratorFactory m_enumeratorFactory;
    QHash<AudioInput, CSAMPLE*> m_inputBuffers;
    SoundManagerConfig m_config;
    SoundDevicePointer m_pErrorDevice;
    QHash<AudioOutput, AudioSource*> m_registeredSources;
    QMultiHash<AudioInput, AudioDestination*> m_registeredDestinations;
    std::unique_ptr<ControlObject> m_pControlObjectSoundStatusCO;
    std::unique_ptr<ControlObject> m_pControlObjectVinylControlGainCO;
    std::atomic<int> m_underflowHappened{0};
    int m_underflowUpdateCount = 0;
    PollingControlProxy m_audioLatencyOverloadCount;
    PollingControlProxy m_audioLatencyOverload;
    DeviceDiscovery m_deviceDiscovery;
    std::unique_ptr<SoundDeviceEnumerator> m_pSoundDeviceEnumerator;
    QSharedPointer<EngineNetworkStream> m_pNetworkStream;
    SoundDevicePointer m_pNetworkDevice;

    // The open clock reference; null while none runs.
    SoundDevicePointer m_pClkRefDevice;
    // The devices of the last set-up, for the callback's read and write
    // passes; changed only while no device is open.
    std::vector<SoundDevicePointer> m_callbackDevices;
    // The paths whose engine side heard they were connected; each hears of
    // its disconnection once.
    QList<AudioInput> m_configuredInputs;
    QList<AudioOutput> m_configuredOutputs;

    // The destinations the callback reads, and how many callbacks read them
    // right now; a replaced table is freed once no callback can hold it.
    std::atomic<const DestinationTable*> m_pPublishedDestinations{nullptr};
    mutable std::atomic<int> m_destinationReaders{0};
    std::vector<std::unique_ptr<const DestinationTable>> m_retiredDestinations;
    std::unique_ptr<const DestinationTable> m_pCurrentDestinations;
};
