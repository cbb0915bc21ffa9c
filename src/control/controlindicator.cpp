#include "control/controlindicator.h"

#include "control/controlproxy.h"

ControlIndicator::ControlIndicator(const ConfigKey& key) :
        ControlObject(key, false, false, false, 0.0),
        m_blinkValue(BlinkValue::Off) {
    m_pIndicator250ms =
            new ControlProxy(QStringLiteral("[App]"), QStringLiteral("indicator_250ms"), this);
    m_pIndicator500ms =
            new ControlProxy(QStringLiteral("[App]"), QStringLiteral("indicator_500ms"), this);
    connect(this, &ControlIndicator::blinkValueChanged, this,
            &ControlIndicator::slotBlinkValueChanged, Qt::AutoConnection);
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
    if (m_blinkValue.load() == bv) {
        return;
    }
    if (ControlProxy* pOld = proxyOf(m_blinkValue.load())) {
        disconnect(pOld, &ControlProxy::valueChanged, this, &ControlIndicator::slotValueChanged);
    }
    m_blinkValue.store(bv);
    if (ControlProxy* pNew = proxyOf(bv)) {
        pNew->connectValueChanged(this, &ControlIndicator::slotValueChanged);
    }
    emit blinkValueChanged();
}

void ControlIndicator::slotBlinkValueChanged() {
    switch (m_blinkValue.load()) {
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
            set(proxyOf(m_blinkValue.load())->get());
            return;
    }
}

void ControlIndicator::slotValueChanged(double v) {
    set(v);
}
