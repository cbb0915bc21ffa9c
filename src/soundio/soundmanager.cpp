#include "soundio/soundmanager.h"

#include <QCoreApplication>
#include <algorithm>

#include "control/controlobject.h"
#include "engine/enginemixer.h"
#include "engine/sidechain/enginenetworkstream.h"
#include "soundio/portaudioenumerator.h"
#include "soundio/sounddeviceenumerator.h"
#include "soundio/sounddevicenetwork.h"
#include "soundio/sounddevicenotfound.h"
#include "util/assert.h"
#include "util/cmdlineargs.h"
#include "util/logger.h"
#include "util/sampleutil.h"

namespace {

const kwelo::Logger kLogger("SoundManager");

const QString kAppGroup = QStringLiteral("[App]");

// The "[SoundManager]" "status" values.
constexpr double kStatusDisconnected = 0;
constexpr double kStatusConnecting = 1;
constexpr double kStatusConnected = 2;

// An overload stays visible for at least this long.
constexpr SINT kOverloadHoldMilliseconds = 500;

constexpr int kEngineFrameSize = 2;

const QList<kwelo::audio::SampleRate> kFallbackSampleRates = {
        kwelo::audio::SampleRate(44100),
        kwelo::audio::SampleRate(48000),
        kwelo::audio::SampleRate(96000),
};

SoundManager::EnumeratorFactory portAudioEnumeratorFactory() {
    return [](UserSettingsPointer pConfig, SoundManager* pManager) {
        return std::make_unique<PortAudioEnumerator>(std::move(pConfig), pManager);
    };
}

bool choosesClockOnItsOwn(AudioPath::AudioPathType type) {
    return type == AudioPath::MAIN;
}

bool choosesClockWhenNoneChosen(AudioPath::AudioPathType type) {
    return type == AudioPath::DECK || type == AudioPath::BUS;
}

}  // namespace

SoundManager::SoundManager(UserSettingsPointer pConfig,
        EngineMixer* pEngineMixer,
        DeviceDiscovery discovery,
        EnumeratorFactory enumeratorFactory,
        const QString& configFilePath) :
        m_pEngineMixer(pEngineMixer),
        m_pConfig(std::move(pConfig)),
        m_enumeratorFactory(
                enumeratorFactory ? std::move(enumeratorFactory) : portAudioEnumeratorFactory()),
        m_config(this),
        m_audioLatencyOverloadCount(kAppGroup, QStringLiteral("audio_latency_overload_count")),
        m_audioLatencyOverload(kAppGroup, QStringLiteral("audio_latency_overload")),
        m_deviceDiscovery(discovery) {
    if (!configFilePath.isEmpty()) {
        m_config.setFilePath(configFilePath);
    }
    // The broadcast output: stereo, no input.
    m_pNetworkStream = QSharedPointer<EngineNetworkStream>::create(2, 0);
    m_pNetworkDevice =
            SoundDevicePointer(new SoundDeviceNetwork(m_pConfig, this, m_pNetworkStream));
    m_pControlObjectSoundStatusCO = std::make_unique<ControlObject>(
            ConfigKey(QStringLiteral("[SoundManager]"), QStringLiteral("status")));
    m_pControlObjectSoundStatusCO->set(kStatusDisconnected);
    m_pControlObjectVinylControlGainCO = std::make_unique<ControlObject>(
            ConfigKey(QStringLiteral("[VinylControl]"), QStringLiteral("gain")));
    if (m_deviceDiscovery == DeviceDiscovery::Deferred) {
        m_pSoundDeviceEnumerator = std::make_unique<DeferredDeviceEnumerator>();
        m_config.readFromDisk();
    } else {
        initializeDeviceDiscovery();
    }
}

SoundManager::SoundManager() :
        SoundManager(UserSettingsPointer(), nullptr, DeviceDiscovery::Deferred) {
}

SoundManager::~SoundManager() {
    closeDevices();
    m_pErrorDevice.clear();
    for (CSAMPLE* pBuffer : std::as_const(m_inputBuffers)) {
        SampleUtil::free(pBuffer);
    }
    m_inputBuffers.clear();
    m_pPublishedDestinations.store(nullptr);
    m_retiredDestinations.clear();
    m_callbackDevices.clear();
    m_pNetworkDevice.clear();
    m_pNetworkStream.clear();
    m_pSoundDeviceEnumerator.reset();
}

