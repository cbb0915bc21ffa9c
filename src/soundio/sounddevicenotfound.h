#pragma once

#include <QObject>

#include "soundio/sounddevice.h"

// Stands for a configured device that is not present, so that the set-up's
// error message can name it.
class SoundDeviceNotFound : public SoundDevice {
  public:
    explicit SoundDeviceNotFound(const QString& name) :
            SoundDevice(UserSettingsPointer(), nullptr) {
        m_deviceId.name = name;
        m_strDisplayName = name;
    }

    SoundDeviceStatus open(bool, int) override {
        return SoundDeviceStatus::Failed;
    }
    bool isOpen() const override {
        return false;
    }
    SoundDeviceStatus close() override {
        return SoundDeviceStatus::Failed;
    }
    void readProcess(SINT) override {
    }
    void writeProcess(SINT) override {
    }
    QString getError() const override {
        return QObject::tr("Device not found");
    }
    kwelo::audio::SampleRate getDefaultSampleRate() const override {
        return kwelo::audio::SampleRate(44100);
    }
};
