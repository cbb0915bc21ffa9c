#pragma once

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <memory>

#include "effects/backends/effectmanifest.h"
#include "effects/backends/effectsbackend.h"
#include "effects/defs.h"

class ControlObject;
class EffectProcessor;

// The registry of every effect backend and of all their manifests, kept in
// one sorted list. One exists; the effects manager creates and shares it.
//
// Threads: GUI thread. Lookups may allocate; none blocks.
class EffectsBackendManager {
  public:
    // Registers the built-in, Audio Unit and LV2 backends, in that order.
    EffectsBackendManager();
    // Registers the given backends, in that order, instead (tests).
    explicit EffectsBackendManager(const QList<EffectsBackendPointer>& backends);
    ~EffectsBackendManager();

    // All manifests: by backend type, then by display name.
    const QList<EffectManifestPointer>& getManifests() const {
        return m_manifests;
    }
    const QList<EffectManifestPointer> getManifestsForBackend(EffectBackendType type) const;
    // An effect id, a blank and a backend name; without a blank, the id of a
    // built-in effect. Null when the text is empty or names nothing.
    EffectManifestPointer getManifestFromUniqueId(const QString& uniqueId) const;
    EffectManifestPointer getManifest(const QString& id, EffectBackendType type) const;
    // The manifest of the preset's effect id and backend type; null, with a
    // warning, when no backend has it.
    EffectManifestPointer getManifest(const EffectPresetPointer& pEffectPreset) const;
    EffectManifestPointer prepareManifest(const QString& id, EffectBackendType type) const;
    // A new processor of the manifest's effect; null without a manifest or a
    // backend that can make one.
    std::unique_ptr<EffectProcessor> createProcessor(const EffectManifestPointer& pManifest) const;

  private:
    void addBackend(const EffectsBackendPointer& pBackend);

    std::unique_ptr<ControlObject> m_pNumEffectsAvailable;
    QHash<EffectBackendType, EffectsBackendPointer> m_effectsBackends;
    QList<EffectManifestPointer> m_manifests;
};

typedef QSharedPointer<EffectsBackendManager> EffectsBackendManagerPointer;
