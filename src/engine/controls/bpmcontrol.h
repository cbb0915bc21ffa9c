#pragma once

#include <QMutex>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "control/pollingcontrolproxy.h"
#include "engine/controls/beatsexchange.h"
#include "engine/controls/enginecontrol.h"
#include "track/beats.h"
#include "track/bpm.h"
#include "track/track_decl.h"
#include "util/tapfilter.h"

class ControlEncoder;
class ControlLinPotmeter;
class ControlObject;
class ControlProxy;
class ControlPushButton;

// The deck's tempo and beat phase. It publishes "local_bpm" (the grid's
// tempo around the play position) and "bpm" (the tempo heard: local BPM x
// rate ratio) and keeps "bpm" and "rate_ratio" consistent both ways; it
// taps tempo, edits the loaded track's grid, and does the phase arithmetic
// of sync and of phase-aligned seeks: the beat distance, the synced rate
// with its phase nudge, the user's phase offset and the in-phase positions.
//
// Threads: construction and destruction on the owner thread (allocate).
// The control handlers run on the thread that set the control; the grid
// edits and taps may block and allocate (they go through the track), so
// they never run on the engine thread. The operations marked "engine
// thread" never block, allocate, free or log above debug. trackLoaded and
// trackBeatsUpdated run on the loading or beats-changing thread; the beats
// are exchanged whole, so the engine thread sees the old grid or the new.
class BpmControl : public EngineControl {
    Q_OBJECT
  public:
    // Owner thread; allocates. `tapClock` replaces the steady clock of both
    // tap filters (for tests); empty means the steady clock.
    BpmControl(const QString& group,
            UserSettingsPointer pConfig,
            TapFilter::Clock tapClock = {});
    ~BpmControl() override;

    // Any thread; never blocks or allocates.
    double getBpm() const;
    double getLocalBpm() const;
    double getRateRatio() const;
    double getUserOffset() const {
        return m_userOffset.load();
    }

    // Engine thread (also the beats-changing thread). Recomputes
    // "local_bpm" and, when it changed, "bpm".
    void updateLocalBpm();

    // Grid edits; a control thread (blocks on the track, allocates).
    void adjustBeatsBpm(double deltaBpm);

    // Engine thread. The rate (1 = normal speed) of a synced deck, with the
    // phase nudge when the phase can be corrected; `userTweak` is the jog,
    // wheel and temporary rate part of the speed.
    double calcSyncedRate(double userTweak);
    // Engine thread. The phase nudge factor around 1.0.
    double calcSyncAdjustment(bool userTweakingSync);
    // Any thread. The beat distance of a position, from "beat_prev" and
    // "beat_next", with the user offset taken off.
    double getBeatDistance(kwelo::audio::FramePos thisPosition) const;
    // Engine thread. Publishes the beat distance in "beat_distance".
    double updateBeatDistance(kwelo::audio::FramePos thisPosition);
    double updateBeatDistance();
    // Engine thread; called by the sync control.
    void setTargetBeatDistance(double beatDistance);
    void updateInstantaneousBpm(double instantaneousBpm);
    // Any thread; never blocks or allocates.
    void resetSyncAdjustment();

    // Engine thread (a phase-aligned seek); never blocks or allocates: the
    // position to seek to so that the deck's phase matches its sync
    // target's, or its own when nobody else plays. The other deck's beats
    // come from its own BPM control's exchange, not from its track.
    kwelo::audio::FramePos getBeatMatchPosition(kwelo::audio::FramePos thisPosition,
            bool respectLoops,
            bool playing);
    // Any thread (the engine thread through getBeatMatchPosition's loop
    // check); never blocks or allocates. The nearest position that is in
    // phase.
    kwelo::audio::FramePos getNearestPositionInPhase(kwelo::audio::FramePos thisPosition,
            bool respectLoops,
            bool playing);
    // Any thread; never blocks or allocates. Frames from a position to its
    // nearest in-phase position.
    double getPhaseOffset(kwelo::audio::FramePos thisPosition);

    // Engine thread; never blocks or allocates.
    void collectFeatures(GroupFeatureState* pGroupFeatures, double actualTempoRatio) const;

