#pragma once

#include <memory>

#include "engine/controls/enginecontrol.h"

class ControlPushButton;

// Holds the deck's "quantize" switch. Beat snapping comes with the beat
// controls; until then the deck only reads the switch.
class QuantizeControl : public EngineControl {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    QuantizeControl(const QString& group, UserSettingsPointer pConfig);
    ~QuantizeControl() override;

  private:
    std::unique_ptr<ControlPushButton> m_pCOQuantizeEnabled;
};
