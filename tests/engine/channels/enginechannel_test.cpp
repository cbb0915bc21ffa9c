// The channel base, the live inputs, the deck's passthrough and the channel
// handles, without audio files.

#include "engine/channels/enginechannel.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

#include "control/controlobject.h"
#include "djproject/workadmission.h"
#include "engine/channelhandle.h"
#include "engine/channels/engineaux.h"
#include "engine/channels/enginedeck.h"
#include "engine/channels/enginemicrophone.h"
#include "engine/channels/channeltestenvironment.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace {

using kwelo::test::CapturedMessage;
using kwelo::test::ChannelTestEnvironment;
using kwelo::test::LogCapture;
using ActiveState = EngineChannel::ActiveState;

constexpr std::size_t kSamples = 64;
// "pregain" of a live input at its top: +12 dB.
const CSAMPLE kTopPregain = static_cast<CSAMPLE>(std::pow(10.0, 12.0 / 20.0));

const AudioInput kMicInput(AudioPath::MICROPHONE, 0, 2, 0);
const AudioInput kAuxInput(AudioPath::AUXILIARY, 0, 2, 0);
const AudioInput kVinylInput(AudioPath::VINYLCONTROL, 0, 2, 0);

double control(const QString& group, const QString& item) {
    return ControlObject::get(ConfigKey(group, item));
}

void setControl(const QString& group, const QString& item, double value) {
    ControlObject::set(ConfigKey(group, item), value);
}

// Sets the DJ set restore flag while it lives.
class ScopedRestore {
  public:
    ScopedRestore() {
        kwelo::workadmission::restoring.store(true);
    }
    ~ScopedRestore() {
        kwelo::workadmission::restoring.store(false);
    }
};

std::vector<CSAMPLE> ramp(std::size_t count) {
    std::vector<CSAMPLE> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = 0.001f * static_cast<CSAMPLE>(i + 1) * (i % 2 == 0 ? 1.0f : -1.0f);
    }
    return samples;
}

// A channel with the base's behaviour only.
class PlainChannel : public EngineChannel {
  public:
    explicit PlainChannel(const ChannelHandleAndGroup& handleGroup,
            ChannelOrientation orientation = CENTER) :
            EngineChannel(handleGroup, orientation, nullptr, false, false) {
    }
    void process(CSAMPLE*, const std::size_t) override {
    }
    ActiveState updateActiveState() override {
        return ActiveState::Inactive;
    }
    void enableAdmission() {
        enableLiveInputAdmission();
    }
};

class EngineChannelTest : public testing::Test {
  protected:
    ChannelHandleAndGroup handleGroup(const QString& group) {
        return ChannelHandleAndGroup(m_handles.getOrCreateHandle(group), group);
    }

    ChannelTestEnvironment m_environment;
    ChannelHandleFactory m_handles;
};

TEST_F(EngineChannelTest, OnlyTheWholeValuesZeroAndTwoLeaveTheCentre) {
    const QString group = QStringLiteral("[Channel1]");
    PlainChannel channel(handleGroup(group), EngineChannel::LEFT);
    EXPECT_EQ(EngineChannel::LEFT, channel.getOrientation());
    const struct {
        double value;
        EngineChannel::ChannelOrientation expected;
    } cases[] = {
            {2.0, EngineChannel::RIGHT},
            {1.5, EngineChannel::CENTER},
            {0.0, EngineChannel::LEFT},
            {3.0, EngineChannel::CENTER},
            {0.5, EngineChannel::CENTER},
            {-1.0, EngineChannel::CENTER},
            {1.0, EngineChannel::CENTER},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ControlObject::getControl(ConfigKey(group, QStringLiteral("orientation")))
                ->setAndConfirm(c.value);
        EXPECT_EQ(c.expected, channel.getOrientation());
    }
}

