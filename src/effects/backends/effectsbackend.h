#pragma once

#include <QList>
#include <QString>
#include <memory>

#include "effects/backends/effectmanifest.h"
#include "effects/defs.h"

class EffectProcessor;

// A provider of effects: the built-in effects, the system's Audio Unit
// effects or the installed LV2 plug-ins. Shared as EffectsBackendPointer.
//
// Threads: created and queried on the GUI thread; read-only once built
// (prepareManifest of a backend that builds on demand guards itself).
class EffectsBackend {
  public:
    virtual ~EffectsBackend() = default;

    virtual EffectBackendType getType() const = 0;
    virtual const QList<QString> getEffectIds() const = 0;
    // Null when the backend has no (ready) manifest of that id.
    virtual EffectManifestPointer getManifest(const QString& effectId) const = 0;
    // The manifest to use when the effect is loaded; a backend building
    // manifests on demand builds and keeps it first. Default: getManifest.
    virtual EffectManifestPointer prepareManifest(const QString& effectId) const;
    virtual const QList<EffectManifestPointer> getManifests() const = 0;
    virtual bool canInstantiateEffect(const QString& effectId) const = 0;
    // A new processor of the manifest's effect, owned by the caller; null
    // when the backend cannot make one.
    virtual std::unique_ptr<EffectProcessor> createProcessor(
            const EffectManifestPointer& pManifest) const = 0;

    // "Built-In", "AudioUnit", "LV2"; "Unknown" for anything else.
    static QString backendTypeToString(EffectBackendType type);
    // "LV2" and "AudioUnit" (exactly); every other text is built-in.
    static EffectBackendType backendTypeFromString(const QString& text);
    // The display name: "Built-In" and "Unknown" translated.
    static QString translatedBackendName(EffectBackendType type);
};