void SoundManager::initializeDeviceDiscovery() {
    m_pSoundDeviceEnumerator = m_enumeratorFactory(m_pConfig, this);
    queryDevices();
    if (!m_config.readFromDisk()) {
        m_config.loadDefaults(this, SoundManagerConfig::API | SoundManagerConfig::OTHER);
    }
    devicesEnumerated();
    checkConfig();
}

void SoundManager::activateDeferredDeviceDiscovery() {
    if (m_deviceDiscovery != DeviceDiscovery::Deferred) {
        return;
    }
    const int deckCount = getConfiguredDeckCount();
    m_deviceDiscovery = DeviceDiscovery::Immediate;
    initializeDeviceDiscovery();
    m_config.setCorrectDeckCount(deckCount);
}

void SoundManager::queryDevices() {
    if (m_deviceDiscovery == DeviceDiscovery::Deferred) {
        return;
    }
    kLogger.debug() << "SoundManager::queryDevices()";
    m_pSoundDeviceEnumerator->initialize();
    emit devicesUpdated();
}

void SoundManager::clearAndQueryDevices() {
    closeDevices();
    m_pErrorDevice.clear();
    queryDevices();
}

void SoundManager::devicesEnumerated() {
    kLogger.debug() << "SoundManager::devicesEnumerated";
    for (const SoundDevicePointer& pDevice : m_pSoundDeviceEnumerator->queryDevices()) {
        kLogger.debug() << pDevice->getDisplayName();
    }
    if (!m_config.validateDevices()) {
        kLogger.debug() << "!m_config.validateDevices()";
        m_config.loadDefaults(this, SoundManagerConfig::DEVICES);
    }
}

void SoundManager::checkConfig() {
    if (!m_config.checkAPI()) {
        m_config.setAPI(SoundManagerConfig::kAPINone);
        m_config.loadDefaults(this, SoundManagerConfig::API | SoundManagerConfig::DEVICES);
    }
    if (!m_config.checkSampleRate(*this)) {
        m_config.setSampleRate(kwelo::audio::SampleRate(48000));
        m_config.loadDefaults(this, SoundManagerConfig::OTHER);
    }
    m_config.setCorrectDeckCount(static_cast<int>(m_config.getDeckCount()));
}

QList<SoundDevicePointer> SoundManager::getDeviceList(
        const QString& filterAPI, bool bOutputDevices, bool bInputDevices) const {
    QList<SoundDevicePointer> devices;
    if (filterAPI == SoundManagerConfig::kAPINone) {
        return devices;
    }
    for (const SoundDevicePointer& pDevice : m_pSoundDeviceEnumerator->queryDevices()) {
        kLogger.debug() << "SoundManager::getDeviceList" << pDevice->getHostAPI()
                        << pDevice->getDeviceId().debugName() << filterAPI
                        << pDevice->getNumOutputChannels() << pDevice->getNumInputChannels();
        if (pDevice->getHostAPI() != filterAPI) {
            continue;
        }
        const bool hasOutputs = pDevice->getNumOutputChannels() > 0;
        const bool hasInputs = pDevice->getNumInputChannels() > 0;
        bool keep = hasOutputs || hasInputs;
        if (bOutputDevices && !bInputDevices) {
            keep = hasOutputs;
        } else if (bInputDevices && !bOutputDevices) {
            keep = hasInputs;
        }
        if (keep) {
            devices.append(pDevice);
        }
    }
    return devices;
}

QList<QString> SoundManager::getHostAPIList() const {
    return m_pSoundDeviceEnumerator->getAPIs();
}

QString SoundManager::getDefaultHostAPI() const {
    return m_pSoundDeviceEnumerator->getDefaultAPI();
}

QList<kwelo::audio::SampleRate> SoundManager::getSampleRates(const QString& api) const {
    const QList<kwelo::audio::SampleRate> rates =
            m_pSoundDeviceEnumerator->getSampleRates(api == SoundManagerConfig::kAPIJack);
    return rates.isEmpty() ? kFallbackSampleRates : rates;
}

