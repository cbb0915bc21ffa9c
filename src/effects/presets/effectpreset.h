#pragma once

#include <QList>
#include <QString>

#include "effects/backends/effectmanifest.h"
#include "effects/defs.h"
#include "effects/presets/effectparameterpreset.h"

// The stored state of one effect: which effect, its meta value and its
// parameters in the order they are shown.
class EffectPreset {
  public:
    EffectPreset() = default;
    // Every parameter listed in manifest order, none hidden, with the
    // manifest's defaults; the meta value is the manifest's default.
    explicit EffectPreset(const EffectManifestPointer& pManifest) :
            m_id(pManifest->id()),
            m_backendType(pManifest->backendType()),
            m_dMetaParameter(pManifest->metaknobDefault()) {
        for (const auto& pParameter : pManifest->parameters()) {
            m_parameterPresets.append(EffectParameterPreset(pParameter->id(),
                    pParameter->getDefault(),
                    pParameter->defaultLinkType(),
                    pParameter->defaultLinkInversion(),
                    false));
        }
    }

    const QString& id() const {
        return m_id;
    }
    EffectBackendType backendType() const {
        return m_backendType;
    }
    double getMetaParameter() const {
        return m_dMetaParameter;
    }
    void setMetaParameter(double value) {
        m_dMetaParameter = value;
    }
    const QList<EffectParameterPreset>& getParameterPresets() const {
        return m_parameterPresets;
    }
    void setParameterPresets(const QList<EffectParameterPreset>& presets) {
        m_parameterPresets = presets;
    }
    bool isEmpty() const {
        return m_parameterPresets.isEmpty();
    }

  private:
    QString m_id;
    EffectBackendType m_backendType = EffectBackendType::Unknown;
    double m_dMetaParameter = 0.0;
    QList<EffectParameterPreset> m_parameterPresets;
};
