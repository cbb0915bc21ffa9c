#include "engine/controls/vinylcontrolcontrol.h"

VinylControlControl::VinylControlControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)) {
}

VinylControlControl::~VinylControlControl() = default;
