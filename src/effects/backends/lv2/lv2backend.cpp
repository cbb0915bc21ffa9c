#include "effects/backends/lv2/lv2backend.h"

#include "effects/backends/effectprocessor.h"

std::unique_ptr<EffectProcessor> LV2Backend::createProcessor(const EffectManifestPointer&) const {
    return nullptr;
}
