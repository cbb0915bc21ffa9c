#include "engine/controls/cuecontrol.h"

using kwelo::audio::FramePos;

CueControl::CueControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)) {
}

CueControl::~CueControl() = default;

FramePos CueControl::nextTrigger(bool, FramePos, FramePos* pTargetPosition, double) {
    *pTargetPosition = kwelo::audio::kInvalidFramePos;
    return kwelo::audio::kInvalidFramePos;
}

bool CueControl::updateIndicatorsAndModifyPlay(bool newPlay, bool, bool playPossible) {
    return newPlay && playPossible;
}

void CueControl::trackLoaded(TrackPointer pNewTrack) {
    if (pNewTrack) {
        seekExact(kwelo::audio::kStartFramePos);
    }
}
