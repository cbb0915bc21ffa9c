#include "engine/controls/clockcontrol.h"

#include <algorithm>
#include <cmath>

#include "control/controlobject.h"
#include "control/controlproxy.h"
#include "track/track.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

// A deck that moved no more than this since the last update, at no more
// than the crawling rate, is left alone.
constexpr double kStandStillSeconds = 0.005;
constexpr double kCrawlingRate = 0.1;
// The part of the beat (or short loop) after it in which the light is on.
constexpr double kWindowFraction = 0.2;
constexpr double kBeatActiveForward = 1.0;
constexpr double kBeatActiveReverse = 2.0;

} // namespace

ClockControl::ClockControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)),
        m_pCOBeatActive(std::make_unique<ControlObject>(
                ConfigKey(group, QStringLiteral("beat_active")))) {
    m_pLoopEnabled = new ControlProxy(group, QStringLiteral("loop_enabled"), this);
    m_pLoopStartPosition = new ControlProxy(group, QStringLiteral("loop_start_position"), this);
    m_pLoopEndPosition = new ControlProxy(group, QStringLiteral("loop_end_position"), this);
    m_pCOBeatActive->setReadOnly();
    m_pCOBeatActive->setAndConfirm(0.0);
}

ClockControl::~ClockControl() = default;

void ClockControl::trackLoaded(TrackPointer pNewTrack) {
    trackBeatsUpdated(pNewTrack ? pNewTrack->getBeats() : BeatsPointer());
}

void ClockControl::trackBeatsUpdated(BeatsPointer pBeats) {
    m_pCOBeatActive->setAndConfirm(0.0);
    m_beats.replace(std::move(pBeats));
    // The beats the engine thread keeps around the position are the old
    // grid's.
    m_beatsReplaced.store(true);
}

void ClockControl::setIndicator(IndicatorState state) {
    m_indicatorState = state;
    double value = 0.0;
    if (state == IndicatorState::ForwardShown) {
        value = kBeatActiveForward;
    } else if (state == IndicatorState::ReverseShown) {
        value = kBeatActiveReverse;
    }
    m_pCOBeatActive->setAndConfirm(value);
}

void ClockControl::lookupBeats(FramePos position) {
    const BeatsExchange::Reader beats(m_beats);
    if (!beats) {
        m_prevBeat = kwelo::audio::kInvalidFramePos;
        m_nextBeat = kwelo::audio::kInvalidFramePos;
        return;
    }
    const bool replaced = m_beatsReplaced.exchange(false);
    if (!replaced && m_prevBeat.isValid() && m_nextBeat.isValid() && m_prevBeat < position &&
            position < m_nextBeat) {
        return;
    }
    beats->findPrevNextBeats(position, &m_prevBeat, &m_nextBeat, false);
}

void ClockControl::updateIndicators(double rate, FramePos currentPosition, SampleRate sampleRate) {
    const double tolerance = sampleRate.toDouble() * kStandStillSeconds;
    if (!(currentPosition > m_lastUpdatePosition + tolerance) &&
            !(currentPosition < m_lastUpdatePosition - tolerance) &&
            std::fabs(rate) <= kCrawlingRate) {
        // Standing still or crawling: nothing to show or put out.
        return;
    }
    if (rate == 0 && m_indicatorState != IndicatorState::Idle) {
        // A stopped deck that jumped shows no beat.
        setIndicator(IndicatorState::Idle);
    }

    lookupBeats(currentPosition);
    FramePos prevIndicator = m_prevBeat;
    FramePos nextIndicator = m_nextBeat;
    const bool beatsValid = m_prevBeat.isValid() && m_nextBeat.isValid();
    const FramePos loopStart =
            FramePos::fromEngineSamplePosMaybeInvalid(m_pLoopStartPosition->get());
    const FramePos loopEnd = FramePos::fromEngineSamplePosMaybeInvalid(m_pLoopEndPosition->get());
    if (m_pLoopEnabled->get() > 0 && loopStart.isValid() && loopEnd.isValid()) {
        if (beatsValid && m_prevBeat < loopStart && loopEnd <= m_nextBeat) {
            // A loop inside the beat: its bounds are the beats.
            prevIndicator = loopStart;
            nextIndicator = loopEnd;
        }
        if (beatsValid) {
            m_indicatorWindow = kWindowFraction *
                    std::min(m_nextBeat - m_prevBeat, loopEnd - loopStart);
        }
    } else if (beatsValid) {
        m_indicatorWindow = kWindowFraction * (m_nextBeat - m_prevBeat);
    }

    stepIndicator(rate, currentPosition, prevIndicator, nextIndicator);

    if (rate > 0) {
        m_lastDirectionForward = true;
    } else if (rate < 0) {
        m_lastDirectionForward = false;
    }
    m_lastUpdatePosition = currentPosition;
}

void ClockControl::stepIndicator(double rate, FramePos position, FramePos prev, FramePos next) {
    using State = IndicatorState;
    const double window = m_indicatorWindow;
    const State state = m_indicatorState;
    if (rate > 0 && m_lastDirectionForward) {
        if (!prev.isValid()) {
            return;
        }
        if (position > prev && position < prev + window) {
            if (state != State::ForwardShown && state != State::ForwardCancelled) {
                setIndicator(State::ForwardShown);
            }
        } else if (position > prev + window &&
                (state == State::ForwardShown || state == State::ForwardCancelled)) {
            setIndicator(State::Idle);
        }
    } else if (rate > 0) {
        // Turned forward just below a beat that reverse play showed.
        if (next.isValid() && position >= next - window && position < next &&
                state != State::ReverseCancelled) {
            setIndicator(State::ReverseCancelled);
        }
    } else if (rate < 0 && !m_lastDirectionForward) {
        if (!next.isValid()) {
            return;
        }
        if (position > next - window && position < next) {
            if (state != State::ReverseShown && state != State::ReverseCancelled) {
                setIndicator(State::ReverseShown);
            }
        } else if (position < next - window &&
                (state == State::ReverseShown || state == State::ReverseCancelled)) {
            setIndicator(State::Idle);
        }
    } else if (rate < 0) {
        // Turned to reverse just after a beat that forward play showed.
        if (prev.isValid() && position > prev && position <= prev + window &&
                state != State::ForwardCancelled) {
            setIndicator(State::ForwardCancelled);
        }
    }
}
