// The sections of "effects.xml" that the chain preset manager writes and
// reads: the units, the main output chain, the two preset lists and the
// equalizer and quick effect of every deck and stem.

#include <QDomDocument>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/effectsxmlstate.h"
#include "effects/effectxml.h"
#include "effects/presets/effectchainpresetmanager.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/xml.h"

namespace {

const kwelo::Logger kLogger("EffectChainPresetManager");

const QString kGroupAttribute = QStringLiteral("group");
const QString kPresetNotFound = QStringLiteral(
        "specified in list of effect chain presets in effects.xml but no such preset was found.");
const QString kQuickPresetNotFound = QStringLiteral(
        "specified in list of QuickEffect chain presets in effects.xml but no such preset was "
        "found.");

// Every descendant element of the root's section with the entry's name.
QList<QDomElement> sectionEntries(
        const QDomDocument& doc, const QString& sectionName, const QString& entryName) {
    QList<QDomElement> entries;
    const QDomElement section = XmlParse::selectElement(doc.documentElement(), sectionName);
    if (section.isNull()) {
        return entries;
    }
    const QDomNodeList nodes = section.elementsByTagName(entryName);
    for (int i = 0; i < nodes.count(); ++i) {
        entries.append(nodes.at(i).toElement());
    }
    return entries;
}

// The preset of the group's last entry in the section: the named preset, none
// for "---" when no preset has that name; unknown names keep pPreset.
EffectChainPresetPointer presetForGroup(const QDomDocument& doc,
        const QString& sectionName,
        const QString& group,
        EffectChainPresetPointer pPreset,
        const QHash<QString, EffectChainPresetPointer>& presets) {
    for (const auto& entry : sectionEntries(doc, sectionName, EffectXml::kChainPresetName)) {
        if (entry.attribute(kGroupAttribute) != group) {
            continue;
        }
        const QString name = entry.text();
        if (const auto pNamed = presets.value(name)) {
            pPreset = pNamed;
        } else if (name == kNoEffectString) {
            pPreset.reset();
        }
    }
    return pPreset;
}

void appendPresetNames(QDomDocument* pDoc,
        QDomElement* pRoot,
        const QString& sectionName,
        const QList<EffectChainPresetPointer>& presets) {
    QDomElement section = pDoc->createElement(sectionName);
    for (const auto& pPreset : presets) {
        if (pPreset->name() != kNoEffectString) {
            XmlParse::addElement(*pDoc, section, EffectXml::kChainPresetName, pPreset->name());
        }
    }
    pRoot->appendChild(section);
}

void appendGroupPresetNames(QDomDocument* pDoc,
        QDomElement* pRoot,
        const QString& sectionName,
        const QHash<QString, EffectChainPresetPointer>& presets) {
    QDomElement section = pDoc->createElement(sectionName);
    for (auto it = presets.cbegin(); it != presets.cend(); ++it) {
        XmlParse::addElement(*pDoc, section, EffectXml::kChainPresetName, it.value()->name())
                .setAttribute(kGroupAttribute, it.key());
    }
    pRoot->appendChild(section);
}

} // namespace

void EffectChainPresetManager::saveEffectsXml(QDomDocument* pDoc, const EffectsXmlData& data) const {
    QDomElement root = pDoc->documentElement();

    QDomElement rack = pDoc->createElement(EffectXml::kRack);
    QDomElement chains = pDoc->createElement(EffectXml::kChainsRoot);
    for (const auto& pPreset : data.standardEffectChainPresets) {
        // A unit showing the empty read-only preset holds one empty entry
        // per slot; it is kept without that name.
        if (pPreset->name() == kNoEffectString) {
            DEBUG_ASSERT(pPreset->isEmpty());
            pPreset->setName(QString());
        }
        chains.appendChild(pPreset->toXml(pDoc));
    }
    rack.appendChild(chains);
    root.appendChild(rack);

    QDomElement mainEq = pDoc->createElement(EffectXml::kMainEq);
    mainEq.appendChild(data.outputChainPreset->toXml(pDoc));
    root.appendChild(mainEq);

    appendPresetNames(pDoc, &root, EffectXml::kChainPresetList, m_effectChainPresetsSorted);
    appendPresetNames(pDoc, &root, EffectXml::kQuickEffectList, m_quickEffectChainPresetsSorted);

    QDomElement equalizers = pDoc->createElement(EffectXml::kEqualizerEffects);
    for (auto it = data.eqEffectManifests.cbegin(); it != data.eqEffectManifests.cend(); ++it) {
        const QString id = it.value() ? it.value()->uniqueId() : kNoEffectString;
        XmlParse::addElement(*pDoc, equalizers, EffectXml::kEffectId, id)
                .setAttribute(kGroupAttribute, it.key());
    }
    root.appendChild(equalizers);

    appendGroupPresetNames(
            pDoc, &root, EffectXml::kQuickEffectChainPresets, data.quickEffectChainPresets);
    appendGroupPresetNames(pDoc,
            &root,
            EffectXml::kStemQuickEffectChainPresets,
            data.quickStemEffectChainPresets);
}

