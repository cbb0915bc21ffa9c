#include "effects/presets/effectchainpresetmanager.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>

#include "effects/effectchain.h"
#include "effects/effectxml.h"
#include "effects/presets/presetfile.h"
#include "util/assert.h"
#include "util/filename.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("EffectChainPresetManager");

const QString kEffectChainPresetDirectory = QStringLiteral("/effects/chains");
const QString kXmlFileExtension = QStringLiteral(".xml");
const QString kFolderDelimiter = QStringLiteral("/");

const QString kDefaultEqEffectId = QStringLiteral("org.kwelo.effects.biquadfullkilleq");
const QString kDefaultQuickEffectId = QStringLiteral("org.kwelo.effects.filter");

// The super knob of the empty read-only preset.
constexpr double kEmptyPresetMetaknobDefault = 0.5;
// The first number added to a file name another preset's file already has.
constexpr int kFirstFileNumber = 2;

constexpr auto kFileFilter = QDir::Files | QDir::Readable;
constexpr auto kFileOrder = QDir::Name | QDir::IgnoreCase;

EffectChainPresetPointer loadPresetFromFile(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        kLogger.warning() << "Could not open chain preset file" << filePath;
        return {};
    }
    QDomDocument document;
    if (!document.setContent(&file)) {
        kLogger.warning() << "Could not read XML from chain preset file" << filePath;
        return {};
    }
    return EffectChainPresetPointer::create(document.documentElement());
}

bool isUsable(const EffectChainPresetPointer& pPreset) {
    return pPreset && !pPreset->isEmpty();
}

EffectChainPresetPointer createEmptyReadOnlyPreset() {
    auto pManifest = EffectManifestPointer::create();
    pManifest->setName(kNoEffectString);
    pManifest->setShortName(kNoEffectString);
    pManifest->setBackendType(EffectBackendType::Unknown);
    pManifest->setMetaknobDefault(kEmptyPresetMetaknobDefault);
    auto pPreset = EffectChainPresetPointer::create(pManifest);
    pPreset->setReadOnly();
    return pPreset;
}

} // namespace

EffectChainPresetManager::EffectChainPresetManager(
        UserSettingsPointer pConfig, EffectsBackendManagerPointer pBackendManager) :
        m_pConfig(std::move(pConfig)),
        m_pBackendManager(std::move(pBackendManager)) {
}

EffectChainPresetManager::~EffectChainPresetManager() = default;

QString EffectChainPresetManager::userPresetsFolder() const {
    return kwelo::presetfile::folderBelow(m_pConfig->settingsPath(), kEffectChainPresetDirectory);
}

QString EffectChainPresetManager::defaultPresetsFolder() const {
    return kwelo::presetfile::folderBelow(m_pConfig->resourcePath(), kEffectChainPresetDirectory);
}

QString EffectChainPresetManager::presetFilePath(const QString& presetName) const {
    const QString knownPath = m_presetFiles.value(presetName);
    if (!knownPath.isEmpty()) {
        return knownPath;
    }
    // Never another preset's file, nor a file we could not read.
    const QList<QString> pathList = m_presetFiles.values();
    const QSet<QString> takenPaths(pathList.begin(), pathList.end());
    const QString base = userPresetsFolder() + kFolderDelimiter +
            kwelo::filename::sanitize(presetName);
    QString path = base + kXmlFileExtension;
    for (int number = kFirstFileNumber; takenPaths.contains(path) || QFileInfo::exists(path);
            ++number) {
        path = QStringLiteral("%1 (%2)%3").arg(base).arg(number).arg(kXmlFileExtension);
    }
    return path;
}

void EffectChainPresetManager::enterPreset(
        const EffectChainPresetPointer& pPreset, const QString& filePath) {
    m_effectChainPresets.insert(pPreset->name(), pPreset);
    if (!filePath.isEmpty()) {
        m_presetFiles.insert(pPreset->name(), filePath);
    }
}

