#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <vector>

#include "preferences/usersettings.h"
#include "soundio/sounddeviceenumerator.h"

class SoundDevicePortAudio;
class SoundManager;

// Lists PortAudio's devices and host APIs. It alone initialises and
// terminates PortAudio in the process, so the device records its devices
// keep stay valid while it is initialised. Devices plugged in later are seen
// after deinitialize and initialize.
//
// Threads: the thread that sets up the devices.
class PortAudioEnumerator : public SoundDeviceEnumerator {
  public:
    PortAudioEnumerator(UserSettingsPointer pConfig, SoundManager* pSoundManager);
    ~PortAudioEnumerator() override;

    std::vector<SoundDevicePointer> queryDevices() const override;
    QList<kwelo::audio::SampleRate> getSampleRates(bool isJack) const override;
    QList<QString> getAPIs() const override {
        return m_hostAPIs;
    }
    QString getDefaultAPI() const override {
        return m_defaultHostAPI;
    }
    void initialize() override;
    void deinitialize() override;

  private:
    void addDevices(int deviceCount);
    void collectHostAPIs();

    std::vector<QSharedPointer<SoundDevicePortAudio>> m_devices;
    int m_jackSampleRate = 0;
    UserSettingsPointer m_pConfig;
    SoundManager* m_pSoundManager;
    QList<QString> m_hostAPIs;
    QString m_defaultHostAPI;
};
