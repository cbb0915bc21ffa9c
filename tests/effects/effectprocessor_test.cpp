#include "effects/backends/effectprocessor.h"

#include <gtest/gtest.h>

#include <array>

#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "util/realtime.h"

namespace {

// Counts the states alive and how often each was processed.
class CountingState : public EffectState {
  public:
    explicit CountingState(const kwelo::EngineParameters&) {
        ++s_alive;
    }
    ~CountingState() override {
        --s_alive;
    }

    static inline int s_alive = 0;
    int processed = 0;
};

// Writes into every output sample how often the pair's state was processed.
class CountingEffect : public EffectProcessorImpl<CountingState> {
  public:
    void loadEngineEffectParameters(const QMap<QString, EngineEffectParameterPointer>&) override {
    }
    void processChannel(CountingState* pState,
            const CSAMPLE*,
            CSAMPLE* pOutput,
            const kwelo::EngineParameters& engineParameters,
            const EffectEnableState,
            const GroupFeatureState&) override {
        ++pState->processed;
        for (SINT i = 0; i < engineParameters.samplesPerBuffer(); ++i) {
            pOutput[i] = static_cast<CSAMPLE>(pState->processed);
        }
    }
};

constexpr SINT kFrames = 4;
constexpr SINT kSamples = kFrames * 2;
constexpr CSAMPLE kInputValue = 0.25f;

class EffectProcessorTest : public testing::Test {
  protected:
    EffectProcessorTest() :
            m_engineParameters(kwelo::audio::ChannelCount::stereo(),
                    kwelo::audio::SampleRate(44100),
                    kFrames),
            m_creationParameters(kwelo::audio::ChannelCount::stereo(),
                    kwelo::audio::SampleRate(96000),
                    8192) {
        for (int i = 0; i < 3; ++i) {
            const QString group = QStringLiteral("[Channel%1]").arg(i + 1);
            m_channels[i] = ChannelHandleAndGroup(m_factory.getOrCreateHandle(group), group);
        }
        m_input.fill(kInputValue);
        m_output.fill(-1.0f);
    }
    void TearDown() override {
        m_pEffect.reset();
        EXPECT_EQ(0, CountingState::s_alive);
    }

    // Input channel 0 active; outputs 0 and 2 registered.
    void initialize() {
        m_pEffect = std::make_unique<CountingEffect>();
        m_pEffect->initialize({m_channels[0]}, {m_channels[0], m_channels[2]}, m_creationParameters);
    }
    CSAMPLE process(int input, int output) {
        return processHandles(m_channels[input].handle(), m_channels[output].handle());
    }
    CSAMPLE processHandles(ChannelHandle input, ChannelHandle output) {
        m_output.fill(-1.0f);
        m_pEffect->process(input,
                output,
                m_input.data(),
                m_output.data(),
                m_engineParameters,
                EffectEnableState::Enabled,
                GroupFeatureState());
        return m_output[kSamples - 1];
    }

    ChannelHandleFactory m_factory;
    std::array<ChannelHandleAndGroup, 3> m_channels;
    const kwelo::EngineParameters m_engineParameters;
    const kwelo::EngineParameters m_creationParameters;
    std::array<CSAMPLE, kSamples> m_input;
    std::array<CSAMPLE, kSamples> m_output;
    std::unique_ptr<CountingEffect> m_pEffect;
};

TEST_F(EffectProcessorTest, EachRegisteredPairHasItsOwnState) {
    initialize();
    EXPECT_EQ(2, CountingState::s_alive);
    EXPECT_EQ(1.0f, process(0, 0));
    EXPECT_EQ(2.0f, process(0, 0));
    EXPECT_EQ(1.0f, process(0, 2));
    EXPECT_EQ(3.0f, process(0, 0));
}

TEST_F(EffectProcessorTest, APairWithoutAStatePassesTheInputThrough) {
    initialize();
    const struct {
        ChannelHandle input;
        ChannelHandle output;
    } cases[] = {
            {m_channels[0].handle(), m_channels[1].handle()}, // the gap between outputs 0 and 2
            {m_channels[1].handle(), m_channels[0].handle()}, // an input beyond the matrix
            {m_channels[0].handle(), ChannelHandle()},        // an invalid output
            {ChannelHandle(), m_channels[0].handle()},        // the spare entry, still empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.input.handle() << " -> " << c.output.handle());
        kwelo::test::LogCapture log;
        EXPECT_EQ(kInputValue, processHandles(c.input, c.output));
        EXPECT_EQ(m_input, m_output);
        EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("pState != nullptr")));
    }
}

