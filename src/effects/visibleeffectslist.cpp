#include "effects/visibleeffectslist.h"

#include "effects/backends/effectsbackend.h"
#include "effects/effectxml.h"
#include "util/assert.h"
#include "util/xml.h"

namespace {

bool isSameEffect(const EffectManifestPointer& pManifest1, const EffectManifestPointer& pManifest2) {
    return pManifest1->id() == pManifest2->id() &&
            pManifest1->backendType() == pManifest2->backendType();
}

// The backend manager hands out one manifest object per effect.
bool containsIdentical(const QList<EffectManifestPointer>& list,
        const EffectManifestPointer& pManifest) {
    for (const auto& pEntry : list) {
        if (pEntry.data() == pManifest.data()) {
            return true;
        }
    }
    return false;
}

} // namespace

void VisibleEffectsList::setList(const QList<EffectManifestPointer>& newList) {
    m_list = newList;
    emit visibleEffectsListChanged();
}

int VisibleEffectsList::indexOf(const EffectManifestPointer& pManifest) const {
    if (!pManifest) {
        return -1;
    }
    for (int i = 0; i < m_list.size(); ++i) {
        if (m_list[i] && isSameEffect(m_list[i], pManifest)) {
            return i;
        }
    }
    return -1;
}

EffectManifestPointer VisibleEffectsList::at(int index) const {
    if (m_list.isEmpty()) {
        return {};
    }
    VERIFY_OR_DEBUG_ASSERT(index >= 0) {
        index = 0;
    }
    VERIFY_OR_DEBUG_ASSERT(index < m_list.size()) {
        index = static_cast<int>(m_list.size()) - 1;
    }
    return m_list.at(index);
}

EffectManifestPointer VisibleEffectsList::next(const EffectManifestPointer& pManifest) const {
    if (m_list.isEmpty()) {
        return {};
    }
    const int index = indexOf(pManifest);
    if (index < 0 || index + 1 >= m_list.size()) {
        return m_list.first();
    }
    return m_list.at(index + 1);
}

EffectManifestPointer VisibleEffectsList::previous(const EffectManifestPointer& pManifest) const {
    if (m_list.isEmpty()) {
        return {};
    }
    const int index = indexOf(pManifest);
    if (index <= 0) {
        return m_list.last();
    }
    return m_list.at(index - 1);
}

void VisibleEffectsList::readEffectsXml(
        const QDomDocument& doc, const EffectsBackendManagerPointer& pBackendManager) {
    QList<EffectManifestPointer> visible =
            readEffectsList(doc, pBackendManager, EffectXml::kVisibleEffects);
    const QList<EffectManifestPointer> hidden =
            readEffectsList(doc, pBackendManager, EffectXml::kHiddenEffects);
    // Built-in effects the file does not know yet are offered, first.
    const QList<EffectManifestPointer> builtIn =
            pBackendManager->getManifestsForBackend(EffectBackendType::BuiltIn);
    for (const auto& pManifest : builtIn) {
        if (!containsIdentical(visible, pManifest) && !containsIdentical(hidden, pManifest)) {
            visible.prepend(pManifest);
        }
    }
    setList(visible);
}

QList<EffectManifestPointer> VisibleEffectsList::readEffectsList(const QDomDocument& doc,
        const EffectsBackendManagerPointer& pBackendManager,
        const QString& sectionName) {
    QList<EffectManifestPointer> list;
    const QDomElement section = XmlParse::selectElement(doc.documentElement(), sectionName);
    if (section.isNull()) {
        return list;
    }
    const QDomNodeList effects = section.elementsByTagName(EffectXml::kEffect);
    for (int i = 0; i < effects.count(); ++i) {
        const QDomNode effect = effects.at(i);
        const QString id = XmlParse::selectNodeQString(effect, EffectXml::kEffectId);
        const EffectBackendType backendType = EffectsBackend::backendTypeFromString(
                XmlParse::selectNodeQString(effect, EffectXml::kEffectBackendType));
        // An effect no backend offers any more is dropped.
        EffectManifestPointer pManifest = pBackendManager->getManifest(id, backendType);
        if (pManifest) {
            list.append(pManifest);
        }
    }
    return list;
}

void VisibleEffectsList::saveEffectsXml(
        QDomDocument* pDoc, const EffectsBackendManagerPointer& pBackendManager) const {
    saveEffectsListXml(pDoc, m_list, EffectXml::kVisibleEffects);
    QList<EffectManifestPointer> hidden;
    for (const auto& pManifest : pBackendManager->getManifests()) {
        if (!containsIdentical(m_list, pManifest)) {
            hidden.append(pManifest);
        }
    }
    saveEffectsListXml(pDoc, hidden, EffectXml::kHiddenEffects);
}

void VisibleEffectsList::saveEffectsListXml(QDomDocument* pDoc,
        const QList<EffectManifestPointer>& list,
        const QString& sectionName) {
    QDomElement root = pDoc->documentElement();
    QDomElement section = pDoc->createElement(sectionName);
    root.appendChild(section);
    for (const auto& pManifest : list) {
        VERIFY_OR_DEBUG_ASSERT(pManifest) {
            continue;
        }
        QDomElement effect = pDoc->createElement(EffectXml::kEffect);
        XmlParse::addElement(*pDoc, effect, EffectXml::kEffectId, pManifest->id());
        XmlParse::addElement(*pDoc,
                effect,
                EffectXml::kEffectBackendType,
                EffectsBackend::backendTypeToString(pManifest->backendType()));
        section.appendChild(effect);
    }
}
