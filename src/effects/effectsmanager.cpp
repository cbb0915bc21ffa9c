#include "effects/effectsmanager.h"

#include <QDomDocument>
#include <QMetaType>

#include "control/controlpotmeter.h"
#include "effects/chains/equalizereffectchain.h"
#include "effects/chains/outputeffectchain.h"
#include "effects/chains/quickeffectchain.h"
#include "effects/chains/standardeffectchain.h"
#include "effects/effectsmodelwritescope.h"
#include "effects/effectsxmlstate.h"
#include "effects/effectslot.h"
#include "engine/effects/engineeffectsmanager.h"
#include "util/assert.h"

namespace {

const QString kMixerProfile = QStringLiteral("[Mixer Profile]");
const QString kLowEqFrequency = QStringLiteral("LoEQFrequency");
const QString kHighEqFrequency = QStringLiteral("HiEQFrequency");
const QString kMainGroup = QStringLiteral("[Master]");
const ConfigKey kAdoptMetaknobKey(QStringLiteral("[Effects]"), QStringLiteral("AdoptMetaknobValue"));

// The crossover frequencies in Hz the equalizers read.
constexpr double kMinEqFrequency = 0.0;
constexpr double kMaxEqFrequency = 22040.0;
constexpr double kDefaultEqFrequency = 0.0;

std::unique_ptr<ControlPotmeter> makeEqFrequencyControl(const QString& item) {
    auto pControl = std::make_unique<ControlPotmeter>(ConfigKey(kMixerProfile, item),
            kMinEqFrequency,
            kMaxEqFrequency,
            /*allowOutOfBounds*/ false,
            /*bIgnoreNops*/ true,
            /*bTrack*/ false,
            /*bPersist*/ false,
            kDefaultEqFrequency);
    pControl->setDefaultValue(kDefaultEqFrequency);
    pControl->set(kDefaultEqFrequency);
    return pControl;
}

// The sets hold one entry per handle, whatever its name: the entry already
// registered under the channel's handle, or the channel itself.
ChannelHandleAndGroup entryForHandle(
        const QSet<ChannelHandleAndGroup>& set, const ChannelHandleAndGroup& handleGroup) {
    for (const auto& entry : set) {
        if (entry.handle() == handleGroup.handle()) {
            return entry;
        }
    }
    return handleGroup;
}

} // namespace

EffectsManager::EffectsManager(UserSettingsPointer pConfig,
        ChannelHandleFactoryPointer pChannelHandleFactory,
        EffectsBackendManagerPointer pBackendManager) :
        m_pOwnerThread(QThread::currentThread()),
        m_pConfig(std::move(pConfig)),
        m_pChannelHandleFactory(std::move(pChannelHandleFactory)) {
    m_pLoEqFreq = makeEqFrequencyControl(kLowEqFrequency);
    m_pHiEqFreq = makeEqFrequencyControl(kHighEqFrequency);
    m_initializedFromEffectsXml = false;
    qRegisterMetaType<EffectChainMixMode::Type>("EffectChainMixMode");

    m_pBackendManager = pBackendManager ? std::move(pBackendManager)
                                        : EffectsBackendManagerPointer::create();
    EffectsPipePair pipes(kEffectsPipeCapacity);
    m_pMessenger = EffectsMessengerPointer::create(pipes.userEnd);
    m_pEngineEffectsManager = std::make_unique<EngineEffectsManager>(pipes.engineEnd);
    m_pEffectPresetManager = EffectPresetManagerPointer::create(m_pConfig, m_pBackendManager);
    m_pChainPresetManager = EffectChainPresetManagerPointer::create(m_pConfig, m_pBackendManager);
    m_pVisibleEffectsList = VisibleEffectsListPointer::create();
    connectModelSignals();
}

EffectsManager::~EffectsManager() {
    EffectsModelWriteScope scope(m_pOwnerThread);
    m_pMessenger->initiateShutdown();
    // The file shows the chains as they are, before any is released.
    saveEffectsXml();
    m_equalizerEffectChains.clear();
    m_quickStemEffectChains.clear();
    m_quickEffectChains.clear();
    m_standardEffectChains.clear();
    m_pOutputEffectChain.reset();
    // The last references: each chain asks the engine to drop its objects.
    m_effectChainSlotsByGroup.clear();
    m_pMessenger->processEffectsResponses();
}

