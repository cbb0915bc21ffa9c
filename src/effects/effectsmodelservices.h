#pragma once

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/defs.h"
#include "effects/presets/effectchainpreset.h"
#include "engine/channelhandle.h"

// The signals of the effects manager's lists that chains and slots follow.
// The effects manager emits them when its visible-effects list or its chain
// preset lists change.
class EffectsModelSignals : public QObject {
    Q_OBJECT
  signals:
    void visibleEffectsListChanged();
    void effectChainPresetListUpdated();
    void quickEffectChainPresetListUpdated();
    void effectChainPresetRenamed(const QString& oldName, const QString& newName);
};

// What effect chains and effect slots take from the effects manager: the
// registered channels, the backends, the visible effects, the default
// presets, the chain preset lists and the meta-knob setting.
//
// Threads: the owner thread of the effects model.
class EffectsModelServices {
  public:
    virtual ~EffectsModelServices() = default;

    virtual const QSet<ChannelHandleAndGroup>& registeredInputChannels() const = 0;
    virtual const QSet<ChannelHandleAndGroup>& registeredOutputChannels() const = 0;
    virtual EffectsBackendManagerPointer backendManager() const = 0;
    virtual EffectsModelSignals* modelSignals() = 0;

    // The effects the selectors offer, in order.
    virtual QList<EffectManifestPointer> visibleEffects() const = 0;
    // The default preset of a manifest; null for a null manifest.
    virtual EffectPresetPointer defaultEffectPreset(const EffectManifestPointer& pManifest) = 0;
    // "AdoptMetaknobValue".
    virtual bool isAdoptMetaknobSettingEnabled() const = 0;

    // The chain preset list (false: quick effect preset list). The index of
    // a name not in the list is -1; an index below 0 gives the last entry,
    // one at or beyond the end the first.
    virtual int numChainPresets(bool quick) const = 0;
    virtual int chainPresetIndex(const QString& name, bool quick) const = 0;
    virtual EffectChainPresetPointer chainPresetAtIndex(int index, bool quick) const = 0;
    virtual EffectChainPresetPointer createEmptyNamelessChainPreset() const = 0;
};