int EffectChainPresetManager::indexOf(
        const QList<EffectChainPresetPointer>& list, const EffectChainPresetPointer& pPreset) {
    if (!pPreset) {
        return -1;
    }
    // By identity: another object of equal content is another preset.
    const auto it = std::find_if(list.begin(), list.end(), [&](const auto& pListed) {
        return pListed.data() == pPreset.data();
    });
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

EffectChainPresetPointer EffectChainPresetManager::atWrappedIndex(
        const QList<EffectChainPresetPointer>& list, int index) {
    if (list.isEmpty()) {
        return {};
    }
    if (index < 0) {
        index = static_cast<int>(list.size()) - 1;
    } else if (index >= list.size()) {
        index = 0;
    }
    return list.at(index);
}

int EffectChainPresetManager::presetIndex(const QString& presetName) const {
    return indexOf(m_effectChainPresetsSorted, m_effectChainPresets.value(presetName));
}

EffectChainPresetPointer EffectChainPresetManager::presetAtIndex(int index) const {
    return atWrappedIndex(m_effectChainPresetsSorted, index);
}

int EffectChainPresetManager::quickEffectPresetIndex(const QString& presetName) const {
    return indexOf(m_quickEffectChainPresetsSorted, m_effectChainPresets.value(presetName));
}

EffectChainPresetPointer EffectChainPresetManager::quickEffectPresetAtIndex(int index) const {
    return atWrappedIndex(m_quickEffectChainPresetsSorted, index);
}

void EffectChainPresetManager::setOrder(
        QList<EffectChainPresetPointer>* pList, const QStringList& chainPresetNames) {
    pList->clear();
    for (const QString& chainPresetName : chainPresetNames) {
        VERIFY_OR_DEBUG_ASSERT(m_effectChainPresets.contains(chainPresetName)) {
            continue;
        }
        pList->append(m_effectChainPresets.value(chainPresetName));
    }
}

void EffectChainPresetManager::setPresetOrder(const QStringList& chainPresetNames) {
    setOrder(&m_effectChainPresetsSorted, chainPresetNames);
    const EffectChainPresetPointer pEmptyPreset = m_effectChainPresets.value(kNoEffectString);
    VERIFY_OR_DEBUG_ASSERT(pEmptyPreset) {
        return;
    }
    m_effectChainPresetsSorted.removeAll(pEmptyPreset);
    m_effectChainPresetsSorted.prepend(pEmptyPreset);
    emit effectChainPresetListUpdated();
}

void EffectChainPresetManager::setQuickEffectPresetOrder(const QStringList& chainPresetNames) {
    setOrder(&m_quickEffectChainPresetsSorted, chainPresetNames);
    const EffectChainPresetPointer pEmptyPreset = m_effectChainPresets.value(kNoEffectString);
    VERIFY_OR_DEBUG_ASSERT(pEmptyPreset) {
        return;
    }
    m_quickEffectChainPresetsSorted.removeAll(pEmptyPreset);
    m_quickEffectChainPresetsSorted.prepend(pEmptyPreset);
    emit quickEffectChainPresetListUpdated();
}

void EffectChainPresetManager::updatePreset(const EffectChain* pChain) {
    if (pChain->presetName().isEmpty()) {
        return;
    }
    replacePreset(EffectChainPresetPointer::create(pChain));
}

void EffectChainPresetManager::replacePreset(const EffectChainPresetPointer& pNewPreset) {
    const QString& presetName = pNewPreset->name();
    if (presetName.isEmpty()) {
        return;
    }
    const auto it = m_effectChainPresets.constFind(presetName);
    VERIFY_OR_DEBUG_ASSERT(it != m_effectChainPresets.constEnd()) {
        return;
    }
    const EffectChainPresetPointer pOldPreset = it.value();
    const int index = indexOf(m_effectChainPresetsSorted, pOldPreset);
    VERIFY_OR_DEBUG_ASSERT(index != -1) {
        return;
    }
    m_effectChainPresetsSorted[index] = pNewPreset;
    const int quickIndex = indexOf(m_quickEffectChainPresetsSorted, pOldPreset);
    if (quickIndex != -1) {
        m_quickEffectChainPresetsSorted[quickIndex] = pNewPreset;
    }
    m_effectChainPresets.insert(presetName, pNewPreset);

    savePresetXml(pNewPreset);
    emit effectChainPresetListUpdated();
    if (quickIndex != -1) {
        emit quickEffectChainPresetListUpdated();
    }
}

void EffectChainPresetManager::resetToDefaults() {
    m_effectChainPresetsSorted.clear();
    m_quickEffectChainPresetsSorted.clear();
    m_effectChainPresets.clear();
    m_presetFiles.clear();

    importUserPresets();
    importDefaultPresets();
    generateDefaultQuickEffectPresets();
    prependRemainingPresetsToLists();
    addEmptyReadOnlyPreset();

    emit effectChainPresetListUpdated();
    emit quickEffectChainPresetListUpdated();
}

void EffectChainPresetManager::importUserPresets() {
    const QDir folder(userPresetsFolder());
    if (!folder.exists()) {
        QDir().mkpath(folder.path());
        return;
    }
    const QStringList fileNames = folder.entryList(kFileFilter, kFileOrder);
    for (const QString& fileName : fileNames) {
        const QString filePath = folder.filePath(fileName);
        const EffectChainPresetPointer pPreset = loadPresetFromFile(filePath);
        if (!isUsable(pPreset)) {
            continue;
        }
        if (pPreset->name() == kNoEffectString) {
            pPreset->setName(pPreset->name() + QStringLiteral(" (") + tr("imported") +
                    QStringLiteral(")"));
        }
        // A later file with the same preset name wins.
        enterPreset(pPreset, filePath);
    }
}

void EffectChainPresetManager::importDefaultPresets() {
    const QDir defaultFolder(defaultPresetsFolder());
    const QString userFolder = userPresetsFolder();
    const QStringList fileNames = defaultFolder.entryList(kFileFilter, kFileOrder);
    if (!fileNames.isEmpty()) {
        QDir().mkpath(userFolder);
    }
    for (const QString& fileName : fileNames) {
        const QString destinationPath = userFolder + kFolderDelimiter + fileName;
        // The user's copy, possibly changed since, is never overwritten.
        if (!QFileInfo::exists(destinationPath) &&
                !QFile::copy(defaultFolder.filePath(fileName), destinationPath)) {
            kLogger.warning() << "Could not copy default effect chain preset to"
                              << destinationPath;
            continue;
        }
        const EffectChainPresetPointer pPreset = loadPresetFromFile(destinationPath);
        if (!isUsable(pPreset)) {
            kLogger.warning() << "Could not load default effect chain preset" << destinationPath;
            continue;
        }
        enterPreset(pPreset, destinationPath);
        m_effectChainPresetsSorted.append(pPreset);
    }
}

void EffectChainPresetManager::generateDefaultQuickEffectPresets() {
    DEBUG_ASSERT(!m_effectChainPresetsSorted.isEmpty());
    m_quickEffectChainPresetsSorted.append(m_effectChainPresetsSorted);

    QList<EffectManifestPointer> manifests;
    for (const auto& pManifest : m_pBackendManager->getManifests()) {
        if (pManifest->hasMetaKnobLinking()) {
            manifests.append(pManifest);
        }
    }
    std::sort(manifests.begin(), manifests.end(), EffectManifest::sortLexigraphically);

    for (const auto& pManifest : manifests) {
        const QString presetName = pManifest->displayName();
        const EffectChainPresetPointer pExisting = m_effectChainPresets.value(presetName);
        if (pExisting) {
            // A preset of that name is the user's (or a default): it is kept,
            // file and all, and offered in the generated one's place.
            if (indexOf(m_quickEffectChainPresetsSorted, pExisting) == -1) {
                m_quickEffectChainPresetsSorted.append(pExisting);
            }
            continue;
        }
        auto pPreset = EffectChainPresetPointer::create(pManifest);
        pPreset->setName(presetName);
        enterPreset(pPreset, QString());
        m_quickEffectChainPresetsSorted.append(pPreset);
        savePresetXml(pPreset);
    }
}

void EffectChainPresetManager::prependRemainingPresetsToLists() {
    DEBUG_ASSERT(!m_effectChainPresetsSorted.isEmpty());
    DEBUG_ASSERT(!m_quickEffectChainPresetsSorted.isEmpty());
    for (const auto& pPreset : std::as_const(m_effectChainPresets)) {
        if (indexOf(m_effectChainPresetsSorted, pPreset) == -1 &&
                indexOf(m_quickEffectChainPresetsSorted, pPreset) == -1) {
            m_effectChainPresetsSorted.prepend(pPreset);
            m_quickEffectChainPresetsSorted.prepend(pPreset);
        }
    }
}

void EffectChainPresetManager::addEmptyReadOnlyPreset() {
    const EffectChainPresetPointer pEmptyPreset = createEmptyReadOnlyPreset();
    m_effectChainPresets.insert(pEmptyPreset->name(), pEmptyPreset);
    m_effectChainPresetsSorted.prepend(pEmptyPreset);
    m_quickEffectChainPresetsSorted.prepend(pEmptyPreset);
}

EffectChainPresetPointer EffectChainPresetManager::createEmptyNamelessChainPreset() {
    return EffectChainPresetPointer::create();
}

EffectManifestPointer EffectChainPresetManager::getDefaultEqEffect() const {
    const EffectManifestPointer pDefaultEqEffect =
            m_pBackendManager->getManifest(kDefaultEqEffectId, EffectBackendType::BuiltIn);
    VERIFY_OR_DEBUG_ASSERT(!pDefaultEqEffect.isNull()) {
        return {};
    }
    return pDefaultEqEffect;
}

EffectChainPresetPointer EffectChainPresetManager::getDefaultQuickEffectPreset() const {
    const EffectManifestPointer pDefaultQuickEffect =
            m_pBackendManager->getManifest(kDefaultQuickEffectId, EffectBackendType::BuiltIn);
    if (!pDefaultQuickEffect) {
        return EffectChainPresetPointer::create();
    }
    return EffectChainPresetPointer::create(pDefaultQuickEffect);
}

bool EffectChainPresetManager::savePresetXml(const EffectChainPresetPointer& pPreset) {
    DEBUG_ASSERT(pPreset->name() != kNoEffectString);

    QDomDocument document = kwelo::presetfile::makeDocument(EffectXml::kChain);
    document.appendChild(pPreset->toXml(&document));

    const QString filePath = presetFilePath(pPreset->name());
    QString errorString;
    const auto status = kwelo::presetfile::writeDocument(filePath, document, &errorString);
    if (status == kwelo::presetfile::WriteStatus::Written) {
        m_presetFiles.insert(pPreset->name(), filePath);
        return true;
    }

    if (m_saveFailureReporter) {
        m_saveFailureReporter(SaveFailure{tr("Error saving effect chain preset"),
                tr("Could not save effect chain preset \"%1\"").arg(pPreset->name()),
                errorString});
    }
    if (status == kwelo::presetfile::WriteStatus::NotOpened) {
        kLogger.warning() << "Could not save effect chain preset" << filePath;
    } else {
        kLogger.warning() << "Could not write effect chain preset XML to" << filePath;
    }
    return false;
}
