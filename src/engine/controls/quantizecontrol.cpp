#include "engine/controls/quantizecontrol.h"

#include "control/controlobject.h"
#include "control/controlpushbutton.h"
#include "engine/enginebuffer.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/realtime.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

constexpr double kNoBeat = kwelo::audio::FramePos::kLegacyInvalidEnginePosition;

FramePos framePosOf(const ControlObject& control) {
    return FramePos::fromEngineSamplePosMaybeInvalid(control.get());
}

} // namespace

QuantizeControl::QuantizeControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)),
        m_pCOQuantizeEnabled(std::make_unique<ControlPushButton>(
                ConfigKey(group, QStringLiteral("quantize")), true, 1.0)),
        m_pCONextBeat(std::make_unique<ControlObject>(
                ConfigKey(group, QStringLiteral("beat_next")))),
        m_pCOPrevBeat(std::make_unique<ControlObject>(
                ConfigKey(group, QStringLiteral("beat_prev")))),
        m_pCOClosestBeat(std::make_unique<ControlObject>(
                ConfigKey(group, QStringLiteral("beat_closest")))) {
    m_pCOQuantizeEnabled->setButtonMode(kwelo::control::ButtonMode::Toggle);
    m_pCONextBeat->setKeyboardRepeatable(true);
    m_pCOPrevBeat->setKeyboardRepeatable(true);
    clearBeatPositions();
}

QuantizeControl::~QuantizeControl() = default;

void QuantizeControl::setFrameInfo(FramePos currentPosition,
        FramePos trackEndPosition,
        SampleRate sampleRate) {
    const PlayheadInfo last = playheadInfo();
    if (last.playPosition == currentPosition && last.trackEndPosition == trackEndPosition &&
            last.sampleRate == sampleRate) {
        return;
    }
    EngineControl::setFrameInfo(currentPosition, trackEndPosition, sampleRate);
    playPosChanged(currentPosition);
}

void QuantizeControl::trackLoaded(TrackPointer pNewTrack) {
    if (!pNewTrack) {
        m_beats.replace(BeatsPointer());
        clearBeatPositions();
        return;
    }
    trackBeatsUpdatedAt(pNewTrack->getBeats(), kwelo::audio::kStartFramePos);
}

void QuantizeControl::trackBeatsUpdated(BeatsPointer pBeats) {
    trackBeatsUpdatedAt(std::move(pBeats), playheadInfo().playPosition);
}

void QuantizeControl::trackBeatsUpdatedAt(BeatsPointer pBeats, FramePos position) {
    const bool hasBeats = static_cast<bool>(pBeats);
    m_beats.replace(std::move(pBeats));
    if (!hasBeats) {
        // Beats of a track that is gone would snap cues to the wrong grid.
        clearBeatPositions();
        return;
    }
    lookupBeatPositions(position);
    updateClosestBeat(position);
}


void QuantizeControl::playPosChanged(FramePos position) {
    DEBUG_ASSERT(position.isValid());
    if (position == EngineBuffer::kInitialPlayPosition) {
        return;
    }
    const FramePos prev = framePosOf(*m_pCOPrevBeat);
    const FramePos next = framePosOf(*m_pCONextBeat);
    if (prev.isValid() && next.isValid() && prev <= position && position <= next) {
        updateClosestBeat(position);
        return;
    }
    lookupBeatPositions(position);
    updateClosestBeat(position);
}

void QuantizeControl::lookupBeatPositions(FramePos position) {
    DEBUG_ASSERT(position.isValid());
    const BeatsExchange::Reader beats(m_beats);
    if (!beats) {
        return;
    }
    m_lookupCount.fetch_add(1, std::memory_order_relaxed);
    FramePos prev;
    FramePos next;
    beats->findPrevNextBeats(position, &prev, &next, false);
    m_pCOPrevBeat->set(prev.toEngineSamplePosMaybeInvalid());
    m_pCONextBeat->set(next.toEngineSamplePosMaybeInvalid());
}

void QuantizeControl::updateClosestBeat(FramePos position) {
    DEBUG_ASSERT(position.isValid());
    if (m_beats.isEmpty()) {
        return;
    }
    const FramePos prev = framePosOf(*m_pCOPrevBeat);
    const FramePos next = framePosOf(*m_pCONextBeat);
    if (!prev.isValid() && !next.isValid()) {
        return;
    }
    if (!prev.isValid() || !next.isValid()) {
        m_pCOClosestBeat->set((prev.isValid() ? prev : next).toEngineSamplePos());
        return;
    }
    const FramePos closest = (position - prev < next - position) ? prev : next;
    if (framePosOf(*m_pCOClosestBeat) != closest) {
        m_pCOClosestBeat->set(closest.toEngineSamplePos());
    }
}

void QuantizeControl::clearBeatPositions() {
    m_pCOPrevBeat->set(kNoBeat);
    m_pCONextBeat->set(kNoBeat);
    m_pCOClosestBeat->set(kNoBeat);
}
