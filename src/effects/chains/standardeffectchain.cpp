#include "effects/chains/standardeffectchain.h"

#include "effects/effectsmodelservices.h"

namespace {

// The number of a deck group "[ChannelN]", N counted from 1; 0 otherwise.
int deckNumber(const QString& group) {
    static const QString kPrefix = QStringLiteral("[Channel");
    if (!group.startsWith(kPrefix) || !group.endsWith(QChar(']'))) {
        return 0;
    }
    bool ok = false;
    const int number = group.mid(kPrefix.size(), group.size() - kPrefix.size() - 1).toInt(&ok);
    return ok && number > 0 ? number : 0;
}

} // namespace

StandardEffectChain::StandardEffectChain(unsigned int unitNumber,
        EffectsModelServices* pServices,
        EffectsMessengerPointer pMessenger) :
        EffectChain(formatEffectChainGroup(static_cast<int>(unitNumber)),
                pServices,
                std::move(pMessenger),
                SignalProcessingStage::Postfader) {
    for (int i = 0; i < kNumEffectsPerUnit; ++i) {
        addEffectSlot(formatEffectSlotGroup(static_cast<int>(unitNumber), i));
    }
    for (const auto& handleGroup : pServices->registeredInputChannels()) {
        const bool ownDeck = deckNumber(handleGroup.name()) == static_cast<int>(unitNumber) + 1;
        registerInputChannel(handleGroup, ownDeck ? 1.0 : 0.0);
    }
}

QString StandardEffectChain::formatEffectChainGroup(int unitNumber) {
    return QStringLiteral("[EffectRack1_EffectUnit%1]").arg(unitNumber + 1);
}

QString StandardEffectChain::formatEffectSlotGroup(int unitNumber, int effectNumber) {
    return QStringLiteral("[EffectRack1_EffectUnit%1_Effect%2]")
            .arg(unitNumber + 1)
            .arg(effectNumber + 1);
}
