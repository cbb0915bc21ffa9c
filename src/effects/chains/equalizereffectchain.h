#pragma once

#include <memory>

#include "effects/chains/pergroupeffectchain.h"

class ControlObject;

// The equalizer of a deck: one slot before the channel fader, with the
// deck's legacy "filter..." keys leading to its parameter controls.
class EqualizerEffectChain : public PerGroupEffectChain {
    Q_OBJECT
  public:
    EqualizerEffectChain(const ChannelHandleAndGroup& handleGroup,
            EffectsModelServices* pServices,
            EffectsMessengerPointer pMessenger);
    ~EqualizerEffectChain() override;

    // Writes "filterWaveformEnable".
    void setFilterWaveform(bool enabled);

    // "[EqualizerRack1_G]".
    static QString formatEffectChainGroup(const QString& group);
    // "[EqualizerRack1_G_Effect1]".
    static QString formatEffectSlotGroup(const QString& group);

  private:
    void setupLegacyAliasesForGroup(const QString& group);
    void updateFilterWaveform();

    std::unique_ptr<ControlObject> m_pCOFilterWaveform;
};
