#include "control/controlpushbutton.h"

ControlPushButton::ControlPushButton(const ConfigKey& key, bool bPersist, double defaultValue) :
        ControlObject(key, false, false, bPersist, defaultValue),
        m_buttonMode(kwelo::control::ButtonMode::Push),
        m_numberOfStates(2) {
    installBehavior();
}

void ControlPushButton::setButtonMode(kwelo::control::ButtonMode mode) {
    setBehavior(mode, m_numberOfStates);
}

void ControlPushButton::setStates(int num) {
    setBehavior(m_buttonMode, num);
}

void ControlPushButton::setBehavior(kwelo::control::ButtonMode mode, int num) {
    if (mode == m_buttonMode && num == m_numberOfStates) {
        return;
    }
    m_buttonMode = mode;
    m_numberOfStates = num;
    installBehavior();
}

void ControlPushButton::installBehavior() {
    if (ownsCell()) {
        m_pControl->setBehavior(new ControlPushButtonBehavior(m_buttonMode, m_numberOfStates));
    }
}
