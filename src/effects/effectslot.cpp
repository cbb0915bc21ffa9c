#include "effects/effectslot.h"

#include <QtDebug>
#include <algorithm>
#include <cmath>

#include "control/controlencoder.h"
#include "control/controlpotmeter.h"
#include "control/controlpushbutton.h"
#include "effects/backends/effectmanifest.h"
#include "effects/effectchain.h"
#include "effects/effectsmodelservices.h"
#include "effects/effectsmodelwritescope.h"
#include "engine/effects/engineeffect.h"
#include "util/assert.h"

using kwelo::control::ButtonMode;

namespace {

constexpr EffectParameterType kParameterTypes[] = {
        EffectParameterType::Knob, EffectParameterType::Button};

bool sameEffect(const EffectManifestPointer& pA, const EffectManifestPointer& pB) {
    return pA && pB && pA->id() == pB->id() && pA->backendType() == pB->backendType();
}

} // namespace

EffectSlot::EffectSlot(const QString& group,
        EffectsModelServices* pServices,
        EffectsMessengerPointer pMessenger,
        unsigned int effectNumber,
        EffectChain* pChain,
        EngineEffectChain* pEngineEffectChain) :
        m_iEffectNumber(effectNumber),
        m_group(group),
        m_pServices(pServices),
        m_pMessenger(std::move(pMessenger)),
        m_pChain(pChain),
        m_pEngineEffectChain(pEngineEffectChain) {
    VERIFY_OR_DEBUG_ASSERT(m_pEngineEffectChain) {
        return;
    }
    createControls();
}

void EffectSlot::createControls() {
    m_pControlLoaded = std::make_unique<ControlObject>(ConfigKey(m_group, "loaded"));
    m_pControlLoaded->setReadOnly();

    m_pControlNumParameters.insert(EffectParameterType::Knob,
            QSharedPointer<ControlObject>::create(ConfigKey(m_group, "num_parameters")));
    m_pControlNumParameters.insert(EffectParameterType::Button,
            QSharedPointer<ControlObject>::create(ConfigKey(m_group, "num_button_parameters")));
    m_pControlNumParameterSlots.insert(EffectParameterType::Knob,
            QSharedPointer<ControlObject>::create(ConfigKey(m_group, "num_parameterslots")));
    m_pControlNumParameterSlots.insert(EffectParameterType::Button,
            QSharedPointer<ControlObject>::create(
                    ConfigKey(m_group, "num_button_parameterslots")));
    for (const auto type : kParameterTypes) {
        m_pControlNumParameters[type]->setReadOnly();
        m_pControlNumParameterSlots[type]->setReadOnly();
    }

    m_pControlEnabled = std::make_unique<ControlPushButton>(ConfigKey(m_group, "enabled"));
    m_pControlEnabled->setButtonMode(ButtonMode::PowerWindow);
    connect(m_pControlEnabled.get(),
            &ControlObject::valueChanged,
            this,
            &EffectSlot::updateEngineState);

    m_pControlNextEffect = std::make_unique<ControlPushButton>(ConfigKey(m_group, "next_effect"));
    connect(m_pControlNextEffect.get(),
            &ControlObject::valueChanged,
            this,
            &EffectSlot::slotNextEffect);
    m_pControlPrevEffect = std::make_unique<ControlPushButton>(ConfigKey(m_group, "prev_effect"));
    connect(m_pControlPrevEffect.get(),
            &ControlObject::valueChanged,
            this,
            &EffectSlot::slotPrevEffect);

    // Every request is delivered: asking for the effect shown reloads it.
    m_pControlLoadedEffect =
            std::make_unique<ControlObject>(ConfigKey(m_group, "loaded_effect"), false);
    m_pControlLoadedEffect->connectValueChangeRequest(this, &EffectSlot::slotLoadedEffectRequest);
    connect(m_pServices->modelSignals(),
            &EffectsModelSignals::visibleEffectsListChanged,
            this,
            &EffectSlot::visibleEffectsListChanged);

    m_pControlEffectSelector =
            std::make_unique<ControlEncoder>(ConfigKey(m_group, "effect_selector"), false);
    connect(m_pControlEffectSelector.get(),
            &ControlObject::valueChanged,
            this,
            &EffectSlot::slotEffectSelector);
    m_pControlClear = std::make_unique<ControlPushButton>(ConfigKey(m_group, "clear"));
    connect(m_pControlClear.get(), &ControlObject::valueChanged, this, &EffectSlot::slotClear);

    m_pControlShowPresetList =
            std::make_unique<ControlPushButton>(ConfigKey(m_group, "show_preset_list"));
    m_pControlShowPresetList->connectValueChangeRequest(this, [this](double value) {
        emit presetListShowRequest(value > 0);
    });

    for (unsigned int i = 0; i < kNumParameterSlots; ++i) {
        addEffectParameterSlot(EffectParameterType::Knob);
        addEffectParameterSlot(EffectParameterType::Button);
    }

    m_pControlMetaParameter = std::make_unique<ControlPotmeter>(ConfigKey(m_group, "meta"));
    connect(m_pControlMetaParameter.get(), &ControlObject::valueChanged, this, [this](double value) {
        slotEffectMetaParameter(value, false);
    });
    m_pControlMetaParameter->set(0.0);
    m_pControlMetaParameter->setDefaultValue(0.0);

    m_pControlLoaded->setAndConfirm(0.0);
}

