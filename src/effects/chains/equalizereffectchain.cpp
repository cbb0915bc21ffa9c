#include "effects/chains/equalizereffectchain.h"

#include "control/controlobject.h"
#include "effects/backends/effectmanifest.h"

namespace {

struct LegacyAlias {
    const char* alias;
    const char* target;
};

constexpr LegacyAlias kLegacyAliases[] = {
        {"filterLow", "parameter1"},
        {"filterMid", "parameter2"},
        {"filterHigh", "parameter3"},
        {"filterLowKill", "button_parameter1"},
        {"filterMidKill", "button_parameter2"},
        {"filterHighKill", "button_parameter3"},
        {"filterLow_loaded", "parameter1_loaded"},
        {"filterMid_loaded", "parameter2_loaded"},
        {"filterHigh_loaded", "parameter3_loaded"},
        {"filterLowKill_loaded", "button_parameter1_loaded"},
        {"filterMidKill_loaded", "button_parameter2_loaded"},
        {"filterHighKill_loaded", "button_parameter3_loaded"},
};

} // namespace

EqualizerEffectChain::EqualizerEffectChain(const ChannelHandleAndGroup& handleGroup,
        EffectsModelServices* pServices,
        EffectsMessengerPointer pMessenger) :
        PerGroupEffectChain(handleGroup,
                formatEffectChainGroup(handleGroup.name()),
                SignalProcessingStage::Prefader,
                pServices,
                std::move(pMessenger)),
        m_pCOFilterWaveform(std::make_unique<ControlObject>(
                ConfigKey(handleGroup.name(), "filterWaveformEnable"))) {
    EffectSlotPointer pSlot = addEffectSlot(formatEffectSlotGroup(handleGroup.name()));
    enableForInputChannel(handleGroup);
    pSlot->setEnabled(true);
    connect(this,
            &EffectChain::chainPresetChanged,
            this,
            &EqualizerEffectChain::updateFilterWaveform);
    setupLegacyAliasesForGroup(handleGroup.name());
}

EqualizerEffectChain::~EqualizerEffectChain() {
    m_pCOFilterWaveform.reset();
}

void EqualizerEffectChain::setFilterWaveform(bool enabled) {
    m_pCOFilterWaveform->set(enabled ? 1.0 : 0.0);
}

void EqualizerEffectChain::updateFilterWaveform() {
    const EffectSlotPointer pSlot = getEffectSlot(0);
    // An empty slot shows no equalizer.
    const EffectManifestPointer pManifest = pSlot ? pSlot->getManifest() : EffectManifestPointer();
    setFilterWaveform(pManifest && pManifest->isMixingEQ());
}

void EqualizerEffectChain::setupLegacyAliasesForGroup(const QString& group) {
    if (!getEffectSlot(0)) {
        return;
    }
    const QString slotGroup = formatEffectSlotGroup(group);
    for (const auto& alias : kLegacyAliases) {
        ControlDoublePrivate::insertAlias(ConfigKey(group, QString::fromLatin1(alias.alias)),
                ConfigKey(slotGroup, QString::fromLatin1(alias.target)));
    }
}

QString EqualizerEffectChain::formatEffectChainGroup(const QString& group) {
    return QStringLiteral("[EqualizerRack1_%1]").arg(group);
}

QString EqualizerEffectChain::formatEffectSlotGroup(const QString& group) {
    return QStringLiteral("[EqualizerRack1_%1_Effect1]").arg(group);
}
