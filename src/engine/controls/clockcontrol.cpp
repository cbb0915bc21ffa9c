#include "engine/controls/clockcontrol.h"

ClockControl::ClockControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)) {
}

ClockControl::~ClockControl() = default;
