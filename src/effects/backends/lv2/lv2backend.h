#pragma once

#include "effects/backends/effectsbackend.h"

// The installed LV2 plug-ins. Plug-in discovery is not built yet: the backend
// is registered under its type and offers no effects.
//
// Threads: GUI thread; holds nothing, so any thread may query it.
class LV2Backend : public EffectsBackend {
  public:
    LV2Backend() = default;

    EffectBackendType getType() const override {
        return EffectBackendType::LV2;
    }
    const QList<QString> getEffectIds() const override {
        return {};
    }
    EffectManifestPointer getManifest(const QString&) const override {
        return {};
    }
    const QList<EffectManifestPointer> getManifests() const override {
        return {};
    }
    bool canInstantiateEffect(const QString&) const override {
        return false;
    }
    std::unique_ptr<EffectProcessor> createProcessor(const EffectManifestPointer&) const override;
};
