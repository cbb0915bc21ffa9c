#include "soundio/soundmanagerconfig.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include "soundio/sounddevice.h"
#include "soundio/soundmanager.h"
#include "util/assert.h"
#include "util/cmdlineargs.h"
#include "util/logger.h"

const QString SoundManagerConfig::kAPINone = QStringLiteral("None");
const QString SoundManagerConfig::kAPIJack = QStringLiteral("JACK Audio Connection Kit");
const QString SoundManagerConfig::kAPIAlsa = QStringLiteral("ALSA");
const QString SoundManagerConfig::kAPIOss = QStringLiteral("OSS");
const QString SoundManagerConfig::kAPIAsio = QStringLiteral("ASIO");
const QString SoundManagerConfig::kAPIDirectSound = QStringLiteral("Windows DirectSound");
const QString SoundManagerConfig::kAPIIosAudio = QStringLiteral("iOS Audio");
const QString SoundManagerConfig::kAPICoreAudio = QStringLiteral("Core Audio");
const QString SoundManagerConfig::kAPIPipewire = QStringLiteral("PipeWire");
const QString SoundManagerConfig::kEmptyComboBox = QStringLiteral("---");
const QString SoundManagerConfig::kFileName = QStringLiteral("soundconfig.xml");

namespace {

const kwelo::Logger kLogger("SoundManagerConfig");

const QString xmlRootElement = QStringLiteral("SoundManagerConfig");
const QString xmlAttributeApi = QStringLiteral("api");
const QString xmlAttributeSampleRate = QStringLiteral("samplerate");
const QString xmlAttributeBufferSize = QStringLiteral("latency");
const QString xmlAttributeSyncBuffers = QStringLiteral("sync_buffers");
const QString xmlAttributeForceNetworkClock = QStringLiteral("force_network_clock");
const QString xmlAttributeDeckCount = QStringLiteral("deck_count");
const QString xmlElementSoundDevice = QStringLiteral("SoundDevice");
const QString xmlAttributeDeviceName = QStringLiteral("name");
const QString xmlAttributeAlsaHwDevice = QStringLiteral("alsaHwDevice");
const QString xmlAttributeDeviceIndex = QStringLiteral("deviceIndex");
const QString xmlElementOutput = QStringLiteral("output");
const QString xmlElementInput = QStringLiteral("input");

// A device name in the old form "index, name (hw:card,device)".
const QRegularExpression kLegacyFormatRegex(
        QStringLiteral("((\\d*), )(.*) \\((plug)?(hw:(\\d)+(,(\\d)+))?\\)"));

constexpr kwelo::audio::SampleRate kFallbackSampleRate(48000);
constexpr unsigned int kDefaultDeckCount = 2;
constexpr unsigned int kMinBufferSizeIndex = 1;
constexpr unsigned int kMaxBufferSizeIndex = 7;
constexpr unsigned int kDefaultBufferSizeIndex = 5;
constexpr unsigned int kMaxSyncBuffers = 2;
constexpr unsigned int kJackDefaultFrames = 1024;
constexpr int kXmlIndent = 1;

// An unsigned decimal that fits in 32 bits; anything else is 0.
unsigned int readUnsigned(const QDomElement& element, const QString& name, const char* fallback) {
    bool ok = false;
    const unsigned int value = element.attribute(name, QString::fromLatin1(fallback)).toUInt(&ok);
    return ok ? value : 0;
}

int readSigned(const QDomElement& element, const QString& name) {
    bool ok = false;
    const int value = element.attribute(name).toInt(&ok);
    return ok ? value : 0;
}

// How many child elements of that name the element has anywhere below it.
int countElements(const QDomElement& element, const QString& tagName) {
    return element.elementsByTagName(tagName).size();
}

unsigned int smallestPowerOfTwoAtLeast(unsigned int value) {
    unsigned int power = 1;
    while (power < value) {
        power <<= 1;
    }
    return power;
}

}  // namespace

SoundManagerConfig::SoundManagerConfig(SoundManager* pSoundManager) :
        m_configFile(QDir(CmdlineArgs::Instance().getSettingsPath()).filePath(kFileName)),
        m_api(kAPINone),
        m_sampleRate(kFallbackSampleRate),
        m_deckCount(kDefaultDeckCount),
        m_audioBufferSizeIndex(kDefaultBufferSizeIndex),
        m_syncBuffers(kMaxSyncBuffers),
        m_forceNetworkClock(false),
        m_iNumMicInputs(0),
        m_bExternalRecordBroadcastConnected(false),
        m_pSoundManager(pSoundManager) {
}

