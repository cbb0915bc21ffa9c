#include "effects/presets/effectpresetmanager.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>

#include "effects/effectxml.h"
#include "effects/presets/presetfile.h"
#include "util/assert.h"
#include "util/filename.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("EffectPresetManager");

const QString kEffectDefaultsDirectory = QStringLiteral("/effects/defaults");
const QString kXmlFileExtension = QStringLiteral(".xml");

} // namespace

EffectPresetManager::EffectPresetManager(
        UserSettingsPointer pConfig, EffectsBackendManagerPointer pBackendManager) :
        m_pConfig(std::move(pConfig)),
        m_pBackendManager(std::move(pBackendManager)) {
    loadDefaultEffectPresets();
}

EffectPresetManager::~EffectPresetManager() {
    // Over a copy: saving replaces the entries it walks.
    const QList<EffectPresetPointer> defaultPresets = m_defaultPresets.values();
    for (const auto& pEffectPreset : defaultPresets) {
        saveDefaultForEffect(pEffectPreset);
    }
}

QString EffectPresetManager::defaultPresetPath(const QString& effectId) const {
    return kwelo::presetfile::folderBelow(m_pConfig->settingsPath(), kEffectDefaultsDirectory) +
            QLatin1Char('/') + kwelo::filename::sanitize(effectId) + kXmlFileExtension;
}

EffectPresetPointer EffectPresetManager::readDefaultFile(const QString& path) const {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QDomDocument document;
    if (!document.setContent(&file)) {
        return {};
    }
    auto pEffectPreset = EffectPresetPointer::create(document.documentElement());
    if (pEffectPreset->isEmpty()) {
        return {};
    }
    return pEffectPreset;
}

void EffectPresetManager::loadDefaultEffectPresets() {
    const QDir folder(kwelo::presetfile::folderBelow(
            m_pConfig->settingsPath(), kEffectDefaultsDirectory));
    // In name order ignoring case: of two files for one effect the later wins.
    const QStringList fileNames = folder.entryList(
            QDir::Files | QDir::Readable, QDir::Name | QDir::IgnoreCase);
    for (const QString& fileName : fileNames) {
        const EffectPresetPointer pReadPreset = readDefaultFile(folder.filePath(fileName));
        if (!pReadPreset) {
            continue;
        }
        const EffectManifestPointer pManifest =
                m_pBackendManager->getManifest(pReadPreset->id(), pReadPreset->backendType());
        if (!pManifest) {
            // The effect is not available here; its file stays untouched.
            continue;
        }
        if (pManifest->backendType() == EffectBackendType::AudioUnit) {
            m_defaultPresets.insert(pManifest, EffectPresetPointer::create(*pReadPreset));
            continue;
        }
        // Onto the current parameter list: gone parameters drop out, new
        // ones keep their defaults, and the meta knob default stays.
        auto pDefault = EffectPresetPointer::create(pManifest);
        pDefault->updateParametersFrom(*pReadPreset);
        m_defaultPresets.insert(pManifest, pDefault);
    }

    for (const auto& pManifest : m_pBackendManager->getManifests()) {
        if (pManifest->backendType() == EffectBackendType::AudioUnit ||
                m_defaultPresets.contains(pManifest)) {
            continue;
        }
        m_defaultPresets.insert(pManifest, EffectPresetPointer::create(pManifest));
    }
}

EffectPresetPointer EffectPresetManager::getDefaultPreset(const EffectManifestPointer& pManifest) {
    if (!pManifest) {
        return {};
    }
    const EffectManifestPointer pRegistered =
            m_pBackendManager->getManifest(pManifest->id(), pManifest->backendType());
    const EffectPresetPointer pCached = m_defaultPresets.value(pRegistered);
    if (pCached && pRegistered == pManifest) {
        return pCached;
    }
    auto pEffectPreset = EffectPresetPointer::create(pManifest);
    if (pCached) {
        pEffectPreset->updateParametersFrom(*pCached);
    }
    if (pRegistered) {
        m_defaultPresets.insert(pRegistered, pEffectPreset);
    }
    return pEffectPreset;
}

bool EffectPresetManager::saveDefaultForEffect(const EffectSlotPointer& pEffectSlot) {
    return saveDefaultForEffect(EffectPresetPointer::create(pEffectSlot));
}

bool EffectPresetManager::saveDefaultForEffect(const EffectPresetPointer& pEffectPreset) {
    if (pEffectPreset->isEmpty()) {
        return true;
    }
    const EffectManifestPointer pManifest = m_pBackendManager->getManifest(
            pEffectPreset->id(), pEffectPreset->backendType());
    VERIFY_OR_DEBUG_ASSERT(pManifest) {
        return false;
    }
    m_defaultPresets.insert(pManifest, pEffectPreset);

    QDomDocument document = kwelo::presetfile::makeDocument(EffectXml::kEffect);
    document.appendChild(pEffectPreset->toXml(&document));
    const QString path = defaultPresetPath(pEffectPreset->id());
    QString errorString;
    if (kwelo::presetfile::writeDocument(path, document, &errorString) !=
            kwelo::presetfile::WriteStatus::Written) {
        kLogger.warning() << "Could not save default effect preset to" << path << ":"
                          << errorString;
        return false;
    }
    return true;
}
