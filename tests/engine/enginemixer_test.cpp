// The engine mixer's callback on channels that render constant values, so
// that every expected sample follows by hand from the gain rules: a gain
// ramps over the frames of a callback, frame k of n getting
// old + (k + 1) x (new - old) / n.

#include "engine/enginemixer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "control/control.h"
#include "control/controlobject.h"
#include "engine/channelhandle.h"
#include "engine/channels/enginechannel.h"
#include "engine/sidechain/enginesidechain.h"
#include "engine/sync/enginesync.h"
#include "engine/sync/fakesyncable.h"
#include "soundio/soundmanager.h"
#include "engine/reportedconditions.h"
#include "support/allocationcounter.h"
#include "util/realtime.h"

namespace {

const QString kMain = QStringLiteral("[Master]");

struct Stereo {
    CSAMPLE left;
    CSAMPLE right;
};

// Exact binary fractions, so that sums and the ramps of 4 frames stay exact.
constexpr Stereo kA = {0.5f, 0.25f};
constexpr Stereo kB = {0.125f, 0.0625f};
constexpr Stereo kMic = {0.375f, 0.1875f};
constexpr Stereo kSilence = {0.0f, 0.0f};

Stereo operator+(Stereo a, Stereo b) {
    return {a.left + b.left, a.right + b.right};
}
Stereo operator*(CSAMPLE gain, Stereo a) {
    return {gain * a.left, gain * a.right};
}

// Renders the same frame every callback while it is switched on; after it is
// switched off it reports the one was-active callback, then inactive. Each
// render is logged by channel index into the shared order log.
class ConstantChannel : public EngineChannel {
  public:
    ConstantChannel(const ChannelHandleAndGroup& handleGroup,
            Stereo value,
            std::vector<int>* pRenderLog) :
            EngineChannel(handleGroup, EngineChannel::CENTER, nullptr, false, false),
            m_value(value),
            m_pRenderLog(pRenderLog) {
    }

    void process(CSAMPLE* pOut, const std::size_t bufferSize) override {
        for (std::size_t i = 0; i + 1 < bufferSize; i += 2) {
            pOut[i] = m_value.left;
            pOut[i + 1] = m_value.right;
        }
        if (m_pRenderLog && m_pRenderLog->size() < m_pRenderLog->capacity()) {
            m_pRenderLog->push_back(getChannelIndex());
        }
    }

    ActiveState updateActiveState() override {
        const bool wanted = m_bOn.load(std::memory_order_acquire);
        if (wanted) {
            setActive(true);
            return ActiveState::Active;
        }
        if (EngineChannel::isActive()) {
            setActive(false);
            return ActiveState::WasActive;
        }
        return ActiveState::Inactive;
    }

    void switchOn(bool on) {
        m_bOn.store(on, std::memory_order_release);
    }

  private:
    const Stereo m_value;
    std::vector<int>* const m_pRenderLog;
    std::atomic<bool> m_bOn{true};
};

void setControl(const QString& group, const char* item, double value) {
    ControlObject::set(ConfigKey(group, QString::fromLatin1(item)), value);
}

// One mixer with its settings and the main output connected.
class MixerBench {
  public:
    explicit MixerBench(bool bEnableSidechain = true) :
            m_pConfig(std::make_shared<UserSettings>(
                    m_settingsDir.filePath(QStringLiteral("kwelo.cfg")),
                    m_settingsDir.path(),
                    m_settingsDir.path())),
            m_pFactory(std::make_shared<ChannelHandleFactory>()) {
        m_renderLog.reserve(1024);
        ControlDoublePrivate::setUserConfig(m_pConfig);
        createMixer(bEnableSidechain);
    }
    ~MixerBench() {
        m_pMixer.reset();
        ControlDoublePrivate::setUserConfig(UserSettingsPointer());
    }

