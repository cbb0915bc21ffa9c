#include "effects/presets/effectpreset.h"

#include <QHash>

#include "effects/backends/effectsbackend.h"
#include "effects/effectslot.h"
#include "effects/effectxml.h"
#include "util/assert.h"
#include "util/xml.h"

EffectPreset::EffectPreset(const QDomElement& effectElement) {
    if (effectElement.tagName() != EffectXml::kEffect || !effectElement.hasChildNodes()) {
        return;
    }
    m_id = XmlParse::selectNodeQString(effectElement, EffectXml::kEffectId);
    m_backendType = EffectsBackend::backendTypeFromString(
            XmlParse::selectNodeQString(effectElement, EffectXml::kEffectBackendType));
    m_metaParameterValue =
            XmlParse::selectNodeDouble(effectElement, EffectXml::kEffectMetaParameter);

    const QDomElement parametersElement =
            XmlParse::selectElement(effectElement, EffectXml::kParametersRoot);
    if (parametersElement.isNull()) {
        return;
    }
    for (QDomNode node = parametersElement.firstChild(); !node.isNull();
            node = node.nextSibling()) {
        if (node.isElement()) {
            m_effectParameterPresets.append(EffectParameterPreset(node.toElement()));
        }
    }
}

EffectPreset::EffectPreset(const EffectManifestPointer& pManifest) :
        m_id(pManifest->id()),
        m_backendType(pManifest->backendType()),
        m_metaParameterValue(pManifest->metaknobDefault()) {
    for (const auto& pParameter : pManifest->parameters()) {
        m_effectParameterPresets.append(EffectParameterPreset(pParameter));
    }
}

EffectPreset::EffectPreset(const EffectSlotPointer& pEffectSlot) :
        m_backendType(EffectBackendType::BuiltIn),
        m_metaParameterValue(pEffectSlot->getMetaParameter()) {
    const EffectManifestPointer& pManifest = pEffectSlot->getManifest();
    if (pEffectSlot->isLoaded() && pManifest) {
        m_id = pManifest->id();
        m_backendType = pManifest->backendType();
    }
    for (const auto type : {EffectParameterType::Knob, EffectParameterType::Button}) {
        for (const auto& pParameter : pEffectSlot->getLoadedParameters(type)) {
            m_effectParameterPresets.append(EffectParameterPreset(pParameter, false));
        }
        for (const auto& pParameter : pEffectSlot->getHiddenParameters(type)) {
            m_effectParameterPresets.append(EffectParameterPreset(pParameter, true));
        }
    }
}

EffectPreset::EffectPreset(const QString& id,
        EffectBackendType backendType,
        double metaParameterValue,
        const QList<EffectParameterPreset>& parameterPresets) :
        m_id(id),
        m_backendType(backendType),
        m_metaParameterValue(metaParameterValue),
        m_effectParameterPresets(parameterPresets) {
}

QDomElement EffectPreset::toXml(QDomDocument* pDocument) const {
    QDomElement effectElement = pDocument->createElement(EffectXml::kEffect);
    if (isNull()) {
        return effectElement;
    }
    XmlParse::addElement(*pDocument,
            effectElement,
            EffectXml::kEffectMetaParameter,
            effectXmlNumber(m_metaParameterValue));
    XmlParse::addElement(*pDocument, effectElement, EffectXml::kEffectId, m_id);
    XmlParse::addElement(*pDocument,
            effectElement,
            EffectXml::kEffectBackendType,
            EffectsBackend::backendTypeToString(m_backendType));

    QDomElement parametersElement = pDocument->createElement(EffectXml::kParametersRoot);
    for (const auto& parameterPreset : m_effectParameterPresets) {
        // An empty entry gives a null element, which appends nothing.
        parametersElement.appendChild(parameterPreset.toXml(pDocument));
    }
    effectElement.appendChild(parametersElement);
    return effectElement;
}

void EffectPreset::updateParametersFrom(const EffectPreset& other) {
    DEBUG_ASSERT(backendType() == other.backendType());

    // Of repeated ids in the other preset the last counts.
    QHash<QString, const EffectParameterPreset*> otherById;
    for (const auto& parameterPreset : other.m_effectParameterPresets) {
        otherById.insert(parameterPreset.id(), &parameterPreset);
    }
    for (auto& parameterPreset : m_effectParameterPresets) {
        const EffectParameterPreset* pOther = otherById.value(parameterPreset.id());
        if (pOther) {
            parameterPreset = *pOther;
        }
    }
}