bool SoundManagerConfig::readFromDisk() {
    QFile file(m_configFile.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    QDomDocument document;
    QString errorMessage;
    int errorLine = 0;
    if (!document.setContent(&file, &errorMessage, &errorLine)) {
        // Half a document would bring back half the connections: start from
        // the defaults instead.
        kLogger.warning() << "Cannot parse" << file.fileName() << "line" << errorLine << ":"
                          << errorMessage;
        m_xml = QDomDocument();
        return false;
    }
    m_xml = document;
    readRootAttributes(m_xml.documentElement());
    return true;
}

void SoundManagerConfig::readRootAttributes(const QDomElement& root) {
    setAPI(root.attribute(xmlAttributeApi));
    setSampleRate(kwelo::audio::SampleRate(readUnsigned(root, xmlAttributeSampleRate, "0")));
    setAudioBufferSizeIndex(readUnsigned(root, xmlAttributeBufferSize, "0"));
    setSyncBuffers(readUnsigned(root, xmlAttributeSyncBuffers, "2"));
    setForceNetworkClock(readUnsigned(root, xmlAttributeForceNetworkClock, "0") != 0);
    setDeckCount(readUnsigned(root, xmlAttributeDeckCount, "2"));
}

bool SoundManagerConfig::validateDevices() {
    clearOutputs();
    clearInputs();
    if (m_xml.isNull()) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(m_pSoundManager != nullptr) {
        return false;
    }
    const QDomNodeList devices = m_xml.documentElement().elementsByTagName(xmlElementSoundDevice);
    for (int i = 0; i < devices.size(); ++i) {
        validateDevice(devices.at(i).toElement());
    }
    return true;
}

void SoundManagerConfig::validateDevice(const QDomElement& deviceElement) {
    SoundDeviceId deviceId;
    deviceId.name = deviceElement.attribute(xmlAttributeDeviceName);
    if (deviceId.name.isEmpty()) {
        return;
    }
    const QRegularExpressionMatch legacy = kLegacyFormatRegex.match(deviceId.name);
    if (legacy.hasMatch()) {
        deviceId.name = legacy.captured(3);
        deviceId.alsaHwDevice = legacy.captured(5);
        bool ok = false;
        const int index = legacy.captured(2).toInt(&ok);
        deviceId.portAudioIndex = ok ? index : 0;
    } else {
        deviceId.alsaHwDevice = deviceElement.attribute(xmlAttributeAlsaHwDevice);
        deviceId.portAudioIndex = readSigned(deviceElement, xmlAttributeDeviceIndex);
    }

    const QList<SoundDevicePointer> present = m_pSoundManager->getDeviceList(m_api, true, true);
    QList<SoundDevicePointer> sameName;
    for (const SoundDevicePointer& pDevice : present) {
        if (pDevice->getDeviceId().name == deviceId.name) {
            sameName.append(pDevice);
        }
    }
    if (sameName.isEmpty()) {
        return;
    }
    if (sameName.size() == 1) {
        deviceId.alsaHwDevice = sameName.first()->getDeviceId().alsaHwDevice;
        deviceId.portAudioIndex = sameName.first()->getDeviceId().portAudioIndex;
    } else {
        const int outputsNeeded = countElements(deviceElement, xmlElementOutput);
        const int inputsNeeded = countElements(deviceElement, xmlElementInput);
        for (const SoundDevicePointer& pDevice : std::as_const(sameName)) {
            const bool fits =
                    deviceId.alsaHwDevice.isEmpty()
                            ? pDevice->getNumOutputChannels() >= outputsNeeded &&
                                      pDevice->getNumInputChannels() >= inputsNeeded
                            : pDevice->getDeviceId().alsaHwDevice == deviceId.alsaHwDevice;
            if (fits) {
                deviceId.portAudioIndex = pDevice->getDeviceId().portAudioIndex;
                break;
            }
        }
    }

    const QDomNodeList outputs = deviceElement.elementsByTagName(xmlElementOutput);
    for (int i = 0; i < outputs.size(); ++i) {
        const AudioOutput out = AudioOutput::fromXML(outputs.at(i).toElement());
        const auto sameOutput = [&out](const AudioOutput& other) {
            return other == out && other.getChannelGroup() == out.getChannelGroup();
        };
        if (out.getType() == AudioPath::INVALID ||
                std::any_of(m_outputs.cbegin(), m_outputs.cend(), sameOutput)) {
            continue;
        }
        addOutput(deviceId, out);
    }
    const QDomNodeList inputs = deviceElement.elementsByTagName(xmlElementInput);
    for (int i = 0; i < inputs.size(); ++i) {
        const AudioInput in = AudioInput::fromXML(inputs.at(i).toElement());
        const auto sameInput = [&in](const AudioInput& other) {
            return other == in && other.getChannelGroup() == in.getChannelGroup();
        };
        if (in.getType() == AudioPath::INVALID ||
                std::any_of(m_inputs.cbegin(), m_inputs.cend(), sameInput)) {
            continue;
        }
        addInput(deviceId, in);
    }
}

QDomDocument SoundManagerConfig::buildDocument() const {
    QDomDocument document(xmlRootElement);
    QDomElement root = document.createElement(xmlRootElement);
    root.setAttribute(xmlAttributeApi, m_api);
    root.setAttribute(xmlAttributeSampleRate, m_sampleRate.value());
    root.setAttribute(xmlAttributeBufferSize, m_audioBufferSizeIndex);
    root.setAttribute(xmlAttributeSyncBuffers, m_syncBuffers);
    root.setAttribute(xmlAttributeForceNetworkClock, m_forceNetworkClock ? 1 : 0);
    root.setAttribute(xmlAttributeDeckCount, m_deckCount);
    document.appendChild(root);

    for (const SoundDeviceId& deviceId : getDevices()) {
        QDomElement deviceElement = document.createElement(xmlElementSoundDevice);
        deviceElement.setAttribute(xmlAttributeDeviceName, deviceId.name);
        deviceElement.setAttribute(xmlAttributeDeviceIndex, deviceId.portAudioIndex);
        if (m_api == kAPIAlsa) {
            deviceElement.setAttribute(xmlAttributeAlsaHwDevice, deviceId.alsaHwDevice);
        }
        for (const AudioInput& in : m_inputs.values(deviceId)) {
            QDomElement element = document.createElement(xmlElementInput);
            deviceElement.appendChild(in.toXML(&element));
        }
        for (const AudioOutput& out : m_outputs.values(deviceId)) {
            QDomElement element = document.createElement(xmlElementOutput);
            deviceElement.appendChild(out.toXML(&element));
        }
        root.appendChild(deviceElement);
    }
    return document;
}

bool SoundManagerConfig::writeToDisk() const {
    // The old file is replaced in one rename once the new one is complete.
    QSaveFile file(m_configFile.absoluteFilePath());
    if (!file.open(QIODevice::WriteOnly)) {
        kLogger.warning() << "Cannot write" << file.fileName() << ":" << file.errorString();
        return false;
    }
    file.write(buildDocument().toString(kXmlIndent).toUtf8());
    if (!file.commit()) {
        kLogger.warning() << "Cannot write" << file.fileName() << ":" << file.errorString();
        return false;
    }
    return true;
}

void SoundManagerConfig::setSampleRate(kwelo::audio::SampleRate sampleRate) {
    m_sampleRate = sampleRate.isValid() ? sampleRate : kFallbackSampleRate;
}

void SoundManagerConfig::setAudioBufferSizeIndex(unsigned int latency) {
    m_audioBufferSizeIndex = std::clamp(latency, kMinBufferSizeIndex, kMaxBufferSizeIndex);
}

void SoundManagerConfig::setSyncBuffers(unsigned int syncBuffers) {
    m_syncBuffers = std::min(syncBuffers, kMaxSyncBuffers);
}

bool SoundManagerConfig::checkAPI() const {
    VERIFY_OR_DEBUG_ASSERT(m_pSoundManager != nullptr) {
        return false;
    }
    return m_api == kAPINone || m_pSoundManager->getHostAPIList().contains(m_api);
}

bool SoundManagerConfig::checkSampleRate(const SoundManager& soundManager) const {
    return soundManager.getSampleRates(m_api).contains(m_sampleRate);
}

unsigned int SoundManagerConfig::getFramesPerBuffer() const {
    unsigned int index = m_audioBufferSizeIndex;
    VERIFY_OR_DEBUG_ASSERT(index > 0) {
        index = kDefaultBufferSizeIndex;
    }
    unsigned int frames = 0;
    if (m_api == kAPIPipewire) {
        frames = m_audioBufferSizeIndex == 0 ? kJackDefaultFrames : 1u << (index + 5);
    } else if (m_api == kAPIJack) {
        frames = index == 7 ? 4096 : (index == 6 ? 2048 : kJackDefaultFrames);
    } else {
        const unsigned int framesPerMillisecond = std::max(1u, m_sampleRate.value() / 1000);
        frames = smallestPowerOfTwoAtLeast(framesPerMillisecond) << (index - 1);
    }
    if (frames > kMaxFramesPerBuffer) {
        kLogger.warning() << "A buffer of" << frames << "frames exceeds what devices take; using"
                          << kMaxFramesPerBuffer;
        frames = kMaxFramesPerBuffer;
    }
    return frames;
}

void SoundManagerConfig::setCorrectDeckCount(int configuredDeckCount) {
    int minimum = 0;
    for (const SoundDeviceId& device : getDevices()) {
        for (const AudioInput& in : m_inputs.values(device)) {
            const bool deckInput = in.getType() == AudioPath::DECK ||
                                   in.getType() == AudioPath::VINYLCONTROL ||
                                   in.getType() == AudioPath::AUXILIARY;
            if (deckInput && in.getIndex() + 1 > minimum) {
                minimum = in.getIndex() + 1;
                kLogger.debug() << "Found an input connection above current deck count";
            }
        }
        for (const AudioOutput& out : m_outputs.values(device)) {
            if (out.getType() == AudioPath::DECK && out.getIndex() + 1 > minimum) {
                minimum = out.getIndex() + 1;
                kLogger.debug() << "Found an output connection above current deck count";
            }
        }
    }
    setDeckCount(static_cast<unsigned int>(std::max(configuredDeckCount, minimum)));
}

void SoundManagerConfig::addOutput(const SoundDeviceId& device, const AudioOutput& out) {
    m_outputs.insert(device, out);
}

void SoundManagerConfig::addInput(const SoundDeviceId& device, const AudioInput& in) {
    m_inputs.insert(device, in);
    if (in.getType() == AudioPath::MICROPHONE) {
        ++m_iNumMicInputs;
    } else if (in.getType() == AudioPath::RECORD_BROADCAST) {
        m_bExternalRecordBroadcastConnected = true;
    }
}

void SoundManagerConfig::clearOutputs() {
    m_outputs.clear();
}

void SoundManagerConfig::clearInputs() {
    m_inputs.clear();
    m_iNumMicInputs = 0;
    m_bExternalRecordBroadcastConnected = false;
}

QSet<SoundDeviceId> SoundManagerConfig::getDevices() const {
    QSet<SoundDeviceId> devices;
    for (auto it = m_outputs.cbegin(); it != m_outputs.cend(); ++it) {
        devices.insert(it.key());
    }
    for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it) {
        devices.insert(it.key());
    }
    return devices;
}

