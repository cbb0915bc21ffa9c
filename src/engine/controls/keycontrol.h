#pragma once

#include "control/pollingcontrolproxy.h"
#include "engine/controls/enginecontrol.h"

// The deck's pitch. This one shifts no key: the tempo ratio follows
// "rate_ratio", key lock follows "keylock", and the pitch ratio is 1 with key
// lock and the tempo ratio without.
class KeyControl : public EngineControl {
    Q_OBJECT
  public:
    struct PitchTempoRatio {
        double pitchRatio;
        double tempoRatio;
        bool keylock;
    };

    // GUI thread; allocates.
    KeyControl(const QString& group, UserSettingsPointer pConfig);
    ~KeyControl() override;

    // Engine thread; never blocks or allocates.
    PitchTempoRatio getPitchTempoRatio() const;

  private:
    PollingControlProxy m_rateRatio;
    PollingControlProxy m_keylock;
};
