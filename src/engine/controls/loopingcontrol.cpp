#include "engine/controls/loopingcontrol.h"

using kwelo::audio::FramePos;

LoopingControl::LoopingControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)) {
}

LoopingControl::~LoopingControl() = default;

FramePos LoopingControl::nextTrigger(bool, FramePos, FramePos* pTargetPosition) {
    *pTargetPosition = kwelo::audio::kInvalidFramePos;
    return kwelo::audio::kInvalidFramePos;
}

FramePos LoopingControl::getSyncPositionInsideLoop(FramePos, FramePos syncedPlayPosition) {
    return syncedPlayPosition;
}

FramePos LoopingControl::adjustedPositionForCurrentLoopOrRepeat(FramePos currentPosition, bool) {
    return currentPosition;
}

void LoopingControl::setBeatLoop(FramePos, bool) {
}

void LoopingControl::setLoop(FramePos, FramePos, bool) {
}

void LoopingControl::slotLoopRemove() {
}
