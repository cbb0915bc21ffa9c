#include "effects/chains/pergroupeffectchain.h"

PerGroupEffectChain::PerGroupEffectChain(const ChannelHandleAndGroup& handleGroup,
        const QString& chainGroup,
        SignalProcessingStage stage,
        EffectsModelServices* pServices,
        EffectsMessengerPointer pMessenger) :
        EffectChain(chainGroup, pServices, std::move(pMessenger), stage) {
    writeMix(1.0);
    sendParameterUpdate();
    registerInputChannel(handleGroup, 0.0);
}
