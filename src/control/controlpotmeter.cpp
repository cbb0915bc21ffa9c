#include "control/controlpotmeter.h"

namespace {

ConfigKey attachedKey(const ConfigKey& key, const char* suffix) {
    return ConfigKey(key.group, key.item + QLatin1String(suffix));
}

}  // namespace

ControlPotmeter::ControlPotmeter(const ConfigKey& key,
        double dMinValue,
        double dMaxValue,
        bool allowOutOfBounds,
        bool bIgnoreNops,
        bool bTrack,
        bool bPersist,
        double defaultValue) :
        ControlObject(key, bIgnoreNops, bTrack, bPersist, defaultValue),
        m_controls(key),
        m_allowOutOfBounds(allowOutOfBounds) {
    if (!ownsCell()) {
        return;
    }
    m_pControl->setBehavior(new ControlPotmeterBehavior(dMinValue, dMaxValue, allowOutOfBounds));
    const double midpoint = dMinValue + (dMaxValue - dMinValue) * 0.5;
    m_pControl->setDefaultValue(midpoint);
    if (bPersist) {
        // A stored value passes the filter once, so that a value outside the
        // range (a damaged or older settings file) is clamped.
        set(get());
    } else {
        set(midpoint);
    }
    connect(m_pControl.data(), &ControlDoublePrivate::valueChanged, this,
            &ControlPotmeter::privateValueChanged, Qt::DirectConnection);
    m_controls.showAtDefault(get() == midpoint);
}

void ControlPotmeter::privateValueChanged(double dValue, QObject* pSender) {
    Q_UNUSED(pSender);
    m_controls.showAtDefault(dValue == m_pControl->getDefault());
}

PotmeterControls::PotmeterControls(const ConfigKey& key) :
        m_controlProxy(key, this),
        m_up(attachedKey(key, "_up")),
        m_down(attachedKey(key, "_down")),
        m_upSmall(attachedKey(key, "_up_small")),
        m_downSmall(attachedKey(key, "_down_small")),
        m_setDefault(attachedKey(key, "_set_default")),
        m_setZero(attachedKey(key, "_set_zero")),
        m_setOne(attachedKey(key, "_set_one")),
        m_setMinusOne(attachedKey(key, "_set_minus_one")),
        m_toggle(attachedKey(key, "_toggle")),
        m_minusToggle(attachedKey(key, "_minus_toggle")),
        m_stepCount(10),
        m_smallStepCount(100) {
    // A held key repeats the step buttons.
    m_up.setKeyboardRepeatable(true);
    m_down.setKeyboardRepeatable(true);
    m_upSmall.setKeyboardRepeatable(true);
    m_downSmall.setKeyboardRepeatable(true);

    const auto wire = [this](ControlPushButton* pButton, void (PotmeterControls::*slot)(double)) {
        connect(pButton, &ControlObject::valueChanged, this, slot, Qt::AutoConnection);
    };
    wire(&m_up, &PotmeterControls::incValue);
    wire(&m_down, &PotmeterControls::decValue);
    wire(&m_upSmall, &PotmeterControls::incSmallValue);
    wire(&m_downSmall, &PotmeterControls::decSmallValue);
    wire(&m_setDefault, &PotmeterControls::setToDefault);
    wire(&m_setZero, &PotmeterControls::setToZero);
    wire(&m_setOne, &PotmeterControls::setToOne);
    wire(&m_setMinusOne, &PotmeterControls::setToMinusOne);
    wire(&m_toggle, &PotmeterControls::toggleValue);
    wire(&m_minusToggle, &PotmeterControls::toggleMinusValue);
}

void PotmeterControls::stepParameter(double v, double step) {
    if (v > 0) {
        m_controlProxy.setParameter(m_controlProxy.getParameter() + step);
    }
}

void PotmeterControls::incValue(double v) {
    stepParameter(v, 1.0 / m_stepCount);
}

void PotmeterControls::decValue(double v) {
    stepParameter(v, -1.0 / m_stepCount);
}

void PotmeterControls::incSmallValue(double v) {
    stepParameter(v, 1.0 / m_smallStepCount);
}

void PotmeterControls::decSmallValue(double v) {
    stepParameter(v, -1.0 / m_smallStepCount);
}

void PotmeterControls::setToDefault(double v) {
    if (v > 0) {
        m_controlProxy.reset();
    }
}

void PotmeterControls::setToZero(double v) {
    if (v > 0) {
        m_controlProxy.set(0.0);
    }
}

void PotmeterControls::setToOne(double v) {
    if (v > 0) {
        m_controlProxy.set(1.0);
    }
}

void PotmeterControls::setToMinusOne(double v) {
    if (v > 0) {
        m_controlProxy.set(-1.0);
    }
}

void PotmeterControls::toggleValue(double v) {
    if (v > 0) {
        m_controlProxy.set(m_controlProxy.get() > 0 ? 0.0 : 1.0);
    }
}

void PotmeterControls::toggleMinusValue(double v) {
    if (v > 0) {
        m_controlProxy.set(m_controlProxy.get() > 0 ? -1.0 : 1.0);
    }
}
