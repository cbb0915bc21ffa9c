#pragma once

#include "control/controlobject.h"

// A button: its behaviour interprets MIDI presses and releases by mode.
class ControlPushButton : public ControlObject {
    Q_OBJECT
  public:
    explicit ControlPushButton(
            const ConfigKey& key, bool bPersist = false, double defaultValue = 0.0);

    kwelo::control::ButtonMode getButtonMode() const {
        return m_buttonMode;
    }
    int getNumStates() const {
        return m_numberOfStates;
    }

    // Each installs a fresh behaviour when something changes; a running
    // long-press window is lost with the old one.
    void setButtonMode(kwelo::control::ButtonMode mode);
    void setStates(int num);
    void setBehavior(kwelo::control::ButtonMode mode, int num);

  private:
    void installBehavior();

    kwelo::control::ButtonMode m_buttonMode;
    int m_numberOfStates;
};
