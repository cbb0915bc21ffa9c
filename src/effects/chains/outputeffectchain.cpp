#include "effects/chains/outputeffectchain.h"

#include "effects/effectsmodelservices.h"
#include "util/assert.h"

namespace {

const QString kMainGroup = QStringLiteral("[Master]");
const QString kMainOutputChannel = QStringLiteral("[MasterOutput]");

} // namespace

OutputEffectChain::OutputEffectChain(
        EffectsModelServices* pServices, EffectsMessengerPointer pMessenger) :
        EffectChain(formatEffectChainGroup(kMainGroup),
                pServices,
                std::move(pMessenger),
                SignalProcessingStage::Postfader) {
    addEffectSlot(formatEffectSlotGroup(kMainGroup))->setEnabled(true);

    const ChannelHandleAndGroup* mainHandleAndGroup = nullptr;
    for (const auto& handleGroup : pServices->registeredInputChannels()) {
        if (handleGroup.name() == kMainOutputChannel) {
            mainHandleAndGroup = &handleGroup;
            break;
        }
    }
    // Without the main output there is nothing to register or enable.
    VERIFY_OR_DEBUG_ASSERT(mainHandleAndGroup != nullptr) {
        return;
    }
    registerInputChannel(*mainHandleAndGroup, 0.0);
    enableForInputChannel(*mainHandleAndGroup);
    writeMix(1.0);
    sendParameterUpdate();
}

QString OutputEffectChain::formatEffectChainGroup(const QString& group) {
    return QStringLiteral("[OutputEffectRack_%1]").arg(group);
}

QString OutputEffectChain::formatEffectSlotGroup(const QString& group) {
    return QStringLiteral("[OutputEffectRack_%1_Effect1]").arg(group);
}
