#pragma once

#include <atomic>
#include <memory>

#include "engine/controls/enginecontrol.h"
#include "engine/sync/syncable.h"
#include "track/beats.h"

class BpmControl;
class ControlObject;
class ControlProxy;
class ControlPushButton;
class EngineChannel;
class EngineSync;
class RateControl;

// The deck's part in sync: it owns the deck's sync controls, turns their
// change requests into requests to the engine buffer (which carries them to
// the coordinator), shows the mode the coordinator sets, follows the
// leader's BPM through "rate_ratio" and hands the leader's beat distance to
// the BPM control as the phase target. A deck at about half or double the
// leader's tempo follows at that multiple (the leader factor).
//
// Threads: construction, setEngineControls and destruction on the GUI
// thread. The control handlers run on the thread that set the control; the
// coordinator's calls and the engine buffer's reports run on the engine
// thread and never block or allocate. State both sides use is atomic.
class SyncControl : public EngineControl, public Syncable {
    Q_OBJECT
  public:
    SyncControl(const QString& group,
            UserSettingsPointer pConfig,
            EngineChannel* pChannel,
            EngineSync* pEngineSync);
    ~SyncControl() override;

    // GUI thread, once, before the engine buffer registers this control.
    void setEngineControls(RateControl* pRateControl, BpmControl* pBpmControl);

    // 0.5, 1 or 2: the tempo multiple at which a deck of BPM `thisBpm`
    // follows `targetBpm`; 1 when either is invalid.
    static double determineBpmMultiplier(kwelo::Bpm thisBpm, kwelo::Bpm targetBpm);
    double leaderFactor() const {
        return m_leaderFactor.load(std::memory_order_relaxed);
    }

    // Any thread but the engine thread: the loaded beats' BPM over the
    // whole track; invalid without beats.
    kwelo::Bpm fileBpm() const;

    // Engine thread, from the engine buffer.
    void updateAudible();
    void setLocalBpm(kwelo::Bpm localBpm);
    void reportPlayerSpeed(double speed, bool scratching);
    void updateTargetBeatDistance();
    void updateTargetBeatDistance(kwelo::audio::FramePos position);

    // EngineControl hooks.
    void notifySeek(kwelo::audio::FramePos position) override;
    void trackLoaded(TrackPointer pNewTrack) override;
    void trackBeatsUpdated(BeatsPointer pBeats) override;

    // Syncable.
    const QString& getGroup() const override {
        return m_group;
    }
    EngineChannel* getChannel() const override {
        return m_pChannel;
    }
    kwelo::Bpm getBpm() const override;
    SyncMode getSyncMode() const override;
    void setSyncMode(SyncMode mode) override;
    void notifyUniquePlaying() override;
    void requestSync() override;
    bool isPlaying() const override;
    bool isAudible() const override {
        return m_audible.load(std::memory_order_relaxed) != 0;
    }
    bool isQuantized() const override;
    double getBeatDistance() const override;
    kwelo::Bpm getBaseBpm() const override;
    void updateLeaderBeatDistance(double beatDistance) override;
    void updateLeaderBpm(kwelo::Bpm bpm) override;
    void notifyLeaderParamSource() override;
    void reinitLeaderParams(double beatDistance, kwelo::Bpm baseBpm, kwelo::Bpm bpm) override;
    void updateInstantaneousBpm(kwelo::Bpm bpm) override;

  private slots:
    void slotControlBeatSync(double value);
    void slotControlBeatSyncPhase(double value);
    void slotControlBeatSyncTempo(double value);
    void slotControlPlay(double play);
    void slotVinylControlChanged(double enabled);
    void slotPassthroughChanged(double enabled);
    void slotRateChanged();
    void slotSyncModeChangeRequest(double value);
    void slotSyncEnabledChangeRequest(double enabled);
    void slotSyncLeaderEnabledChangeRequest(double state);

  private:
    // A proxy of this deck's control, or null when it does not exist.
    ControlProxy* deckProxy(const char* item);
    bool passthroughActive() const;
    bool vinylControlActive() const;
    // "local_bpm", invalid without the control.
    kwelo::Bpm localBpm() const;
    void requestMode(SyncMode mode);
    void requestEnableSync(bool enabled);

    const QString m_group;
    EngineChannel* const m_pChannel;
    EngineSync* const m_pEngineSync;
    BpmControl* m_pBpmControl = nullptr;

    std::atomic<bool> m_scratching{false};
    std::atomic<double> m_leaderFactor{1.0};
    std::atomic<double> m_leaderBeatDistance{0.0};
    // The plain value of the local BPM last handled; 0 for invalid.
    std::atomic<double> m_prevLocalBpm{0.0};
    std::atomic<int> m_audible{0};

    std::unique_ptr<ControlPushButton> m_pSyncMode;
    std::unique_ptr<ControlPushButton> m_pSyncLeaderEnabled;
    std::unique_ptr<ControlPushButton> m_pSyncEnabled;
    std::unique_ptr<ControlObject> m_pBeatDistance;
    std::unique_ptr<ControlPushButton> m_pSyncBeatButton;
    std::unique_ptr<ControlPushButton> m_pSyncPhaseButton;
    std::unique_ptr<ControlPushButton> m_pSyncTempoButton;

    ControlProxy* m_pPlayButton = nullptr;
    ControlProxy* m_pBpm = nullptr;
    ControlProxy* m_pLocalBpm = nullptr;
    ControlProxy* m_pRateRatio = nullptr;
    ControlProxy* m_pVCEnabled = nullptr;
    ControlProxy* m_pPassthroughEnabled = nullptr;
    ControlProxy* m_pQuantize = nullptr;

    std::atomic<BeatsPointer> m_pBeats;
};
