#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>

#include "effects/backends/effectmanifest.h"
#include "effects/defs.h"
#include "effects/presets/effectparameterpreset.h"

class EffectSlot;
typedef QSharedPointer<EffectSlot> EffectSlotPointer;

// The stored state of one effect: which effect, its meta knob and one entry
// per stored parameter. Read and written as the "Effect" element wherever an
// effect's state is kept (chain presets, "effects.xml", default files). An
// empty id stands for an empty slot. Shared as EffectPresetPointer.
//
// Threads: a plain value; built and used on the effects model's thread.
class EffectPreset {
  public:
    // What an "Effect" element that does not qualify gives: no id, no
    // backend, meta value 0, no parameters.
    EffectPreset() = default;
    // An "Effect" element; children may come in any order, only the first
    // of each name counts.
    explicit EffectPreset(const QDomElement& effectElement);
    // The effect's defaults: the meta knob default and every parameter in
    // manifest order, none hidden.
    explicit EffectPreset(const EffectManifestPointer& pManifest);
    // A slot's current state: shown knobs, hidden knobs, shown buttons,
    // hidden buttons, so that loading it back restores the arrangement. An
    // empty slot gives an empty-slot entry with the slot's meta value.
    explicit EffectPreset(const EffectSlotPointer& pEffectSlot);
    EffectPreset(const QString& id,
            EffectBackendType backendType,
            double metaParameterValue,
            const QList<EffectParameterPreset>& parameterPresets);

    // Created in the document, not attached. An empty preset gives an
    // "Effect" element without content.
    QDomElement toXml(QDomDocument* pDocument) const;

    // Lays the other preset's parameters of the same id over this one's;
    // this preset keeps its id, backend, meta value and entry order.
    void updateParametersFrom(const EffectPreset& other);

    bool isNull() const {
        return m_id.isEmpty();
    }
    // No stored parameters: nothing worth keeping as a default.
    bool isEmpty() const {
        return m_effectParameterPresets.isEmpty();
    }
    const QString& id() const {
        return m_id;
    }
    EffectBackendType backendType() const {
        return m_backendType;
    }
    double getMetaParameter() const {
        return m_metaParameterValue;
    }
    void setMetaParameter(double value) {
        m_metaParameterValue = value;
    }
    const QList<EffectParameterPreset>& getParameterPresets() const {
        return m_effectParameterPresets;
    }
    void setParameterPresets(const QList<EffectParameterPreset>& parameterPresets) {
        m_effectParameterPresets = parameterPresets;
    }

  private:
    QString m_id;
    EffectBackendType m_backendType = EffectBackendType::Unknown;
    double m_metaParameterValue = 0.0;
    QList<EffectParameterPreset> m_effectParameterPresets;
};
