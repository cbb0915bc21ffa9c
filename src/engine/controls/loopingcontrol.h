#pragma once

#include <QList>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "control/pollingcontrolproxy.h"
#include "engine/controls/enginecontrol.h"

class BeatJumpControl;
class BeatLoopingControl;
class ControlObject;
class ControlPushButton;
class LoopMoveControl;
class RateControl;

// What the engine thread does with the play position when it first acts on a
// changed loop.
enum class LoopSeekRule : std::int32_t {
    // The loop changed around the playing position: carry the position over
    // by whole loop lengths.
    FollowLoop = 0,
    // The loop was edited: catch the position only when it already lies
    // beyond the loop in the direction of play.
    CatchIfOutside = 1,
    NoSeek = 2,
};

// The deck's loop: one loop (start, end, on or off), its controls, the track's
// loop cue that mirrors it, and the positions where the engine thread wraps.
//
// The handlers run on the thread named where each control is connected
// (setter or owner thread); process, nextTrigger, hintReader, notifySeek and
// the position helpers run on the engine thread. The loop record crosses
// between them through snapshot rings with several writers, the flags through
// atomics; the engine thread never waits for a handler.
class LoopingControl : public EngineControl {
    Q_OBJECT
  public:
    struct LoopInfo {
        kwelo::audio::FramePos startPosition;
        kwelo::audio::FramePos endPosition;
        LoopSeekRule seekRule = LoopSeekRule::NoSeek;

        bool isComplete() const {
            return startPosition.isValid() && endPosition.isValid();
        }
    };

    // Which end of a new beat loop stays where it is asked for.
    enum class LoopAnchorPoint : std::int32_t {
        // The loop starts there and extends forward.
        Start = 0,
        // The loop ends there and extends backward.
        End = 1,
        // Whatever "loop_anchor" says.
        FromControl = 2,
    };
    Q_ENUM(LoopAnchorPoint)