QList<kwelo::audio::SampleRate> SoundManager::getSampleRates() const {
    return getSampleRates(m_config.getAPI());
}

SoundDeviceStatus SoundManager::setConfig(const SoundManagerConfig& config) {
    if (m_deviceDiscovery == DeviceDiscovery::Deferred) {
        return SoundDeviceStatus::Failed;
    }
    const QString filePath = m_config.filePath();
    m_config = config;
    m_config.setFilePath(filePath);
    checkConfig();
    closeDevices();
    const SoundDeviceStatus status = setupDevices();
    if (status == SoundDeviceStatus::Ok) {
        m_config.writeToDisk();
    }
    return status;
}

int SoundManager::getConfiguredDeckCount() const {
    return static_cast<int>(m_config.getDeckCount());
}

void SoundManager::setConfiguredDeckCount(int count) {
    if (count == getConfiguredDeckCount()) {
        return;
    }
    m_config.setDeckCount(static_cast<unsigned int>(count));
    if (m_deviceDiscovery == DeviceDiscovery::Immediate) {
        checkConfig();
        m_config.writeToDisk();
    }
}

QString SoundManager::getLastErrorMessage(SoundDeviceStatus status) const {
    QString deviceName = QCoreApplication::translate("SoundManager", "a device");
    QString detailedError =
            QCoreApplication::translate("SoundManager", "An unknown error occurred");
    if (m_pErrorDevice) {
        deviceName = m_pErrorDevice->getDisplayName();
        detailedError = m_pErrorDevice->getError();
    }
    if (status == SoundDeviceStatus::OutputChannelClash) {
        return QCoreApplication::translate(
                "SoundManager", "Two outputs cannot share channels on \"%1\"")
                .arg(deviceName);
    }
    return QCoreApplication::translate("SoundManager", "Error opening \"%1\"").arg(deviceName) +
           QStringLiteral("\n") + detailedError;
}

void SoundManager::registerInput(const AudioInput& input, AudioDestination* pDest) {
    if (!m_inputBuffers.contains(input)) {
        m_inputBuffers.insert(input, SampleUtil::alloc(kInputBufferSamples));
        SampleUtil::clear(m_inputBuffers.value(input), kInputBufferSamples);
    }
    // A null destination only names the path.
    if (pDest == nullptr) {
        return;
    }
    m_registeredDestinations.insert(input, pDest);
    publishDestinations();
    emit inputRegistered(input, pDest);
}

void SoundManager::registerOutput(const AudioOutput& output, AudioSource* pSource) {
    VERIFY_OR_DEBUG_ASSERT(!m_registeredSources.contains(output)) {
        return;
    }
    m_registeredSources.insert(output, pSource);
    emit outputRegistered(output, pSource);
}

QList<AudioInput> SoundManager::registeredInputs() const {
    return m_registeredDestinations.keys();
}

QList<AudioOutput> SoundManager::registeredOutputs() const {
    return m_registeredSources.keys();
}

QList<AudioDestination*> SoundManager::destinationsFor(const AudioInput& input) const {
    return m_registeredDestinations.values(input);
}

AudioSource* SoundManager::sourceFor(const AudioOutput& output) const {
    return m_registeredSources.value(output, nullptr);
}

void SoundManager::publishDestinations() {
    auto pTable =
            std::make_unique<const DestinationTable>(DestinationTable{m_registeredDestinations});
    m_pPublishedDestinations.store(pTable.get());
    if (m_pCurrentDestinations) {
        m_retiredDestinations.push_back(std::move(m_pCurrentDestinations));
    }
    m_pCurrentDestinations = std::move(pTable);
    freeRetiredDestinations();
}

void SoundManager::freeRetiredDestinations() {
    // A callback that entered before the new table was published may still
    // hold an old one; one that enters now takes the new one.
    if (m_destinationReaders.load() == 0) {
        m_retiredDestinations.clear();
    }
}

bool SoundManager::forcesNetworkClock() const {
    return m_config.getForceNetworkClock() && m_config.getAPI() != SoundManagerConfig::kAPIJack;
}

