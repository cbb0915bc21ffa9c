#pragma once

#include "engine/controls/enginecontrol.h"
#include "engine/sync/syncable.h"

class BpmControl;
class EngineChannel;
class EngineSync;
class RateControl;

// The deck's part in sync. This one never syncs: its mode is always None;
// the sync coordinator's deck control replaces it.
class SyncControl : public EngineControl {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    SyncControl(const QString& group,
            UserSettingsPointer pConfig,
            EngineChannel* pChannel,
            EngineSync* pEngineSync);
    ~SyncControl() override;

    // GUI thread, at set-up.
    void setEngineControls(RateControl* pRateControl, BpmControl* pBpmControl) {
        m_pRateControl = pRateControl;
        m_pBpmControl = pBpmControl;
    }

    // Any thread; never blocks or allocates.
    SyncMode getSyncMode() const {
        return SyncMode::None;
    }
    // Engine thread; never block or allocate.
    void updateAudible() {
    }
    void setLocalBpm(double) {
    }
    void reportPlayerSpeed(double, bool) {
    }
    void updateTargetBeatDistance() {
    }

  private:
    EngineChannel* const m_pChannel;
    EngineSync* const m_pEngineSync;
    RateControl* m_pRateControl = nullptr;
    BpmControl* m_pBpmControl = nullptr;
};