    // Loop in, loop out and scaling never make a loop shorter than this.
    static constexpr double kMinimumLoopFrames = 150.0;
    // The beat sizes of the beat-loop, beat-jump and loop-move families.
    static constexpr std::array<double, 15> s_dBeatSizes{0.03125, 0.0625, 0.125, 0.25,
            0.5, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    // Any thread; allocates. The beat sizes in ascending order.
    static QList<double> getBeatSizes();

    // The thread that builds the deck (the owner); allocates. Looks up the
    // group's "quantize", "slip_enabled", "play" and "repeat".
    LoopingControl(const QString& group, UserSettingsPointer pConfig);
    ~LoopingControl() override;

    // Owner thread, once at set-up.
    void setRateControl(RateControl* pRateControl) {
        m_pRateControl = pRateControl;
    }

    // Engine thread; never blocks or allocates, except that a held loop
    // button may emit loopEnabledChanged when the loop point it moves
    // crosses the other one.
    void process(double rate,
            kwelo::audio::FramePos currentPosition,
            std::size_t bufferSize) override;
    // Engine thread; appends up to two hints, within the list's inline room.
    void hintReader(HintVector* pHintList) override;
    // Engine thread; never blocks or allocates; may emit loopEnabledChanged.
    void notifySeek(kwelo::audio::FramePos position) override;
    // The loading thread (not the engine thread); allocates, locks the track.
    void trackLoaded(TrackPointer pNewTrack) override;
    // The thread that changed the beats (not the engine thread); allocates.
    void trackBeatsUpdated(BeatsPointer pBeats) override;

    // Engine thread; never blocks or allocates. The position at which
    // reading in the given direction must jump (invalid: none) and, through
    // pTargetPosition, where to (always written; invalid without a jump).
    virtual kwelo::audio::FramePos nextTrigger(bool reverse,
            kwelo::audio::FramePos currentPosition,
            kwelo::audio::FramePos* pTargetPosition);

    // Any thread; never blocks or allocates. Where the position must jump
    // so that it lies in the new loop, keeping its place in the loop;
    // invalid when it need not move or the new loop has no length.
    static kwelo::audio::FramePos adjustedPositionInsideAdjustedLoop(
            kwelo::audio::FramePos currentPosition,
            bool reverse,
            kwelo::audio::FramePos oldLoopStartPosition,
            kwelo::audio::FramePos oldLoopEndPosition,
            kwelo::audio::FramePos newLoopStartPosition,
            kwelo::audio::FramePos newLoopEndPosition);

    // Engine thread; never blocks or allocates. The track end as last
    // published.
    kwelo::audio::FramePos getTrackFrame() const {
        return playheadInfo().trackEndPosition;
    }
    // Engine thread; never blocks or allocates. Keeps a phase-matched seek
    // target inside the loop when the requested target lies in it.
    kwelo::audio::FramePos getSyncPositionInsideLoop(
            kwelo::audio::FramePos requestedPlayPosition,
            kwelo::audio::FramePos syncedPlayPosition);
    // Engine thread; never blocks or allocates. Folds a position into the
    // active loop, or into the track while repeat is on.
    kwelo::audio::FramePos adjustedPositionForCurrentLoopOrRepeat(
            kwelo::audio::FramePos currentPosition, bool reverse);

    // Any thread; never blocks or allocates.
    bool loopActive() const {
        return m_bLoopActive.load();
    }
    bool rollActive() const {
        return m_bRollActive.load();
    }
    bool loopEnabledBeforeSlip() const {
        return m_bLoopEnabledBeforeSlip.load();
    }
    bool isLoopingEnabled() const {
        return loopActive();
    }
    bool loopWasEnabledBeforeSlipEnable() const {
        return loopEnabledBeforeSlip();
    }
    // Whether a held loop button moves the loop's start or end.
    bool isAdjustingLoopIn() const {
        return m_bMovingLoopIn.load();
    }
    bool isAdjustingLoopOut() const {
        return m_bMovingLoopOut.load();
    }
    LoopInfo getLoopInfo() const {
        return m_loop.read();
    }

    // Not the engine thread; may block (the track's lock) and allocate.
    // A loop of "beatloop_size" beats from the start (a hot cue's loop).
    void setBeatLoop(kwelo::audio::FramePos startPosition, bool enabled);
    // Not the engine thread; may block (the track's lock) and allocate.
    // Installs a complete loop without moving the play position into it.
    void setLoop(kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition,
            bool enabled);
    // Any thread; never blocks. On a switch confirms "loop_enabled", lights
    // or darkens the current beat loop's two indicators and emits
    // loopEnabledChanged (the engine thread gets here from notifySeek and
    // from a held loop button).
    void setLoopingEnabled(bool enabled);
    // Not the engine thread; locks the track.
    void clearLoopInfoAndControls();
    // Not the engine thread; locks the track.
    void updateLoopCue(const LoopInfo& loopInfo);
    // Any thread; allocates.
    BeatsPointer getFake60BpmBeats() const;

    // Any thread; never blocks or allocates.
    bool currentLoopMatchesBeatloopSize(const LoopInfo& loopInfo) const;
    double findBeatloopSizeForLoop(kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition) const;
    // Any thread; never blocks or allocates. Where a quantized beat loop of
    // the size anchored at the position begins: the nearer beat for loops
    // of a beat or more, the nearer loop boundary counted from the beat
    // before for shorter ones; the position itself outside the grid.
    static kwelo::audio::FramePos findQuantizedBeatloopStart(const BeatsPointer& pBeats,
            kwelo::audio::FramePos position,
            double beatsCount);

  signals:
    void loopReset();
    void loopEnabledChanged(bool enabled);
    void loopUpdated(kwelo::audio::FramePos startPosition, kwelo::audio::FramePos endPosition);

  public slots:
    // Each on the thread named where it is connected; never the engine
    // thread.
    void slotLoopIn(double value);
    void slotLoopInGoto(double value);
    void slotLoopOut(double value);
    void slotLoopOutGoto(double value);
    void slotLoopExit(double value);
    void slotReloopToggle(double value);
    void slotReloopAndStop(double value);
    void slotLoopStartPos(double positionSamples);
    void slotLoopEndPos(double positionSamples);
    void slotLoopScale(double scaleFactor);
    void slotLoopDouble(double value);
    void slotLoopHalve(double value);
    void slotLoopEnabledValueChangeRequest(double value);
    void slotBeatLoopSizeChangeRequest(double beats);
    void repeatToggled(double value);
    void slotLoopRemove();

    // Beat loops, rolls, beat jumps and loop moves. Each on the thread that
    // changed its control (the generic buttons: the owner's thread); never
    // the engine thread. They may block on the roll lock and the track's
    // lock and allocate.
    //
    // Makes, resizes or refuses a beat loop. keepSetPoint keeps the current
    // loop's start (or end, anchored at the end) instead of the play
    // position; enable switches looping on.
    void slotBeatLoop(double beats, bool keepSetPoint, bool enable, LoopAnchorPoint forcedAnchor);
    void slotBeatLoopToggle(double value);
    void slotBeatLoopRollActivate(double value);
    void slotBeatLoopActivate(BeatLoopingControl* pBeatLoopControl, LoopAnchorPoint forcedAnchor);
    void slotBeatLoopActivateRoll(
            BeatLoopingControl* pBeatLoopControl, LoopAnchorPoint forcedAnchor);
    void slotBeatLoopDeactivate(BeatLoopingControl* pBeatLoopControl);
    void slotBeatLoopDeactivateRoll(BeatLoopingControl* pBeatLoopControl);
    // A jump by beats, or a loop move while the play position is inside the
    // active loop.
    void slotBeatJump(double beats);
    void slotLoopMove(double beats);
    void slotBeatJumpSizeChangeRequest(double beats);
    void slotBeatJumpSizeHalve(double pressed);
    void slotBeatJumpSizeDouble(double pressed);
    void slotBeatJumpForward(double pressed);
    void slotBeatJumpBackward(double pressed);

  private:
    struct FramePosPair {
        kwelo::audio::FramePos start;
        kwelo::audio::FramePos end;
    };
    // The beats loop in, loop out and the beat loops work with.
    struct BeatsState {
        BeatsPointer beats;
        // The track's own beats, not the fallback grid.
        bool hasTrackBeats = false;
    };

    // Both run on a handler thread, and on the engine thread while a loop
    // button is held; there they leave the track's loop cue to the release.
    void setLoopInToCurrentPosition();
    void setLoopOutToCurrentPosition();
    // The play position (or the track end when smaller), snapped to the
    // nearer beat when quantizing; pSnappedBeat is invalid without a snap.
    kwelo::audio::FramePos quantizedLoopPosition(const BeatsState& beatsState,
            const PlayheadInfo& playhead,
            kwelo::audio::FramePos* pSnappedBeat) const;
    bool isQuantizing(const BeatsState& beatsState) const;
    // Confirms "beatloop_size" to the beats of a quantized loop, or lets
    // go of the current beat loop.
    void updateBeatloopSizeAfterLoopPoint(const BeatsState& beatsState, const LoopInfo& loopInfo);
    void releaseActiveBeatLoop();
    void updateBeatLoopingControls();
    // Ends a running roll without restoring; takes the roll lock.
    void endRoll();
    // The caller holds the roll lock.
    void storeLoopInfoLocked();
    void restoreLoopInfoLocked();
    bool isRollRunningLocked() const;

    // Steps of slotBeatLoop.
    LoopAnchorPoint resolveAnchor(LoopAnchorPoint forcedAnchor) const;
    FramePosPair beatLoopPoints(const BeatsState& beatsState,
            const LoopInfo& currentLoop,
            kwelo::audio::FramePos position,
            kwelo::audio::FramePos trackEnd,
            double beats,
            bool keepSetPoint,
            LoopAnchorPoint anchor) const;
    void refuseBeatLoop(const BeatsState& beatsState,
            kwelo::audio::FramePos startPosition,
            double beats);
    LoopSeekRule beatLoopSeekRule(const LoopInfo& currentLoop,
            const LoopInfo& newLoop,
            kwelo::audio::FramePos position,
            bool keepSetPoint,
            bool enable,
            LoopAnchorPoint anchor);
    void createBeatLoopControls(const QString& group);
    void createBeatJumpControls(const QString& group);
    void createLoopMoveControls(const QString& group);
    void publishLoop(const LoopInfo& loopInfo);
    void invalidateLastSeenLoopEnd();
    void updateLoopCueOffEngineThread(const LoopInfo& loopInfo);
    void showLoopStart(kwelo::audio::FramePos position);
    void showLoopEnd(kwelo::audio::FramePos position);
    bool hasTrack() const {
        return m_bTrackLoaded.load();
    }
    void setMovingFlags(bool loopIn, bool loopOut);

    kwelo::audio::FramePos nextTriggerForMovingLoopPoint(bool reverse,
            bool movingLoopIn,
            bool movingLoopOut,
            const LoopInfo& loopInfo,
            kwelo::audio::FramePos* pTargetPosition,
            bool* pHandled);
    kwelo::audio::FramePos changedLoopTarget(bool reverse,
            kwelo::audio::FramePos currentPosition,
            const LoopInfo& loopInfo,
            const LoopInfo& lastSeenLoop) const;
    kwelo::audio::FramePos repeatTrigger(bool reverse, kwelo::audio::FramePos* pTargetPosition);

    // The loop controls, in the order they are created.
    std::unique_ptr<ControlPushButton> m_pLoopInButton;
    std::unique_ptr<ControlPushButton> m_pLoopInGotoButton;
    std::unique_ptr<ControlPushButton> m_pLoopOutButton;
    std::unique_ptr<ControlPushButton> m_pLoopOutGotoButton;
    std::unique_ptr<ControlPushButton> m_pLoopExitButton;
    std::unique_ptr<ControlPushButton> m_pReloopToggleButton;
    std::unique_ptr<ControlPushButton> m_pReloopAndStopButton;
    std::unique_ptr<ControlObject> m_pCOLoopEnabled;
    std::unique_ptr<ControlObject> m_pCOLoopStartPosition;
    std::unique_ptr<ControlObject> m_pCOLoopEndPosition;
    std::unique_ptr<ControlObject> m_pCOBeatLoop;
    std::unique_ptr<ControlPushButton> m_pLoopAnchor;
    std::unique_ptr<ControlObject> m_pCOBeatLoopSize;
    std::unique_ptr<ControlPushButton> m_pBeatLoopActivate;
    std::unique_ptr<ControlPushButton> m_pBeatLoopRollActivate;
    std::vector<std::unique_ptr<BeatLoopingControl>> m_beatLoops;
    std::unique_ptr<ControlObject> m_pCOBeatJump;
    std::unique_ptr<ControlObject> m_pCOBeatJumpSize;
    std::unique_ptr<ControlPushButton> m_pBeatJumpSizeHalve;
    std::unique_ptr<ControlPushButton> m_pBeatJumpSizeDouble;
    std::unique_ptr<ControlPushButton> m_pBeatJumpForward;
    std::unique_ptr<ControlPushButton> m_pBeatJumpBackward;
    std::vector<std::unique_ptr<BeatJumpControl>> m_beatJumps;
    std::unique_ptr<ControlObject> m_pCOLoopMove;
    std::vector<std::unique_ptr<LoopMoveControl>> m_loopMoves;
    std::unique_ptr<ControlObject> m_pCOLoopScale;
    std::unique_ptr<ControlPushButton> m_pLoopHalveButton;
    std::unique_ptr<ControlPushButton> m_pLoopDoubleButton;
    std::unique_ptr<ControlPushButton> m_pLoopRemoveButton;

    PollingControlProxy m_pSlipEnabled;
    RateControl* m_pRateControl = nullptr;
    PollingControlProxy m_pPlayButton;
    PollingControlProxy m_pRepeatButton;

    std::atomic<bool> m_bLoopActive{false};
    std::atomic<bool> m_bRollActive{false};
    std::atomic<bool> m_bLoopEnabledBeforeSlip{false};
    std::atomic<bool> m_bMovingLoopIn{false};
    std::atomic<bool> m_bMovingLoopOut{false};
    // Engine thread only.
    bool m_bMovingLoopInSeen = false;
    bool m_bMovingLoopOutSeen = false;
    std::atomic<bool> m_bLoopOutStartedLoop{false};
    // The roll sizes change with m_bRollActive, both under this lock; the
    // engine thread only reads the flag. Recursive: a roll handler saves and
    // restores the loop under the lock it already holds. A standard mutex,
    // whose locking the thread checker sees.
    mutable std::recursive_mutex m_rollMutex;
    std::vector<double> m_rollSizes;

    kwelo::SnapshotRing<LoopInfo> m_loop;
    kwelo::SnapshotRing<LoopInfo> m_savedRollLoop;
    std::atomic<double> m_savedBeatLoopSize{-1.0};
    // The loop as the engine thread last acted on it; other threads only
    // invalidate its end or reset it, whole.
    kwelo::SnapshotRing<LoopInfo> m_lastSeenLoop;
    std::atomic<kwelo::audio::FramePos> m_playPosition{kwelo::audio::kStartFramePos};

    PollingControlProxy m_pQuantizeEnabled;
    std::atomic<BeatLoopingControl*> m_activeBeatLoop{nullptr};

    // Read only off the engine thread.
    kwelo::SnapshotRing<TrackPointer> m_track;
    std::atomic<bool> m_bTrackLoaded{false};
    // Mirrors BeatsState::hasTrackBeats for nextTrigger, which takes no
    // reference to the beats.
    std::atomic<bool> m_bHasTrackBeats{false};
    // Read by the engine thread while a loop button is held.
    kwelo::SnapshotRing<BeatsState> m_beats;
};