TEST_F(EngineChannelTest, TheOrientationButtonsActOnPressesOnly) {
    const QString group = QStringLiteral("[Channel1]");
    PlainChannel channel(handleGroup(group));
    const struct {
        const char* button;
        double value;
        double expected;
    } cases[] = {
            {"orientation_left", 1.0, 0.0},
            {"orientation_right", 0.0, 0.0},
            {"orientation_right", 1.0, 2.0},
            {"orientation_center", 1.0, 1.0},
            {"orientation_left", 0.0, 1.0},
            {"orientation_left", -1.0, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        setControl(group, QString::fromLatin1(c.button), c.value);
        EXPECT_EQ(c.expected, control(group, QStringLiteral("orientation")));
    }
}

TEST_F(EngineChannelTest, TheSwitchesStartOffAndMasterIsMainMix) {
    const QString group = QStringLiteral("[Channel1]");
    PlainChannel channel(handleGroup(group));
    EXPECT_FALSE(channel.isPflEnabled());
    EXPECT_FALSE(channel.isMainMixEnabled());
    EXPECT_FALSE(channel.isTalkoverEnabled());
    EXPECT_FALSE(channel.isActive());
    EXPECT_EQ(-1, channel.getChannelIndex());

    setControl(group, QStringLiteral("master"), 1.0);
    EXPECT_TRUE(channel.isMainMixEnabled());
    EXPECT_EQ(1.0, control(group, QStringLiteral("main_mix")));
    channel.setPfl(true);
    channel.setTalkover(true);
    EXPECT_TRUE(channel.isPflEnabled());
    EXPECT_TRUE(channel.isTalkoverEnabled());
    channel.setMainMix(false);
    EXPECT_EQ(0.0, control(group, QStringLiteral("master")));
}

TEST_F(EngineChannelTest, HandlesAreDenseInOrderOfFirstUseAndStable) {
    ChannelHandleFactory factory;
    const QString groups[] = {QStringLiteral("[Master]"),
            QStringLiteral("[Channel1]"),
            QStringLiteral("[Master]"),
            QStringLiteral("[Microphone]"),
            QStringLiteral("[Channel1]")};
    const int expected[] = {0, 1, 0, 2, 1};
    for (std::size_t i = 0; i < std::size(groups); ++i) {
        SCOPED_TRACE(groups[i].toStdString());
        const ChannelHandle handle = factory.getOrCreateHandle(groups[i]);
        EXPECT_TRUE(handle.valid());
        EXPECT_EQ(expected[i], handle.handle());
        EXPECT_EQ(groups[i], factory.groupForHandle(handle));
    }
    EXPECT_FALSE(factory.handleForGroup(QStringLiteral("[Auxiliary1]")).valid());
    EXPECT_FALSE(ChannelHandle().valid());
}

// During a restore a live input's switches may go off or stay on, never
// come on; afterwards they work again.
TEST_F(EngineChannelTest, ALiveInputsSwitchesCannotComeOnDuringARestore) {
    const QString group = QStringLiteral("[Microphone]");
    EngineMicrophone mic(handleGroup(group), nullptr);
    for (const QString item : {QStringLiteral("main_mix"), QStringLiteral("pfl"), QStringLiteral("talkover")}) {
        SCOPED_TRACE(item.toStdString());
        {
            const ScopedRestore restore;
            setControl(group, item, 1.0);
            EXPECT_EQ(0.0, control(group, item)) << "switched on during the restore";
        }
        setControl(group, item, 1.0);
        EXPECT_EQ(1.0, control(group, item)) << "refused after the restore";
        {
            const ScopedRestore restore;
            setControl(group, item, 1.0);
            EXPECT_EQ(1.0, control(group, item)) << "an on switch pressed again";
            setControl(group, item, 0.0);
            EXPECT_EQ(0.0, control(group, item)) << "switching off refused";
        }
    }
    // The setters pass through the same admission.
    const ScopedRestore restore;
    mic.setPfl(true);
    EXPECT_FALSE(mic.isPflEnabled());
}

TEST_F(EngineChannelTest, ALiveInputStartsOutsideTheMainMixWithUnityPregain) {
    EngineAux aux(handleGroup(QStringLiteral("[Auxiliary1]")), nullptr);
    EngineMicrophone mic(handleGroup(QStringLiteral("[Microphone]")), nullptr);
    EXPECT_FALSE(aux.isMainMixEnabled());
    EXPECT_FALSE(aux.isTalkoverChannel());
    EXPECT_TRUE(mic.isTalkoverChannel());
    EXPECT_EQ(EngineChannel::CENTER, aux.getOrientation());
    for (const QString group : {QStringLiteral("[Auxiliary1]"), QStringLiteral("[Microphone]")}) {
        EXPECT_EQ(1.0, control(group, QStringLiteral("pregain")));
        EXPECT_EQ(0.0, control(group, QStringLiteral("enabled")));
    }
}

// Configuring an input during a restore switches the routing off; an input
// configured already keeps its switches.
TEST_F(EngineChannelTest, ConfiguringDuringARestoreSwitchesANewInputOff) {
    const QString group = QStringLiteral("[Auxiliary1]");
    EngineAux aux(handleGroup(group), nullptr);
    aux.setMainMix(true);
    aux.setPfl(true);
    aux.setTalkover(true);
    {
        const ScopedRestore restore;
        aux.onInputConfigured(kAuxInput);
    }
    EXPECT_EQ(1.0, control(group, QStringLiteral("input_configured")));
    EXPECT_EQ(1.0, control(group, QStringLiteral("enabled")));
    EXPECT_FALSE(aux.isMainMixEnabled());
    EXPECT_FALSE(aux.isPflEnabled());
    EXPECT_FALSE(aux.isTalkoverEnabled());

    aux.setMainMix(true);
    aux.setPfl(true);
    {
        const ScopedRestore restore;
        aux.onInputConfigured(kAuxInput);
    }
    EXPECT_TRUE(aux.isMainMixEnabled());
    EXPECT_TRUE(aux.isPflEnabled());

    aux.onInputUnconfigured(kAuxInput);
    EXPECT_EQ(0.0, control(group, QStringLiteral("input_configured")));
    // Outside a restore configuring touches nothing.
    aux.onInputConfigured(kAuxInput);
    EXPECT_TRUE(aux.isMainMixEnabled());
}

TEST_F(EngineChannelTest, AnInputOfAnotherTypeIsOnlyLogged) {
    EngineAux aux(handleGroup(QStringLiteral("[Auxiliary1]")), nullptr);
    EngineMicrophone mic(handleGroup(QStringLiteral("[Microphone]")), nullptr);
    EngineDeck deck(handleGroup(QStringLiteral("[Channel1]")),
            m_environment.config(), nullptr, nullptr, EngineChannel::LEFT, true);
    const struct {
        AudioDestination* pDest;
        QString group;
        AudioInput input;
        QtMsgType type;
        QString message;
    } cases[] = {
            {&aux, QStringLiteral("[Auxiliary1]"), kMicInput, QtDebugMsg,
                    QStringLiteral("WARNING: EngineAux connected to AudioInput for a non-auxiliary type!")},
            {&mic, QStringLiteral("[Microphone]"), kAuxInput, QtWarningMsg,
                    QStringLiteral("EngineMicrophone connected to AudioInput for a non-Microphone type!")},
            {&deck, QStringLiteral("[Channel1]"), kAuxInput, QtDebugMsg,
                    QStringLiteral("WARNING: EngineDeck connected to AudioInput for a non-vinylcontrol type!")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group.toStdString());
        for (const bool configure : {true, false}) {
            const LogCapture log;
            if (configure) {
                c.pDest->onInputConfigured(c.input);
            } else {
                c.pDest->onInputUnconfigured(c.input);
            }
            EXPECT_TRUE(log.contains(c.type, c.message));
            EXPECT_EQ(0.0, control(c.group, QStringLiteral("input_configured")));
        }
    }
}

// A configured input is active exactly while buffers arrive; when they stop
// it is faded out once and then skipped, and its output is silent.
TEST_F(EngineChannelTest, ALiveInputIsActiveWhileBuffersArrive) {
    const QString group = QStringLiteral("[Microphone]");
    EngineMicrophone mic(handleGroup(group), nullptr);
    const std::vector<CSAMPLE> input = ramp(kSamples);
    std::vector<CSAMPLE> out(kSamples, 0.5f);

    // Buffers of an unconfigured input do not count.
    mic.receiveBuffer(kMicInput, input.data(), kSamples / 2);
    EXPECT_EQ(ActiveState::Inactive, mic.updateActiveState());

    mic.onInputConfigured(kMicInput);
    const struct {
        bool bufferArrives;
        ActiveState expected;
    } callbacks[] = {
            {true, ActiveState::Active},
            {true, ActiveState::Active},
            {false, ActiveState::WasActive},
            {false, ActiveState::Inactive},
            {true, ActiveState::Active},
    };
    for (std::size_t i = 0; i < std::size(callbacks); ++i) {
        SCOPED_TRACE(i);
        if (callbacks[i].bufferArrives) {
            mic.receiveBuffer(kMicInput, input.data(), kSamples / 2);
        }
        EXPECT_EQ(callbacks[i].expected, mic.updateActiveState());
        EXPECT_EQ(callbacks[i].expected == ActiveState::Active, mic.isActive());
        std::fill(out.begin(), out.end(), 0.5f);
        mic.process(out.data(), kSamples);
        for (std::size_t s = 0; s < kSamples; ++s) {
            ASSERT_EQ(callbacks[i].bufferArrives ? input[s] : 0.0f, out[s]) << "sample " << s;
        }
    }
}

TEST_F(EngineChannelTest, ALiveInputsCallbacksDoNotAllocate) {
    EngineMicrophone mic(handleGroup(QStringLiteral("[Microphone]")), nullptr);
    mic.onInputConfigured(kMicInput);
    const std::vector<CSAMPLE> input = ramp(kSamples);
    std::vector<CSAMPLE> out(kSamples);
    const kwelo::test::ScopedAllocationCounter counter;
    // Enough callbacks for the meter to publish its level several times.
    for (int i = 0; i < 400; ++i) {
        if (i % 3 != 0) {
            mic.receiveBuffer(kMicInput, input.data(), kSamples / 2);
        }
        mic.updateActiveState();
        mic.process(out.data(), kSamples);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

TEST_F(EngineChannelTest, TheTopPregainMultipliesTheInputByTwelveDecibels) {
    const QString group = QStringLiteral("[Auxiliary1]");
    EngineAux aux(handleGroup(group), nullptr);
    aux.onInputConfigured(kAuxInput);
    ControlObject::getControl(ConfigKey(group, QStringLiteral("pregain")))->setParameter(1.0);
    EXPECT_NEAR(kTopPregain, control(group, QStringLiteral("pregain")), 1e-6);
    const std::vector<CSAMPLE> input = ramp(kSamples);
    std::vector<CSAMPLE> out(kSamples);
    aux.receiveBuffer(kAuxInput, input.data(), kSamples / 2);
    ASSERT_EQ(ActiveState::Active, aux.updateActiveState());
    aux.process(out.data(), kSamples);
    for (std::size_t s = 0; s < kSamples; ++s) {
        ASSERT_NEAR(input[s] * kTopPregain, out[s], 1e-6f) << "sample " << s;
    }
}

class EngineDeckPassthroughTest : public EngineChannelTest {
  protected:
    void SetUp() override {
        m_pDeck = std::make_unique<EngineDeck>(handleGroup(kGroup),
                m_environment.config(), nullptr, nullptr, EngineChannel::LEFT, true);
    }
    void TearDown() override {
        m_pDeck.reset();
    }

    const QString kGroup = QStringLiteral("[Channel1]");
    std::unique_ptr<EngineDeck> m_pDeck;
};

TEST_F(EngineDeckPassthroughTest, PassthroughNeedsAConfiguredInput) {
    QSignalSpy refused(m_pDeck.get(), &EngineDeck::noPassthroughInputConfigured);
    setControl(kGroup, QStringLiteral("passthrough"), 1.0);
    setControl(kGroup, QStringLiteral("passthrough"), 1.0);
    EXPECT_EQ(0.0, control(kGroup, QStringLiteral("passthrough")));
    EXPECT_EQ(2, refused.count());
    EXPECT_FALSE(m_pDeck->isPassthroughActive());

    m_pDeck->onInputConfigured(kVinylInput);
    EXPECT_EQ(1.0, control(kGroup, QStringLiteral("input_configured")));
    {
        const ScopedRestore restore;
        setControl(kGroup, QStringLiteral("passthrough"), 1.0);
        EXPECT_EQ(0.0, control(kGroup, QStringLiteral("passthrough")));
    }
    setControl(kGroup, QStringLiteral("passthrough"), 1.0);
    EXPECT_EQ(1.0, control(kGroup, QStringLiteral("passthrough")));
    EXPECT_TRUE(m_pDeck->isPassthroughActive());
    {
        const ScopedRestore restore;
        setControl(kGroup, QStringLiteral("passthrough"), 0.0);
        EXPECT_EQ(0.0, control(kGroup, QStringLiteral("passthrough")));
    }
    EXPECT_EQ(2, refused.count());
}

// Passthrough plays the input; a callback without input after it is silent
// once, and the deck then goes back to its (here empty) track.
TEST_F(EngineDeckPassthroughTest, PassthroughPlaysTheInputThenOneSilentBuffer) {
    m_pDeck->onInputConfigured(kVinylInput);
    const std::vector<CSAMPLE> input = ramp(kSamples);
    std::vector<CSAMPLE> out(kSamples);

    // Buffers arriving while passthrough is off are ignored.
    m_pDeck->receiveBuffer(kVinylInput, input.data(), kSamples / 2);
    EXPECT_EQ(ActiveState::Inactive, m_pDeck->updateActiveState());

    setControl(kGroup, QStringLiteral("passthrough"), 1.0);
    for (int i = 0; i < 3; ++i) {
        m_pDeck->receiveBuffer(kVinylInput, input.data(), kSamples / 2);
        ASSERT_EQ(ActiveState::Active, m_pDeck->updateActiveState());
        m_pDeck->process(out.data(), kSamples);
    }
    // The pregain's ramp from its initial gain is over by now.
    for (std::size_t s = 0; s < kSamples; ++s) {
        ASSERT_FLOAT_EQ(input[s], out[s]) << "sample " << s;
    }

    setControl(kGroup, QStringLiteral("passthrough"), 0.0);
    EXPECT_EQ(ActiveState::Active, m_pDeck->updateActiveState());
    std::fill(out.begin(), out.end(), 0.5f);
    m_pDeck->process(out.data(), kSamples);
    EXPECT_EQ(std::vector<CSAMPLE>(kSamples, 0.0f), out);
    EXPECT_EQ(ActiveState::WasActive, m_pDeck->updateActiveState());
    EXPECT_EQ(ActiveState::Inactive, m_pDeck->updateActiveState());
}

// Misuse of the stem operations is reported in the checks' own words and
// changes nothing.
TEST_F(EngineDeckPassthroughTest, StemMisuseIsReported) {
    EngineDeck sampler(handleGroup(QStringLiteral("[Sampler1]")),
            m_environment.config(), nullptr, nullptr, EngineChannel::CENTER, false);
    const struct {
        const char* name;
        std::function<void()> call;
        QString condition;
    } cases[] = {
            {"clone from nothing", [this] { m_pDeck->cloneStemState(nullptr); },
                    QStringLiteral("\"deckToClone\"")},
            {"load on a sampler", [&sampler] { sampler.slotTrackLoaded(TrackPointer(), TrackPointer()); },
                    QStringLiteral("\"m_pStemCount\"")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LogCapture log;
        c.call();
        ASSERT_EQ(1, log.debugAsserts().size());
        EXPECT_TRUE(log.debugAsserts().first().text.contains(c.condition));
    }
    // A sampler has no stems to clone.
    const LogCapture log;
    m_pDeck->cloneStemState(&sampler);
    EXPECT_TRUE(log.debugAsserts().isEmpty());
}

TEST(EngineDeckStemGroupTest, StemGroupsFollowTheDeckGroup) {
    const struct {
        QString deck;
        int stem;
        QString expected;
    } cases[] = {
            {QStringLiteral("[Channel1]"), 0, QStringLiteral("[Channel1_Stem1]")},
            {QStringLiteral("[Channel2]"), 3, QStringLiteral("[Channel2_Stem4]")},
            {QStringLiteral("[Sampler12]"), 1, QStringLiteral("[Sampler12_Stem2]")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, EngineDeck::getGroupForStem(c.deck, c.stem));
    }
    for (const auto& [group, stem] : {std::pair{QStringLiteral("Channel1"), 0},
                 std::pair{QStringLiteral("[Channel1]"), 4}}) {
        SCOPED_TRACE(group.toStdString() + " " + std::to_string(stem));
        const LogCapture log;
        EngineDeck::getGroupForStem(group, stem);
        ASSERT_EQ(1, log.debugAsserts().size());
        EXPECT_TRUE(log.debugAsserts().first().text.contains(
                QStringLiteral("\"deckGroup.endsWith(QChar(']')) && stemIdx < 4\"")));
    }
}

} // namespace
