#pragma once

#include "effects/effectchain.h"

// Effect unit n (0-based): four slots, any channel may be routed through
// it; unit n starts routed to deck n + 1.
class StandardEffectChain : public EffectChain {
    Q_OBJECT
  public:
    static constexpr int kNumEffectsPerUnit = 4;

    StandardEffectChain(unsigned int unitNumber,
            EffectsModelServices* pServices,
            EffectsMessengerPointer pMessenger);

    // "[EffectRack1_EffectUnitN]" with N = unitNumber + 1.
    static QString formatEffectChainGroup(int unitNumber);
    // "[EffectRack1_EffectUnitN_EffectM]" with N = unitNumber + 1, M = effectNumber + 1.
    static QString formatEffectSlotGroup(int unitNumber, int effectNumber);
};