SoundDeviceStatus SoundManager::setupDevices() {
    if (m_deviceDiscovery == DeviceDiscovery::Deferred) {
        return SoundDeviceStatus::Failed;
    }
    kLogger.debug() << "SoundManager::setupDevices()";
    m_pControlObjectSoundStatusCO->set(kStatusConnecting);
    m_pErrorDevice.clear();
    m_audioLatencyOverloadCount.set(0);

    QSet<SoundDeviceId> devicesNotFound = m_config.getDevices();
    struct DeviceMode {
        SoundDevicePointer pDevice;
        bool isInput;
        bool isOutput;
    };
    QList<DeviceMode> toOpen;
    SoundDevicePointer pClkRefDevice;
    bool soundCardOutputSeen = false;

    m_callbackDevices = m_pSoundDeviceEnumerator->queryDevices();
    m_callbackDevices.push_back(m_pNetworkDevice);
    for (const SoundDevicePointer& pDevice : m_callbackDevices) {
        pDevice->clearInputs();
        pDevice->clearOutputs();
        m_pErrorDevice = pDevice;
        bool hasInputs = false;
        bool hasOutputs = false;
        const SoundDeviceStatus status = addDevicePaths(
                pDevice, &hasInputs, &hasOutputs, &soundCardOutputSeen, &pClkRefDevice);
        if (status != SoundDeviceStatus::Ok) {
            closeDevices();
            return status;
        }
        if (hasInputs || hasOutputs) {
            pDevice->setSampleRate(m_config.getSampleRate());
            pDevice->setConfigFramesPerBuffer(m_config.getFramesPerBuffer());
            toOpen.append(DeviceMode{pDevice, hasInputs, hasOutputs});
        }
    }

    for (const DeviceMode& mode : std::as_const(toOpen)) {
        if (!pClkRefDevice && mode.pDevice == m_pNetworkDevice &&
                (!soundCardOutputSeen || mode.isOutput)) {
            pClkRefDevice = m_pNetworkDevice;
            kLogger.warning() << "Output sound device clock reference not set! Using"
                              << m_pNetworkDevice->getDisplayName();
        }
    }
    // The clock reference opens last: its callbacks visit every device, so
    // none may still be opening then.
    std::stable_partition(toOpen.begin(), toOpen.end(),
            [&pClkRefDevice](const DeviceMode& mode) { return mode.pDevice != pClkRefDevice; });
    int syncBuffers = static_cast<int>(m_config.getSyncBuffers());
    if (CmdlineArgs::Instance().getSafeMode() && syncBuffers == 0) {
        syncBuffers = 2;
    }
    int outputDevicesOpened = 0;
    int inputDevicesOpened = 0;
    for (const DeviceMode& mode : std::as_const(toOpen)) {
        m_pErrorDevice = mode.pDevice;
        const bool isClkRef = mode.pDevice == pClkRefDevice;
        const SoundDeviceStatus status = mode.pDevice->open(isClkRef, syncBuffers);
        if (status != SoundDeviceStatus::Ok) {
            closeDevices();
            return status;
        }
        if (isClkRef) {
            m_pClkRefDevice = pClkRefDevice;
        }
        devicesNotFound.remove(mode.pDevice->getDeviceId());
        outputDevicesOpened += mode.isOutput ? 1 : 0;
        inputDevicesOpened += mode.isInput ? 1 : 0;
    }

    if (pClkRefDevice) {
        kLogger.debug() << "Using" << pClkRefDevice->getDisplayName()
                        << "as output sound device clock reference";
    } else {
        kLogger.warning() << "No output devices opened, no clock reference device set";
    }
    kLogger.debug() << outputDevicesOpened << "output sound devices opened";
    kLogger.debug() << inputDevicesOpened << "input sound devices opened";
    for (const SoundDeviceId& id : std::as_const(devicesNotFound)) {
        kLogger.warning() << id << "not found";
    }

    m_pControlObjectSoundStatusCO->set(
            outputDevicesOpened > 0 ? kStatusConnected : kStatusDisconnected);
    if (!devicesNotFound.isEmpty()) {
        m_pErrorDevice = SoundDevicePointer(new SoundDeviceNotFound(devicesNotFound.begin()->name));
        return SoundDeviceStatus::DeviceMissing;
    }
    emit devicesSetup();
    return SoundDeviceStatus::Ok;
}

