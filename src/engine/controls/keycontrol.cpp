#include "engine/controls/keycontrol.h"

#include "control/controlobject.h"
#include "control/controlpotmeter.h"
#include "control/controlproxy.h"
#include "control/controlpushbutton.h"

KeyControl::KeyControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)) {
    m_pRateRatio = new ControlProxy(group, QStringLiteral("rate_ratio"), this);
    m_pKeylock = new ControlProxy(group, QStringLiteral("keylock"), this);
}

KeyControl::~KeyControl() = default;

KeyControl::PitchTempoRatio KeyControl::getPitchTempoRatio() {
    const double tempoRatio = m_pRateRatio->get();
    const bool keylock = m_pKeylock->get() > 0.0;
    return PitchTempoRatio{keylock ? 1.0 : tempoRatio, tempoRatio, 1.0, keylock};
}

void KeyControl::slotPitchChanged(double) {
}
void KeyControl::slotPitchAdjustChanged(double) {
}
void KeyControl::slotRateChanged() {
}
void KeyControl::slotSyncKey(double) {
}
void KeyControl::slotResetKey(double) {
}
void KeyControl::slotFileKeyChanged(double) {
}
void KeyControl::slotSetEngineKey(double) {
}
void KeyControl::slotSetEngineKeyDistance(double) {
}
