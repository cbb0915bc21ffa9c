#include "effects/effectchain.h"

#include <cmath>

#include "control/controlencoder.h"
#include "control/controlpotmeter.h"
#include "control/controlpushbutton.h"
#include "effects/effectsmodelservices.h"
#include "effects/effectsmodelwritescope.h"
#include "engine/effects/engineeffectchain.h"
#include "util/assert.h"

using kwelo::control::ButtonMode;

namespace {

constexpr double kSuperKnobStart = 0.5;
constexpr double kMixStart = 1.0;
constexpr int kNumMixModes = 2;

} // namespace

EffectChain::EffectChain(const QString& group,
        EffectsModelServices* pServices,
        EffectsMessengerPointer pMessenger,
        SignalProcessingStage stage) :
        m_pServices(pServices),
        m_pMessenger(std::move(pMessenger)),
        m_group(group),
        m_stage(stage) {
    createControls();
    addToEngine();
}

void EffectChain::createControls() {
    m_pControlClear = std::make_unique<ControlPushButton>(ConfigKey(m_group, "clear"));
    connect(m_pControlClear.get(),
            &ControlObject::valueChanged,
            this,
            &EffectChain::slotControlClear);

    m_pControlNumEffectSlots =
            std::make_unique<ControlObject>(ConfigKey(m_group, "num_effectslots"));
    m_pControlNumEffectSlots->setReadOnly();

    m_pControlNumChainPresets =
            std::make_unique<ControlObject>(ConfigKey(m_group, "num_chain_presets"));
    m_pControlNumChainPresets->set(m_pServices->numChainPresets(false));
    m_pControlNumChainPresets->setReadOnly();

    EffectsModelSignals* pSignals = m_pServices->modelSignals();
    connect(pSignals,
            &EffectsModelSignals::effectChainPresetRenamed,
            this,
            &EffectChain::slotEffectChainPresetRenamed);
    connect(pSignals,
            &EffectsModelSignals::effectChainPresetListUpdated,
            this,
            &EffectChain::slotPresetListUpdated);

    m_pControlChainEnabled = std::make_unique<ControlPushButton>(ConfigKey(m_group, "enabled"));
    m_pControlChainEnabled->setButtonMode(ButtonMode::PowerWindow);
    m_pControlChainEnabled->setDefaultValue(1.0);
    m_pControlChainEnabled->set(1.0);
    connect(m_pControlChainEnabled.get(),
            &ControlObject::valueChanged,
            this,
            &EffectChain::sendParameterUpdate);

    m_pControlChainMix = std::make_unique<ControlPotmeter>(
            ConfigKey(m_group, "mix"), 0.0, 1.0, false, true, false, true, kMixStart);
    m_pControlChainMix->setDefaultValue(0.0);
    connect(m_pControlChainMix.get(),
            &ControlObject::valueChanged,
            this,
            &EffectChain::sendParameterUpdate);

    m_pControlChainSuperParameter =
            std::make_unique<ControlPotmeter>(ConfigKey(m_group, "super1"));
    m_pControlChainSuperParameter->set(kSuperKnobStart);
    connect(m_pControlChainSuperParameter.get(),
            &ControlObject::valueChanged,
            this,
            [this](double value) { slotControlChainSuperParameter(value, false); });
    m_pControlChainSuperParameter->setDefaultValue(0.0);

    m_pControlChainMixMode = std::make_unique<ControlPushButton>(ConfigKey(m_group, "mix_mode"));
    m_pControlChainMixMode->setBehavior(ButtonMode::Toggle, kNumMixModes);
    m_pControlChainMixMode->setDefaultValue(0.0);
    m_pControlChainMixMode->set(0.0);
    connect(m_pControlChainMixMode.get(),
            &ControlObject::valueChanged,
            this,
            &EffectChain::sendParameterUpdate);

    m_pControlLoadedChainPreset =
            std::make_unique<ControlObject>(ConfigKey(m_group, "loaded_chain_preset"), false);
    m_pControlLoadedChainPreset->connectValueChangeRequest(
            this, &EffectChain::slotControlLoadedChainPresetRequest);

    m_pControlChainNextPreset =
            std::make_unique<ControlPushButton>(ConfigKey(m_group, "next_chain_preset"));
    connect(m_pControlChainNextPreset.get(),
            &ControlObject::valueChanged,
            this,
            &EffectChain::slotControlNextChainPreset);
    m_pControlChainNextPreset->addAlias(ConfigKey(m_group, "next_chain"));
    m_pControlChainPrevPreset =
            std::make_unique<ControlPushButton>(ConfigKey(m_group, "prev_chain_preset"));
    connect(m_pControlChainPrevPreset.get(),
            &ControlObject::valueChanged,
            this,
            &EffectChain::slotControlPrevChainPreset);
    m_pControlChainPrevPreset->addAlias(ConfigKey(m_group, "prev_chain"));
    m_pControlChainPresetSelector =
            std::make_unique<ControlEncoder>(ConfigKey(m_group, "chain_preset_selector"), false);
    connect(m_pControlChainPresetSelector.get(),
            &ControlObject::valueChanged,
            this,
            &EffectChain::slotControlChainPresetSelector);
    m_pControlChainPresetSelector->addAlias(ConfigKey(m_group, "chain_selector"));

    m_pControlChainPresetListShown =
            std::make_unique<ControlPushButton>(ConfigKey(m_group, "show_preset_list"));
    m_pControlChainPresetListShown->connectValueChangeRequest(this, [this](double value) {
        emit presetListShowRequest(value > 0);
    });

    m_pControlChainShowFocus = std::make_unique<ControlPushButton>(ConfigKey(m_group, "show_focus"));
    m_pControlChainShowFocus->setButtonMode(ButtonMode::Toggle);
    m_pControlChainHasControllerFocus =
            std::make_unique<ControlPushButton>(ConfigKey(m_group, "controller_input_active"));
    m_pControlChainHasControllerFocus->setButtonMode(ButtonMode::Toggle);
    m_pControlChainShowParameters =
            std::make_unique<ControlPushButton>(ConfigKey(m_group, "show_parameters"), true);
    m_pControlChainShowParameters->setButtonMode(ButtonMode::Toggle);
    m_pControlChainFocusedEffect =
            std::make_unique<ControlPushButton>(ConfigKey(m_group, "focused_effect"), true);
    m_pControlChainFocusedEffect->setButtonMode(ButtonMode::Toggle);
}

