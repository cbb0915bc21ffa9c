#pragma once

#include "effects/effectchain.h"

// A chain bound to the one channel whose group it carries: full wet mix,
// the channel registered (and enabled by the kind).
class PerGroupEffectChain : public EffectChain {
    Q_OBJECT
  public:
    PerGroupEffectChain(const ChannelHandleAndGroup& handleGroup,
            const QString& chainGroup,
            SignalProcessingStage stage,
            EffectsModelServices* pServices,
            EffectsMessengerPointer pMessenger);
};
