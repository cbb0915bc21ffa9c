#pragma once

#include "control/controlobject.h"

// Jog-wheel style input, e.g. a deck's "wheel".
class ControlTTRotary : public ControlObject {
    Q_OBJECT
  public:
    explicit ControlTTRotary(const ConfigKey& key);
};