    // Engine thread.
    void notifySeek(kwelo::audio::FramePos position) override;
    // Loading thread; may allocate.
    void trackLoaded(TrackPointer pNewTrack) override;
    // The thread that changed the beats; may allocate.
    void trackBeatsUpdated(BeatsPointer pBeats) override;
    // The thread that changed the track's lock.
    void trackBpmLockChanged(bool locked);

    // The beats around a position: previous and next beat, the beat length
    // in frames and the fraction of it before the position. Any out pointer
    // may be null. False when the beats around the position are not known.
    // Any thread; looking up allocates nothing.
    static bool getBeatContext(const BeatsPointer& pBeats,
            kwelo::audio::FramePos position,
            kwelo::audio::FramePos* pPrevBeat,
            kwelo::audio::FramePos* pNextBeat,
            double* pBeatLength,
            double* pBeatPercentage);
    static bool getBeatContext(const kwelo::Beats* pBeats,
            kwelo::audio::FramePos position,
            kwelo::audio::FramePos* pPrevBeat,
            kwelo::audio::FramePos* pNextBeat,
            double* pBeatLength,
            double* pBeatPercentage);
    // The same from known beats; false when either is invalid.
    static bool getBeatContextNoLookup(kwelo::audio::FramePos position,
            kwelo::audio::FramePos prevBeat,
            kwelo::audio::FramePos nextBeat,
            double* pBeatLength,
            double* pBeatPercentage);

    // The pure steps of the phase and tempo arithmetic.
    // The fraction of the beat [prev, next] before the position, less the
    // user offset, wrapped once into 0..1; minus the offset when a beat is
    // unknown.
    static double beatDistance(kwelo::audio::FramePos position,
            kwelo::audio::FramePos prevBeat,
            kwelo::audio::FramePos nextBeat,
            double userOffset);
    // The shortest signed change from the target beat distance to this
    // deck's, around a beat; exactly half a beat apart gives -0.5.
    static double shortestPhaseError(double targetDistance, double thisDistance);
    // One step of the phase nudge: the factor for a phase error, given the
    // factor of the previous callback.
    static double phaseAdjustment(double error, double lastAdjustment);
    // The user offset a tweak leaves: the fractional part of error + offset,
    // towards zero.
    static double userOffsetAfterTweak(double error, double userOffset);
    // The seek (frames of this deck) that puts this deck, at the moment it
    // reaches its next beat, as far into its beat as the other deck will be
    // into its own; k is the other deck's frames per frame of this deck.
    // 0 when the other deck's beats there are unknown or k is 0 or not
    // finite.
    struct BeatMatchDeck {
        kwelo::audio::FramePos position;
        kwelo::audio::FramePos prevBeat;
        kwelo::audio::FramePos nextBeat;
        double userOffset;
    };
    static kwelo::audio::FrameDiff_t phaseSeek(const BeatMatchDeck& thisDeck,
            const kwelo::Beats& otherBeats,
            kwelo::audio::FramePos otherPosition,
            double otherUserOffset,
            double k);
    // The tapped tempo: 60000 / (interval x rate ratio), rounded when a
    // round value lies within 1/12 BPM.
    static kwelo::Bpm averageBpmRoundedWithinRange(double averageLengthMs, double rateRatio);
    // The 5 ms steps of a "beats_translate_move" value (halves away from 0).
    static int translateSteps(double value);

  public slots:
    void slotAdjustBeatsFaster(double value);
    void slotAdjustBeatsSlower(double value);
    void slotTranslateBeatsEarlier(double value);
    void slotTranslateBeatsLater(double value);
    void slotTranslateBeatsHalf(double value);
    void slotTranslateBeatsMove(double value);
    void slotBpmTap(double value);
    void slotBpmTapFilter(double averageLength, int numSamples);
    void slotTempoTap(double value);
    void slotTempoTapFilter(double averageLength, int numSamples);
    void slotUpdateRateSlider(double value = 0.0);
    void slotUpdateEngineBpm(double value = 0.0);
    void slotBeatsTranslate(double value);
    void slotBeatsTranslateMatchAlignment(double value);
    void slotToggleBpmLock(double value);
    void slotBeatsUndoAdjustment(double value);
    void slotScaleBpm(kwelo::Beats::BpmScale bpmScale);

