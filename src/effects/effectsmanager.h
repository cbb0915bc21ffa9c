#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QSharedPointer>
#include <QString>
#include <QThread>
#include <memory>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/defs.h"
#include "effects/effectchain.h"
#include "effects/effectsmessenger.h"
#include "effects/effectsmodelservices.h"
#include "effects/presets/effectchainpresetmanager.h"
#include "effects/presets/effectpresetmanager.h"
#include "effects/visibleeffectslist.h"
#include "engine/channelhandle.h"
#include "preferences/usersettings.h"

class ControlPotmeter;
class EngineEffectsManager;
class EqualizerEffectChain;
class OutputEffectChain;
class QDomDocument;
class QuickEffectChain;
class StandardEffectChain;

// The root of the effects on the user side. It creates the backends, the
// preset managers, the visible effects list, both ends of the effects pipe
// and the engine side; it creates every chain (four effect units, the main
// output chain, an equalizer and a quick effect chain per deck, a quick
// effect chain per stem), keeps the channels the engine registered for
// effects, restores "effects.xml" in setup and writes it when destroyed.
//
// Start-up: the engine mixer registers its channels, the players add their
// decks and stems, then setup() creates the units and the output chain and
// reads the state file; decks and stems added later are restored at once.
//
// Threads: the thread that constructs it owns it; everything runs there.
// Creating chains and destroying the manager elsewhere stops the process.
// Allocates, and blocks on the state file in setup, addDeck, addStem and
// the destructor.
class EffectsManager : public EffectsModelServices {
  public:
    static constexpr int kNumStandardEffectUnits = 4;

    // A null backend manager: the built-in, Audio Unit and LV2 backends.
    EffectsManager(UserSettingsPointer pConfig,
            ChannelHandleFactoryPointer pChannelHandleFactory,
            EffectsBackendManagerPointer pBackendManager = EffectsBackendManagerPointer());
    ~EffectsManager() override;
    EffectsManager(const EffectsManager&) = delete;
    EffectsManager& operator=(const EffectsManager&) = delete;

    void setup();

    void registerInputChannel(const ChannelHandleAndGroup& handleGroup);
    void registerOutputChannel(const ChannelHandleAndGroup& handleGroup);
    const QSet<ChannelHandleAndGroup>& registeredInputChannels() const override {
        return m_registeredInputChannels;
    }
    const QSet<ChannelHandleAndGroup>& registeredOutputChannels() const override {
        return m_registeredOutputChannels;
    }

    // The deck's equalizer and quick effect chain, restored from the state
    // file when setup has run.
    void addDeck(const ChannelHandleAndGroup& deckHandleGroup);
    void addStem(const ChannelHandleAndGroup& stemHandleGroup);
    void resetStemQuickFxKnob(const ChannelHandleAndGroup& stemHandleGroup);
    // The default equalizer and quick effect preset into every deck; stems
    // and units are left alone.
    void loadDefaultEqsAndQuickEffects();

    EffectChainPointer getEffectChain(const QString& group) const;
    // 0-based; null outside 0 to 3.
    EffectChainPointer getStandardEffectChain(int unitNumber) const;
    EffectChainPointer getOutputEffectChain() const;
    ChannelHandle getMainHandle() const;
    // "[Effects]" "AdoptMetaknobValue", true when absent.
    bool isAdoptMetaknobSettingEnabled() const override;
    // Any thread.
    bool isProjectCaptureOwnerThread() const;

    const EffectsBackendManagerPointer& getBackendManager() const {
        return m_pBackendManager;
    }
    const EffectChainPresetManagerPointer& getChainPresetManager() const {
        return m_pChainPresetManager;
    }
    const EffectPresetManagerPointer& getEffectPresetManager() const {
        return m_pEffectPresetManager;
    }
    const VisibleEffectsListPointer& getVisibleEffectsList() const {
        return m_pVisibleEffectsList;
    }
    const EffectsMessengerPointer& getMessenger() const {
        return m_pMessenger;
    }
    EngineEffectsManager* getEngineEffectsManager() const {
        return m_pEngineEffectsManager.get();
    }

    // What chains and slots take from the manager.
    EffectsBackendManagerPointer backendManager() const override {
        return m_pBackendManager;
    }
    EffectsModelSignals* modelSignals() override {
        return &m_modelSignals;
    }
    QList<EffectManifestPointer> visibleEffects() const override;
    EffectPresetPointer defaultEffectPreset(const EffectManifestPointer& pManifest) override;
    int numChainPresets(bool quick) const override;
    int chainPresetIndex(const QString& name, bool quick) const override;
    EffectChainPresetPointer chainPresetAtIndex(int index, bool quick) const override;
    EffectChainPresetPointer createEmptyNamelessChainPreset() const override;

  private:
    void addStandardEffectChains();
    void addOutputEffectChain();
    void addEqualizerEffectChain(const ChannelHandleAndGroup& deckHandleGroup);
    void addQuickEffectChain(const ChannelHandleAndGroup& deckHandleGroup);
    void connectModelSignals();

    QString settingsFolder() const;
    void readEffectsXml();
    void readEffectsXmlSingleDeck(const QString& deckGroup);
    void readEffectsXmlSingleDeckStem(const QString& stemGroup);
    void saveEffectsXml();
    // False when the chain has no slot 0 (logged).
    bool loadEqualizer(const EffectChainPointer& pChain, const EffectManifestPointer& pManifest);

    const QThread* const m_pOwnerThread;
    QSet<ChannelHandleAndGroup> m_registeredInputChannels;
    QSet<ChannelHandleAndGroup> m_registeredOutputChannels;
    UserSettingsPointer m_pConfig;
    QHash<QString, EffectChainPointer> m_effectChainSlotsByGroup;
    QList<QSharedPointer<StandardEffectChain>> m_standardEffectChains;
    QSharedPointer<OutputEffectChain> m_pOutputEffectChain;
    QHash<QString, QSharedPointer<EqualizerEffectChain>> m_equalizerEffectChains;
    QHash<QString, QSharedPointer<QuickEffectChain>> m_quickEffectChains;
    QHash<QString, QSharedPointer<QuickEffectChain>> m_quickStemEffectChains;
    EffectsBackendManagerPointer m_pBackendManager;
    ChannelHandleFactoryPointer m_pChannelHandleFactory;
    std::unique_ptr<EngineEffectsManager> m_pEngineEffectsManager;
    EffectsMessengerPointer m_pMessenger;
    VisibleEffectsListPointer m_pVisibleEffectsList;
    EffectPresetManagerPointer m_pEffectPresetManager;
    EffectChainPresetManagerPointer m_pChainPresetManager;
    EffectsModelSignals m_modelSignals;
    std::unique_ptr<ControlPotmeter> m_pLoEqFreq;
    std::unique_ptr<ControlPotmeter> m_pHiEqFreq;
    bool m_initializedFromEffectsXml = false;
};