SoundDeviceStatus SoundManager::addDevicePaths(const SoundDevicePointer& pDevice,
        bool* pHasInputs,
        bool* pHasOutputs,
        bool* pSoundCardOutputSeen,
        SoundDevicePointer* pClkRefDevice) {
    const SoundDeviceId& id = pDevice->getDeviceId();
    const QMultiHash<SoundDeviceId, AudioInput> inputs = m_config.getInputs();
    for (const AudioInput& in : inputs.values(id)) {
        *pHasInputs = true;
        CSAMPLE* pBuffer = m_inputBuffers.value(in, nullptr);
        if (pBuffer == nullptr) {
            kLogger.debug() << "No buffer registered for" << in.getString() << "- skipping it";
            continue;
        }
        const SoundDeviceStatus status = pDevice->addInput(AudioInputBuffer(in, pBuffer));
        if (status != SoundDeviceStatus::Ok) {
            return status;
        }
        configureInput(in);
    }
    QList<AudioOutput> outputs = m_config.getOutputs().values(id);
    const bool isNetworkDevice = pDevice == m_pNetworkDevice;
    if (isNetworkDevice) {
        outputs.append(AudioOutput(AudioPath::RECORD_BROADCAST, 0, 2, 0));
        if (forcesNetworkClock()) {
            *pClkRefDevice = pDevice;
        }
    }
    for (const AudioOutput& out : std::as_const(outputs)) {
        *pHasOutputs = true;
        if (!isNetworkDevice) {
            *pSoundCardOutputSeen = true;
        }
        AudioSource* pSource = m_registeredSources.value(out, nullptr);
        if (pSource == nullptr) {
            kLogger.debug() << "No source registered for" << out.getString() << "- skipping it";
            continue;
        }
        const std::span<const CSAMPLE> buffer = pSource->buffer(out);
        if (buffer.data() == nullptr) {
            kLogger.debug() << "AudioSource returned null for" << out.getString();
            continue;
        }
        const SoundDeviceStatus status = pDevice->addOutput(AudioOutputBuffer(out, buffer));
        if (status != SoundDeviceStatus::Ok) {
            return status;
        }
        if (!forcesNetworkClock()) {
            if (choosesClockOnItsOwn(out.getType()) ||
                    (choosesClockWhenNoneChosen(out.getType()) && pClkRefDevice->isNull())) {
                *pClkRefDevice = pDevice;
            }
        }
        configureOutput(out);
    }
    return SoundDeviceStatus::Ok;
}

void SoundManager::closeDevices(bool, bool) {
    // The clock reference stops first, so that no callback visits a device
    // while it closes.
    if (m_pClkRefDevice) {
        m_pClkRefDevice->close();
        m_pClkRefDevice.clear();
    }
    if (m_pNetworkDevice && m_pNetworkDevice->isOpen()) {
        m_pNetworkDevice->close();
    }
    if (m_pSoundDeviceEnumerator) {
        for (const SoundDevicePointer& pDevice : m_pSoundDeviceEnumerator->queryDevices()) {
            if (pDevice->isOpen()) {
                pDevice->close();
            }
        }
    }
    completeDevicesClosing();
}

void SoundManager::completeDevicesClosing() {
    // Each connected path hears of its disconnection once, however often
    // the devices are closed.
    const QList<AudioInput> inputs = std::exchange(m_configuredInputs, {});
    for (const AudioInput& in : inputs) {
        unconfigureInput(in);
    }
    const QList<AudioOutput> outputs = std::exchange(m_configuredOutputs, {});
    for (const AudioOutput& out : outputs) {
        unconfigureOutput(out);
    }
    // No callback runs any more.
    m_retiredDestinations.clear();
    m_pControlObjectSoundStatusCO->set(kStatusDisconnected);
    emit devicesClosed();
}

void SoundManager::configureInput(const AudioInput& input) {
    kLogger.debug() << "SoundManager::configureInput" << input.getString();
    m_configuredInputs.append(input);
    for (AudioDestination* pDest : m_registeredDestinations.values(input)) {
        pDest->onInputConfigured(input);
        if (m_pEngineMixer != nullptr) {
            m_pEngineMixer->onInputConnected(input);
        }
    }
}

