#include "effects/backends/builtin/builtinbackend.h"

#include "util/assert.h"

// Effects are registered in this fixed order as they are built: the
// equalizers and filters first, then the other effects. The order is the
// order of getEffectIds, which the tests check.
BuiltInBackend::BuiltInBackend() = default;

BuiltInBackend::~BuiltInBackend() {
    m_registeredEffects.clear();
    m_effectIds.clear();
}

void BuiltInBackend::registerEffectInner(const QString& id,
        const EffectManifestPointer& pManifest,
        EffectProcessorInstantiator instantiator) {
    VERIFY_OR_DEBUG_ASSERT(!m_registeredEffects.contains(id)) {
        return;
    }
    pManifest->setBackendType(getType());
    m_registeredEffects.insert(id, RegisteredEffect{pManifest, instantiator});
    m_effectIds.append(id);
}

const QList<QString> BuiltInBackend::getEffectIds() const {
    return m_effectIds;
}

EffectManifestPointer BuiltInBackend::getManifest(const QString& effectId) const {
    return m_registeredEffects.value(effectId).manifest;
}

const QList<EffectManifestPointer> BuiltInBackend::getManifests() const {
    QList<EffectManifestPointer> manifests;
    manifests.reserve(m_registeredEffects.size());
    for (const RegisteredEffect& effect : m_registeredEffects) {
        manifests.append(effect.manifest);
    }
    return manifests;
}

bool BuiltInBackend::canInstantiateEffect(const QString& effectId) const {
    return m_registeredEffects.contains(effectId);
}

std::unique_ptr<EffectProcessor> BuiltInBackend::createProcessor(
        const EffectManifestPointer& pManifest) const {
    if (!pManifest) {
        return nullptr;
    }
    VERIFY_OR_DEBUG_ASSERT(m_registeredEffects.contains(pManifest->id())) {
        return nullptr;
    }
    return m_registeredEffects.value(pManifest->id()).instantiator();
}
