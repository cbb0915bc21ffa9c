#pragma once

#include "preferences/usersettings.h"

// The waveform settings of the user settings.
class WaveformSettings {
  public:
    explicit WaveformSettings(UserSettingsPointer pConfig)
            : m_pConfig(std::move(pConfig)) {
    }

    // Whether analysed waveforms are stored in the library (default on).
    bool waveformCachingEnabled() const {
        return m_pConfig->getValue(ConfigKey(QStringLiteral("[Library]"),
                                           QStringLiteral("EnableWaveformCaching")),
                true);
    }
    void setWaveformCachingEnabled(bool enabled) {
        m_pConfig->setValue(ConfigKey(QStringLiteral("[Library]"),
                                    QStringLiteral("EnableWaveformCaching")),
                enabled);
    }

  private:
    UserSettingsPointer m_pConfig;
};
