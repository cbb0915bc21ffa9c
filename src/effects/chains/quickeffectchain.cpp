#include "effects/chains/quickeffectchain.h"

#include "effects/effectsmodelservices.h"

namespace {
constexpr bool kQuickList = true;
} // namespace

QuickEffectChain::QuickEffectChain(const ChannelHandleAndGroup& handleGroup,
        EffectsModelServices* pServices,
        EffectsMessengerPointer pMessenger) :
        PerGroupEffectChain(handleGroup,
                formatEffectChainGroup(handleGroup.name()),
                SignalProcessingStage::Postfader,
                pServices,
                std::move(pMessenger)) {
    for (int i = 0; i < kNumEffectsPerChain; ++i) {
        addEffectSlot(formatEffectSlotGroup(handleGroup.name(), i))->setEnabled(true);
    }
    enableForInputChannel(handleGroup);

    disconnectChainPresetList();
    setNumChainPresetsControl(pServices->numChainPresets(kQuickList));
    connect(pServices->modelSignals(),
            &EffectsModelSignals::quickEffectChainPresetListUpdated,
            this,
            &QuickEffectChain::slotPresetListUpdated);
}

void QuickEffectChain::loadChainPreset(EffectChainPresetPointer pPreset) {
    EffectChain::loadChainPreset(pPreset);
    if (pPreset && !pPreset->isEmpty()) {
        setSuperParameter(pPreset->superValue(), true);
    }
}

int QuickEffectChain::numPresets() const {
    return services()->numChainPresets(kQuickList);
}

int QuickEffectChain::presetIndex() const {
    return services()->chainPresetIndex(presetName(), kQuickList);
}

EffectChainPresetPointer QuickEffectChain::presetAtIndex(int index) const {
    return services()->chainPresetAtIndex(index, kQuickList);
}

QString QuickEffectChain::formatEffectChainGroup(const QString& group) {
    return QStringLiteral("[QuickEffectRack1_%1]").arg(group);
}

QString QuickEffectChain::formatEffectSlotGroup(const QString& group, int effectNumber) {
    return QStringLiteral("[QuickEffectRack1_%1_Effect%2]").arg(group).arg(effectNumber + 1);
}
