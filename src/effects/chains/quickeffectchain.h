#pragma once

#include "effects/chains/pergroupeffectchain.h"

// The quick effect chain of a deck or stem: four slots, all switched on,
// offering the quick effect preset list instead of the chain preset list.
class QuickEffectChain : public PerGroupEffectChain {
    Q_OBJECT
  public:
    static constexpr int kNumEffectsPerChain = 4;

    QuickEffectChain(const ChannelHandleAndGroup& handleGroup,
            EffectsModelServices* pServices,
            EffectsMessengerPointer pMessenger);

    // A non-empty preset also moves the super knob to its value, forced.
    void loadChainPreset(EffectChainPresetPointer pPreset) override;
    int numPresets() const override;
    int presetIndex() const override;
    EffectChainPresetPointer presetAtIndex(int index) const override;

    // "[QuickEffectRack1_G]".
    static QString formatEffectChainGroup(const QString& group);
    // "[QuickEffectRack1_G_EffectM]" with M = effectNumber + 1.
    static QString formatEffectSlotGroup(const QString& group, int effectNumber);
};
