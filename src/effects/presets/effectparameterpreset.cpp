#include "effects/presets/effectparameterpreset.h"

#include <cmath>

#include "effects/effectparameter.h"
#include "effects/effectxml.h"
#include "util/assert.h"
#include "util/xml.h"

namespace {

constexpr int kSignificantDigits = 6;

} // namespace

QString effectXmlNumber(double value) {
    return QString::number(value, 'g', kSignificantDigits);
}

EffectParameterPreset::EffectParameterPreset(const QDomElement& parameterElement) {
    VERIFY_OR_DEBUG_ASSERT(parameterElement.tagName() == EffectXml::kParameter) {
        return;
    }
    if (!parameterElement.hasChildNodes()) {
        return;
    }
    m_id = XmlParse::selectNodeQString(parameterElement, EffectXml::kParameterId);
    m_value = XmlParse::selectNodeDouble(parameterElement, EffectXml::kParameterValue);
    m_linkType = EffectManifestParameter::LinkTypeFromString(
            XmlParse::selectNodeQString(parameterElement, EffectXml::kParameterLinkType));
    m_linkInversion = static_cast<EffectManifestParameter::LinkInversion>(static_cast<int>(
            std::trunc(XmlParse::selectNodeDouble(
                    parameterElement, EffectXml::kParameterLinkInversion))));
    m_hidden = XmlParse::selectNodeBool(parameterElement, EffectXml::kParameterHidden);
}

EffectParameterPreset::EffectParameterPreset(
        const EffectManifestParameterPointer& pManifestParameter) :
        m_value(pManifestParameter->getDefault()),
        m_id(pManifestParameter->id()),
        m_linkType(pManifestParameter->defaultLinkType()),
        m_linkInversion(pManifestParameter->defaultLinkInversion()) {
}

EffectParameterPreset::EffectParameterPreset(const EffectParameterPointer& pParameter, bool hidden) :
        m_value(pParameter->getValue()),
        m_id(pParameter->manifest()->id()),
        m_linkType(pParameter->linkType()),
        m_linkInversion(pParameter->linkInversion()),
        m_hidden(hidden) {
}

EffectParameterPreset::EffectParameterPreset(const QString& id,
        double value,
        EffectManifestParameter::LinkType linkType,
        EffectManifestParameter::LinkInversion linkInversion,
        bool hidden) :
        m_value(value),
        m_id(id),
        m_linkType(linkType),
        m_linkInversion(linkInversion),
        m_hidden(hidden) {
}

QDomElement EffectParameterPreset::toXml(QDomDocument* pDocument) const {
    if (isNull()) {
        return {};
    }
    QDomElement parameterElement = pDocument->createElement(EffectXml::kParameter);
    XmlParse::addElement(*pDocument, parameterElement, EffectXml::kParameterId, m_id);
    XmlParse::addElement(*pDocument,
            parameterElement,
            EffectXml::kParameterValue,
            effectXmlNumber(m_value));
    XmlParse::addElement(*pDocument,
            parameterElement,
            EffectXml::kParameterLinkType,
            EffectManifestParameter::LinkTypeToString(m_linkType));
    XmlParse::addElement(*pDocument,
            parameterElement,
            EffectXml::kParameterLinkInversion,
            QString::number(static_cast<int>(m_linkInversion)));
    XmlParse::addElement(*pDocument,
            parameterElement,
            EffectXml::kParameterHidden,
            m_hidden ? QStringLiteral("1") : QStringLiteral("0"));
    return parameterElement;
}
