#include "engine/controls/keycontrol.h"

KeyControl::KeyControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)),
        m_rateRatio(group, QStringLiteral("rate_ratio")),
        m_keylock(group, QStringLiteral("keylock")) {
}

KeyControl::~KeyControl() = default;

KeyControl::PitchTempoRatio KeyControl::getPitchTempoRatio() const {
    return PitchTempoRatio{1.0, m_rateRatio.get(), m_keylock.get() > 0.0};
}
