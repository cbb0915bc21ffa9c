#include "engine/controls/quantizecontrol.h"

#include "control/controlpushbutton.h"

QuantizeControl::QuantizeControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)),
        m_pCOQuantizeEnabled(std::make_unique<ControlPushButton>(
                ConfigKey(group, QStringLiteral("quantize")), true)) {
    m_pCOQuantizeEnabled->setButtonMode(kwelo::control::ButtonMode::Toggle);
}

QuantizeControl::~QuantizeControl() = default;
