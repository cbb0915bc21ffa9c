#pragma once

#include "engine/controls/enginecontrol.h"

// The deck's vinyl control. This one is never enabled and ignores seeks;
// vinyl control replaces it.
class VinylControlControl : public EngineControl {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    VinylControlControl(const QString& group, UserSettingsPointer pConfig);
    ~VinylControlControl() override;

    // Any thread; never blocks or allocates.
    bool isEnabled() const {
        return false;
    }
    // Any thread; never blocks or allocates.
    void notifySeekQueued() {
    }

  signals:
    void noVinylControlInputConfigured();
};
