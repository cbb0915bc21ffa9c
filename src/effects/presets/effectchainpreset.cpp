#include "effects/presets/effectchainpreset.h"

#include "effects/effectchain.h"
#include "effects/effectslot.h"
#include "effects/effectxml.h"
#include "util/logger.h"
#include "util/xml.h"

namespace {

const kwelo::Logger kLogger("EffectChainPreset");

} // namespace

EffectChainPreset::EffectChainPreset() :
        m_name(kNoEffectString) {
}

EffectChainPreset::EffectChainPreset(const QDomElement& chainElement) {
    if (chainElement.tagName() != EffectXml::kChain) {
        kLogger.warning().noquote() << "Effect chain preset has no" << EffectXml::kChain << "XML element";
        return;
    }
    if (!chainElement.hasChildNodes()) {
        kLogger.warning() << "Effect chain preset has no child XML nodes";
        return;
    }
    m_name = XmlParse::selectNodeQString(chainElement, EffectXml::kChainName);
    m_mixMode = EffectChainMixMode::fromString(
            XmlParse::selectNodeQString(chainElement, EffectXml::kChainMixMode));
    m_dSuper = XmlParse::selectNodeDouble(chainElement, EffectXml::kChainSuperParameter);

    const QDomElement effectsElement =
            XmlParse::selectElement(chainElement, EffectXml::kEffectsRoot);
    for (QDomNode node = effectsElement.firstChild(); !node.isNull();
            node = node.nextSibling()) {
        if (node.isElement()) {
            m_effectPresets.append(EffectPresetPointer::create(node.toElement()));
        }
    }
    if (m_effectPresets.isEmpty()) {
        kLogger.warning() << "Effect chain preset has no effects";
    }
}

EffectChainPreset::EffectChainPreset(const EffectManifestPointer& pManifest) :
        m_name(pManifest->displayName()),
        m_dSuper(pManifest->metaknobDefault()) {
    m_effectPresets.append(EffectPresetPointer::create(pManifest));
}

EffectChainPreset::EffectChainPreset(const EffectChain* pChain) :
        m_name(pChain->presetName()),
        m_mixMode(pChain->mixMode()),
        m_dSuper(pChain->getSuperParameter()) {
    for (unsigned int slotNumber = 0;; ++slotNumber) {
        const EffectSlotPointer pSlot = pChain->getEffectSlot(slotNumber);
        if (!pSlot) {
            break;
        }
        m_effectPresets.append(EffectPresetPointer::create(pSlot));
    }
}

QDomElement EffectChainPreset::toXml(QDomDocument* pDocument) const {
    QDomElement chainElement = pDocument->createElement(EffectXml::kChain);
    XmlParse::addElement(*pDocument, chainElement, EffectXml::kChainName, m_name);
    XmlParse::addElement(*pDocument,
            chainElement,
            EffectXml::kChainMixMode,
            EffectChainMixMode::toString(m_mixMode));
    XmlParse::addElement(*pDocument,
            chainElement,
            EffectXml::kChainSuperParameter,
            effectXmlNumber(m_dSuper));

    QDomElement effectsElement = pDocument->createElement(EffectXml::kEffectsRoot);
    for (const auto& pEffectPreset : m_effectPresets) {
        effectsElement.appendChild(pEffectPreset->toXml(pDocument));
    }
    chainElement.appendChild(effectsElement);
    return chainElement;
}
