#include "control/controlindicator.h"

#include "control/controlproxy.h"

ControlIndicator::ControlIndicator(const ConfigKey& key) :
        ControlObject(key, false, false, false, 0.0),
        m_blinkValue(BlinkValue::Off) {
    m_pIndicator250ms =
            new ControlProxy(QStringLiteral("[App]"), QStringLiteral("indicator_250ms"), this);
    m_pIndicator500ms =
            new ControlProxy(QStringLiteral("[App]"), QStringLiteral("indicator_500ms"), this);
    // Both timers stay connected for the indicator's life: switching modes
    // then only stores the mode, which the engine thread may do (connecting
    // allocates and takes the connection lock).
    m_pIndicator250ms->connectValueChanged(this, &ControlIndicator::slotIndicator250msChanged);
    m_pIndicator500ms->connectValueChanged(this, &ControlIndicator::slotIndicator500msChanged);
}

ControlProxy* ControlIndicator::proxyOf(BlinkValue bv) const {
    switch (bv) {
        case BlinkValue::Blink250ms:
            return m_pIndicator250ms;
        case BlinkValue::Blink500ms:
            return m_pIndicator500ms;
        default:
            return nullptr;
    }
}

void ControlIndicator::setBlinkValue(BlinkValue bv) {
    if (m_blinkValue.exchange(bv) == bv) {
        return;
    }
    showBlinkValue(bv);
    emit blinkValueChanged();
}

void ControlIndicator::showBlinkValue(BlinkValue bv) {
    switch (bv) {
        case BlinkValue::Off:
            if (get() > 0) {
                set(0.0);
            }
            return;
        case BlinkValue::On:
            if (!(get() > 0)) {
                set(1.0);
            }
            return;
        case BlinkValue::Blink500ms:
        case BlinkValue::Blink250ms:
            set(proxyOf(bv)->get());
            return;
    }
}

void ControlIndicator::followTimer(BlinkValue follower, double v) {
    if (m_blinkValue.load() != follower) {
        return;
    }
    set(v);
    // The mode may have changed on another thread between the check and the
    // set; show the new mode's value again so the last write wins for it.
    const BlinkValue now = m_blinkValue.load();
    if (now != follower) {
        showBlinkValue(now);
    }
}

void ControlIndicator::slotIndicator250msChanged(double v) {
    followTimer(BlinkValue::Blink250ms, v);
}

void ControlIndicator::slotIndicator500msChanged(double v) {
    followTimer(BlinkValue::Blink500ms, v);
}
