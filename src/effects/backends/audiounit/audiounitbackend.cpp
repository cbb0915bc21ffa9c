#include "effects/backends/audiounit/audiounitbackend.h"

#include "effects/backends/effectprocessor.h"

namespace {

// Threads: GUI thread; holds nothing, so any thread may query it.
class AudioUnitBackend : public EffectsBackend {
  public:
    EffectBackendType getType() const override {
        return EffectBackendType::AudioUnit;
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
    std::unique_ptr<EffectProcessor> createProcessor(const EffectManifestPointer&) const override {
        return nullptr;
    }
};

} // namespace

EffectsBackendPointer createAudioUnitBackend() {
    return EffectsBackendPointer(new AudioUnitBackend());
}
