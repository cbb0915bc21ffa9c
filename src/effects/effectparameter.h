#pragma once

#include <QSharedPointer>
#include <QString>
#include <QThread>

#include "effects/backends/effectmanifestparameter.h"
#include "effects/effectsmessenger.h"
#include "effects/presets/effectparameterpreset.h"

class EngineEffect;

// The user-side value of one parameter of a loaded effect. It keeps the
// value within the manifest's range, remembers how the parameter follows
// its effect's meta knob, and sends every change to the engine effect.
//
// Threads: the thread that constructed it (the owner of the effects model);
// a change on another thread stops the process. Allocates; never blocks.
class EffectParameter {
  public:
    // pEngineEffect may be null: then nothing is sent. A preset without an
    // id gives the manifest's default value and linking.
    EffectParameter(EngineEffect* pEngineEffect,
            EffectsMessengerPointer pMessenger,
            EffectManifestParameterPointer pManifestParameter,
            const EffectParameterPreset& preset);
    virtual ~EffectParameter();

    // Clamps (a NaN to the minimum) and sends, also an unchanged value.
    void setValue(double value);
    double getValue() const {
        return m_value;
    }
    // Sends the stored value again.
    void updateEngineState();

    const EffectManifestParameterPointer& manifest() const {
        return m_pParameter;
    }
    // "EffectParameter(name)".
    QString debugString() const;

    EffectManifestParameter::LinkType linkType() const {
        return m_linkType;
    }
    void setLinkType(EffectManifestParameter::LinkType linkType);
    EffectManifestParameter::LinkInversion linkInversion() const {
        return m_linkInversion;
    }
    void setLinkInversion(EffectManifestParameter::LinkInversion linkInversion);

  private:
    void sendValue();

    const QThread* const m_pOwnerThread;
    EngineEffect* const m_pEngineEffect;
    const EffectsMessengerPointer m_pMessenger;
    const EffectManifestParameterPointer m_pParameter;
    double m_value = 0.0;
    EffectManifestParameter::LinkType m_linkType = EffectManifestParameter::LinkType::None;
    EffectManifestParameter::LinkInversion m_linkInversion =
            EffectManifestParameter::LinkInversion::NotInverted;
};

typedef QSharedPointer<EffectParameter> EffectParameterPointer;
