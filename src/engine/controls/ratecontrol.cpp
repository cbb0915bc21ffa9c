#include "engine/controls/ratecontrol.h"

#include "control/controlobject.h"

using kwelo::audio::FramePos;

RateControl::RateControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)),
        m_pRateRatio(std::make_unique<ControlObject>(
                ConfigKey(group, QStringLiteral("rate_ratio")), true, false, false, 1.0)) {
}

RateControl::~RateControl() = default;

double RateControl::calculateSpeed(double,
        double tempoRatio,
        bool paused,
        std::size_t,
        bool* pIsScratching,
        bool* pIsReverse) {
    *pIsScratching = false;
    *pIsReverse = false;
    return paused ? 0.0 : tempoRatio;
}

void RateControl::notifyWrapAround(FramePos, FramePos) {
}

void RateControl::resetPositionScratchController() {
}