void SoundManager::unconfigureInput(const AudioInput& input) {
    kLogger.debug() << "SoundManager::unconfigureInput" << input.getString();
    for (AudioDestination* pDest : m_registeredDestinations.values(input)) {
        pDest->onInputUnconfigured(input);
        if (m_pEngineMixer != nullptr) {
            m_pEngineMixer->onInputDisconnected(input);
        }
    }
}

void SoundManager::configureOutput(const AudioOutput& output) {
    kLogger.debug() << "SoundManager::configureOutput" << output.getString();
    m_configuredOutputs.append(output);
    if (AudioSource* pSource = m_registeredSources.value(output, nullptr)) {
        pSource->onOutputConnected(output);
    }
}

void SoundManager::unconfigureOutput(const AudioOutput& output) {
    kLogger.debug() << "SoundManager::unconfigureOutput" << output.getString();
    if (AudioSource* pSource = m_registeredSources.value(output, nullptr)) {
        pSource->onOutputDisconnected(output);
    }
}

void SoundManager::addDevice(SoundDevicePointer pDevice) {
    kLogger.debug() << "SoundManager::addDevice" << pDevice->getDisplayName();
    emit deviceAdded(pDevice);
}

void SoundManager::removeDevice(SoundDevicePointer pDevice) {
    kLogger.debug() << "SoundManager::removeDevice" << pDevice->getDisplayName();
    emit deviceRemoved(pDevice);
}

void SoundManager::onDeviceOutputCallback(SINT iFramesPerBuffer) {
    if (m_pEngineMixer != nullptr) {
        m_pEngineMixer->process(static_cast<std::size_t>(iFramesPerBuffer * kEngineFrameSize));
    }
}

void SoundManager::pushInputBuffers(const QList<AudioInputBuffer>& inputs, SINT iFramesPerBuffer) {
    // Counted in before the table is taken, so that the set-up thread frees
    // no table a callback may still read.
    m_destinationReaders.fetch_add(1);
    const DestinationTable* pTable = m_pPublishedDestinations.load();
    if (pTable != nullptr) {
        for (const AudioInputBuffer& in : inputs) {
            if (in.getBuffer() == nullptr) {
                continue;
            }
            const auto [begin, end] = pTable->destinations.equal_range(in);
            for (auto it = begin; it != end; ++it) {
                it.value()->receiveBuffer(
                        in, in.getBuffer(), static_cast<unsigned int>(iFramesPerBuffer));
            }
        }
    }
    m_destinationReaders.fetch_sub(1);
}

void SoundManager::readProcess(SINT iFramesPerBuffer) const {
    for (const SoundDevicePointer& pDevice : m_callbackDevices) {
        pDevice->readProcess(iFramesPerBuffer);
    }
}

void SoundManager::writeProcess(SINT iFramesPerBuffer) const {
    for (const SoundDevicePointer& pDevice : m_callbackDevices) {
        pDevice->writeProcess(iFramesPerBuffer);
    }
}

void SoundManager::underflowHappened(int code) {
    m_underflowHappened.store(1);
    if (CmdlineArgs::Instance().getDeveloper()) {
        kLogger.warning() << "underflowHappened code:" << code;
    }
}

void SoundManager::processUnderflowHappened(SINT iFramesPerBuffer) {
    // A callback without frames says nothing about time.
    if (iFramesPerBuffer <= 0) {
        return;
    }
    if (m_underflowUpdateCount > 0) {
        --m_underflowUpdateCount;
        return;
    }
    if (m_underflowHappened.load() != 0) {
        m_audioLatencyOverload.set(1.0);
        m_audioLatencyOverloadCount.set(m_audioLatencyOverloadCount.get() + 1);
        const SINT sampleRate = m_config.getSampleRate().value();
        m_underflowUpdateCount =
                static_cast<int>(sampleRate * kOverloadHoldMilliseconds / iFramesPerBuffer / 1000);
        m_underflowHappened.store(0);
    } else {
        m_audioLatencyOverload.set(0.0);
    }
}
