#include "control/controlaudiotaperpot.h"

ControlAudioTaperPot::ControlAudioTaperPot(
        const ConfigKey& key, double minDB, double maxDB, double neutralParameter) :
        ControlPotmeter(key) {
    if (!ownsCell()) {
        return;
    }
    setDefaultValue(1.0);
    set(1.0);
    m_pControl->setBehavior(new ControlAudioTaperPotBehavior(minDB, maxDB, neutralParameter));
}