EffectSlot::~EffectSlot() {
    if (m_pControlLoaded) {
        EffectsModelWriteScope scope(thread());
        unloadEffect();
    }
}

void EffectSlot::addEffectParameterSlot(EffectParameterType type) {
    EffectsModelWriteScope scope(thread());
    const unsigned int slotNumber = m_iNumParameterSlots.value(type, 0);
    EffectParameterSlotBasePointer pSlot;
    if (type == EffectParameterType::Knob) {
        pSlot = EffectParameterSlotBasePointer(new EffectKnobParameterSlot(m_group, slotNumber));
    } else {
        pSlot = EffectParameterSlotBasePointer(new EffectButtonParameterSlot(m_group, slotNumber));
    }
    ++m_iNumParameterSlots[type];
    const auto& pCONumParameterSlots = m_pControlNumParameterSlots[type];
    pCONumParameterSlots->setAndConfirm(pCONumParameterSlots->get() + 1);
    VERIFY_OR_DEBUG_ASSERT(m_iNumParameterSlots[type] == pCONumParameterSlots->get()) {
        return;
    }
    m_parameterSlots[type].append(pSlot);
}

void EffectSlot::loadEffectWithDefaults(const EffectManifestPointer& pManifest) {
    EffectManifestPointer pPrepared;
    if (pManifest) {
        pPrepared = m_pServices->backendManager()->prepareManifest(
                pManifest->id(), pManifest->backendType());
        if (!pPrepared) {
            return;
        }
    }
    const EffectPresetPointer pPreset = m_pServices->defaultEffectPreset(pPrepared);
    loadEffectInner(pPrepared, pPreset, false);
}

void EffectSlot::loadEffectFromPreset(const EffectPresetPointer& pPreset) {
    if (!pPreset || pPreset->isEmpty()) {
        loadEffectInner(EffectManifestPointer(), EffectPresetPointer(), false);
        return;
    }
    const auto pBackendManager = m_pServices->backendManager();
    const EffectManifestPointer pPrepared =
            pBackendManager->prepareManifest(pPreset->id(), pPreset->backendType());
    if (pPrepared) {
        loadEffectInner(pPrepared, pPreset, true);
        return;
    }
    if (pBackendManager->getManifest(pPreset->id(), pPreset->backendType())) {
        // The effect exists but cannot be prepared now: keep what is loaded.
        return;
    }
    loadEffectInner(EffectManifestPointer(), EffectPresetPointer(), false);
}