EffectChain::~EffectChain() {
    EffectsModelWriteScope scope(thread());
    m_effectSlots.clear();
    removeFromEngine();
}

void EffectChain::addToEngine() {
    VERIFY_OR_DEBUG_ASSERT(!m_pEngineEffectChain) {
        return;
    }
    m_pEngineEffectChain = new EngineEffectChain(m_group,
            m_pServices->registeredInputChannels(),
            m_pServices->registeredOutputChannels());
    auto* pRequest = new EffectsRequest(EffectsRequest::ADD_EFFECT_CHAIN);
    pRequest->pChain = m_pEngineEffectChain;
    pRequest->stage = m_stage;
    m_pMessenger->writeRequest(pRequest);
    sendParameterUpdate();
}

void EffectChain::removeFromEngine() {
    EffectsModelWriteScope scope(thread());
    VERIFY_OR_DEBUG_ASSERT(m_effectSlots.isEmpty()) {
        m_effectSlots.clear();
    }
    VERIFY_OR_DEBUG_ASSERT(m_pEngineEffectChain) {
        return;
    }
    auto* pRequest = new EffectsRequest(EffectsRequest::REMOVE_EFFECT_CHAIN);
    pRequest->pChain = m_pEngineEffectChain;
    pRequest->stage = m_stage;
    m_pEngineEffectChain = nullptr;
    m_pMessenger->writeRequest(pRequest);
}

void EffectChain::sendParameterUpdate() {
    auto* pRequest = new EffectsRequest(EffectsRequest::SET_CHAIN_PARAMETERS);
    pRequest->pTargetChain = m_pEngineEffectChain;
    pRequest->enabled = m_pControlChainEnabled->get() > 0;
    pRequest->mixMode = mixMode();
    pRequest->mix = m_pControlChainMix->get();
    m_pMessenger->writeRequest(pRequest);
}