    void createMixer(bool bEnableSidechain) {
        m_pMixer = std::make_unique<EngineMixer>(
                m_pConfig, kMain, nullptr, m_pFactory, bEnableSidechain);
        // Ducking would dip the music under the microphones.
        setControl(kMain, "talkoverDucking", 0);
        connectOutput(AudioPath::MAIN);
    }

    EngineMixer& mixer() {
        return *m_pMixer;
    }
    UserSettingsPointer config() const {
        return m_pConfig;
    }

    // A channel rendering value into the main mix.
    ConstantChannel* addChannel(const QString& group, Stereo value) {
        auto pChannel = std::make_unique<ConstantChannel>(
                ChannelHandleAndGroup(m_pFactory->getOrCreateHandle(group), group),
                value,
                &m_renderLog);
        ConstantChannel* pRaw = pChannel.get();
        m_pMixer->addChannel(std::move(pChannel));
        setControl(group, "main_mix", 1);
        return pRaw;
    }

    void connectOutput(AudioPath::AudioPathType type) {
        m_pMixer->onOutputConnected(AudioOutput(type, 0, 2));
    }
    void connectInput(AudioPath::AudioPathType type) {
        m_pMixer->onInputConnected(AudioInput(type, 0, 2));
    }

    void run(int callbacks, std::size_t frames) {
        kwelo::realtime::ScopedEngineThread engineThread;
        for (int i = 0; i < callbacks; ++i) {
            m_pMixer->process(2 * frames);
        }
    }

    Stereo frame(AudioPath::AudioPathType type, unsigned char index, std::size_t frame) const {
        const std::span<const CSAMPLE> samples = m_pMixer->buffer(AudioOutput(type, 0, 2, index));
        return {samples[2 * frame], samples[2 * frame + 1]};
    }

    std::vector<int>& renderLog() {
        return m_renderLog;
    }

