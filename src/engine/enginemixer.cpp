#include "engine/enginemixer.h"

#include <QThread>
#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "control/controlaudiotaperpot.h"
#include "control/controlobject.h"
#include "control/controlpotmeter.h"
#include "control/controlpushbutton.h"
#include "effects/effectsmanager.h"
#include "engine/channelmixer.h"
#include "engine/effects/engineeffectsmanager.h"
#include "engine/deckgroups.h"
#include "engine/enginebuffer.h"
#include "engine/enginedelay.h"
#include "engine/enginetalkoverducking.h"
#include "engine/enginevumeter.h"
#include "engine/engineworkerscheduler.h"
#include "engine/enginexfader.h"
#include "engine/sidechain/enginesidechain.h"
#include "engine/sync/enginesync.h"
#include "engine/sync/internalclock.h"
#include "soundio/soundmanager.h"
#include "util/logger.h"
#include "util/logging.h"
#include "util/realtime.h"
#include "util/sampleutil.h"

namespace {

// A callback larger than the buffers the mixer holds is a device set-up the
// engine cannot serve: reported as a broken invariant.
void reportOversizedCallback(int bufferSize) {
    DEBUG_ASSERT(bufferSize <= static_cast<int>(kMaxEngineSamples));
}

const kwelo::Logger kLogger("EngineMixer");

const QString kAppGroup = QStringLiteral("[App]");
const QString kMixerProfileGroup = QStringLiteral("[Mixer Profile]");

constexpr double kMainGainMinDb = -14.0;
constexpr double kMainGainMaxDb = 14.0;
constexpr double kMainGainNeutral = 0.5;
constexpr double kChannelVolumeMinDb = -20.0;
constexpr double kChannelVolumeMaxDb = 0.0;
constexpr double kChannelVolumeNeutral = 1.0;
constexpr double kXFaderCalibrationMin = 0.3;
constexpr double kXFaderCalibrationMax = 1.0;
constexpr double kDefaultSampleRate = 44100.0;
// Channel tables are reserved for at least this many channels.
constexpr std::size_t kReservedChannels = 64;
// Tables the audio thread gave back since the last addChannel: at most two
// (the one it replaced when it took the last published table, and the one
// before if it took that only after addChannel freed the others).
constexpr int kRetiredTableSlots = 8;

enum class TalkoverMix {
    MainOnly = 0,
    DirectMonitor = 1,
    MainAndBooth = 2,
};

ConfigKey key(const QString& group, const char* item) {
    return ConfigKey(group, QString::fromLatin1(item));
}

// A plain 0/1 control that holds a value but takes no requests.
std::unique_ptr<ControlObject> makeFlag(const QString& group, const char* item, bool bPersist) {
    return std::make_unique<ControlObject>(key(group, item), true, false, bPersist);
}

std::unique_ptr<ControlPushButton> makeToggle(
        const QString& group, const char* item, bool bPersist = false) {
    auto pButton = std::make_unique<ControlPushButton>(key(group, item), bPersist);
    pButton->setButtonMode(kwelo::control::ButtonMode::Toggle);
    return pButton;
}

std::unique_ptr<ControlAudioTaperPot> makeMainGain(const QString& group, const char* item) {
    return std::make_unique<ControlAudioTaperPot>(
            key(group, item), kMainGainMinDb, kMainGainMaxDb, kMainGainNeutral);
}

void reserveList(EngineMixer::ChannelList* pList, std::size_t count) {
    pList->reserve(std::max(count, kReservedChannels));
}

std::size_t busIndex(EngineChannel::ChannelOrientation orientation) {
    switch (orientation) {
    case EngineChannel::LEFT:
        return 0;
    case EngineChannel::RIGHT:
        return 2;
    case EngineChannel::CENTER:
        break;
    }
    return 1;
}

} // namespace

EngineMixer::ChannelInfo::ChannelInfo(int index) :
        m_index(index) {
}

// Destroyed on the set-up thread; the channel goes before its controls.
EngineMixer::ChannelInfo::~ChannelInfo() {
    m_pChannel.reset();
}

CSAMPLE_GAIN EngineMixer::TalkoverGainCalculator::getGain(
        const ChannelInfo* pChannelInfo) const {
    return static_cast<CSAMPLE_GAIN>(pChannelInfo->m_pVolumeControl->get());
}

CSAMPLE_GAIN EngineMixer::OrientationVolumeGainCalculator::getGain(
        const ChannelInfo* pChannelInfo) const {
    const auto volume = static_cast<CSAMPLE_GAIN>(pChannelInfo->m_pVolumeControl->get());
    return volume * m_gains[busIndex(pChannelInfo->m_pChannel->getOrientation())];
}