  private:
    void createControls();
    ControlPushButton* pushButton(const char* item);
    // A push button whose value changes go to `slot` on the setting thread.
    std::unique_ptr<ControlPushButton> connectedButton(
            const char* item, void (BpmControl::*slot)(double));
    void connectScaleButton(const char* item, kwelo::Beats::BpmScale scale);
    // Control threads: the loaded track and its beats, or nulls.
    TrackPointer loadedTrack() const;
    BeatsPointer loadedTrackBeats(TrackPointer* pTrack) const;
    void trySetBeats(const TrackPointer& pTrack, const std::optional<BeatsPointer>& pBeats);
    void translateBeatsBySteps(int steps);
    void updateUndoPossible(const TrackPointer& pTrack);
    void replaceBeats(BeatsPointer pBeats, kwelo::Bpm wholeTrackBpm);
    kwelo::audio::FramePos prevBeat() const;
    kwelo::audio::FramePos nextBeat() const;
    // The loop shorter than the beat [prev, next] is active.
    bool shortLoopActive(kwelo::audio::FramePos prev, kwelo::audio::FramePos next) const;
    kwelo::audio::FramePos keepInLoop(kwelo::audio::FramePos position,
            kwelo::audio::FramePos thisPosition,
            bool playing);
    // The other deck's beat fraction for an in-phase position; false when
    // there is none.
    bool otherBeatFraction(bool playing, double* pFraction);

    PollingControlProxy m_reverse;
    std::unique_ptr<ControlProxy> m_pRateRatio;
    PollingControlProxy m_quantize;
    PollingControlProxy m_nextBeat;
    PollingControlProxy m_prevBeat;
    PollingControlProxy m_loopEnabled;
    PollingControlProxy m_loopStartPosition;
    PollingControlProxy m_loopEndPosition;

    std::unique_ptr<ControlObject> m_pLocalBpm;
    std::unique_ptr<ControlPushButton> m_pAdjustBeatsFaster;
    std::unique_ptr<ControlPushButton> m_pAdjustBeatsSlower;
    std::unique_ptr<ControlPushButton> m_pTranslateBeatsEarlier;
    std::unique_ptr<ControlPushButton> m_pTranslateBeatsLater;
    std::unique_ptr<ControlPushButton> m_pTranslateBeatsHalf;
    std::unique_ptr<ControlEncoder> m_pTranslateBeatsMove;
    std::unique_ptr<ControlPushButton> m_pBeatsUndo;
    std::unique_ptr<ControlObject> m_pBeatsUndoPossible;
    std::vector<std::unique_ptr<ControlPushButton>> m_scaleButtons;
    std::unique_ptr<ControlPushButton> m_pBpmLock;
    std::unique_ptr<ControlLinPotmeter> m_pEngineBpm;
    std::unique_ptr<ControlPushButton> m_pBpmTap;
    std::unique_ptr<ControlPushButton> m_pTempoTap;
    std::unique_ptr<ControlPushButton> m_pTranslateBeats;
    std::unique_ptr<ControlPushButton> m_pBeatsTranslateMatchAlignment;

    std::unique_ptr<ControlObject> m_pOwnBeatDistance;
    PollingControlProxy m_thisBeatDistance;
    std::atomic<double> m_syncTargetBeatDistance{0.0};
    std::atomic<double> m_userOffset{0.0};
    std::atomic<int> m_syncAdjustmentResetPending{0};
    PollingControlProxy m_syncMode;

    TapFilter m_bpmTapFilter;
    TapFilter m_tempoTapFilter;

    // Engine thread only.
    double m_syncInstantaneousBpm = 0.0;
    double m_lastSyncAdjustment = 1.0;

    // The grid, and its whole-track tempo worked out off the engine thread
    // (that lookup allocates).
    BeatsExchange m_beats;
    std::atomic<double> m_wholeTrackBpm{0.0};

    // The loaded track, for the grid edits (control threads only).
    mutable QMutex m_trackLock;
    TrackPointer m_pTrack;
    QMetaObject::Connection m_bpmLockConnection;
};
