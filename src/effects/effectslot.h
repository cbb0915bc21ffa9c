#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <memory>

#include "control/softtakeover.h"
#include "effects/effectparameter.h"
#include "effects/effectparameterslot.h"
#include "effects/effectsmessenger.h"
#include "effects/presets/effectpreset.h"
#include "engine/channelhandle.h"

class ControlObject;
class ControlPotmeter;
class ControlPushButton;
class ControlEncoder;
class EffectChain;
class EffectsModelServices;
class EngineEffect;
class EngineEffectChain;

// One place of an effect chain holding at most one loaded effect. It owns
// the slot's controls, 16 knob and 16 button parameter slots, a parameter
// for every parameter of the loaded effect, and the visible and hidden
// lists. Loading creates the engine effect and hands it to the engine
// chain; unloading asks the engine to remove it.
//
// Threads: the owner thread of the effects model; a change on another
// thread stops the process. Allocates; never blocks.
class EffectSlot : public QObject {
    Q_OBJECT
  public:
    static constexpr unsigned int kNumParameterSlots = 16;

    EffectSlot(const QString& group,
            EffectsModelServices* pServices,
            EffectsMessengerPointer pMessenger,
            unsigned int effectNumber,
            EffectChain* pChain,
            EngineEffectChain* pEngineEffectChain);
    ~EffectSlot() override;

    // A null manifest empties the slot; a manifest that cannot be prepared
    // leaves the slot as it is.
    void loadEffectWithDefaults(const EffectManifestPointer& pManifest);
    // A null or empty preset empties the slot.
    void loadEffectFromPreset(const EffectPresetPointer& pPreset);
    void unloadEffect();

    void updateEngineState();
    void initializeInputChannel(const ChannelHandle& handle);

    bool isLoaded() const {
        return m_pEngineEffect != nullptr;
    }
    const EffectManifestPointer& getManifest() const {
        return m_pManifest;
    }
    unsigned int numParameters(EffectParameterType type) const;
    // Null when the number is not below the number of slots of the type.
    EffectParameterSlotBasePointer getEffectParameterSlot(
            EffectParameterType type, unsigned int slotNumber) const;
    double getMetaParameter() const;
    const QList<EffectParameterPointer> getLoadedParameters(EffectParameterType type) const {
        return m_loadedParameters.value(type);
    }
    const QList<EffectParameterPointer> getHiddenParameters(EffectParameterType type) const {
        return m_hiddenParameters.value(type);
    }
    // "EffectSlot(group)".
    QString debugString() const;

    // Writes "enabled" as its owner: no engine request by itself.
    void setEnabled(bool enabled);
    void hideParameter(const EffectParameterPointer& pParameter);
    void showParameter(const EffectParameterPointer& pParameter);
    void swapParameters(EffectParameterType type, int index1, int index2);

  signals:
    void effectChanged();
    void parametersChanged();
    void presetListShowRequest(bool show);

  public slots:
    void setMetaParameter(double value, bool force = false);
    void slotNextEffect(double value);
    void slotPrevEffect(double value);
    void slotLoadedEffectRequest(double value);
    void slotClear(double value);
    void slotEffectSelector(double value);
    void slotPresetListVisibleChanged(bool visible);
    void slotEffectMetaParameter(double value, bool force = false);
    void visibleEffectsListChanged();

  private:
    void createControls();
    void addEffectParameterSlot(EffectParameterType type);
    void loadEffectInner(const EffectManifestPointer& pManifest,
            const EffectPresetPointer& pPreset,
            bool adoptMetaknobFromPreset);
    void createParameters(const EffectPresetPointer& pPreset);
    void chooseVisibleParameters(const EffectPresetPointer& pPreset);
    void applyMetaValue(const EffectPresetPointer& pPreset, bool adoptMetaknobFromPreset);
    void loadParameters();
    void addToEngine();
    void removeFromEngine();
    void loadVisibleNeighbour(bool next);
    int visiblePosition(const QList<EffectManifestPointer>& visible) const;

    const unsigned int m_iEffectNumber;
    QHash<EffectParameterType, unsigned int> m_iNumParameterSlots;
    const QString m_group;
    EffectsModelServices* const m_pServices;
    const EffectsMessengerPointer m_pMessenger;
    EffectManifestPointer m_pManifest;
    EffectChain* const m_pChain;
    EngineEffectChain* const m_pEngineEffectChain;
    EngineEffect* m_pEngineEffect = nullptr;

    QHash<EffectParameterType, QList<EffectParameterPointer>> m_allParameters;
    QHash<EffectParameterType, QList<EffectParameterPointer>> m_loadedParameters;
    QHash<EffectParameterType, QList<EffectParameterPointer>> m_hiddenParameters;
    QHash<EffectParameterType, QList<EffectParameterSlotBasePointer>> m_parameterSlots;

    std::unique_ptr<ControlObject> m_pControlLoaded;
    QHash<EffectParameterType, QSharedPointer<ControlObject>> m_pControlNumParameters;
    QHash<EffectParameterType, QSharedPointer<ControlObject>> m_pControlNumParameterSlots;
    std::unique_ptr<ControlPushButton> m_pControlEnabled;
    std::unique_ptr<ControlPushButton> m_pControlNextEffect;
    std::unique_ptr<ControlPushButton> m_pControlPrevEffect;
    std::unique_ptr<ControlObject> m_pControlLoadedEffect;
    std::unique_ptr<ControlEncoder> m_pControlEffectSelector;
    std::unique_ptr<ControlPushButton> m_pControlClear;
    std::unique_ptr<ControlPushButton> m_pControlShowPresetList;
    std::unique_ptr<ControlPotmeter> m_pControlMetaParameter;

    SoftTakeover m_metaKnobSoftTakeover;
};

typedef QSharedPointer<EffectSlot> EffectSlotPointer;