EngineMixer::ChannelTable::ChannelTable(
        const std::vector<std::unique_ptr<ChannelInfo>>& channelInfos) {
    const std::size_t count = channelInfos.size();
    reserveList(&channels, count);
    for (const auto& pChannelInfo : channelInfos) {
        channels.push_back(pChannelInfo.get());
    }
    // One more for the leader's slot.
    reserveList(&active, count + 1);
    for (ChannelList& bus : buses) {
        reserveList(&bus, count);
    }
    reserveList(&headphone, count);
    reserveList(&talkover, count);
}

EngineMixer::EngineMixer(UserSettingsPointer pConfig,
        const QString& group,
        EffectsManager* pEffectsManager,
        ChannelHandleFactoryPointer pChannelHandleFactory,
        bool bEnableSidechain) :
        m_pConfig(std::move(pConfig)),
        m_group(group),
        m_pChannelHandleFactory(std::move(pChannelHandleFactory)),
        m_retiredTables(kRetiredTableSlots),
        m_main(kMaxEngineSamples) {
    m_channels.reserve(kReservedChannels);
    if (pEffectsManager) {
        m_pEngineEffectsManager = pEffectsManager->getEngineEffectsManager();
    }
    m_pMainEnabled = makeFlag(m_group, "enabled", true);
    m_pHeadphoneEnabled = makeFlag(m_group, "headEnabled", false);
    m_pBoothEnabled = makeFlag(m_group, "booth_enabled", false);

    for (kwelo::SampleBuffer& bus : m_buses) {
        bus = kwelo::SampleBuffer(kMaxEngineSamples);
    }
    m_booth = kwelo::SampleBuffer(kMaxEngineSamples);
    m_headphone = kwelo::SampleBuffer(kMaxEngineSamples);
    m_talkover = kwelo::SampleBuffer(kMaxEngineSamples);
    m_sidechain = kwelo::SampleBuffer(kMaxEngineSamples);

    m_pWorkerScheduler = new EngineWorkerScheduler(this);
    m_pEngineSync = std::make_unique<EngineSync>(m_pConfig);
    // The internal clock starts at the tempo it had when the engine last
    // stopped.
    const ConfigKey clockBpmKey(QStringLiteral("[InternalClock]"), QStringLiteral("bpm"));
    ControlObject::set(clockBpmKey,
            m_pConfig ? m_pConfig->getValue<double>(clockBpmKey, InternalClock::kDefaultBpm)
                      : InternalClock::kDefaultBpm);

    m_pMainGain = makeMainGain(m_group, "gain");
    m_pBoothGain = makeMainGain(m_group, "booth_gain");
    m_pHeadGain = makeMainGain(m_group, "headGain");
    createAppControls();
    m_pTalkoverDucking = std::make_unique<EngineTalkoverDucking>(m_pConfig, m_group);
    m_pMainDelay = std::make_unique<EngineDelay>(key(m_group, "delay"));
    m_pHeadDelay = std::make_unique<EngineDelay>(key(m_group, "headDelay"));
    m_pBoothDelay = std::make_unique<EngineDelay>(key(m_group, "boothDelay"));
    m_pLatencyCompensationDelay =
            std::make_unique<EngineDelay>(key(m_group, "microphoneLatencyCompensation"));
    m_pVumeter = std::make_unique<EngineVuMeter>(
            QStringLiteral("[Main]"), QStringLiteral("[Master]"), true);
    if (bEnableSidechain) {
        m_pEngineSideChain = std::make_unique<EngineSideChain>(m_pConfig, m_sidechain.data());
    }

    createMixerControls();
    createProfileControls();

    m_mainHandle = ChannelHandleAndGroup(m_pChannelHandleFactory->getOrCreateHandle(m_group), m_group);
    const auto handleFor = [this](const QString& name) {
        return ChannelHandleAndGroup(m_pChannelHandleFactory->getOrCreateHandle(name), name);
    };
    m_headphoneHandle = handleFor(QStringLiteral("[Headphone]"));
    m_mainOutputHandle = handleFor(QStringLiteral("[MasterOutput]"));
    m_busTalkoverHandle = handleFor(QStringLiteral("[BusTalkover]"));
    m_busLeftHandle = handleFor(QStringLiteral("[BusLeft]"));
    m_busCenterHandle = handleFor(QStringLiteral("[BusCenter]"));
    m_busRightHandle = handleFor(QStringLiteral("[BusRight]"));
    m_pMonoMixdown = makeFlag(m_group, "mono_mixdown", true);
    m_pTalkoverMix = makeFlag(m_group, "talkover_mix", true);
    if (pEffectsManager) {
        registerEffectChannels(pEffectsManager);
    }

    m_pWorkerScheduler->start(QThread::HighPriority);

    m_pSampleRate->addAlias(key(m_group, "samplerate"));
    m_pSampleRate->set(kDefaultSampleRate);
    m_pOutputLatencyMs->addAlias(key(m_group, "latency"));
    m_pAudioLatencyOverloadCount->addAlias(key(m_group, "audio_latency_overload_count"));
    m_pAudioLatencyUsage->addAlias(key(m_group, "audio_latency_usage"));
    m_pAudioLatencyOverload->addAlias(key(m_group, "audio_latency_overload"));

    m_pMainGain->addAlias(key(m_group, "volume"));
    m_pHeadGain->addAlias(key(m_group, "headVolume"));

    m_pHeadMix->setDefaultValue(-1.0);
    m_pHeadMix->set(-1.0);
    m_pHeadSplitEnabled->set(0.0);

    m_main.clear();
    m_booth.clear();
    m_headphone.clear();
    m_talkover.clear();
    for (kwelo::SampleBuffer& bus : m_buses) {
        bus.clear();
    }
    m_sidechain.clear();
    m_pBoothEnabled->setReadOnly();
    m_pHeadphoneEnabled->setReadOnly();
    m_pActiveTable = new ChannelTable(m_channels);
}