EffectsXmlData EffectChainPresetManager::readEffectsXml(
        const QDomDocument& doc, const QStringList& deckGroups) {
    EffectsXmlData data;
    const EffectManifestPointer pDefaultEqEffect = getDefaultEqEffect();
    const EffectChainPresetPointer pDefaultQuickEffectPreset = getDefaultQuickEffectPreset();
    for (const QString& deckGroup : deckGroups) {
        data.quickEffectChainPresets.insert(deckGroup, pDefaultQuickEffectPreset);
        data.eqEffectManifests.insert(deckGroup, pDefaultEqEffect);
    }

    const QDomElement rack = XmlParse::selectElement(doc.documentElement(), EffectXml::kRack);
    const QDomElement chains = XmlParse::selectElement(rack, EffectXml::kChainsRoot);
    const QDomNodeList unitElements = chains.elementsByTagName(EffectXml::kChain);
    for (int i = 0; i < unitElements.count(); ++i) {
        auto pPreset = EffectChainPresetPointer::create(unitElements.at(i).toElement());
        VERIFY_OR_DEBUG_ASSERT(pPreset->name() != kNoEffectString) {
            pPreset->setName(QString());
        }
        data.standardEffectChainPresets.append(pPreset);
    }

    const QDomElement mainEq = XmlParse::selectElement(doc.documentElement(), EffectXml::kMainEq);
    const QDomElement outputChain =
            mainEq.elementsByTagName(EffectXml::kChain).item(0).toElement();
    if (!outputChain.isNull()) {
        data.outputChainPreset = EffectChainPresetPointer::create(outputChain);
    }

    importUserPresets();
    for (const auto& entry : sectionEntries(doc, EffectXml::kChainPresetList, EffectXml::kChainPresetName)) {
        const EffectChainPresetPointer pPreset = m_effectChainPresets.value(entry.text());
        if (pPreset) {
            m_effectChainPresetsSorted.append(pPreset);
        } else {
            kLogger.warning().noquote() << entry.text() << kPresetNotFound;
        }
    }
    if (m_effectChainPresetsSorted.isEmpty()) {
        importDefaultPresets();
    }
    for (const auto& entry : sectionEntries(doc, EffectXml::kQuickEffectList, EffectXml::kChainPresetName)) {
        const EffectChainPresetPointer pPreset = m_effectChainPresets.value(entry.text());
        if (pPreset) {
            m_quickEffectChainPresetsSorted.append(pPreset);
        } else {
            kLogger.warning().noquote() << entry.text() << kQuickPresetNotFound;
        }
    }
    if (m_quickEffectChainPresetsSorted.isEmpty()) {
        generateDefaultQuickEffectPresets();
    }
    prependRemainingPresetsToLists();
    addEmptyReadOnlyPreset();
    emit effectChainPresetListUpdated();
    emit quickEffectChainPresetListUpdated();

    for (const auto& entry : sectionEntries(doc, EffectXml::kEqualizerEffects, EffectXml::kEffectId)) {
        const QString uniqueId = entry.text();
        const EffectManifestPointer pManifest = m_pBackendManager->getManifestFromUniqueId(uniqueId);
        if (pManifest || uniqueId == kNoEffectString) {
            data.eqEffectManifests.insert(entry.attribute(kGroupAttribute), pManifest);
        }
    }
    for (const auto& entry : sectionEntries(doc, EffectXml::kQuickEffectChainPresets, EffectXml::kChainPresetName)) {
        if (const auto pPreset = m_effectChainPresets.value(entry.text())) {
            data.quickEffectChainPresets.insert(entry.attribute(kGroupAttribute), pPreset);
        }
    }
    for (const auto& entry : sectionEntries(doc, EffectXml::kStemQuickEffectChainPresets, EffectXml::kChainPresetName)) {
        if (const auto pPreset = m_effectChainPresets.value(entry.text())) {
            data.quickStemEffectChainPresets.insert(entry.attribute(kGroupAttribute), pPreset);
        }
    }
    return data;
}

EffectXmlDataSingleDeck EffectChainPresetManager::readEffectsXmlSingleDeck(
        const QDomDocument& doc, const QString& deckGroup) const {
    EffectXmlDataSingleDeck data;
    data.eqEffectManifest = getDefaultEqEffect();
    for (const auto& entry : sectionEntries(doc, EffectXml::kEqualizerEffects, EffectXml::kEffectId)) {
        if (entry.attribute(kGroupAttribute) != deckGroup) {
            continue;
        }
        const QString uniqueId = entry.text();
        const EffectManifestPointer pManifest = m_pBackendManager->getManifestFromUniqueId(uniqueId);
        if (pManifest || uniqueId == kNoEffectString) {
            data.eqEffectManifest = pManifest;
        }
    }
    data.quickEffectChainPreset = presetForGroup(doc,
            EffectXml::kQuickEffectChainPresets,
            deckGroup,
            getDefaultQuickEffectPreset(),
            m_effectChainPresets);
    return data;
}

EffectChainPresetPointer EffectChainPresetManager::readEffectsXmlSingleDeckStem(
        const QDomDocument& doc, const QString& stemGroup) const {
    return presetForGroup(doc,
            EffectXml::kStemQuickEffectChainPresets,
            stemGroup,
            getDefaultQuickEffectPreset(),
            m_effectChainPresets);
}