  private:
    QTemporaryDir m_settingsDir;
    UserSettingsPointer m_pConfig;
    ChannelHandleFactoryPointer m_pFactory;
    std::unique_ptr<EngineMixer> m_pMixer;
    std::vector<int> m_renderLog;
};

const QString kDeckA = QStringLiteral("[Channel1]");
const QString kDeckB = QStringLiteral("[Channel2]");
const QString kMicrophone = QStringLiteral("[Microphone]");

struct Expect {
    AudioPath::AudioPathType output;
    unsigned char index;
    std::size_t frame;
    Stereo value;
};

struct CallbackCase {
    const char* name;
    // Channels and controls before the first callback.
    std::function<void(MixerBench&)> setUp;
    int callbacks;
    // Run before callback number actionBefore (from 1), when set.
    std::function<void(MixerBench&)> action;
    int actionBefore;
    // Checked after the last callback.
    std::vector<Expect> expects;
    std::size_t frames = 4;
};

void addDecks(MixerBench& bench) {
    bench.addChannel(kDeckA, kA);
    bench.addChannel(kDeckB, kB);
}

// A on the cue, B only in the main mix.
void addCuedAAndB(MixerBench& bench) {
    bench.connectOutput(AudioPath::HEADPHONES);
    addDecks(bench);
    setControl(kDeckA, "pfl", 1);
}

// Music A, a microphone talking over it, the booth connected and the main
// gain halved so that the talkover's place before or after it shows.
void addMusicAndMicrophone(MixerBench& bench, int talkoverMix) {
    bench.connectOutput(AudioPath::BOOTH);
    bench.connectInput(AudioPath::MICROPHONE);
    bench.addChannel(kDeckA, kA);
    bench.addChannel(kMicrophone, kMic);
    setControl(kMicrophone, "main_mix", 0);
    setControl(kMicrophone, "talkover", 1);
    setControl(kMain, "gain", 0.5);
    setControl(kMain, "talkover_mix", talkoverMix);
}

constexpr AudioPath::AudioPathType kMainOut = AudioPath::MAIN;
constexpr AudioPath::AudioPathType kHeadOut = AudioPath::HEADPHONES;
constexpr AudioPath::AudioPathType kBoothOut = AudioPath::BOOTH;
constexpr AudioPath::AudioPathType kRecordOut = AudioPath::RECORD_BROADCAST;
constexpr AudioPath::AudioPathType kBusOut = AudioPath::BUS;

const std::vector<CallbackCase>& callbackCases() {
    static const std::vector<CallbackCase> cases = {
            {"FirstCallbackRampsIn",
                    [](MixerBench& bench) { bench.addChannel(kDeckA, kA); },
                    1,
                    nullptr,
                    0,
                    // The channel's gain and the main gain both ramp from 0.
                    {{kMainOut, 0, 0, (1.0f / 16) * kA},
                            {kMainOut, 0, 1, (4.0f / 16) * kA},
                            {kMainOut, 0, 3, kA}}},
            {"HeadMixMinusOneCuesOnly",
                    addCuedAAndB,
                    2,
                    nullptr,
                    0,
                    {{kHeadOut, 0, 0, kA}, {kHeadOut, 0, 3, kA}, {kMainOut, 0, 3, kA + kB}}},
            {"HeadMixOneMainBeforeItsGain",
                    [](MixerBench& bench) {
                        addCuedAAndB(bench);
                        setControl(kMain, "headMix", 1);
                        setControl(kMain, "gain", 0.5);
                    },
                    2,
                    nullptr,
                    0,
                    {{kHeadOut, 0, 3, kA + kB}, {kMainOut, 0, 3, 0.5f * (kA + kB)}}},
            {"CueMixLeavesChannelBuffersToTheBuses",
                    [](MixerBench& bench) {
                        addCuedAAndB(bench);
                        setControl(kMain, "headMix", 0);
                    },
                    2,
                    nullptr,
                    0,
                    // Half the cue and half the main mix; the main mix still
                    // has all of A.
                    {{kHeadOut, 0, 3, 0.5f * kA + 0.5f * (kA + kB)},
                            {kMainOut, 0, 3, kA + kB}}},
            {"MainDisabledCuesAtFullGain",
                    [](MixerBench& bench) {
                        addCuedAAndB(bench);
                        setControl(kMain, "enabled", 0);
                        setControl(kMain, "headMix", 1);
                        setControl(kMain, "headGain", 0.5);
                    },
                    2,
                    nullptr,
                    0,
                    {{kHeadOut, 0, 3, kA}, {kMainOut, 0, 3, kSilence}}},
            {"TalkoverChannelOnlyInTalkoverMix",
                    [](MixerBench& bench) {
                        addMusicAndMicrophone(bench, 0);
                        setControl(kMicrophone, "main_mix", 1);
                    },
                    2,
                    nullptr,
                    0,
                    {{kBusOut, 1, 3, kA}, {kMainOut, 0, 3, 0.5f * (kA + kMic)}}},
            {"MuteFadesOutWithinOneCallback",
                    [](MixerBench& bench) { bench.addChannel(kDeckA, kA); },
                    3,
                    [](MixerBench&) { setControl(kDeckA, "mute", 1); },
                    3,
                    {{kMainOut, 0, 0, 0.75f * kA}, {kMainOut, 0, 3, kSilence}}},
            {"MutedChannelGoneAfterItsFade",
                    [](MixerBench& bench) { bench.addChannel(kDeckA, kA); },
                    4,
                    [](MixerBench&) { setControl(kDeckA, "mute", 1); },
                    3,
                    {{kMainOut, 0, 0, kSilence}}},
            {"MutedChannelStillCued",
                    addCuedAAndB,
                    3,
                    [](MixerBench&) { setControl(kDeckA, "mute", 1); },
                    2,
                    {{kHeadOut, 0, 0, kA}, {kMainOut, 0, 0, kB}}},
            {"PflOffFadesOutWithinOneCallback",
                    addCuedAAndB,
                    3,
                    [](MixerBench&) { setControl(kDeckA, "pfl", 0); },
                    3,
                    {{kHeadOut, 0, 0, 0.75f * kA}, {kHeadOut, 0, 3, kSilence}}},
            {"PflOffGoneAfterItsFade",
                    addCuedAAndB,
                    4,
                    [](MixerBench&) { setControl(kDeckA, "pfl", 0); },
                    3,
                    {{kHeadOut, 0, 0, kSilence}}},
            {"StoppedChannelFadesOut",
                    [](MixerBench& bench) { bench.addChannel(kDeckA, kA); },
                    3,
                    [](MixerBench& bench) {
                        static_cast<ConstantChannel*>(bench.mixer().getChannel(kDeckA))
                                ->switchOn(false);
                    },
                    3,
                    {{kMainOut, 0, 0, 0.75f * kA}, {kMainOut, 0, 3, kSilence}}},
            {"TalkoverMixMainOnly",
                    [](MixerBench& bench) { addMusicAndMicrophone(bench, 0); },
                    2,
                    nullptr,
                    0,
                    {{kMainOut, 0, 3, 0.5f * (kA + kMic)},
                            {kBoothOut, 0, 3, kA},
                            {kRecordOut, 0, 3, 0.5f * (kA + kMic)}}},
            {"TalkoverMixMainAndBooth",
                    [](MixerBench& bench) { addMusicAndMicrophone(bench, 2); },
                    2,
                    nullptr,
                    0,
                    {{kMainOut, 0, 3, 0.5f * (kA + kMic)},
                            {kBoothOut, 0, 3, kA + kMic},
                            {kRecordOut, 0, 3, 0.5f * (kA + kMic)}}},
            {"TalkoverMixDirectMonitor",
                    [](MixerBench& bench) { addMusicAndMicrophone(bench, 1); },
                    2,
                    nullptr,
                    0,
                    {{kMainOut, 0, 3, 0.5f * kA},
                            {kBoothOut, 0, 3, kA},
                            {kRecordOut, 0, 3, 0.5f * kA + kMic}}},
            {"TalkoverMixUnknownModeAsMainOnly",
                    [](MixerBench& bench) { addMusicAndMicrophone(bench, 3); },
                    2,
                    nullptr,
                    0,
                    {{kMainOut, 0, 3, 0.5f * (kA + kMic)},
                            {kBoothOut, 0, 3, kA},
                            {kRecordOut, 0, 3, 0.5f * (kA + kMic)}}},
            {"TalkoverWithoutMicrophoneInputStaysOutOfMain",
                    [](MixerBench& bench) {
                        addMusicAndMicrophone(bench, 0);
                        bench.mixer().onInputDisconnected(AudioInput(AudioPath::MICROPHONE, 0, 2));
                    },
                    2,
                    nullptr,
                    0,
                    {{kMainOut, 0, 3, 0.5f * kA}, {kRecordOut, 0, 3, 0.5f * kA}}},
            {"ExternalRecordInputReplacesMainMix",
                    [](MixerBench& bench) {
                        bench.addChannel(kDeckA, kA);
                        bench.connectInput(AudioPath::RECORD_BROADCAST);
                    },
                    2,
                    [](MixerBench& bench) {
                        const std::array<CSAMPLE, 8> input = {
                                0.75f, 0.375f, 0.75f, 0.375f, 0.75f, 0.375f, 0.75f, 0.375f};
                        bench.mixer().getSideChain()->receiveBuffer(
                                AudioInput(AudioPath::RECORD_BROADCAST, 0, 2), input.data(), 4);
                    },
                    2,
                    {{kRecordOut, 0, 0, {0.75f, 0.375f}},
                            {kRecordOut, 0, 3, {0.75f, 0.375f}},
                            {kMainOut, 0, 3, kA}}},
            {"BalanceQuarterRight",
                    [](MixerBench& bench) {
                        bench.addChannel(kDeckA, kA);
                        setControl(kMain, "balance", 0.25);
                    },
                    2,
                    nullptr,
                    0,
                    {{kMainOut, 0, 0, {0.75f * kA.left, kA.right}},
                            {kMainOut, 0, 3, {0.75f * kA.left, kA.right}}}},
            {"BalanceFullLeft",
                    [](MixerBench& bench) {
                        bench.addChannel(kDeckA, kA);
                        setControl(kMain, "balance", -1);
                    },
                    2,
                    nullptr,
                    0,
                    {{kMainOut, 0, 3, {kA.left, 0.0f}}}},
            {"HeadSplitCueLeftMainRight",
                    [](MixerBench& bench) {
                        addCuedAAndB(bench);
                        setControl(kDeckA, "main_mix", 0);
                        setControl(kMain, "headMix", 0);
                        setControl(kMain, "gain", 0.5);
                        setControl(kMain, "headSplit", 1);
                    },
                    2,
                    nullptr,
                    0,
                    // Left: mono of half the cue and half the main mix;
                    // right: mono of the main mix before its gain.
                    {{kHeadOut,
                             0,
                             3,
                             {0.5f * (kA.left + kA.right) / 2 + 0.5f * (kB.left + kB.right) / 2,
                                     (kB.left + kB.right) / 2}},
                            {kMainOut, 0, 3, 0.5f * kB}}},
            {"OneFrameReachesEveryNewGain",
                    [](MixerBench& bench) {
                        bench.connectOutput(AudioPath::HEADPHONES);
                        bench.addChannel(kDeckA, kA);
                        setControl(kDeckA, "pfl", 1);
                        setControl(kMain, "gain", 0.5);
                        setControl(kMain, "balance", 0.25);
                    },
                    1,
                    nullptr,
                    0,
                    {{kMainOut, 0, 0, {0.375f * kA.left, 0.5f * kA.right}},
                            {kHeadOut, 0, 0, kA}},
                    1},
    };
    return cases;
}

class EngineMixerCallbackTest : public testing::TestWithParam<std::size_t> {};

TEST_P(EngineMixerCallbackTest, Outputs) {
    const CallbackCase& testCase = callbackCases()[GetParam()];
    MixerBench bench;
    testCase.setUp(bench);
    for (int callback = 1; callback <= testCase.callbacks; ++callback) {
        if (testCase.action && callback == testCase.actionBefore) {
            testCase.action(bench);
        }
        bench.run(1, testCase.frames);
    }
    for (const Expect& expect : testCase.expects) {
        SCOPED_TRACE(testing::Message() << "output " << expect.output << " index "
                                        << int(expect.index) << " frame " << expect.frame);
        const Stereo actual = bench.frame(expect.output, expect.index, expect.frame);
        EXPECT_FLOAT_EQ(expect.value.left, actual.left);
        EXPECT_FLOAT_EQ(expect.value.right, actual.right);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases,
        EngineMixerCallbackTest,
        testing::Range<std::size_t>(0, callbackCases().size()),
        [](const testing::TestParamInfo<std::size_t>& info) {
            return std::string(callbackCases()[info.param].name);
        });

TEST(EngineMixerTest, LeaderRendersFirst) {
    MixerBench bench;
    bench.addChannel(kDeckA, kA);
    bench.addChannel(kDeckB, kB);
    ConstantChannel* pLeader = bench.addChannel(QStringLiteral("[Channel3]"), kB);
    bench.run(1, 4);
    EXPECT_EQ((std::vector<int>{0, 1, 2}), bench.renderLog());

    // A participant of the third channel that leads explicitly.
    kwelo::test::FakeSyncable leader(QStringLiteral("[Channel3]"), pLeader);
    leader.baseBpm = 120;
    bench.mixer().getEngineSync()->addSyncableDeck(&leader);
    bench.mixer().getEngineSync()->requestSyncMode(&leader, SyncMode::LeaderExplicit);
    bench.run(1, 4);
    bench.renderLog().clear();
    bench.run(1, 4);
    EXPECT_EQ((std::vector<int>{2, 0, 1}), bench.renderLog());

    // An inactive leader renders nothing and leaves the order alone.
    pLeader->switchOn(false);
    bench.run(1, 4);
    bench.renderLog().clear();
    bench.run(1, 4);
    EXPECT_EQ((std::vector<int>{0, 1}), bench.renderLog());
}

TEST(EngineMixerTest, MainGainCacheFollowsTheBusGain) {
    MixerBench bench;
    bench.addChannel(kDeckA, kA);
    bench.addChannel(kDeckB, kB);
    setControl(kDeckB, "mute", 1);
    bench.run(2, 4);
    EXPECT_FLOAT_EQ(1.0f, bench.mixer().getMainGain(0));
    EXPECT_FLOAT_EQ(0.0f, bench.mixer().getMainGain(1));
    EXPECT_FLOAT_EQ(0.0f, bench.mixer().getMainGain(2));
    EXPECT_FLOAT_EQ(0.0f, bench.mixer().getMainGain(-1));
}

TEST(EngineMixerTest, OversizedCallbackRendersSilence) {
    MixerBench bench;
    bench.connectOutput(AudioPath::HEADPHONES);
    bench.addChannel(kDeckA, kA);
    setControl(kDeckA, "pfl", 1);
    bench.run(2, 4);
    ASSERT_FLOAT_EQ(kA.left, bench.frame(kMainOut, 0, 0).left);

    {
        kwelo::test::LogCapture capture;
        bench.run(1, kMaxEngineSamples / 2 + 1);
        bench.run(1, kMaxEngineSamples / 2 + 1);
        // Reported once, not at every oversized callback.
        EXPECT_EQ(kwelo::test::reportedConditions(capture),
                QStringList{QStringLiteral("bufferSize <= static_cast<int>(kMaxEngineSamples)")});
    }
    for (const auto output : {kMainOut, kHeadOut, kRecordOut}) {
        const std::span<const CSAMPLE> samples =
                bench.mixer().buffer(AudioOutput(output, 0, 2));
        ASSERT_EQ(static_cast<std::size_t>(kMaxEngineSamples), samples.size());
        EXPECT_TRUE(std::all_of(samples.begin(), samples.end(), [](CSAMPLE s) { return s == 0; }))
                << "output " << output;
    }
    // The next regular callback mixes again.
    bench.run(1, 4);
    EXPECT_FLOAT_EQ(kA.left, bench.frame(kMainOut, 0, 3).left);
}

TEST(EngineMixerTest, FreshMixer) {
    QTemporaryDir dir;
    UserSettingsPointer pConfig = std::make_shared<UserSettings>(
            dir.filePath(QStringLiteral("kwelo.cfg")), dir.path(), dir.path());
    pConfig->setValue(ConfigKey(kMain, QStringLiteral("headSplit")), 1);
    ControlDoublePrivate::setUserConfig(pConfig);
    {
        EngineMixer mixer(pConfig, kMain, nullptr, std::make_shared<ChannelHandleFactory>(), false);
        EXPECT_EQ(44100.0, ControlObject::get(ConfigKey("[App]", "samplerate")));
        EXPECT_EQ(44100.0, ControlObject::get(ConfigKey(kMain, "samplerate")));
        EXPECT_EQ(-1.0, ControlObject::get(ConfigKey(kMain, "headMix")));
        EXPECT_EQ(0.0, ControlObject::get(ConfigKey(kMain, "headSplit")));
        EXPECT_EQ(1.0, ControlObject::get(ConfigKey(kMain, "volume")));
        for (const auto output : {kMainOut, kHeadOut, kBoothOut, kRecordOut}) {
            const std::span<const CSAMPLE> samples = mixer.buffer(AudioOutput(output, 0, 2));
            EXPECT_EQ(static_cast<std::size_t>(kMaxEngineSamples), samples.size());
            EXPECT_TRUE(std::all_of(
                    samples.begin(), samples.end(), [](CSAMPLE s) { return s == 0; }));
        }
        // Without a side chain the record buffer is still there.
        EXPECT_FALSE(mixer.buffer(AudioOutput(kRecordOut, 0, 2)).empty());
        EXPECT_TRUE(mixer.buffer(AudioOutput(kBusOut, 0, 2, 3)).empty());
        EXPECT_FALSE(mixer.buffer(AudioOutput(kBusOut, 0, 2, 2)).empty());
        EXPECT_TRUE(mixer.getDeckBuffer(0).empty());
        EXPECT_EQ(nullptr, mixer.getChannel(kDeckA));
    }
    ControlDoublePrivate::setUserConfig(UserSettingsPointer());
}

TEST(EngineMixerTest, OutputConnections) {
    MixerBench bench(false);
    setControl(kMain, "enabled", 0);
    bench.connectOutput(AudioPath::HEADPHONES);
    EXPECT_EQ(1.0, ControlObject::get(ConfigKey(kMain, "enabled")));
    EXPECT_EQ(1.0, ControlObject::get(ConfigKey(kMain, "headEnabled")));
    EXPECT_EQ(0.0, ControlObject::get(ConfigKey(kMain, "booth_enabled")));
    bench.mixer().onOutputDisconnected(AudioOutput(AudioPath::HEADPHONES, 0, 2));
    EXPECT_EQ(1.0, ControlObject::get(ConfigKey(kMain, "enabled")));
    EXPECT_EQ(0.0, ControlObject::get(ConfigKey(kMain, "headEnabled")));
    // Read-only to everybody but the mixer.
    setControl(kMain, "headEnabled", 1);
    EXPECT_EQ(0.0, ControlObject::get(ConfigKey(kMain, "headEnabled")));
}

TEST(EngineMixerTest, TwoMicrophonesOneDisconnectedStillMixed) {
    MixerBench bench;
    addMusicAndMicrophone(bench, 0);
    bench.connectInput(AudioPath::MICROPHONE);
    bench.mixer().onInputDisconnected(AudioInput(AudioPath::MICROPHONE, 0, 2));
    bench.run(2, 4);
    const Stereo expected = 0.5f * (kA + kMic);
    EXPECT_FLOAT_EQ(expected.left, bench.frame(kMainOut, 0, 3).left);
}

TEST(EngineMixerTest, DeckBufferAndRegistration) {
    MixerBench bench;
    bench.addChannel(kDeckB, kB);
    // The deck buffer carries the bus gain, which ramps in over the first.
    bench.run(2, 4);
    EXPECT_TRUE(bench.mixer().getDeckBuffer(0).empty());
    const std::span<const CSAMPLE> deck2 = bench.mixer().getDeckBuffer(1);
    ASSERT_EQ(static_cast<std::size_t>(kMaxEngineSamples), deck2.size());
    EXPECT_EQ(kB.left, deck2[0]);
    EXPECT_EQ(deck2.data(), bench.mixer().buffer(AudioOutput(AudioPath::DECK, 0, 2, 1)).data());

    SoundManager soundManager;
    bench.mixer().registerNonEngineChannelSoundIO(&soundManager);
    const AudioInput recordInput(AudioPath::RECORD_BROADCAST, 0, 2);
    EXPECT_EQ(QList<AudioDestination*>{bench.mixer().getSideChain()},
            soundManager.destinationsFor(recordInput));
    for (const AudioOutput& output : {AudioOutput(kMainOut, 0, 2),
                 AudioOutput(kHeadOut, 0, 2),
                 AudioOutput(kBoothOut, 0, 2),
                 AudioOutput(kBusOut, 0, 2, 0),
                 AudioOutput(kBusOut, 0, 2, 2),
                 AudioOutput(kRecordOut, 0, 2)}) {
        EXPECT_EQ(&bench.mixer(), soundManager.sourceFor(output));
    }
    EXPECT_EQ(7, soundManager.registeredOutputs().size());
}

// After warm-up a callback with every path busy allocates nothing.
TEST(EngineMixerTest, ProcessAllocatesNothingAfterWarmUp) {
    MixerBench bench;
    bench.connectOutput(AudioPath::HEADPHONES);
    bench.connectOutput(AudioPath::BOOTH);
    bench.connectInput(AudioPath::MICROPHONE);
    addDecks(bench);
    bench.addChannel(kMicrophone, kMic);
    setControl(kMicrophone, "talkover", 1);
    setControl(kDeckA, "pfl", 1);
    setControl(kMain, "headSplit", 1);
    setControl(kMain, "balance", 0.25);
    setControl(kMain, "talkover_mix", 1);
    bench.run(4, 256);

    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    std::size_t fetched = 0;
    for (int i = 0; i < 50; ++i) {
        bench.mixer().process(512);
        // The device layer then fetches every output.
        for (const AudioOutput& output : {AudioOutput(kMainOut, 0, 2),
                     AudioOutput(kHeadOut, 0, 2),
                     AudioOutput(kBoothOut, 0, 2),
                     AudioOutput(kBusOut, 0, 2, 1),
                     AudioOutput(AudioPath::DECK, 0, 2, 1),
                     AudioOutput(kRecordOut, 0, 2)}) {
            fetched += bench.mixer().buffer(output).size();
        }
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
    EXPECT_EQ(50u * 6 * kMaxEngineSamples, fetched);
}

// addChannel and the device notifications on this thread while a callback
// thread runs: every channel reaches the mix, and the 65th channel and
// beyond grow the tables.
TEST(EngineMixerThreadsTest, AddChannelWhileCallbacksRun) {
    constexpr int kChannels = 70;
    constexpr CSAMPLE kValue = 1.0f / 1024;
    MixerBench bench;
    std::atomic<bool> stop{false};
    std::atomic<int> callbacks{0};
    std::thread callbackThread([&] {
        kwelo::realtime::ScopedEngineThread engineThread;
        while (!stop.load(std::memory_order_acquire)) {
            bench.mixer().process(64);
            callbacks.fetch_add(1, std::memory_order_release);
        }
    });
    std::vector<ConstantChannel*> channels;
    for (int i = 0; i < kChannels; ++i) {
        channels.push_back(bench.addChannel(
                QStringLiteral("[Sampler%1]").arg(i + 1), {kValue, kValue}));
        bench.connectInput(AudioPath::RECORD_BROADCAST);
        bench.connectInput(AudioPath::MICROPHONE);
        // Let some callbacks run between additions.
        const int seen = callbacks.load(std::memory_order_acquire);
        while (callbacks.load(std::memory_order_acquire) < seen + 2) {
            std::this_thread::yield();
        }
        bench.mixer().onInputDisconnected(AudioInput(AudioPath::RECORD_BROADCAST, 0, 2));
        bench.mixer().onInputDisconnected(AudioInput(AudioPath::MICROPHONE, 0, 2));
    }
    stop.store(true, std::memory_order_release);
    callbackThread.join();

    EXPECT_EQ(64, channels[64]->getChannelIndex());
    EXPECT_EQ(channels[69], bench.mixer().getChannel(QStringLiteral("[Sampler70]")));
    bench.run(2, 32);
    const CSAMPLE expected = kChannels * kValue;
    EXPECT_FLOAT_EQ(expected, bench.frame(kMainOut, 0, 0).left);
    EXPECT_FLOAT_EQ(expected, bench.frame(kMainOut, 0, 31).right);
}

} // namespace