void SoundManagerConfig::loadDefaults(SoundManager* pSoundManager, unsigned int flags) {
    if ((flags & API) != 0) {
        const QList<QString> apis = pSoundManager->getHostAPIList();
        if (!apis.isEmpty()) {
            // Core Audio only where it exists; elsewhere PortAudio's own
            // default, else the first listed.
            const QString preferred = pSoundManager->getDefaultHostAPI();
            if (apis.contains(kAPICoreAudio)) {
                m_api = kAPICoreAudio;
            } else if (apis.contains(preferred)) {
                m_api = preferred;
            } else {
                m_api = apis.first();
            }
        }
    }
    kwelo::audio::SampleRate defaultSampleRate = kFallbackSampleRate;
    if ((flags & DEVICES) != 0) {
        clearOutputs();
        clearInputs();
        const QList<SoundDevicePointer> outputDevices =
                pSoundManager->getDeviceList(m_api, true, false);
        for (const SoundDevicePointer& pDevice : outputDevices) {
            if (pDevice->getNumOutputChannels() >= 2) {
                addOutput(pDevice->getDeviceId(), AudioOutput(AudioPath::MAIN, 0, 2, 0));
                defaultSampleRate = pDevice->getDefaultSampleRate();
                break;
            }
        }
    }
    if ((flags & OTHER) != 0) {
        const QList<kwelo::audio::SampleRate> sampleRates = pSoundManager->getSampleRates(m_api);
        if (sampleRates.isEmpty()) {
            kLogger.warning() << "got empty sample rate list from SoundManager, this is a bug";
            m_sampleRate = kFallbackSampleRate;
        } else if (sampleRates.contains(defaultSampleRate)) {
            m_sampleRate = defaultSampleRate;
        } else if (sampleRates.contains(kFallbackSampleRate)) {
            m_sampleRate = kFallbackSampleRate;
        } else {
            m_sampleRate = sampleRates.first();
        }
        m_audioBufferSizeIndex = kDefaultBufferSizeIndex;
    }
    m_syncBuffers = kMaxSyncBuffers;
    m_forceNetworkClock = false;
}