void EffectsManager::connectModelSignals() {
    QObject::connect(m_pVisibleEffectsList.data(),
            &VisibleEffectsList::visibleEffectsListChanged,
            &m_modelSignals,
            &EffectsModelSignals::visibleEffectsListChanged);
    QObject::connect(m_pChainPresetManager.data(),
            &EffectChainPresetManager::effectChainPresetListUpdated,
            &m_modelSignals,
            &EffectsModelSignals::effectChainPresetListUpdated);
    QObject::connect(m_pChainPresetManager.data(),
            &EffectChainPresetManager::quickEffectChainPresetListUpdated,
            &m_modelSignals,
            &EffectsModelSignals::quickEffectChainPresetListUpdated);
    QObject::connect(m_pChainPresetManager.data(),
            &EffectChainPresetManager::effectChainPresetRenamed,
            &m_modelSignals,
            &EffectsModelSignals::effectChainPresetRenamed);
}

void EffectsManager::setup() {
    addStandardEffectChains();
    addOutputEffectChain();
    m_initializedFromEffectsXml = true;
    readEffectsXml();
}

void EffectsManager::addStandardEffectChains() {
    EffectsModelWriteScope scope(m_pOwnerThread);
    for (int i = 0; i < kNumStandardEffectUnits; ++i) {
        VERIFY_OR_DEBUG_ASSERT(!m_effectChainSlotsByGroup.contains(
                StandardEffectChain::formatEffectChainGroup(i))) {
            continue;
        }
        auto pChain = QSharedPointer<StandardEffectChain>::create(
                static_cast<unsigned int>(i), this, m_pMessenger);
        m_standardEffectChains.append(pChain);
        m_effectChainSlotsByGroup.insert(pChain->group(), pChain);
    }
}

void EffectsManager::addOutputEffectChain() {
    EffectsModelWriteScope scope(m_pOwnerThread);
    m_pOutputEffectChain = QSharedPointer<OutputEffectChain>::create(this, m_pMessenger);
    m_effectChainSlotsByGroup.insert(m_pOutputEffectChain->group(), m_pOutputEffectChain);
}

void EffectsManager::registerInputChannel(const ChannelHandleAndGroup& handleGroup) {
    const ChannelHandleAndGroup handle_group = entryForHandle(m_registeredInputChannels, handleGroup);
    VERIFY_OR_DEBUG_ASSERT(!m_registeredInputChannels.contains(handle_group)) {
        return;
    }
    m_registeredInputChannels.insert(handleGroup);
    // Not routed through any unit until the user asks for it.
    for (const auto& pChain : std::as_const(m_standardEffectChains)) {
        pChain->registerInputChannel(handleGroup, 0.0);
    }
}

void EffectsManager::registerOutputChannel(const ChannelHandleAndGroup& handleGroup) {
    const ChannelHandleAndGroup handle_group =
            entryForHandle(m_registeredOutputChannels, handleGroup);
    VERIFY_OR_DEBUG_ASSERT(!m_registeredOutputChannels.contains(handle_group)) {
        return;
    }
    m_registeredOutputChannels.insert(handleGroup);
}

void EffectsManager::addDeck(const ChannelHandleAndGroup& deckHandleGroup) {
    addEqualizerEffectChain(deckHandleGroup);
    addQuickEffectChain(deckHandleGroup);
    if (m_initializedFromEffectsXml) {
        readEffectsXmlSingleDeck(deckHandleGroup.name());
    }
}

void EffectsManager::addEqualizerEffectChain(const ChannelHandleAndGroup& deckHandleGroup) {
    EffectsModelWriteScope scope(m_pOwnerThread);
    VERIFY_OR_DEBUG_ASSERT(!m_equalizerEffectChains.contains(deckHandleGroup.name())) {
        return;
    }
    auto pChain = QSharedPointer<EqualizerEffectChain>::create(deckHandleGroup, this, m_pMessenger);
    m_equalizerEffectChains.insert(deckHandleGroup.name(), pChain);
    m_effectChainSlotsByGroup.insert(pChain->group(), pChain);
}

void EffectsManager::addQuickEffectChain(const ChannelHandleAndGroup& deckHandleGroup) {
    EffectsModelWriteScope scope(m_pOwnerThread);
    VERIFY_OR_DEBUG_ASSERT(!m_quickEffectChains.contains(deckHandleGroup.name())) {
        return;
    }
    auto pChain = QSharedPointer<QuickEffectChain>::create(deckHandleGroup, this, m_pMessenger);
    m_quickEffectChains.insert(deckHandleGroup.name(), pChain);
    m_effectChainSlotsByGroup.insert(pChain->group(), pChain);
}

