#include "engine/controls/keycontrol.h"

KeyControl::KeyControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)),
        m_rateRatio(group, QStringLiteral("rate_ratio")),
        m_keylock(group, QStringLiteral("keylock")) {
}

KeyControl::~KeyControl() = default;

KeyControl::PitchTempoRatio KeyControl::getPitchTempoRatio() const {
    const double tempoRatio = m_rateRatio.get();
    const bool keylock = m_keylock.get() > 0.0;
    // Without key lock the pitch follows the tempo, as on a record.
    return PitchTempoRatio{keylock ? 1.0 : tempoRatio, tempoRatio, keylock};
}
