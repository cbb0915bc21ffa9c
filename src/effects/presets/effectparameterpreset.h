#pragma once

#include <QString>

#include "effects/backends/effectmanifestparameter.h"

// The stored state of one effect parameter: its value, its meta-knob
// linking and whether it is hidden. A preset without an id stands for
// "nothing stored": the manifest's defaults apply.
class EffectParameterPreset {
  public:
    EffectParameterPreset() = default;
    EffectParameterPreset(const QString& id,
            double value,
            EffectManifestParameter::LinkType linkType,
            EffectManifestParameter::LinkInversion linkInversion,
            bool hidden) :
            m_id(id),
            m_value(value),
            m_linkType(linkType),
            m_linkInversion(linkInversion),
            m_hidden(hidden) {
    }

    const QString& id() const {
        return m_id;
    }
    bool isNull() const {
        return m_id.isEmpty();
    }
    double value() const {
        return m_value;
    }
    EffectManifestParameter::LinkType linkType() const {
        return m_linkType;
    }
    EffectManifestParameter::LinkInversion linkInversion() const {
        return m_linkInversion;
    }
    bool hidden() const {
        return m_hidden;
    }

  private:
    QString m_id;
    double m_value = 0.0;
    EffectManifestParameter::LinkType m_linkType = EffectManifestParameter::LinkType::None;
    EffectManifestParameter::LinkInversion m_linkInversion =
            EffectManifestParameter::LinkInversion::NotInverted;
    bool m_hidden = false;
};
