#include "control/controleffectknob.h"

#include <cmath>

ControlEffectKnob::ControlEffectKnob(const ConfigKey& key, double dMinValue, double dMaxValue) :
        ControlPotmeter(key, dMinValue, dMaxValue) {
}

void ControlEffectKnob::setBehaviour(
        EffectManifestParameter::ValueScaler type, double dMinValue, double dMaxValue) {
    if (!ownsCell()) {
        return;
    }
    using ValueScaler = EffectManifestParameter::ValueScaler;
    switch (type) {
        case ValueScaler::Linear:
            m_pControl->setBehavior(new ControlLinPotmeterBehavior(dMinValue, dMaxValue, false));
            return;
        case ValueScaler::LinearInverse:
            m_pControl->setBehavior(new ControlLinInvPotmeterBehavior(dMinValue, dMaxValue, false));
            return;
        case ValueScaler::Logarithmic:
            if (dMinValue == 0) {
                if (dMaxValue == 1.0) {
                    // Unity gain at the top, 20 dB of travel.
                    m_pControl->setBehavior(new ControlAudioTaperPotBehavior(-20, 0, 1));
                    return;
                }
                if (dMaxValue > 1.0) {
                    // Unity gain at the centre.
                    m_pControl->setBehavior(
                            new ControlAudioTaperPotBehavior(-12, 20 * std::log10(dMaxValue), 0.5));
                    return;
                }
            }
            m_pControl->setBehavior(new ControlLogPotmeterBehavior(dMinValue, dMaxValue, -40));
            return;
        case ValueScaler::LogarithmicInverse:
            m_pControl->setBehavior(new ControlLogInvPotmeterBehavior(dMinValue, dMaxValue, -40));
            return;
        case ValueScaler::Integral:
            m_pControl->setBehavior(
                    new ControlLinSteppedIntPotBehavior(dMinValue, dMaxValue, false));
            return;
        default:
            return;
    }
}
