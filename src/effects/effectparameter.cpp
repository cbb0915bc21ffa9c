#include "effects/effectparameter.h"

#include <QtDebug>
#include <cmath>

#include "effects/effectsmodelwritescope.h"

EffectParameter::EffectParameter(EngineEffect* pEngineEffect,
        EffectsMessengerPointer pMessenger,
        EffectManifestParameterPointer pManifestParameter,
        const EffectParameterPreset& preset) :
        m_pOwnerThread(QThread::currentThread()),
        m_pEngineEffect(pEngineEffect),
        m_pMessenger(std::move(pMessenger)),
        m_pParameter(std::move(pManifestParameter)) {
    if (!preset.isNull()) {
        setValue(preset.value());
        m_linkType = preset.linkType();
        m_linkInversion = preset.linkInversion();
    } else {
        setValue(m_pParameter->getDefault());
        m_linkType = m_pParameter->defaultLinkType();
        m_linkInversion = m_pParameter->defaultLinkInversion();
    }
}

EffectParameter::~EffectParameter() = default;

QString EffectParameter::debugString() const {
    return QStringLiteral("EffectParameter(%1)").arg(m_pParameter->name());
}

void EffectParameter::setValue(double value) {
    EffectsModelWriteScope scope(m_pOwnerThread);
    m_value = value;
    if (std::isnan(value) || value < m_pParameter->getMinimum()) {
        m_value = m_pParameter->getMinimum();
    } else if (value > m_pParameter->getMaximum()) {
        m_value = m_pParameter->getMaximum();
    }
    if (m_value != value) {
        qWarning() << debugString() << "WARNING: Value was outside of limits, clamped.";
    }
    sendValue();
}

void EffectParameter::updateEngineState() {
    sendValue();
}

void EffectParameter::setLinkType(EffectManifestParameter::LinkType linkType) {
    EffectsModelWriteScope scope(m_pOwnerThread);
    m_linkType = linkType;
}

void EffectParameter::setLinkInversion(EffectManifestParameter::LinkInversion linkInversion) {
    EffectsModelWriteScope scope(m_pOwnerThread);
    m_linkInversion = linkInversion;
}

void EffectParameter::sendValue() {
    if (!m_pEngineEffect || !m_pMessenger) {
        return;
    }
    auto* pRequest = new EffectsRequest(EffectsRequest::SET_PARAMETER_VALUE);
    pRequest->pTargetEffect = m_pEngineEffect;
    pRequest->parameterIndex = m_pParameter->index();
    pRequest->value = m_value;
    m_pMessenger->writeRequest(pRequest);
}
