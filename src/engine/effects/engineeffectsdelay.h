#pragma once

#include <cstddef>
#include <memory>

#include "engine/engineobject.h"
#include "util/types.h"

// Delays an interleaved stereo signal in place by a number of frames, so a
// chain's dry signal stays in step with effects that delay the wet one. A
// change of the delay cross-fades from the old to the new delay over one
// buffer.
//
// Threads: construction and destruction on the GUI thread (allocates the
// line); setDelayFrames and process on the engine thread (never allocate).
class EngineEffectsDelay final : public EngineObject {
    Q_OBJECT
  public:
    static constexpr SINT kDelayLineSamples = 384000;
    // One stereo frame less than the line holds.
    static constexpr SINT kMaxDelayFrames = kDelayLineSamples / 2 - 1;

    EngineEffectsDelay();
    ~EngineEffectsDelay() override;

    // Applies from the next process; out of range is clamped (logged).
    void setDelayFrames(SINT delayFrames);
    void process(CSAMPLE* pInOut, const std::size_t bufferSize) override;

    SINT delaySamples() const {
        return m_currentDelaySamples;
    }

  private:
    static SINT wrap(SINT position) {
        return position % kDelayLineSamples;
    }

    SINT m_currentDelaySamples = 0;
    SINT m_previousDelaySamples = 0;
    SINT m_writePosition = 0;
    std::unique_ptr<CSAMPLE[]> m_pDelayLine;
};