EngineMixer::~EngineMixer() {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    freeRetiredChannelTables();
    delete m_pPublishedTable.exchange(nullptr, std::memory_order_acq_rel);
    delete m_pActiveTable;
    m_pActiveTable = nullptr;
    // The channels go first, in reverse order, while everything they may
    // reach (worker scheduler, controls) still exists.
    while (!m_channels.empty()) {
        m_channels.pop_back();
    }
}

void EngineMixer::createAppControls() {
    m_pSampleRate = std::make_unique<ControlObject>(key(kAppGroup, "samplerate"), true, true);
    m_pOutputLatencyMs =
            std::make_unique<ControlObject>(key(kAppGroup, "output_latency_ms"), true, true);
    m_pAudioLatencyOverloadCount =
            std::make_unique<ControlObject>(key(kAppGroup, "audio_latency_overload_count"));
    m_pAudioLatencyUsage = std::make_unique<ControlObject>(key(kAppGroup, "audio_latency_usage"));
    m_pAudioLatencyOverload =
            std::make_unique<ControlObject>(key(kAppGroup, "audio_latency_overload"));
}

void EngineMixer::createMixerControls() {
    m_pCrossfader = std::make_unique<ControlPotmeter>(key(m_group, "crossfader"), -1.0, 1.0);
    m_pHeadMix = std::make_unique<ControlPotmeter>(key(m_group, "headMix"), -1.0, 1.0);
    m_pBalance = std::make_unique<ControlPotmeter>(key(m_group, "balance"), -1.0, 1.0);
}

void EngineMixer::createProfileControls() {
    m_pXFaderMode = makeToggle(kMixerProfileGroup, "xFaderMode");
    m_pXFaderCurve = std::make_unique<ControlPotmeter>(key(kMixerProfileGroup, "xFaderCurve"),
            EngineXfader::kTransformMin,
            EngineXfader::kTransformMax);
    m_pXFaderCalibration =
            std::make_unique<ControlPotmeter>(key(kMixerProfileGroup, "xFaderCalibration"),
                    kXFaderCalibrationMin,
                    kXFaderCalibrationMax,
                    true);
    m_pXFaderReverse = makeToggle(kMixerProfileGroup, "xFaderReverse");
    m_pHeadSplitEnabled = makeToggle(m_group, "headSplit", true);
    // The control follows the setting only in whether it is kept: a user who
    // switched keeping it off starts with the default engine every time.
    const bool bPersistKeylockEngine =
            m_pConfig->getValue(key(m_group, "keylock_engine"), 1) != 0;
    m_pKeylockEngine = std::make_unique<ControlObject>(
            key(kAppGroup, "keylock_engine"), false, false, bPersistKeylockEngine);
}

void EngineMixer::registerEffectChannels(EffectsManager* pEffectsManager) const {
    pEffectsManager->registerInputChannel(m_mainHandle);
    pEffectsManager->registerInputChannel(m_headphoneHandle);
    pEffectsManager->registerOutputChannel(m_mainHandle);
    pEffectsManager->registerOutputChannel(m_headphoneHandle);
    for (const ChannelHandleAndGroup* pInput : {&m_mainOutputHandle,
                 &m_busTalkoverHandle,
                 &m_busLeftHandle,
                 &m_busCenterHandle,
                 &m_busRightHandle}) {
        pEffectsManager->registerInputChannel(*pInput);
    }
}

void EngineMixer::setEngineEffectsManager(EngineEffectsManager* pEngineEffectsManager) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    m_pEngineEffectsManager = pEngineEffectsManager;
    for (const auto& pChannelInfo : m_channels) {
        pChannelInfo->m_pChannel->setEngineEffectsManager(
                pEngineEffectsManager, m_mainHandle.handle());
    }
}

