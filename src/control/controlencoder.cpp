#include "control/controlencoder.h"

ControlEncoder::ControlEncoder(const ConfigKey& key, bool bIgnoreNops) :
        ControlObject(key, bIgnoreNops, false, false, 0.0) {
    if (ownsCell()) {
        m_pControl->setBehavior(new ControlEncoderBehavior());
    }
}