void EffectSlot::loadEffectInner(const EffectManifestPointer& pManifest,
        const EffectPresetPointer& pEffectPreset,
        bool adoptMetaknobFromPreset) {
    EffectsModelWriteScope scope(thread());
    unloadEffect();
    DEBUG_ASSERT(pManifest.isNull() == pEffectPreset.isNull());
    if (!pManifest || !pEffectPreset) {
        emit effectChanged();
        return;
    }
    if (m_pChain && m_pChain->isEmptyPlaceholderPresetLoaded()) {
        m_pChain->loadEmptyNamelessPreset();
    }
    m_pManifest = pManifest;
    addToEngine();
    createParameters(pEffectPreset);
    chooseVisibleParameters(pEffectPreset);
    loadParameters();

    m_pControlMetaParameter->setDefaultValue(m_pManifest->metaknobDefault());
    m_pControlLoaded->setAndConfirm(1.0);
    applyMetaValue(pEffectPreset, adoptMetaknobFromPreset);
    m_pControlLoadedEffect->setAndConfirm(visiblePosition(m_pServices->visibleEffects()) + 1);

    emit effectChanged();
    updateEngineState();
}

void EffectSlot::createParameters(const EffectPresetPointer& pPreset) {
    for (const auto& pManifestParameter : m_pManifest->parameters()) {
        EffectParameterPreset parameterPreset;
        for (const auto& candidate : pPreset->getParameterPresets()) {
            if (candidate.id() == pManifestParameter->id()) {
                parameterPreset = candidate;
                break;
            }
        }
        auto pParameter = EffectParameterPointer::create(
                m_pEngineEffect, m_pMessenger, pManifestParameter, parameterPreset);
        m_allParameters[pManifestParameter->parameterType()].append(pParameter);
    }
}

void EffectSlot::chooseVisibleParameters(const EffectPresetPointer& pPreset) {
    for (const auto type : kParameterTypes) {
        QList<EffectParameterPointer>& visible = m_loadedParameters[type];
        visible.clear();
        for (const auto& parameterPreset : pPreset->getParameterPresets()) {
            if (parameterPreset.hidden() || parameterPreset.isNull()) {
                continue;
            }
            for (const auto& pParameter : m_allParameters.value(type)) {
                if (pParameter->manifest()->id() == parameterPreset.id()) {
                    visible.append(pParameter);
                    break;
                }
            }
        }
    }
}

void EffectSlot::applyMetaValue(
        const EffectPresetPointer& pPreset, bool adoptMetaknobFromPreset) {
    if (!m_pServices->isAdoptMetaknobSettingEnabled()) {
        m_pControlMetaParameter->set(pPreset->getMetaParameter());
        slotEffectMetaParameter(pPreset->getMetaParameter(), true);
    } else if (!adoptMetaknobFromPreset) {
        // The knob keeps its place; the new effect's linked parameters follow.
        slotEffectMetaParameter(m_pControlMetaParameter->get(), true);
    } else {
        // The parameters keep the values stored in the preset.
        m_pControlMetaParameter->set(pPreset->getMetaParameter());
    }
}

void EffectSlot::loadParameters() {
    EffectsModelWriteScope scope(thread());
    for (const auto type : kParameterTypes) {
        m_pControlNumParameters[type]->setAndConfirm(numParameters(type));
        const QList<EffectParameterPointer>& visible = m_loadedParameters.value(type);
        const QList<EffectParameterSlotBasePointer>& parameterSlots = m_parameterSlots.value(type);
        // Visible parameters beyond the last slot get none; the slots, the
        // hidden list and the other type are still set up.
        const int numLoaded = std::min(visible.size(), parameterSlots.size());
        for (int i = 0; i < numLoaded; ++i) {
            parameterSlots[i]->loadParameter(visible[i]);
        }
        for (int i = numLoaded; i < parameterSlots.size(); ++i) {
            parameterSlots[i]->clear();
        }
        QList<EffectParameterPointer>& hidden = m_hiddenParameters[type];
        hidden.clear();
        for (const auto& pParameter : m_allParameters.value(type)) {
            if (!visible.contains(pParameter)) {
                hidden.append(pParameter);
            }
        }
    }
}

