#include "engine/controls/bpmcontrol.h"

using kwelo::audio::FramePos;

BpmControl::BpmControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)) {
}

BpmControl::~BpmControl() = default;

FramePos BpmControl::getBeatMatchPosition(FramePos thisPosition, bool, bool) {
    return thisPosition;
}
