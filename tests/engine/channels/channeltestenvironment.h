#pragma once

#include <QTemporaryDir>
#include <memory>

#include "control/controlindicatortimer.h"
#include "control/controlobject.h"
#include "preferences/usersettings.h"

namespace kwelo::test {

// The application controls and settings every channel reads: the engine
// sample rate and a settings file in a temporary folder.
class ChannelTestEnvironment {
  public:
    explicit ChannelTestEnvironment(double sampleRate = 44100.0) :
            m_pConfig(std::make_shared<UserSettings>(
                    m_settingsDir.filePath(QStringLiteral("kwelo.cfg")),
                    m_settingsDir.path(),
                    m_settingsDir.path())) {
        ControlDoublePrivate::setUserConfig(m_pConfig);
        m_pSampleRate = std::make_unique<ControlObject>(
                ConfigKey(QStringLiteral("[App]"), QStringLiteral("samplerate")));
        m_pSampleRate->set(sampleRate);
        m_pKeylockEngine = std::make_unique<ControlObject>(
                ConfigKey(QStringLiteral("[App]"), QStringLiteral("keylock_engine")));
        // The decks' lights follow the blinking clock.
        m_pIndicatorTimer = std::make_unique<kwelo::ControlIndicatorTimer>(nullptr);
    }
    ~ChannelTestEnvironment() {
        m_pIndicatorTimer.reset();
        m_pKeylockEngine.reset();
        m_pSampleRate.reset();
        ControlDoublePrivate::setUserConfig(UserSettingsPointer());
    }
    ChannelTestEnvironment(const ChannelTestEnvironment&) = delete;
    ChannelTestEnvironment& operator=(const ChannelTestEnvironment&) = delete;

    const UserSettingsPointer& config() const {
        return m_pConfig;
    }

  private:
    QTemporaryDir m_settingsDir;
    UserSettingsPointer m_pConfig;
    std::unique_ptr<ControlObject> m_pSampleRate;
    std::unique_ptr<ControlObject> m_pKeylockEngine;
    std::unique_ptr<kwelo::ControlIndicatorTimer> m_pIndicatorTimer;
};

} // namespace kwelo::test
