#include "engine/engineobject.h"

EngineObject::EngineObject() = default;

EngineObject::~EngineObject() = default;

void EngineObject::collectFeatures(GroupFeatureState* pGroupFeatures) const {
    Q_UNUSED(pGroupFeatures);
}

EngineObjectConstIn::EngineObjectConstIn() = default;

EngineObjectConstIn::~EngineObjectConstIn() = default;
