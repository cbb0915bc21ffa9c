#include "engine/controls/clockcontrol.h"

#include "control/controlobject.h"
#include "control/controlproxy.h"
#include "track/track.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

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
}

void ClockControl::updateIndicators(double, FramePos, SampleRate) {
}