EffectChainMixMode::Type EffectChain::mixMode() const {
    return static_cast<EffectChainMixMode::Type>(
            static_cast<int>(std::trunc(m_pControlChainMixMode->get())));
}

void EffectChain::writeMix(double value) {
    m_pControlChainMix->set(value);
}

EffectSlotPointer EffectChain::addEffectSlot(const QString& group) {
    EffectsModelWriteScope scope(thread());
    auto pSlot = EffectSlotPointer(new EffectSlot(group,
            m_pServices,
            m_pMessenger,
            static_cast<unsigned int>(m_effectSlots.size()),
            this,
            m_pEngineEffectChain));
    m_effectSlots.append(pSlot);
    const double numSlots = m_pControlNumEffectSlots->get() + 1;
    m_pControlNumEffectSlots->setAndConfirm(numSlots);
    m_pControlChainFocusedEffect->setStates(static_cast<int>(numSlots));
    return pSlot;
}

void EffectChain::registerInputChannel(
        const ChannelHandleAndGroup& handleGroup, double initialValue) {
    EffectsModelWriteScope scope(thread());
    VERIFY_OR_DEBUG_ASSERT(!m_channelEnableButtons.contains(handleGroup)) {
        return;
    }
    auto pEnableButton = QSharedPointer<ControlPushButton>::create(
            ConfigKey(m_group, QStringLiteral("group_%1_enable").arg(handleGroup.name())),
            true,
            initialValue);
    m_channelEnableButtons.insert(handleGroup, pEnableButton);
    pEnableButton->setButtonMode(ButtonMode::PowerWindow);
    if (pEnableButton->get() > 0) {
        enableForInputChannel(handleGroup);
    }
    connect(pEnableButton.get(), &ControlObject::valueChanged, this, [this, handleGroup](double value) {
        slotChannelStatusChanged(value, handleGroup);
    });
}

void EffectChain::slotChannelStatusChanged(double value, const ChannelHandleAndGroup& handleGroup) {
    if (value > 0) {
        enableForInputChannel(handleGroup);
    } else {
        disableForInputChannel(handleGroup);
    }
}

void EffectChain::enableForInputChannel(const ChannelHandleAndGroup& handleGroup) {
    EffectsModelWriteScope scope(thread());
    if (m_enabledInputChannels.contains(handleGroup)) {
        return;
    }
    auto* pRequest = new EffectsRequest(EffectsRequest::ENABLE_CHAIN_FOR_INPUT);
    pRequest->pTargetChain = m_pEngineEffectChain;
    pRequest->channel = handleGroup.handle();
    // The effects hold the channel's states before the engine runs them.
    for (const auto& pSlot : std::as_const(m_effectSlots)) {
        pSlot->initializeInputChannel(handleGroup.handle());
    }
    m_pMessenger->writeRequest(pRequest);
    m_enabledInputChannels.insert(handleGroup);
}

void EffectChain::disableForInputChannel(const ChannelHandleAndGroup& handleGroup) {
    EffectsModelWriteScope scope(thread());
    if (!m_enabledInputChannels.remove(handleGroup)) {
        return;
    }
    auto* pRequest = new EffectsRequest(EffectsRequest::DISABLE_CHAIN_FOR_INPUT);
    pRequest->pTargetChain = m_pEngineEffectChain;
    pRequest->channel = handleGroup.handle();
    m_pMessenger->writeRequest(pRequest);
}

void EffectChain::loadChainPreset(EffectChainPresetPointer pPreset) {
    EffectsModelWriteScope scope(thread());
    for (const auto& pSlot : std::as_const(m_effectSlots)) {
        pSlot->slotClear(1);
    }
    VERIFY_OR_DEBUG_ASSERT(pPreset) {
        return;
    }
    const QList<EffectPresetPointer>& effectPresets = pPreset->effectPresets();
    const int numLoaded = std::min(m_effectSlots.size(), effectPresets.size());
    for (int i = 0; i < numLoaded; ++i) {
        m_effectSlots[i]->loadEffectFromPreset(effectPresets[i]);
    }
    m_pControlChainMixMode->set(static_cast<double>(pPreset->mixMode()));
    sendParameterUpdate();
    m_pControlChainSuperParameter->setDefaultValue(pPreset->superValue());
    m_presetName = pPreset->name();
    emit chainPresetChanged(m_presetName);
    m_pControlLoadedChainPreset->setAndConfirm(presetIndex());
}

