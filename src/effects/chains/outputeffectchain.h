#pragma once

#include "effects/effectchain.h"

// The chain on the main output: one slot, switched on, enabled for the
// registered channel "[MasterOutput]".
class OutputEffectChain : public EffectChain {
    Q_OBJECT
  public:
    OutputEffectChain(EffectsModelServices* pServices, EffectsMessengerPointer pMessenger);

    // "[OutputEffectRack_[Master]]".
    static QString formatEffectChainGroup(const QString& group);
    // "[OutputEffectRack_[Master]_Effect1]".
    static QString formatEffectSlotGroup(const QString& group);
};
