#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <vector>

#include "audio/types.h"
#include "soundio/sounddevice.h"

// The sound manager's source of devices, host API names and sample rates.
// Tests put an enumerator of their own in place of PortAudio's.
//
// Threads: all on the thread that sets up the devices.
class SoundDeviceEnumerator : public QObject {
  public:
    ~SoundDeviceEnumerator() override = default;

    virtual std::vector<SoundDevicePointer> queryDevices() const = 0;
    // The rates the host API offers; empty when it does not say.
    virtual QList<kwelo::audio::SampleRate> getSampleRates(bool isJack) const = 0;
    virtual QList<QString> getAPIs() const = 0;
    // The host API the sound system itself would choose; empty when none.
    virtual QString getDefaultAPI() const {
        return QString();
    }
    virtual void initialize() = 0;
    virtual void deinitialize() = 0;

    bool isInitialized() const {
        return m_initialized;
    }

  protected:
    bool m_initialized = false;
};

// Sees nothing: the enumerator while device discovery is deferred.
class DeferredDeviceEnumerator : public SoundDeviceEnumerator {
  public:
    std::vector<SoundDevicePointer> queryDevices() const override {
        return {};
    }
    QList<kwelo::audio::SampleRate> getSampleRates(bool) const override {
        return {};
    }
    QList<QString> getAPIs() const override {
        return {};
    }
    void initialize() override {
    }
    void deinitialize() override {
    }
};