void EngineMixer::addChannel(std::unique_ptr<EngineChannel> pChannel) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    VERIFY_OR_DEBUG_ASSERT(pChannel) {
        return;
    }
    freeRetiredChannelTables();
    const int index = static_cast<int>(m_channels.size());
    auto pChannelInfo = std::make_unique<ChannelInfo>(index);
    pChannel->setChannelIndex(index);
    const QString group = pChannel->getGroup();
    pChannelInfo->m_handle = m_pChannelHandleFactory->getOrCreateHandle(group);
    pChannelInfo->m_pVolumeControl = std::make_unique<ControlAudioTaperPot>(key(group, "volume"),
            kChannelVolumeMinDb,
            kChannelVolumeMaxDb,
            kChannelVolumeNeutral);
    pChannelInfo->m_pVolumeControl->setDefaultValue(1.0);
    pChannelInfo->m_pVolumeControl->set(1.0);
    pChannelInfo->m_pMuteControl = std::make_unique<ControlPushButton>(key(group, "mute"));
    pChannelInfo->m_pMuteControl->setButtonMode(kwelo::control::ButtonMode::PowerWindow);
    pChannelInfo->m_buffer = kwelo::SampleBuffer(kMaxEngineSamples);
    pChannelInfo->m_buffer.clear();
    pChannelInfo->m_pBuffer = pChannelInfo->m_buffer.data();
    pChannel->setEngineEffectsManager(m_pEngineEffectsManager, m_mainHandle.handle());
    EngineBuffer* pEngineBuffer = pChannel->getEngineBuffer();
    pChannelInfo->m_pChannel = std::move(pChannel);
    m_channels.push_back(std::move(pChannelInfo));
    if (pEngineBuffer) {
        pEngineBuffer->bindWorkers(m_pWorkerScheduler);
    }
    publishChannelTable();
}

void EngineMixer::publishChannelTable() {
    auto* pTable = new ChannelTable(m_channels);
    // A table still published was never taken up: nobody else holds it.
    delete m_pPublishedTable.exchange(pTable, std::memory_order_acq_rel);
}

void EngineMixer::freeRetiredChannelTables() {
    ChannelTable* pTable = nullptr;
    while (m_retiredTables.read(&pTable, 1) == 1) {
        delete pTable;
    }
}

void EngineMixer::takePublishedChannelTable() {
    ChannelTable* pTable = m_pPublishedTable.exchange(nullptr, std::memory_order_acq_rel);
    if (!pTable) {
        return;
    }
    ChannelTable* pRetired = std::exchange(m_pActiveTable, pTable);
    if (pRetired) {
        // Cannot overflow (see kRetiredTableSlots); were it full, the table
        // would leak rather than be freed here.
        const int written = m_retiredTables.write(&pRetired, 1);
        DEBUG_ASSERT(written == 1);
    }
}

EngineChannel* EngineMixer::getChannel(const QString& group) const {
    for (const auto& pChannelInfo : m_channels) {
        if (pChannelInfo->m_pChannel->getGroup() == group) {
            return pChannelInfo->m_pChannel.get();
        }
    }
    return nullptr;
}

std::span<const CSAMPLE> EngineMixer::getDeckBuffer(unsigned int deckIndex) const {
    if (!m_pActiveTable) {
        return {};
    }
    for (const ChannelInfo* pChannelInfo : m_pActiveTable->channels) {
        int number = 0;
        if (kwelo::deckgroups::isDeckGroup(pChannelInfo->m_pChannel->getGroup(), &number) &&
                number == static_cast<int>(deckIndex) + 1) {
            return {pChannelInfo->m_pBuffer, static_cast<std::size_t>(pChannelInfo->m_buffer.size())};
        }
    }
    return {};
}

namespace {

std::span<const CSAMPLE> spanOf(const kwelo::SampleBuffer& buffer) {
    return {buffer.data(), static_cast<std::size_t>(buffer.size())};
}

} // namespace

std::span<const CSAMPLE> EngineMixer::buffer(const AudioOutput& output) const {
    switch (output.getType()) {
    case AudioPath::MAIN:
        return spanOf(m_main);
    case AudioPath::HEADPHONES:
        return spanOf(m_headphone);
    case AudioPath::BOOTH:
        return spanOf(m_booth);
    case AudioPath::BUS:
        if (output.getIndex() < m_buses.size()) {
            return spanOf(m_buses[output.getIndex()]);
        }
        return {};
    case AudioPath::DECK:
        return getDeckBuffer(output.getIndex());
    case AudioPath::RECORD_BROADCAST:
        return spanOf(m_sidechain);
    default:
        return {};
    }
}

void EngineMixer::onOutputConnected(const AudioOutput& output) {
    switch (output.getType()) {
    case AudioPath::MAIN:
        m_pMainEnabled->set(1.0);
        break;
    case AudioPath::HEADPHONES:
        m_pMainEnabled->set(1.0);
        m_pHeadphoneEnabled->setAndConfirm(1.0);
        break;
    case AudioPath::BOOTH:
        m_pMainEnabled->set(1.0);
        m_pBoothEnabled->setAndConfirm(1.0);
        break;
    default:
        break;
    }
}

void EngineMixer::onOutputDisconnected(const AudioOutput& output) {
    switch (output.getType()) {
    case AudioPath::HEADPHONES:
        m_pHeadphoneEnabled->setAndConfirm(0.0);
        break;
    case AudioPath::BOOTH:
        m_pBoothEnabled->setAndConfirm(0.0);
        break;
    default:
        break;
    }
}