void EffectsManager::addStem(const ChannelHandleAndGroup& stemHandleGroup) {
    {
        EffectsModelWriteScope scope(m_pOwnerThread);
        VERIFY_OR_DEBUG_ASSERT(!m_quickStemEffectChains.contains(stemHandleGroup.name())) {
            return;
        }
        auto pChain =
                QSharedPointer<QuickEffectChain>::create(stemHandleGroup, this, m_pMessenger);
        m_quickStemEffectChains.insert(stemHandleGroup.name(), pChain);
        m_effectChainSlotsByGroup.insert(pChain->group(), pChain);
    }
    if (m_initializedFromEffectsXml) {
        readEffectsXmlSingleDeckStem(stemHandleGroup.name());
    }
}

void EffectsManager::resetStemQuickFxKnob(const ChannelHandleAndGroup& stemHandleGroup) {
    VERIFY_OR_DEBUG_ASSERT(m_quickStemEffectChains.contains(stemHandleGroup.name())) {
        return;
    }
    const auto pChainSlot = m_quickStemEffectChains.value(stemHandleGroup.name());
    VERIFY_OR_DEBUG_ASSERT(pChainSlot) {
        return;
    }
    pChainSlot->resetToDefault();
}

void EffectsManager::loadDefaultEqsAndQuickEffects() {
    const EffectManifestPointer pDefaultEqManifest = m_pChainPresetManager->getDefaultEqEffect();
    for (const auto& pChain : std::as_const(m_equalizerEffectChains)) {
        const EffectSlotPointer pEqEffectSlot = pChain->getEffectSlot(0);
        VERIFY_OR_DEBUG_ASSERT(pEqEffectSlot) {
            return;
        }
        pEqEffectSlot->loadEffectWithDefaults(pDefaultEqManifest);
    }
    const EffectChainPresetPointer pDefaultQuickEffectPreset =
            m_pChainPresetManager->getDefaultQuickEffectPreset();
    for (const auto& pChain : std::as_const(m_quickEffectChains)) {
        pChain->loadChainPreset(pDefaultQuickEffectPreset);
    }
}

EffectChainPointer EffectsManager::getEffectChain(const QString& group) const {
    return m_effectChainSlotsByGroup.value(group);
}

EffectChainPointer EffectsManager::getStandardEffectChain(int unitNumber) const {
    VERIFY_OR_DEBUG_ASSERT(0 <= unitNumber && unitNumber < m_standardEffectChains.size()) {
        return EffectChainPointer();
    }
    return m_standardEffectChains.at(unitNumber);
}

EffectChainPointer EffectsManager::getOutputEffectChain() const {
    return m_pOutputEffectChain;
}

ChannelHandle EffectsManager::getMainHandle() const {
    return m_pChannelHandleFactory->getOrCreateHandle(kMainGroup);
}

bool EffectsManager::isAdoptMetaknobSettingEnabled() const {
    return m_pConfig->getValue(kAdoptMetaknobKey, true);
}

bool EffectsManager::isProjectCaptureOwnerThread() const {
    return QThread::currentThread() == m_pOwnerThread;
}

QList<EffectManifestPointer> EffectsManager::visibleEffects() const {
    return m_pVisibleEffectsList->getList();
}

EffectPresetPointer EffectsManager::defaultEffectPreset(const EffectManifestPointer& pManifest) {
    return m_pEffectPresetManager->getDefaultPreset(pManifest);
}

int EffectsManager::numChainPresets(bool quick) const {
    return static_cast<int>(quick ? m_pChainPresetManager->getQuickEffectPresetsSorted().size()
                                  : m_pChainPresetManager->getPresetsSorted().size());
}

int EffectsManager::chainPresetIndex(const QString& name, bool quick) const {
    return quick ? m_pChainPresetManager->quickEffectPresetIndex(name)
                 : m_pChainPresetManager->presetIndex(name);
}

EffectChainPresetPointer EffectsManager::chainPresetAtIndex(int index, bool quick) const {
    return quick ? m_pChainPresetManager->quickEffectPresetAtIndex(index)
                 : m_pChainPresetManager->presetAtIndex(index);
}

EffectChainPresetPointer EffectsManager::createEmptyNamelessChainPreset() const {
    return EffectChainPresetManager::createEmptyNamelessChainPreset();
}

QString EffectsManager::settingsFolder() const {
    return m_pConfig ? m_pConfig->settingsPath() : QString();
}

bool EffectsManager::loadEqualizer(
        const EffectChainPointer& pChain, const EffectManifestPointer& pManifest) {
    const EffectSlotPointer pEffectSlot = pChain->getEffectSlot(0);
    VERIFY_OR_DEBUG_ASSERT(pEffectSlot) {
        return false;
    }
    pEffectSlot->loadEffectWithDefaults(pManifest);
    return true;
}

