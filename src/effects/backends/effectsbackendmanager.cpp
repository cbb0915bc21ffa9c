#include "effects/backends/effectsbackendmanager.h"

#include <algorithm>

#include "control/controlobject.h"
#include "effects/backends/audiounit/audiounitbackend.h"
#include "effects/backends/builtin/builtinbackend.h"
#include "effects/backends/effectprocessor.h"
#include "effects/backends/lv2/lv2backend.h"
#include "effects/presets/effectpreset.h"
#include "util/assert.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("EffectsBackendManager");

const ConfigKey kNumEffectsAvailableKey(
        QStringLiteral("[Master]"), QStringLiteral("num_effectsavailable"));

QList<EffectsBackendPointer> standardBackends() {
    return {
            EffectsBackendPointer(new BuiltInBackend()),
            createAudioUnitBackend(),
            EffectsBackendPointer(new LV2Backend()),
    };
}

} // namespace

EffectsBackendManager::EffectsBackendManager() :
        EffectsBackendManager(standardBackends()) {
}

EffectsBackendManager::EffectsBackendManager(const QList<EffectsBackendPointer>& backends) :
        m_pNumEffectsAvailable(std::make_unique<ControlObject>(kNumEffectsAvailableKey)) {
    m_pNumEffectsAvailable->setReadOnly();
    for (const auto& pBackend : backends) {
        addBackend(pBackend);
    }
}

EffectsBackendManager::~EffectsBackendManager() = default;

void EffectsBackendManager::addBackend(const EffectsBackendPointer& pBackend) {
    VERIFY_OR_DEBUG_ASSERT(pBackend) {
        return;
    }
    m_effectsBackends.insert(pBackend->getType(), pBackend);
    const QList<QString> effectIds = pBackend->getEffectIds();
    for (const QString& effectId : effectIds) {
        m_manifests.append(pBackend->getManifest(effectId));
    }
    m_pNumEffectsAvailable->setAndConfirm(static_cast<double>(m_manifests.size()));
    std::sort(m_manifests.begin(), m_manifests.end(), EffectManifest::sortLexigraphically);
}

const QList<EffectManifestPointer> EffectsBackendManager::getManifestsForBackend(
        EffectBackendType type) const {
    const EffectsBackendPointer pBackend = m_effectsBackends.value(type);
    VERIFY_OR_DEBUG_ASSERT(pBackend) {
        return {};
    }
    QList<EffectManifestPointer> manifests = pBackend->getManifests();
    std::sort(manifests.begin(), manifests.end(), EffectManifest::sortLexigraphically);
    return manifests;
}

EffectManifestPointer EffectsBackendManager::getManifestFromUniqueId(
        const QString& uniqueId) const {
    if (uniqueId.isEmpty()) {
        return {};
    }
    const auto lastBlank = uniqueId.lastIndexOf(QLatin1Char(' '));
    if (lastBlank < 0) {
        return getManifest(uniqueId, EffectBackendType::BuiltIn);
    }
    const EffectBackendType type =
            EffectsBackend::backendTypeFromString(uniqueId.mid(lastBlank + 1));
    return getManifest(uniqueId.left(lastBlank), type);
}

EffectManifestPointer EffectsBackendManager::getManifest(
        const QString& id, EffectBackendType type) const {
    const EffectsBackendPointer pEffectsBackend = m_effectsBackends.value(type);
    VERIFY_OR_DEBUG_ASSERT(pEffectsBackend) {
        return {};
    }
    return pEffectsBackend->getManifest(id);
}

EffectManifestPointer EffectsBackendManager::getManifest(
        const EffectPresetPointer& pEffectPreset) const {
    const EffectManifestPointer pManifest =
            getManifest(pEffectPreset->id(), pEffectPreset->backendType());
    if (!pManifest) {
        kLogger.warning().noquote()
                << "Failed to find manifest for effect preset " + pEffectPreset->id();
    }
    return pManifest;
}

EffectManifestPointer EffectsBackendManager::prepareManifest(
        const QString& id, EffectBackendType type) const {
    const EffectsBackendPointer pEffectsBackend = m_effectsBackends.value(type);
    if (!pEffectsBackend) {
        return {};
    }
    return pEffectsBackend->prepareManifest(id);
}

std::unique_ptr<EffectProcessor> EffectsBackendManager::createProcessor(
        const EffectManifestPointer& pManifest) const {
    if (!pManifest) {
        return nullptr;
    }
    const EffectsBackendPointer pBackend = m_effectsBackends.value(pManifest->backendType());
    VERIFY_OR_DEBUG_ASSERT(pBackend) {
        return nullptr;
    }
    return pBackend->createProcessor(pManifest);
}