void EngineMixer::onInputConnected(const AudioInput& input) {
    switch (input.getType()) {
    case AudioPath::RECORD_BROADCAST:
        m_bExternalRecordBroadcastInputConnected.store(true, std::memory_order_release);
        break;
    case AudioPath::MICROPHONE:
        m_activeMicrophoneInputs.fetch_add(1, std::memory_order_acq_rel);
        break;
    default:
        break;
    }
}

void EngineMixer::onInputDisconnected(const AudioInput& input) {
    switch (input.getType()) {
    case AudioPath::RECORD_BROADCAST:
        m_bExternalRecordBroadcastInputConnected.store(false, std::memory_order_release);
        break;
    case AudioPath::MICROPHONE:
        m_activeMicrophoneInputs.fetch_sub(1, std::memory_order_acq_rel);
        break;
    default:
        break;
    }
}

void EngineMixer::registerNonEngineChannelSoundIO(SoundManager* pSoundManager) {
    pSoundManager->registerInput(
            AudioInput(AudioPath::RECORD_BROADCAST, 0, 2), m_pEngineSideChain.get());
    pSoundManager->registerOutput(AudioOutput(AudioPath::MAIN, 0, 2), this);
    pSoundManager->registerOutput(AudioOutput(AudioPath::HEADPHONES, 0, 2), this);
    pSoundManager->registerOutput(AudioOutput(AudioPath::BOOTH, 0, 2), this);
    for (unsigned char bus = 0; bus < m_buses.size(); ++bus) {
        pSoundManager->registerOutput(AudioOutput(AudioPath::BUS, 0, 2, bus), this);
    }
    pSoundManager->registerOutput(AudioOutput(AudioPath::RECORD_BROADCAST, 0, 2), this);
}

CSAMPLE_GAIN EngineMixer::getMainGain(int channelIndex) const {
    if (!m_pActiveTable || channelIndex < 0 ||
            channelIndex >= static_cast<int>(m_pActiveTable->channels.size())) {
        return 0.0f;
    }
    return m_pActiveTable->channels[channelIndex]->gainCache(GainCacheIndex::Main).m_gain;
}

void EngineMixer::process(std::size_t bufferSize) {
    static std::atomic<bool> s_threadNamed{false};
    if (!s_threadNamed.exchange(true, std::memory_order_relaxed)) {
        QThread::currentThread()->setObjectName(QStringLiteral("Engine"));
    }
    takePublishedChannelTable();
    if (bufferSize > static_cast<std::size_t>(kMaxEngineSamples)) {
        renderSilence(bufferSize);
        return;
    }

    CallbackState state;
    state.mainEnabled = m_pMainEnabled->get() > 0;
    state.boothEnabled = m_pBoothEnabled->get() > 0;
    state.headphoneEnabled = m_pHeadphoneEnabled->get() > 0;
    state.bufferSize = bufferSize;
    state.frames = static_cast<int>(bufferSize / 2);
    m_sampleRate = kwelo::audio::SampleRate(
            static_cast<kwelo::audio::SampleRate::value_t>(m_pSampleRate->get()));

    if (m_pEngineEffectsManager) {
        m_pEngineEffectsManager->onCallbackStart();
    }
    processChannels(bufferSize);

    CSAMPLE_GAIN cueGain = 1.0f;
    CSAMPLE_GAIN mainGainInHeadphones = 0.0f;
    if (state.mainEnabled) {
        const auto headMix = static_cast<CSAMPLE_GAIN>(m_pHeadMix->get());
        cueGain = 0.5f - headMix / 2;
        mainGainInHeadphones = 0.5f + headMix / 2;
    }
    m_headphoneGain.setGain(cueGain);
    if (state.headphoneEnabled) {
        const ChannelList& headphone = m_pActiveTable->headphone;
        ChannelMixer::applyEffectsAndMixChannels(m_headphoneGain,
                headphone,
                GainCacheIndex::Headphone,
                m_headphone.data(),
                m_headphoneHandle.handle(),
                bufferSize,
                m_sampleRate,
                m_pEngineEffectsManager);
        // One cued channel lends its facts to the headphone effects.
        processBusEffects(m_headphoneHandle,
                m_headphone.data(),
                bufferSize,
                headphone.size() == 1 ? headphone.front()->m_features : GroupFeatureState());
    }
    ChannelMixer::applyEffectsInPlaceAndMixChannels(m_talkoverGain,
            m_pActiveTable->talkover,
            GainCacheIndex::Talkover,
            m_talkover.data(),
            m_mainHandle.handle(),
            bufferSize,
            m_sampleRate,
            m_pEngineEffectsManager);
    processBusEffects(m_busTalkoverHandle, m_talkover.data(), bufferSize, GroupFeatureState());
    feedDuckingKey(bufferSize);
    mixBuses(bufferSize);

    if (state.mainEnabled) {
        processMainMix(state, mainGainInHeadphones);
    } else {
        m_main.clear(static_cast<SINT>(bufferSize));
        m_booth.clear(static_cast<SINT>(bufferSize));
    }
    if (state.headphoneEnabled) {
        m_pHeadDelay->process(m_headphone.data(), bufferSize);
    }
    m_pWorkerScheduler->runWorkers();
}

