#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/controls/beatsexchange.h"
#include "engine/controls/enginecontrol.h"
#include "track/beats.h"

class ControlObject;
class ControlPushButton;

// The deck's quantize switch and the beats around the play position:
// "beat_prev" (at or before it), "beat_next" (after it) and "beat_closest",
// as engine sample positions (frames x 2, -1 for none). A playing deck looks
// the grid up once per beat passed, not once per callback.
//
// Threads: construction and destruction on the owner thread. setFrameInfo
// runs on the engine thread and never blocks or allocates. trackLoaded and
// trackBeatsUpdated run on the loading or analysing thread; the beats are
// exchanged whole, so the engine thread sees either the old grid or the new.
class QuantizeControl : public EngineControl {
    Q_OBJECT
  public:
    // Owner thread; allocates.
    QuantizeControl(const QString& group, UserSettingsPointer pConfig);
    ~QuantizeControl() override;

    // Engine thread (also the loading thread before trackLoaded).
    void setFrameInfo(kwelo::audio::FramePos currentPosition,
            kwelo::audio::FramePos trackEndPosition,
            kwelo::audio::SampleRate sampleRate) override;
    // Loading thread; may allocate.
    void trackLoaded(TrackPointer pNewTrack) override;
    // The thread that changed the beats; may allocate.
    void trackBeatsUpdated(BeatsPointer pBeats) override;

    // Any thread. Grid lookups made so far, for checking that a playing
    // deck looks up once per beat.
    std::int64_t lookupCount() const {
        return m_lookupCount.load(std::memory_order_relaxed);
    }

  private:
    void playPosChanged(kwelo::audio::FramePos position);
    void lookupBeatPositions(kwelo::audio::FramePos position);
    void updateClosestBeat(kwelo::audio::FramePos position);
    void clearBeatPositions();
    void trackBeatsUpdatedAt(BeatsPointer pBeats, kwelo::audio::FramePos position);

    std::unique_ptr<ControlPushButton> m_pCOQuantizeEnabled;
    std::unique_ptr<ControlObject> m_pCONextBeat;
    std::unique_ptr<ControlObject> m_pCOPrevBeat;
    std::unique_ptr<ControlObject> m_pCOClosestBeat;
    // The grid, replaced by the threads that load tracks or change beats;
    // the engine thread never takes a lock for it nor frees one.
    BeatsExchange m_beats;
    std::atomic<std::int64_t> m_lookupCount{0};
};