void EffectsManager::readEffectsXml() {
    const QDomDocument doc = EffectsXmlState::readDocument(settingsFolder());
    const EffectsXmlData data =
            m_pChainPresetManager->readEffectsXml(doc, m_quickEffectChains.keys());

    // A file written elsewhere may hold more unit entries than there are
    // units; those are ignored.
    const int numUnits = static_cast<int>(
            std::min(data.standardEffectChainPresets.size(), m_standardEffectChains.size()));
    for (int i = 0; i < numUnits; ++i) {
        m_standardEffectChains.at(i)->loadChainPreset(data.standardEffectChainPresets.at(i));
    }
    if (data.outputChainPreset && m_pOutputEffectChain) {
        m_pOutputEffectChain->loadChainPreset(data.outputChainPreset);
    }
    for (auto it = data.eqEffectManifests.cbegin(); it != data.eqEffectManifests.cend(); ++it) {
        const auto pChain = m_equalizerEffectChains.value(it.key());
        if (pChain && !loadEqualizer(pChain, it.value())) {
            return;
        }
    }
    for (auto it = data.quickEffectChainPresets.cbegin();
            it != data.quickEffectChainPresets.cend();
            ++it) {
        if (const auto pChain = m_quickEffectChains.value(it.key())) {
            pChain->loadChainPreset(it.value());
        }
    }
    for (auto it = data.quickStemEffectChainPresets.cbegin();
            it != data.quickStemEffectChainPresets.cend();
            ++it) {
        if (const auto pChain = m_quickStemEffectChains.value(it.key())) {
            pChain->loadChainPreset(it.value());
        }
    }
    m_pVisibleEffectsList->readEffectsXml(doc, m_pBackendManager);
}

void EffectsManager::readEffectsXmlSingleDeck(const QString& deckGroup) {
    const QDomDocument doc = EffectsXmlState::readDocument(settingsFolder());
    const EffectXmlDataSingleDeck data =
            m_pChainPresetManager->readEffectsXmlSingleDeck(doc, deckGroup);
    if (const auto pChain = m_equalizerEffectChains.value(deckGroup)) {
        if (!loadEqualizer(pChain, data.eqEffectManifest)) {
            return;
        }
    }
    if (const auto pChain = m_quickEffectChains.value(deckGroup)) {
        pChain->loadChainPreset(data.quickEffectChainPreset);
    }
}

void EffectsManager::readEffectsXmlSingleDeckStem(const QString& stemGroup) {
    const QDomDocument doc = EffectsXmlState::readDocument(settingsFolder());
    const EffectChainPresetPointer pPreset =
            m_pChainPresetManager->readEffectsXmlSingleDeckStem(doc, stemGroup);
    if (const auto pChain = m_quickStemEffectChains.value(stemGroup)) {
        pChain->loadChainPreset(pPreset);
    }
}

void EffectsManager::saveEffectsXml() {
    QDomDocument doc = EffectsXmlState::newDocument();

    EffectsXmlData data;
    for (auto it = m_equalizerEffectChains.cbegin(); it != m_equalizerEffectChains.cend(); ++it) {
        const EffectSlotPointer pEffectSlot = it.value()->getEffectSlot(0);
        VERIFY_OR_DEBUG_ASSERT(pEffectSlot) {
            return;
        }
        data.eqEffectManifests.insert(it.key(), pEffectSlot->getManifest());
    }
    for (auto it = m_quickEffectChains.cbegin(); it != m_quickEffectChains.cend(); ++it) {
        data.quickEffectChainPresets.insert(
                it.key(), EffectChainPresetPointer::create(it.value().data()));
    }
    for (auto it = m_quickStemEffectChains.cbegin(); it != m_quickStemEffectChains.cend(); ++it) {
        data.quickStemEffectChainPresets.insert(
                it.key(), EffectChainPresetPointer::create(it.value().data()));
    }
    for (const auto& pChain : std::as_const(m_standardEffectChains)) {
        data.standardEffectChainPresets.append(EffectChainPresetPointer::create(pChain.data()));
    }
    data.outputChainPreset = m_pOutputEffectChain
            ? EffectChainPresetPointer::create(m_pOutputEffectChain.data())
            : EffectChainPresetPointer::create();

    m_pChainPresetManager->saveEffectsXml(&doc, data);
    m_pVisibleEffectsList->saveEffectsXml(&doc, m_pBackendManager);
    EffectsXmlState::writeDocument(doc, settingsFolder());
}