void EngineMixer::renderSilence(std::size_t bufferSize) {
    m_main.clear();
    m_booth.clear();
    m_headphone.clear();
    m_talkover.clear();
    for (kwelo::SampleBuffer& bus : m_buses) {
        bus.clear();
    }
    m_sidechain.clear();
    if (bufferSize > static_cast<std::size_t>(kMaxEngineSamples) && !m_bOversizeLogged) {
        // Once: a device that keeps asking for more would flood the log.
        m_bOversizeLogged = true;
        reportOversizedCallback(static_cast<int>(std::min<std::size_t>(
                bufferSize, static_cast<std::size_t>(std::numeric_limits<int>::max()))));
    }
}

void EngineMixer::processChannels(std::size_t bufferSize) {
    m_pEngineSync->onCallbackStart(m_sampleRate, bufferSize);
    ChannelTable& table = *m_pActiveTable;
    for (ChannelList& bus : table.buses) {
        bus.clear();
    }
    table.headphone.clear();
    table.talkover.clear();
    table.active.clear();

    EngineChannel* pLeader = m_pEngineSync->getLeaderChannel();
    // Slot 0 is the leader's: it renders first, so that its followers see
    // its new state in the same callback.
    table.active.push_back(nullptr);
    std::size_t startIndex = 1;
    for (ChannelInfo* pChannelInfo : table.channels) {
        sortChannel(pChannelInfo, pLeader, &startIndex);
    }

    for (std::size_t i = startIndex; i < table.active.size(); ++i) {
        ChannelInfo* pChannelInfo = table.active[i];
        pChannelInfo->m_pChannel->process(pChannelInfo->m_pBuffer, bufferSize);
        if (m_pEngineEffectsManager) {
            pChannelInfo->m_features = GroupFeatureState();
            pChannelInfo->m_pChannel->collectFeatures(&pChannelInfo->m_features);
        }
    }
    m_pEngineSync->onCallbackEnd(m_sampleRate, bufferSize);
    for (std::size_t i = startIndex; i < table.active.size(); ++i) {
        table.active[i]->m_pChannel->postProcessLocalBpm();
    }
    for (std::size_t i = startIndex; i < table.active.size(); ++i) {
        table.active[i]->m_pChannel->postProcess(bufferSize);
    }
}

void EngineMixer::sortChannel(
        ChannelInfo* pChannelInfo, EngineChannel* pLeader, std::size_t* pStartIndex) {
    EngineChannel* pChannel = pChannelInfo->m_pChannel.get();
    VERIFY_OR_DEBUG_ASSERT(pChannel) {
        return;
    }
    if (pChannel->updateActiveState() == EngineChannel::ActiveState::Inactive) {
        return;
    }
    ChannelTable& table = *m_pActiveTable;
    const bool bMuted = pChannelInfo->m_pMuteControl->get() > 0;
    if (pChannel->isTalkoverEnabled() && !bMuted) {
        table.talkover.push_back(pChannelInfo);
        addToBusOrFadeOut(pChannelInfo, false);
    } else {
        GainCache& talkoverCache = pChannelInfo->gainCache(GainCacheIndex::Talkover);
        if (talkoverCache.m_gain != 0) {
            talkoverCache.m_fadeout = true;
            table.talkover.push_back(pChannelInfo);
        }
        addToBusOrFadeOut(pChannelInfo, pChannel->isMainMixEnabled() && !bMuted);
    }

    if (pChannel->isPflEnabled()) {
        table.headphone.push_back(pChannelInfo);
    } else {
        GainCache& headphoneCache = pChannelInfo->gainCache(GainCacheIndex::Headphone);
        if (headphoneCache.m_gain != 0) {
            headphoneCache.m_fadeout = true;
            table.headphone.push_back(pChannelInfo);
        }
    }

    if (pChannel == pLeader) {
        table.active[0] = pChannelInfo;
        *pStartIndex = 0;
    } else {
        table.active.push_back(pChannelInfo);
    }
}

// A channel off the buses stays on its bus for one more callback while its
// main gain fades to 0.
void EngineMixer::addToBusOrFadeOut(ChannelInfo* pChannelInfo, bool bMainMixOn) {
    ChannelList& bus = m_pActiveTable->buses[busIndex(pChannelInfo->m_pChannel->getOrientation())];
    if (bMainMixOn) {
        bus.push_back(pChannelInfo);
        return;
    }
    GainCache& mainCache = pChannelInfo->gainCache(GainCacheIndex::Main);
    if (mainCache.m_gain != 0) {
        mainCache.m_fadeout = true;
        bus.push_back(pChannelInfo);
    }
}

