#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QSharedPointer>
#include <QString>

#include "effects/backends/effectmanifestparameter.h"
#include "effects/defs.h"

class EffectParameter;
typedef QSharedPointer<EffectParameter> EffectParameterPointer;

// The stored state of one effect parameter: its value, its link to the meta
// knob and whether its slot hid it. Read and written as a "Parameter"
// element. An empty id stands for no stored parameter: it matches nothing
// and is never written.
//
// Threads: a plain value; built and used on the effects model's thread.
class EffectParameterPreset {
  public:
    EffectParameterPreset() = default;
    // A "Parameter" element; any other element gives an empty preset.
    explicit EffectParameterPreset(const QDomElement& parameterElement);
    // The manifest parameter's defaults, not hidden.
    explicit EffectParameterPreset(const EffectManifestParameterPointer& pManifestParameter);
    // A live parameter's current value and linking.
    EffectParameterPreset(const EffectParameterPointer& pParameter, bool hidden);
    EffectParameterPreset(const QString& id,
            double value,
            EffectManifestParameter::LinkType linkType,
            EffectManifestParameter::LinkInversion linkInversion,
            bool hidden);

    // Created in the document, not attached; a null element when empty.
    QDomElement toXml(QDomDocument* pDocument) const;

    bool isNull() const {
        return m_id.isEmpty();
    }
    const QString& id() const {
        return m_id;
    }
    double value() const {
        return m_value;
    }
    EffectManifestParameter::LinkType linkType() const {
        return m_linkType;
    }
    // Inverted (1) or not (0); a file may hold any other integer.
    EffectManifestParameter::LinkInversion linkInversion() const {
        return m_linkInversion;
    }
    bool hidden() const {
        return m_hidden;
    }

  private:
    double m_value = 0.0;
    QString m_id;
    EffectManifestParameter::LinkType m_linkType = EffectManifestParameter::LinkType::None;
    EffectManifestParameter::LinkInversion m_linkInversion =
            EffectManifestParameter::LinkInversion::NotInverted;
    bool m_hidden = false;
};

// The number form every effects file uses: 6 significant digits, the
// shorter of fixed and exponent notation, no trailing zeros.
QString effectXmlNumber(double value);
