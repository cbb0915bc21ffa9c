#include "support/fakeeffects/fakeeffects.h"

#include <gtest/gtest.h>

#include <vector>

#include "effects/backends/effectsbackendmanager.h"

namespace {

using namespace kwelo::test;

constexpr SINT kFrames = 16;
constexpr SINT kSamples = kFrames * 2;

// Runs one processor on one channel pair, as the engine-side effect would.
class ProcessorHarness {
  public:
    explicit ProcessorHarness(std::unique_ptr<EffectProcessor> pProcessor,
            const EffectManifestPointer& pManifest) :
            m_pProcessor(std::move(pProcessor)),
            m_channel(m_factory.getOrCreateHandle(QStringLiteral("[Channel1]")),
                    QStringLiteral("[Channel1]")) {
        for (const auto& pParameter : pManifest->parameters()) {
            m_parameters.insert(pParameter->id(),
                    EngineEffectParameterPointer::create(pParameter));
        }
        m_pProcessor->loadEngineEffectParameters(m_parameters);
        m_pProcessor->initialize({m_channel},
                {m_channel},
                kwelo::EngineParameters(kwelo::audio::SampleRate(96000), 8192));
    }

    std::vector<CSAMPLE> process(const std::vector<CSAMPLE>& input) {
        std::vector<CSAMPLE> output(input.size(), -1.0f);
        m_pProcessor->process(m_channel.handle(),
                m_channel.handle(),
                input.data(),
                output.data(),
                kwelo::EngineParameters(kwelo::audio::SampleRate(44100),
                        static_cast<SINT>(input.size() / 2)),
                EffectEnableState::Enabled,
                GroupFeatureState());
        return output;
    }

    void setParameter(const QString& id, double value) {
        m_parameters.value(id)->setValue(value);
    }
    EffectProcessor& processor() {
        return *m_pProcessor;
    }

  private:
    ChannelHandleFactory m_factory;
    std::unique_ptr<EffectProcessor> m_pProcessor;
    ChannelHandleAndGroup m_channel;
    QMap<QString, EngineEffectParameterPointer> m_parameters;
};

template <typename EffectClass>
ProcessorHarness harnessFor() {
    return ProcessorHarness(std::make_unique<EffectClass>(), EffectClass::getManifest());
}

std::vector<CSAMPLE> ramp(SINT samples, CSAMPLE start) {
    std::vector<CSAMPLE> values(static_cast<std::size_t>(samples));
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = start + static_cast<CSAMPLE>(i) / 1024.0f;
    }
    return values;
}

TEST(FakeEffectsTest, GainMultipliesByItsParameter) {
    ProcessorHarness harness = harnessFor<FakeGainEffect>();
    const std::vector<CSAMPLE> input = ramp(kSamples, -0.25f);
    std::vector<CSAMPLE> output = harness.process(input);
    for (std::size_t i = 0; i < input.size(); ++i) {
        EXPECT_EQ(2.0f * input[i], output[i]) << i;
    }
    harness.setParameter(QStringLiteral("gain"), 0.5);
    output = harness.process(input);
    EXPECT_EQ(0.5f * input.back(), output.back());
    EXPECT_FALSE(FakeGainEffect::getManifest()->addDryToWet());
}

TEST(FakeEffectsTest, WetOnlyOutputsTheScaledInputAndAsksForTheDry) {
    ProcessorHarness harness = harnessFor<FakeWetOnlyEffect>();
    const std::vector<CSAMPLE> input = ramp(kSamples, 0.1f);
    const std::vector<CSAMPLE> output = harness.process(input);
    EXPECT_EQ(0.5f * input[3], output[3]);
    EXPECT_TRUE(FakeWetOnlyEffect::getManifest()->addDryToWet());
}

TEST(FakeEffectsTest, DelayShiftsTheSignalByItsGroupDelayAcrossBuffers) {
    constexpr SINT kDelay = 5;
    ProcessorHarness harness = harnessFor<FakeDelayEffect<kDelay>>();
    EXPECT_EQ(kDelay, harness.processor().getGroupDelayFrames());

    // Three buffers of one continuous ramp, the middle one shorter.
    const std::vector<CSAMPLE> signal = ramp(3 * kSamples, 0.0f);
    std::vector<CSAMPLE> delayed;
    const SINT bufferSamples[] = {kSamples, kSamples / 2, kSamples + kSamples / 2};
    SINT pos = 0;
    for (SINT samples : bufferSamples) {
        const std::vector<CSAMPLE> buffer(signal.begin() + pos, signal.begin() + pos + samples);
        const std::vector<CSAMPLE> output = harness.process(buffer);
        delayed.insert(delayed.end(), output.begin(), output.end());
        pos += samples;
    }
    ASSERT_EQ(signal.size(), delayed.size());
    for (std::size_t i = 0; i < delayed.size(); ++i) {
        const std::size_t shift = static_cast<std::size_t>(kDelay * 2);
        const CSAMPLE expected = i < shift ? 0.0f : signal[i - shift];
        EXPECT_EQ(expected, delayed[i]) << i;
    }
}

TEST(FakeEffectsTest, TheBackendOffersWhatWasAddedUnderItsOwnType) {
    auto pBackend = QSharedPointer<FakeEffectsBackend>::create(EffectBackendType::LV2);
    pBackend->addEffect<FakeGainEffect>();
    pBackend->addEffectAs<FakePassThroughEffect>(QStringLiteral("org.kwelo.effects.filter"));
    EffectsBackendManager manager({pBackend});
    const auto pFilter = manager.getManifestFromUniqueId(QStringLiteral("org.kwelo.effects.filter LV2"));
    ASSERT_TRUE(pFilter);
    EXPECT_EQ(EffectBackendType::LV2, pFilter->backendType());
    EXPECT_TRUE(dynamic_cast<FakePassThroughEffect*>(manager.createProcessor(pFilter).get()));

    pBackend->setCreatesProcessors(false);
    EXPECT_FALSE(manager.createProcessor(pFilter));
    EXPECT_EQ(1, pBackend->processorsCreated());
}

} // namespace