void EngineMixer::feedDuckingKey(std::size_t bufferSize) {
    switch (m_pTalkoverDucking->getMode()) {
    case EngineTalkoverDucking::MANUAL:
        m_pTalkoverDucking->setAboveThreshold(!m_pActiveTable->talkover.empty());
        break;
    case EngineTalkoverDucking::AUTO:
        m_pTalkoverDucking->processKey(m_talkover.data(), bufferSize);
        break;
    default:
        m_pTalkoverDucking->setAboveThreshold(false);
        break;
    }
}

void EngineMixer::mixBuses(std::size_t bufferSize) {
    CSAMPLE_GAIN leftGain = 0.0f;
    CSAMPLE_GAIN rightGain = 0.0f;
    EngineXfader::getXfadeGains(m_pCrossfader->get(),
            m_pXFaderCurve->get(),
            m_pXFaderCalibration->get(),
            m_pXFaderMode->get(),
            m_pXFaderReverse->get() > 0,
            &leftGain,
            &rightGain);
    m_mainGainCalculator.setGains(leftGain, 1.0f, rightGain);
    for (std::size_t bus = 0; bus < m_buses.size(); ++bus) {
        ChannelMixer::applyEffectsInPlaceAndMixChannels(m_mainGainCalculator,
                m_pActiveTable->buses[bus],
                GainCacheIndex::Main,
                m_buses[bus].data(),
                m_mainHandle.handle(),
                bufferSize,
                m_sampleRate,
                m_pEngineEffectsManager);
    }
    const std::array<const ChannelHandleAndGroup*, 3> busHandles = {
            &m_busLeftHandle, &m_busCenterHandle, &m_busRightHandle};
    for (std::size_t bus = 0; bus < m_buses.size(); ++bus) {
        processBusEffects(*busHandles[bus], m_buses[bus].data(), bufferSize, GroupFeatureState());
    }
}

void EngineMixer::processMainMix(const CallbackState& state, CSAMPLE_GAIN mainGainInHeadphones) {
    const std::size_t bufferSize = state.bufferSize;
    const auto samples = static_cast<SINT>(bufferSize);
    SampleUtil::copy3WithGain(m_main.data(),
            m_buses[0].data(),
            1.0f,
            m_buses[1].data(),
            1.0f,
            m_buses[2].data(),
            1.0f,
            samples);

    // Any other value is taken as the default, so that the main gain still
    // applies.
    const auto talkoverMix = static_cast<TalkoverMix>(static_cast<int>(m_pTalkoverMix->get()));
    switch (talkoverMix) {
    case TalkoverMix::DirectMonitor:
        processBooth(state);
        processMainEffects(bufferSize);
        processDucking(state.frames, bufferSize);
        processHeadphonesIfEnabled(state, mainGainInHeadphones);
        applyMainGain(bufferSize);
        copyToRecordMix(bufferSize, true);
        break;
    case TalkoverMix::MainAndBooth:
        processMainEffects(bufferSize);
        processDucking(state.frames, bufferSize);
        processHeadphonesIfEnabled(state, mainGainInHeadphones);
        addTalkoverToMain(bufferSize);
        processBooth(state);
        applyMainGain(bufferSize);
        copyToRecordMix(bufferSize, false);
        break;
    case TalkoverMix::MainOnly:
    default:
        processMainEffects(bufferSize);
        processDucking(state.frames, bufferSize);
        processHeadphonesIfEnabled(state, mainGainInHeadphones);
        processBooth(state);
        addTalkoverToMain(bufferSize);
        applyMainGain(bufferSize);
        copyToRecordMix(bufferSize, false);
        break;
    }

    if (m_pEngineSideChain) {
        m_pEngineSideChain->writeSamples(m_sidechain.data(), state.frames);
    }
    processBusEffects(m_mainOutputHandle, m_main.data(), bufferSize, GroupFeatureState());
    applyBalance(bufferSize);
    m_pVumeter->process(m_main.data(), bufferSize);
    if (m_pMonoMixdown->get() > 0) {
        SampleUtil::mixStereoToMono(m_main.data(), samples);
        if (state.boothEnabled) {
            SampleUtil::mixStereoToMono(m_booth.data(), samples);
        }
    }
    m_pMainDelay->process(m_main.data(), bufferSize);
    if (state.boothEnabled) {
        m_pBoothDelay->process(m_booth.data(), bufferSize);
    }
}

void EngineMixer::processBusEffects(const ChannelHandleAndGroup& inputHandle,
        CSAMPLE* pBuffer,
        std::size_t bufferSize,
        const GroupFeatureState& features) {
    if (!m_pEngineEffectsManager) {
        return;
    }
    const ChannelHandle& outputHandle =
            &inputHandle == &m_headphoneHandle ? m_headphoneHandle.handle() : m_mainHandle.handle();
    m_pEngineEffectsManager->processPostFaderInPlace(
            inputHandle.handle(), outputHandle, pBuffer, bufferSize, m_sampleRate, features);
}

