#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <memory>

#include "effects/defs.h"
#include "effects/effectsmessenger.h"
#include "effects/effectslot.h"
#include "effects/presets/effectchainpreset.h"
#include "engine/channelhandle.h"

class ControlEncoder;
class ControlObject;
class ControlPotmeter;
class ControlPushButton;
class EffectsModelServices;
class EngineEffectChain;

// A row of effect slots with the controls the row shares: enable, dry/wet
// mix and mode, the super knob driving every slot's meta knob, the chain
// preset choice and one enable button per input channel. It mirrors itself
// in one engine chain, added on construction and removed on destruction.
//
// Threads: the owner thread of the effects model; a change on another
// thread stops the process. Allocates; never blocks.
class EffectChain : public QObject {
    Q_OBJECT
  public:
    EffectChain(const QString& group,
            EffectsModelServices* pServices,
            EffectsMessengerPointer pMessenger,
            SignalProcessingStage stage);
    ~EffectChain() override;

    EffectSlotPointer addEffectSlot(const QString& group);
    void registerInputChannel(const ChannelHandleAndGroup& handleGroup, double initialValue = 0.0);
    void enableForInputChannel(const ChannelHandleAndGroup& handleGroup);
    void disableForInputChannel(const ChannelHandleAndGroup& handleGroup);

    virtual void loadChainPreset(EffectChainPresetPointer pPreset);
    virtual int numPresets() const;
    virtual int presetIndex() const;
    virtual EffectChainPresetPointer presetAtIndex(int index) const;

    void loadEmptyNamelessPreset();
    // No slot holds an effect and the preset shown is "---".
    bool isEmptyPlaceholderPresetLoaded() const;

    void setSuperParameter(double value, bool force = false);
    double getSuperParameter() const;
    void resetToDefault();

    const QString& presetName() const {
        return m_presetName;
    }
    const QString& group() const {
        return m_group;
    }
    EffectChainMixMode::Type mixMode() const;
    // Null when the number is not below the number of slots.
    EffectSlotPointer getEffectSlot(unsigned int slotNumber) const;
    const QSet<ChannelHandleAndGroup>& enabledInputChannels() const {
        return m_enabledInputChannels;
    }
    SignalProcessingStage stage() const {
        return m_stage;
    }

  signals:
    void chainPresetChanged(const QString& name);
    void presetListShowRequest(bool show);

  public slots:
    void slotControlClear(double value);
    void slotPresetListVisibleChanged(bool visible);
    void sendParameterUpdate();
    void slotControlChainSuperParameter(double value, bool force = false);
    void slotEffectChainPresetRenamed(const QString& oldName, const QString& newName);
    void slotPresetListUpdated();
    void slotControlLoadedChainPresetRequest(double value);
    void slotControlChainPresetSelector(double value);
    void slotControlNextChainPreset(double value);
    void slotControlPrevChainPreset(double value);
    void slotChannelStatusChanged(double value, const ChannelHandleAndGroup& handleGroup);

  protected:
    EffectsModelServices* services() const {
        return m_pServices;
    }
    void writeMix(double value);
    // Stops following the chain preset list (the quick effect chain follows
    // its own).
    void disconnectChainPresetList();
    void setNumChainPresetsControl(int number);

  private:
    void createControls();
    void addToEngine();
    void removeFromEngine();
    void loadPresetAt(int index);
    void setSuperAndMetas(double value, bool force);

    QString m_presetName;
    EffectsModelServices* const m_pServices;
    const EffectsMessengerPointer m_pMessenger;
    std::unique_ptr<ControlPotmeter> m_pControlChainMix;
    std::unique_ptr<ControlPotmeter> m_pControlChainSuperParameter;
    std::unique_ptr<ControlObject> m_pControlNumChainPresets;
    QList<EffectSlotPointer> m_effectSlots;
    const QString m_group;
    std::unique_ptr<ControlPushButton> m_pControlClear;
    std::unique_ptr<ControlObject> m_pControlNumEffectSlots;
    std::unique_ptr<ControlPushButton> m_pControlChainEnabled;
    std::unique_ptr<ControlPushButton> m_pControlChainMixMode;
    std::unique_ptr<ControlObject> m_pControlLoadedChainPreset;
    std::unique_ptr<ControlEncoder> m_pControlChainPresetSelector;
    std::unique_ptr<ControlPushButton> m_pControlChainNextPreset;
    std::unique_ptr<ControlPushButton> m_pControlChainPrevPreset;
    std::unique_ptr<ControlPushButton> m_pControlChainShowFocus;
    std::unique_ptr<ControlPushButton> m_pControlChainHasControllerFocus;
    std::unique_ptr<ControlPushButton> m_pControlChainShowParameters;
    std::unique_ptr<ControlPushButton> m_pControlChainPresetListShown;
    std::unique_ptr<ControlPushButton> m_pControlChainFocusedEffect;
    const SignalProcessingStage m_stage;
    QHash<ChannelHandleAndGroup, QSharedPointer<ControlPushButton>> m_channelEnableButtons;
    QSet<ChannelHandleAndGroup> m_enabledInputChannels;
    EngineEffectChain* m_pEngineEffectChain = nullptr;
};

typedef QSharedPointer<EffectChain> EffectChainPointer;