void EffectSlot::unloadEffect() {
    EffectsModelWriteScope scope(thread());
    if (!m_pEngineEffect) {
        return;
    }
    m_pControlLoaded->setAndConfirm(0.0);
    m_pControlLoadedEffect->setAndConfirm(0.0);
    for (const auto type : kParameterTypes) {
        m_pControlNumParameters[type]->setAndConfirm(0.0);
        for (const auto& pSlot : m_parameterSlots.value(type)) {
            pSlot->clear();
        }
    }
    m_allParameters.clear();
    m_loadedParameters.clear();
    m_hiddenParameters.clear();
    m_pControlMetaParameter->setDefaultValue(0.0);
    m_pManifest.clear();
    removeFromEngine();
}

void EffectSlot::addToEngine() {
    VERIFY_OR_DEBUG_ASSERT(!isLoaded()) {
        return;
    }
    m_pEngineEffect = new EngineEffect(m_pManifest,
            m_pServices->backendManager(),
            m_pChain ? m_pChain->enabledInputChannels() : QSet<ChannelHandleAndGroup>(),
            m_pServices->registeredInputChannels(),
            m_pServices->registeredOutputChannels());
    auto* pRequest = new EffectsRequest(EffectsRequest::ADD_EFFECT_TO_CHAIN);
    pRequest->pTargetChain = m_pEngineEffectChain;
    pRequest->pEffect = m_pEngineEffect;
    pRequest->effectIndex = static_cast<int>(m_iEffectNumber);
    m_pMessenger->writeRequest(pRequest);
}

void EffectSlot::removeFromEngine() {
    auto* pRequest = new EffectsRequest(EffectsRequest::REMOVE_EFFECT_FROM_CHAIN);
    pRequest->pTargetChain = m_pEngineEffectChain;
    pRequest->pEffect = m_pEngineEffect;
    pRequest->effectIndex = static_cast<int>(m_iEffectNumber);
    // The messenger deletes the engine effect once the engine let go of it.
    m_pEngineEffect = nullptr;
    m_pMessenger->writeRequest(pRequest);
}

void EffectSlot::updateEngineState() {
    if (!m_pEngineEffect) {
        return;
    }
    auto* pRequest = new EffectsRequest(EffectsRequest::SET_EFFECT_ENABLED);
    pRequest->pTargetEffect = m_pEngineEffect;
    pRequest->enabled = m_pControlEnabled->get() > 0;
    m_pMessenger->writeRequest(pRequest);
    for (const auto type : kParameterTypes) {
        for (const auto& pParameter : m_allParameters.value(type)) {
            pParameter->updateEngineState();
        }
    }
}

void EffectSlot::initializeInputChannel(const ChannelHandle& handle) {
    if (m_pEngineEffect) {
        m_pEngineEffect->initializeInputChannel(handle);
    }
}

unsigned int EffectSlot::numParameters(EffectParameterType type) const {
    return static_cast<unsigned int>(m_allParameters.value(type).size());
}

EffectParameterSlotBasePointer EffectSlot::getEffectParameterSlot(
        EffectParameterType type, unsigned int slotNumber) const {
    const QList<EffectParameterSlotBasePointer> parameterSlots = m_parameterSlots.value(type);
    if (slotNumber >= static_cast<unsigned int>(parameterSlots.size())) {
        return EffectParameterSlotBasePointer();
    }
    return parameterSlots[slotNumber];
}

double EffectSlot::getMetaParameter() const {
    return m_pControlMetaParameter ? m_pControlMetaParameter->get() : 0.0;
}

QString EffectSlot::debugString() const {
    return QStringLiteral("EffectSlot(%1)").arg(m_group);
}

void EffectSlot::setEnabled(bool enabled) {
    m_pControlEnabled->set(enabled ? 1.0 : 0.0);
}

void EffectSlot::setMetaParameter(double value, bool force) {
    const bool ignore = m_metaKnobSoftTakeover.ignore(m_pControlMetaParameter.get(), value);
    if (ignore && m_pControlEnabled->get() > 0 && !force) {
        return;
    }
    m_pControlMetaParameter->set(value);
    slotEffectMetaParameter(value, force);
}

