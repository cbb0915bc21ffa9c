#include "soundio/portaudioenumerator.h"

#include <portaudio.h>

#include <QHash>

#include "soundio/sounddeviceportaudio.h"
#include "soundio/soundmanagerconfig.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("PortAudioEnumerator");

// PortAudio's placeholder host API, never a real one.
const QString kSkeletonHostAPI = QStringLiteral("skeleton implementation");

// The listed host APIs by index, without the placeholder.
QHash<PaHostApiIndex, const PaHostApiInfo*> listedHostAPIs() {
    QHash<PaHostApiIndex, const PaHostApiInfo*> apis;
    const PaHostApiIndex count = Pa_GetHostApiCount();
    for (PaHostApiIndex i = 0; i < count; ++i) {
        const PaHostApiInfo* pInfo = Pa_GetHostApiInfo(i);
        if (pInfo != nullptr && QString::fromUtf8(pInfo->name) != kSkeletonHostAPI) {
            apis.insert(i, pInfo);
        }
    }
    return apis;
}

}  // namespace

PortAudioEnumerator::PortAudioEnumerator(UserSettingsPointer pConfig, SoundManager* pSoundManager) :
        m_pConfig(std::move(pConfig)),
        m_pSoundManager(pSoundManager) {
    initialize();
}

PortAudioEnumerator::~PortAudioEnumerator() {
    deinitialize();
}

void PortAudioEnumerator::initialize() {
    if (m_initialized) {
        return;
    }
    m_jackSampleRate = 0;
    // A new enumeration starts its host API names afresh.
    m_hostAPIs.clear();
    m_defaultHostAPI.clear();
    const PaError err = Pa_Initialize();
    m_initialized = true;
    if (err != paNoError) {
        kLogger.debug() << "Error:" << Pa_GetErrorText(err);
        m_initialized = false;
        return;
    }
    const PaDeviceIndex deviceCount = Pa_GetDeviceCount();
    if (deviceCount < 0) {
        kLogger.debug() << "ERROR: Pa_CountDevices returned" << Pa_GetErrorText(deviceCount);
        return;
    }
    if (deviceCount == 0) {
        kLogger.warning() << "Pa_CountDevices returned no devices!";
    } else {
        kLogger.debug() << "Pa_CountDevices found" << deviceCount << "devices";
    }
    kLogger.debug() << "Pa_GetHostApiCount returns" << Pa_GetHostApiCount();
    addDevices(deviceCount);
    collectHostAPIs();
}

void PortAudioEnumerator::addDevices(int deviceCount) {
    const QHash<PaHostApiIndex, const PaHostApiInfo*> apis = listedHostAPIs();
    for (PaDeviceIndex i = 0; i < deviceCount; ++i) {
        const PaDeviceInfo* pDeviceInfo = Pa_GetDeviceInfo(i);
        kLogger.debug() << "Pa_GetDeviceInfo on" << i << static_cast<const void*>(pDeviceInfo);
        if (pDeviceInfo == nullptr) {
            continue;
        }
        const PaHostApiInfo* pApi = apis.value(pDeviceInfo->hostApi, nullptr);
        const PaHostApiTypeId apiType = pApi != nullptr ? pApi->type : paInDevelopment;
        m_devices.push_back(QSharedPointer<SoundDevicePortAudio>::create(
                m_pConfig, m_pSoundManager, pDeviceInfo, apiType, static_cast<unsigned int>(i)));
        if (pApi != nullptr && QString::fromUtf8(pApi->name) == SoundManagerConfig::kAPIJack) {
            m_jackSampleRate = static_cast<int>(pDeviceInfo->defaultSampleRate);
        }
    }
}

void PortAudioEnumerator::collectHostAPIs() {
    const PaHostApiIndex count = Pa_GetHostApiCount();
    const PaHostApiIndex defaultIndex = Pa_GetDefaultHostApi();
    for (PaHostApiIndex i = 0; i < count; ++i) {
        const PaHostApiInfo* pInfo = Pa_GetHostApiInfo(i);
        if (pInfo == nullptr) {
            continue;
        }
        const QString name = QString::fromUtf8(pInfo->name);
        if (name == kSkeletonHostAPI) {
            continue;
        }
        m_hostAPIs.append(name);
        if (i == defaultIndex) {
            m_defaultHostAPI = name;
        }
    }
}

std::vector<SoundDevicePointer> PortAudioEnumerator::queryDevices() const {
    if (!m_initialized) {
        return {};
    }
    return std::vector<SoundDevicePointer>(m_devices.begin(), m_devices.end());
}

QList<kwelo::audio::SampleRate> PortAudioEnumerator::getSampleRates(bool isJack) const {
    const kwelo::audio::SampleRate jackRate(
            static_cast<unsigned int>(std::max(m_jackSampleRate, 0)));
    if (isJack && jackRate.isValid()) {
        return {jackRate};
    }
    return {};
}

void PortAudioEnumerator::deinitialize() {
    if (!m_initialized) {
        return;
    }
    // The devices hold PortAudio's records, which termination frees.
    m_devices.clear();
    const PaError err = Pa_Terminate();
    if (err != paNoError) {
        kLogger.warning() << "Pa_Terminate failed:" << Pa_GetErrorText(err);
        return;
    }
    m_initialized = false;
}