// The chains of "[Master]" itself, on the main mix.
void EngineMixer::processMainEffects(std::size_t bufferSize) {
    processBusEffects(m_mainHandle, m_main.data(), bufferSize, GroupFeatureState());
}

void EngineMixer::processDucking(int frames, std::size_t bufferSize) {
    const CSAMPLE_GAIN duckingGain = m_pTalkoverDucking->getGain(frames);
    SampleUtil::applyRampingGain(
            m_main.data(), m_duckingGainOld, duckingGain, static_cast<SINT>(bufferSize));
    m_duckingGainOld = duckingGain;
}

void EngineMixer::processHeadphonesIfEnabled(
        const CallbackState& state, CSAMPLE_GAIN mainGainInHeadphones) {
    if (state.headphoneEnabled) {
        processHeadphones(mainGainInHeadphones, state.bufferSize);
    }
}

void EngineMixer::processBooth(const CallbackState& state) {
    if (!state.boothEnabled) {
        return;
    }
    const auto boothGain = static_cast<CSAMPLE_GAIN>(m_pBoothGain->get());
    SampleUtil::copyWithRampingGain(m_booth.data(),
            m_main.data(),
            m_boothGainOld,
            boothGain,
            static_cast<SINT>(state.bufferSize));
    m_boothGainOld = boothGain;
}

void EngineMixer::addTalkoverToMain(std::size_t bufferSize) {
    if (m_activeMicrophoneInputs.load(std::memory_order_acquire) > 0) {
        SampleUtil::add(m_main.data(), m_talkover.data(), static_cast<SINT>(bufferSize));
    }
}

void EngineMixer::applyMainGain(std::size_t bufferSize) {
    const auto mainGain = static_cast<CSAMPLE_GAIN>(m_pMainGain->get());
    SampleUtil::applyRampingGain(
            m_main.data(), m_mainGainOld, mainGain, static_cast<SINT>(bufferSize));
    m_mainGainOld = mainGain;
}

// The record mix is the main mix unless an external input replaces it; in
// direct-monitor mode the main mix is delayed to meet the microphones, which
// reach the record mix undelayed.
void EngineMixer::copyToRecordMix(std::size_t bufferSize, bool bDirectMonitor) {
    if (!m_pEngineSideChain ||
            m_bExternalRecordBroadcastInputConnected.load(std::memory_order_acquire)) {
        return;
    }
    const auto samples = static_cast<SINT>(bufferSize);
    SampleUtil::copy(m_sidechain.data(), m_main.data(), samples);
    if (bDirectMonitor && m_activeMicrophoneInputs.load(std::memory_order_acquire) > 0) {
        m_pLatencyCompensationDelay->process(m_sidechain.data(), bufferSize);
        SampleUtil::add(m_sidechain.data(), m_talkover.data(), samples);
    }
}

void EngineMixer::applyBalance(std::size_t bufferSize) {
    const double balance = m_pBalance->get();
    CSAMPLE_GAIN leftGain = 1.0f;
    CSAMPLE_GAIN rightGain = 1.0f;
    if (balance > 0) {
        leftGain = static_cast<CSAMPLE_GAIN>(1.0 - balance);
    } else if (balance < 0) {
        rightGain = static_cast<CSAMPLE_GAIN>(1.0 + balance);
    }
    SampleUtil::applyRampingAlternatingGain(m_main.data(),
            leftGain,
            rightGain,
            m_balanceLeftOld,
            m_balanceRightOld,
            static_cast<SINT>(bufferSize));
    m_balanceLeftOld = leftGain;
    m_balanceRightOld = rightGain;
}

// Cue and main meet here: first the main mix joins at its gain, then with
// the split the cue goes mono to the left ear and the main mono to the
// right.
void EngineMixer::processHeadphones(CSAMPLE_GAIN mainGainInHeadphones, std::size_t bufferSize) {
    const auto samples = static_cast<SINT>(bufferSize);
    CSAMPLE* pHeadphone = m_headphone.data();
    const CSAMPLE* pMain = m_main.data();
    SampleUtil::addWithRampingGain(
            pHeadphone, pMain, m_headphoneMainGainOld, mainGainInHeadphones, samples);
    m_headphoneMainGainOld = mainGainInHeadphones;

    if (m_pHeadSplitEnabled->get() > 0) {
        for (SINT i = 0; i + 1 < samples; i += 2) {
            pHeadphone[i] = (pHeadphone[i] + pHeadphone[i + 1]) / 2;
            pHeadphone[i + 1] = (pMain[i] + pMain[i + 1]) / 2;
        }
    } else if (m_pMonoMixdown->get() > 0) {
        SampleUtil::mixStereoToMono(pHeadphone, samples);
    }

    const auto headGain = static_cast<CSAMPLE_GAIN>(m_pHeadGain->get());
    SampleUtil::applyRampingGain(pHeadphone, m_headphoneGainOld, headGain, samples);
    m_headphoneGainOld = headGain;
}