TEST_F(EffectProcessorTest, StatesForAnInputExistAfterItsInitialization) {
    initialize();
    EXPECT_TRUE(m_pEffect->hasStatesForInputChannel(m_channels[0].handle()));
    EXPECT_FALSE(m_pEffect->hasStatesForInputChannel(m_channels[1].handle()));
    EXPECT_FALSE(m_pEffect->hasStatesForInputChannel(m_channels[2].handle()));
    EXPECT_FALSE(m_pEffect->hasStatesForInputChannel(ChannelHandle()));

    m_pEffect->initializeInputChannel(m_channels[2].handle(), m_creationParameters);
    EXPECT_TRUE(m_pEffect->hasStatesForInputChannel(m_channels[2].handle()));
    // Input 1 now lies within the matrix, with an empty list.
    EXPECT_FALSE(m_pEffect->hasStatesForInputChannel(m_channels[1].handle()));
    EXPECT_EQ(4, CountingState::s_alive);
    EXPECT_EQ(1.0f, process(2, 2));
}

TEST_F(EffectProcessorTest, InitializingAnInputAgainReplacesItsStates) {
    initialize();
    process(0, 0);
    process(0, 0);
    kwelo::test::LogCapture log;
    m_pEffect->initializeInputChannel(m_channels[0].handle(), m_creationParameters);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("outputChannelStates.size() == 0")));
    EXPECT_EQ(2, CountingState::s_alive);
    EXPECT_EQ(1.0f, process(0, 0));
}

TEST_F(EffectProcessorTest, WithoutOutputsNoStateIsMade) {
    kwelo::test::LogCapture log;
    m_pEffect = std::make_unique<CountingEffect>();
    m_pEffect->initialize({m_channels[0]}, {}, m_creationParameters);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("requiredVectorSize > 0")));
    EXPECT_EQ(0, CountingState::s_alive);
    EXPECT_FALSE(m_pEffect->hasStatesForInputChannel(m_channels[0].handle()));
}

// Handles of 256 and more are refused: their states would not live inline
// and could move under the engine thread.
TEST_F(EffectProcessorTest, InvalidInputHandlesGetStatesAndFarOnesAreRefused) {
    initialize();
    m_pEffect->initializeInputChannel(ChannelHandle(), m_creationParameters);
    EXPECT_TRUE(m_pEffect->hasStatesForInputChannel(ChannelHandle()));
    EXPECT_EQ(1.0f, processHandles(ChannelHandle(), m_channels[2].handle()));

    ChannelHandle far;
    for (int i = 3; i <= 300; ++i) {
        far = m_factory.getOrCreateHandle(QStringLiteral("[Far%1]").arg(i));
    }
    ASSERT_EQ(300, far.handle());
    EXPECT_FALSE(m_pEffect->hasStatesForInputChannel(far));
    const int alive = CountingState::s_alive;
    kwelo::test::LogCapture log;
    m_pEffect->initializeInputChannel(far, m_creationParameters);
    EXPECT_TRUE(log.contains(QtCriticalMsg, QStringLiteral("isUsable(inputChannel)")));
    EXPECT_FALSE(m_pEffect->hasStatesForInputChannel(far));
    EXPECT_EQ(alive, CountingState::s_alive);
}

TEST_F(EffectProcessorTest, ProcessingAllocatesNothing) {
    initialize();
    process(0, 0);
    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    process(0, 2);
    process(0, 0);
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

TEST(ChannelHandleMapTest, HandlesBelowTheInlineSizeNeverAllocate) {
    ChannelHandleFactory factory;
    ChannelHandle handles[258];
    for (int i = 0; i < 258; ++i) {
        handles[i] = factory.getOrCreateHandle(QStringLiteral("[G%1]").arg(i));
    }
    ChannelHandleMap<int> map;
    {
        kwelo::test::ScopedAllocationCounter counter;
        map[handles[255]] = 7;
        map[ChannelHandle()] = 9;
        EXPECT_EQ(0u, counter.allocations());
    }
    EXPECT_EQ(256u, map.size());
    EXPECT_EQ(0, map.at(handles[10]));
    EXPECT_EQ(9, map.at(ChannelHandle()));
    EXPECT_FALSE(map.contains(handles[256]));
    {
        kwelo::test::ScopedAllocationCounter counter;
        map[handles[257]] = 3;
        EXPECT_LT(0u, counter.allocations());
    }
    EXPECT_EQ(258u, map.size());
    EXPECT_EQ(0, map.at(handles[256]));
    EXPECT_EQ(3, map.at(handles[257]));
    EXPECT_EQ(7, map.at(handles[255]));
}

} // namespace
