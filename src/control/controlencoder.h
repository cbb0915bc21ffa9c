#pragma once

#include "control/controlobject.h"

// A relative encoder: MIDI steps pass through unscaled.
class ControlEncoder : public ControlObject {
    Q_OBJECT
  public:
    explicit ControlEncoder(const ConfigKey& key, bool bIgnoreNops = true);
};
