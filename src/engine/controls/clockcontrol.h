#pragma once

#include <atomic>
#include <memory>

#include "engine/controls/beatsexchange.h"
#include "engine/controls/enginecontrol.h"
#include "track/beats.h"

class ControlObject;
class ControlProxy;

// The deck's beat indicator "beat_active": 1 for a short window after the
// deck passed a beat playing forward, 2 after it passed one in reverse, 0
// otherwise. A turn of direction inside the window puts it out, and so does
// stopping. Inside an active loop shorter than the beat the loop bounds
// stand in for the beats.
//
// Threads: construction and destruction on the owner thread (allocate).
// updateIndicators runs on the engine thread and never blocks or allocates;
// trackLoaded and trackBeatsUpdated run on the loading or beats-changing
// thread, and the beats are exchanged whole.
class ClockControl : public EngineControl {
    Q_OBJECT
  public:
    enum class IndicatorState : int {
        Idle = 0,
        ForwardShown = 1,
        ForwardCancelled = 2,
        ReverseShown = -1,
        ReverseCancelled = -2,
    };

    // Owner thread; allocates.
    ClockControl(const QString& group, UserSettingsPointer pConfig);
    ~ClockControl() override;

    // Engine thread, once per callback. `rate` only counts by its sign and
    // size; `currentPosition` is the play position in frames.
    void updateIndicators(double rate,
            kwelo::audio::FramePos currentPosition,
            kwelo::audio::SampleRate sampleRate);

    // Loading thread; may allocate.
    void trackLoaded(TrackPointer pNewTrack) override;
    // The thread that changed the beats; may allocate.
    void trackBeatsUpdated(BeatsPointer pBeats) override;

  private:
    void replaceBeats(BeatsPointer pBeats);
    void lookupBeats(kwelo::audio::FramePos position);
    void setIndicator(IndicatorState state);
    // One step of the indicator's state machine with the reference beats.
    void stepIndicator(double rate,
            kwelo::audio::FramePos position,
            kwelo::audio::FramePos prev,
            kwelo::audio::FramePos next);

    std::unique_ptr<ControlObject> m_pCOBeatActive;
    ControlProxy* m_pLoopEnabled = nullptr;
    ControlProxy* m_pLoopStartPosition = nullptr;
    ControlProxy* m_pLoopEndPosition = nullptr;

    bool m_lastDirectionForward = true;
    kwelo::audio::FramePos m_lastUpdatePosition = kwelo::audio::kStartFramePos;
    kwelo::audio::FramePos m_prevBeat = kwelo::audio::kStartFramePos;
    kwelo::audio::FramePos m_nextBeat = kwelo::audio::kStartFramePos;
    double m_indicatorWindow = 0.0;
    IndicatorState m_indicatorState = IndicatorState::Idle;

    BeatsExchange m_beats;
    // Set when the grid is replaced; the engine thread then looks the beats
    // around the position up again.
    std::atomic<bool> m_beatsReplaced{false};
};