void EffectSlot::slotEffectMetaParameter(double value, bool force) {
    if (value < 0.0 || value > 1.0) {
        qWarning() << debugString() << "value out of limits";
        value = std::clamp(value, 0.0, 1.0);
        m_pControlMetaParameter->set(value);
    }
    if (m_pControlEnabled->get() <= 0) {
        force = true;
    }
    for (const auto& pSlot : m_parameterSlots.value(EffectParameterType::Knob)) {
        pSlot->onEffectMetaParameterChanged(value, force);
    }
}

int EffectSlot::visiblePosition(const QList<EffectManifestPointer>& visible) const {
    for (int i = 0; i < visible.size(); ++i) {
        if (sameEffect(visible[i], m_pManifest)) {
            return i;
        }
    }
    return -1;
}

void EffectSlot::loadVisibleNeighbour(bool next) {
    const QList<EffectManifestPointer> visible = m_pServices->visibleEffects();
    if (visible.isEmpty()) {
        // Nothing to step through.
        return;
    }
    const int position = visiblePosition(visible);
    int target;
    if (position < 0) {
        target = next ? 0 : static_cast<int>(visible.size()) - 1;
    } else {
        const int size = static_cast<int>(visible.size());
        target = (position + (next ? 1 : size - 1)) % size;
    }
    loadEffectWithDefaults(visible[target]);
}

void EffectSlot::slotNextEffect(double value) {
    if (value > 0) {
        loadVisibleNeighbour(true);
    }
}

void EffectSlot::slotPrevEffect(double value) {
    if (value > 0) {
        loadVisibleNeighbour(false);
    }
}

void EffectSlot::slotEffectSelector(double value) {
    if (value > 0) {
        loadVisibleNeighbour(true);
    } else if (value < 0) {
        loadVisibleNeighbour(false);
    }
}

void EffectSlot::slotLoadedEffectRequest(double value) {
    const QList<EffectManifestPointer> visible = m_pServices->visibleEffects();
    // Truncated toward zero; the request may be far outside int.
    const double n = std::trunc(value);
    if (!(n > 0) || n > static_cast<double>(visible.size())) {
        return;
    }
    loadEffectWithDefaults(visible[static_cast<int>(n) - 1]);
}

void EffectSlot::slotClear(double value) {
    if (value > 0) {
        unloadEffect();
        emit effectChanged();
    }
}

void EffectSlot::slotPresetListVisibleChanged(bool visible) {
    m_pControlShowPresetList->setAndConfirm(visible ? 1.0 : 0.0);
}

void EffectSlot::visibleEffectsListChanged() {
    if (!isLoaded()) {
        return;
    }
    m_pControlLoadedEffect->setAndConfirm(visiblePosition(m_pServices->visibleEffects()) + 1);
}

void EffectSlot::hideParameter(const EffectParameterPointer& pParameter) {
    EffectsModelWriteScope scope(thread());
    const EffectParameterType parameterType = pParameter->manifest()->parameterType();
    VERIFY_OR_DEBUG_ASSERT(m_allParameters.value(parameterType).contains(pParameter)) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(!m_hiddenParameters.value(parameterType).contains(pParameter)) {
        return;
    }
    m_loadedParameters[parameterType].removeAll(pParameter);
    loadParameters();
    emit parametersChanged();
}

void EffectSlot::showParameter(const EffectParameterPointer& pParameter) {
    EffectsModelWriteScope scope(thread());
    const EffectParameterType parameterType = pParameter->manifest()->parameterType();
    VERIFY_OR_DEBUG_ASSERT(m_allParameters.value(parameterType).contains(pParameter)) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(!m_loadedParameters.value(parameterType).contains(pParameter)) {
        return;
    }
    m_loadedParameters[parameterType].append(pParameter);
    loadParameters();
    emit parametersChanged();
}

void EffectSlot::swapParameters(EffectParameterType type, int index1, int index2) {
    EffectsModelWriteScope scope(thread());
    if (index1 == index2) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(index1 >= 0 && m_loadedParameters[type].size() > index1) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(index2 >= 0 && m_loadedParameters[type].size() > index2) {
        return;
    }
    m_loadedParameters[type].swapItemsAt(index1, index2);
    loadParameters();
    emit parametersChanged();
}