int EffectChain::numPresets() const {
    return m_pServices->numChainPresets(false);
}

int EffectChain::presetIndex() const {
    return m_pServices->chainPresetIndex(m_presetName, false);
}

EffectChainPresetPointer EffectChain::presetAtIndex(int index) const {
    return m_pServices->chainPresetAtIndex(index, false);
}

void EffectChain::loadEmptyNamelessPreset() {
    loadChainPreset(m_pServices->createEmptyNamelessChainPreset());
}

bool EffectChain::isEmptyPlaceholderPresetLoaded() const {
    for (const auto& pSlot : m_effectSlots) {
        if (pSlot->isLoaded()) {
            return false;
        }
    }
    return m_presetName == kNoEffectString;
}

void EffectChain::setSuperAndMetas(double value, bool force) {
    m_pControlChainSuperParameter->set(value);
    for (const auto& pSlot : std::as_const(m_effectSlots)) {
        pSlot->setMetaParameter(value, force);
    }
}

void EffectChain::slotControlChainSuperParameter(double value, bool force) {
    setSuperAndMetas(value, force);
}

void EffectChain::setSuperParameter(double value, bool force) {
    setSuperAndMetas(value, force);
}

double EffectChain::getSuperParameter() const {
    return m_pControlChainSuperParameter->get();
}

void EffectChain::resetToDefault() {
    m_pControlChainEnabled->set(1.0);
    // Position 0 of the preset lists is the empty preset "---".
    const bool presetShown = !m_presetName.isEmpty() && presetIndex() != 0;
    const double target =
            presetShown ? m_pControlChainSuperParameter->getDefault() : kSuperKnobStart;
    setSuperAndMetas(target, true);
}

EffectSlotPointer EffectChain::getEffectSlot(unsigned int slotNumber) const {
    if (slotNumber >= static_cast<unsigned int>(m_effectSlots.size())) {
        return EffectSlotPointer();
    }
    return m_effectSlots[slotNumber];
}

void EffectChain::slotControlClear(double value) {
    for (const auto& pSlot : std::as_const(m_effectSlots)) {
        pSlot->slotClear(value);
    }
}

void EffectChain::slotPresetListVisibleChanged(bool visible) {
    m_pControlChainPresetListShown->setAndConfirm(visible ? 1.0 : 0.0);
}

void EffectChain::slotEffectChainPresetRenamed(const QString& oldName, const QString& newName) {
    EffectsModelWriteScope scope(thread());
    if (m_presetName == oldName) {
        m_presetName = newName;
    }
}

void EffectChain::slotPresetListUpdated() {
    m_pControlLoadedChainPreset->setAndConfirm(presetIndex());
    m_pControlNumChainPresets->setAndConfirm(numPresets());
}

void EffectChain::disconnectChainPresetList() {
    disconnect(m_pServices->modelSignals(),
            &EffectsModelSignals::effectChainPresetListUpdated,
            this,
            &EffectChain::slotPresetListUpdated);
}

void EffectChain::setNumChainPresetsControl(int number) {
    m_pControlNumChainPresets->setAndConfirm(number);
}

void EffectChain::loadPresetAt(int index) {
    if (numPresets() <= 0) {
        // Nothing to step through.
        return;
    }
    loadChainPreset(presetAtIndex(index));
}

void EffectChain::slotControlLoadedChainPresetRequest(double value) {
    const double n = std::trunc(value);
    if (n < 0 || n >= numPresets()) {
        return;
    }
    loadChainPreset(presetAtIndex(static_cast<int>(n)));
}

void EffectChain::slotControlNextChainPreset(double value) {
    if (value > 0) {
        loadPresetAt(presetIndex() + 1);
    }
}

void EffectChain::slotControlPrevChainPreset(double value) {
    if (value > 0) {
        loadPresetAt(presetIndex() - 1);
    }
}

void EffectChain::slotControlChainPresetSelector(double value) {
    if (value > 0) {
        slotControlNextChainPreset(1);
    } else if (value < 0) {
        slotControlPrevChainPreset(1);
    }
}
