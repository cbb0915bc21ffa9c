#pragma once

#include "preferences/configobject.h"

// Typed access to the beat-detection preferences ("[BPM]").
class BeatDetectionSettings {
  public:
    explicit BeatDetectionSettings(UserSettingsPointer pConfig)
            : m_pConfig(std::move(pConfig)) {
    }

    // Whether tracks are analysed again when these settings change.
    bool getReanalyzeWhenSettingsChange() const;
    void setReanalyzeWhenSettingsChange(bool value);

  private:
    UserSettingsPointer m_pConfig;
};
