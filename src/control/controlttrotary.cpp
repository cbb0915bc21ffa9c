#include "control/controlttrotary.h"

ControlTTRotary::ControlTTRotary(const ConfigKey& key) :
        ControlObject(key, true, false, false, 0.0) {
    if (ownsCell()) {
        m_pControl->setBehavior(new ControlTTRotaryBehavior());
    }
}
