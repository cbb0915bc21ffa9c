// Effects heard through the render tool's driver: a chain routed to a deck
// changes what the main output holds of a sox-made signal.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/effectchain.h"
#include "effects/effectslot.h"
#include "effects/effectsmanager.h"
#include "effects/effectxml.h"
#include "effects/presets/effectchainpreset.h"
#include "effects/presets/presetfile.h"
#include "effects/effectsmessenger.h"
#include "effects/effectsrequests.h"
#include "engine/channels/enginechannel.h"
#include "engine/effects/engineeffect.h"
#include "engine/effects/engineeffectchain.h"
#include "engine/effects/engineeffectsmanager.h"
#include "engine/enginemixer.h"
#include "engine/soxtestfiles.h"
#include "mixdriver.h"
#include "support/allocationcounter.h"
#include "support/fakeeffects/fakeeffects.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "util/realtime.h"

namespace {

using namespace kwelo::test::effects;
using kwelo::rendermix::MixDriver;
using kwelo::rendermix::MixSetup;
using kwelo::rendermix::Output;

constexpr int kRate = 48000;
constexpr std::size_t kFrames = 256;
constexpr std::size_t kSamplesPerCallback = kFrames * 2;
constexpr int kDelayFrames = 100;
const QString kDeck = QStringLiteral("[Channel1]");
const QString kUnit = QStringLiteral("[EffectRack1_EffectUnit1]");
const QString kUnitSlot = QStringLiteral("[EffectRack1_EffectUnit1_Effect1]");

class EffectsRenderTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tempDir.isValid());
        m_setup.decks = 1;
        m_setup.sampleRate = kwelo::audio::SampleRate(kRate);
        m_setup.bufferFrames = kFrames;
        auto pBackend = QSharedPointer<kwelo::test::FakeEffectsBackend>::create();
        pBackend->addEffect<kwelo::test::FakeGainEffect>();
        pBackend->addEffect<kwelo::test::FakeDelayEffect<kDelayFrames>>();
        m_pBackends =
                EffectsBackendManagerPointer::create(QList<EffectsBackendPointer>{pBackend});
    }
    void TearDown() override {
        if (m_pDriver) {
            detach();
        }
    }

    // sox: a -20 dBFS 1 kHz sine, stereo at 48 kHz.
    QString makeSine(double seconds) {
        const QString path = m_tempDir.filePath(QStringLiteral("sine.wav"));
        return kwelo::test::writeSoxSine(path, kRate, seconds) ? path : QString();
    }

    // A driver playing the file on deck 1 with the effects engine attached.
    void start(const QString& file) {
        m_pDriver = std::make_unique<MixDriver>(m_setup);
        QString error;
        ASSERT_TRUE(m_pDriver->load(kDeck, file, &error)) << error.toStdString();
        ASSERT_TRUE(m_pDriver->set(kDeck, QStringLiteral("play"), 1.0));
        m_pEngine = std::make_unique<EngineEffectsManager>(m_pipe.engineEnd);
        m_pMessenger = std::make_unique<EffectsMessenger>(m_pipe.userEnd);
        m_pDriver->mixer().setEngineEffectsManager(m_pEngine.get());
    }
    // One effect in slot 0 of a post-fader chain routed to deck 1.
    void routeEffect(const QString& effectId, EffectChainMixMode::Type mode, double mix) {
        const ChannelHandleAndGroup deck =
                m_pDriver->mixer().getChannel(kDeck)->getHandleAndGroup();
        const ChannelHandleAndGroup main = m_pDriver->mixer().getMainHandle();
        m_pChain = new EngineEffectChain(QStringLiteral("[EffectRack1_EffectUnit1]"), {deck}, {main});
        m_pEffect = new EngineEffect(
                m_pBackends->getManifest(effectId, EffectBackendType::BuiltIn),
                m_pBackends,
                {},
                {deck},
                {main});
        m_pEffect->initializeInputChannel(deck.handle());
        for (EffectsRequest* pRequest : {addChain(m_pChain),
                     chainParameters(m_pChain, true, mix, mode),
                     addEffect(m_pChain, m_pEffect, 0),
                     effectEnabled(m_pEffect, true),
                     enableForInput(m_pChain, deck.handle())}) {
            m_pMessenger->writeRequest(pRequest);
        }
    }
    // The main output of the given callbacks, as a float WAV file.
    QString renderToFile(MixDriver* pDriver, std::size_t callbacks) {
        const QString path = m_tempDir.filePath(QStringLiteral("main.wav"));
        std::vector<CSAMPLE> samples;
        for (std::size_t i = 0; i < callbacks; ++i) {
            pDriver->runCallback();
            const std::span<const CSAMPLE> main = pDriver->output(Output::Main);
            samples.insert(samples.end(), main.begin(), main.end());
        }
        kwelo::rendermix::WavWriter writer;
        QString error;
        if (!writer.open(path, 2, m_setup.sampleRate, &error) || !writer.write(samples) ||
                !writer.commit(&error)) {
            ADD_FAILURE() << error.toStdString();
            return QString();
        }
        return path;
    }
    void detach() {
        if (m_pChain) {
            m_pMessenger->writeRequest(removeEffect(m_pChain, m_pEffect, 0));
            m_pMessenger->writeRequest(removeChain(m_pChain));
            m_pDriver->runCallback();
            m_pMessenger->processEffectsResponses();
            EXPECT_EQ(0u, m_pMessenger->activeRequestCount());
        }
        m_pDriver->mixer().setEngineEffectsManager(nullptr);
        m_pMessenger.reset();
        m_pEngine.reset();
        m_pDriver.reset();
    }
    std::vector<CSAMPLE> render(std::size_t callbacks) {
        std::vector<CSAMPLE> out;
        for (std::size_t i = 0; i < callbacks; ++i) {
            m_pDriver->runCallback();
            const std::span<const CSAMPLE> samples = m_pDriver->output(Output::Main);
            out.insert(out.end(), samples.begin(), samples.end());
        }
        return out;
    }

    kwelo::test::TempDir m_tempDir;
    MixSetup m_setup;
    EffectsBackendManagerPointer m_pBackends;
    EffectsPipePair m_pipe{kEffectsPipeCapacity};
    std::unique_ptr<MixDriver> m_pDriver;
    std::unique_ptr<EngineEffectsManager> m_pEngine;
    std::unique_ptr<EffectsMessenger> m_pMessenger;
    EngineEffectChain* m_pChain = nullptr;
    EngineEffect* m_pEffect = nullptr;
};

// A gain of 2 raises the sine by 20 log10 2 = 6.02 dB as sox measures it;
// after warm-up the callbacks, requests included, allocate nothing.
TEST_F(EffectsRenderTest, AGainOfTwoOnDeckOneRaisesTheMainBySixDecibels) {
    KWELO_REQUIRE_TOOLS("sox", "sh");
    const QString sine = makeSine(2.0);
    ASSERT_FALSE(sine.isEmpty());
    start(sine);
    routeEffect(kwelo::test::FakeGainEffect::getId(), EffectChainMixMode::Type::DrySlashWet, 1.0);
    render(4);

    std::uint64_t allocations = 0;
    for (int i = 0; i < 20; ++i) {
        // Requests waiting at the callback's start, each answered in it.
        m_pMessenger->writeRequest(parameterValue(m_pEffect, 0, 2.0));
        m_pMessenger->writeRequest(chainParameters(m_pChain, true, 1.0));
        const kwelo::realtime::ScopedEngineThread engineThread;
        const kwelo::test::ScopedAllocationCounter counter;
        m_pDriver->mixer().process(kSamplesPerCallback);
        allocations += counter.allocations() + counter.frees();
    }
    EXPECT_EQ(0u, allocations);
    m_pMessenger->processEffectsResponses();
    EXPECT_EQ(0u, m_pMessenger->activeRequestCount());

    const QString rendered = renderToFile(m_pDriver.get(), 250);
    ASSERT_FALSE(rendered.isEmpty());

    const double before = kwelo::test::soxRmsDb(sine);
    const double after = kwelo::test::soxRmsDb(rendered);
    ASSERT_FALSE(std::isnan(before) || std::isnan(after));
    EXPECT_NEAR(6.02, after - before, 0.05) << before << " -> " << after;
}

// Switching the chain off fades from the doubled to the plain signal over
// exactly one buffer; then the deck is heard as it is.
TEST_F(EffectsRenderTest, SwitchingTheChainOffFadesOverOneBuffer) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString tone = m_tempDir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(kwelo::test::writeSoxTone(tone, kRate, 2, 1.0));
    const std::vector<CSAMPLE> input = kwelo::test::decodeWithSox(tone);
    start(tone);
    routeEffect(kwelo::test::FakeGainEffect::getId(), EffectChainMixMode::Type::DrySlashWet, 1.0);
    constexpr std::size_t kBefore = 6;
    std::vector<CSAMPLE> main = render(kBefore);
    m_pMessenger->writeRequest(chainParameters(m_pChain, false, 1.0));
    const std::vector<CSAMPLE> after = render(3);
    main.insert(main.end(), after.begin(), after.end());
    ASSERT_GE(input.size(), main.size());

    const auto gainAt = [&](std::size_t sample) -> float {
        const std::size_t callback = sample / kSamplesPerCallback;
        if (callback < kBefore) {
            return 2.0f;
        }
        if (callback > kBefore) {
            return 1.0f;
        }
        const std::size_t frame = (sample % kSamplesPerCallback) / 2;
        return 2.0f - static_cast<float>(frame) / kFrames;
    };
    std::size_t mismatches = 0;
    for (std::size_t i = 2 * kSamplesPerCallback; i < main.size(); ++i) {
        const float expected = input[i] * gainAt(i);
        if (std::abs(main[i] - expected) > 1e-5f && mismatches++ < 5) {
            ADD_FAILURE() << "sample " << i << ": " << main[i] << " != " << expected;
        }
    }
    EXPECT_EQ(0u, mismatches);
}

// A muted deck leaves the main mix: its last callback there also takes its
// chain out (wet to dry while its gain falls to 0), and when it comes back
// the chain ramps in again (dry to wet while the gain rises).
TEST_F(EffectsRenderTest, ADeckLeavingTheMixTakesItsChainOutAndBackIn) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString tone = m_tempDir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(kwelo::test::writeSoxTone(tone, kRate, 2, 1.0));
    const std::vector<CSAMPLE> input = kwelo::test::decodeWithSox(tone);
    start(tone);
    routeEffect(kwelo::test::FakeGainEffect::getId(), EffectChainMixMode::Type::DrySlashWet, 1.0);
    constexpr std::size_t kMuted = 4;
    constexpr std::size_t kBack = 8;
    std::vector<CSAMPLE> main = render(kMuted);
    ASSERT_TRUE(m_pDriver->set(kDeck, QStringLiteral("mute"), 1.0));
    std::vector<CSAMPLE> more = render(kBack - kMuted);
    main.insert(main.end(), more.begin(), more.end());
    ASSERT_TRUE(m_pDriver->set(kDeck, QStringLiteral("mute"), 0.0));
    more = render(2);
    main.insert(main.end(), more.begin(), more.end());
    ASSERT_GE(input.size(), main.size());

    const float n = static_cast<float>(kFrames);
    const auto gainAt = [&](std::size_t sample) -> float {
        const std::size_t callback = sample / kSamplesPerCallback;
        const float f = static_cast<float>((sample % kSamplesPerCallback) / 2);
        if (callback == kMuted) {
            return (1.0f - (f + 1) / n) * (2.0f - f / n);
        }
        if (callback == kBack) {
            return (f + 1) / n * (1.0f + f / n);
        }
        return callback > kMuted && callback < kBack ? 0.0f : 2.0f;
    };
    std::size_t mismatches = 0;
    for (std::size_t i = 2 * kSamplesPerCallback; i < main.size(); ++i) {
        const float expected = input[i] * gainAt(i);
        if (std::abs(main[i] - expected) > 1e-5f && mismatches++ < 5) {
            ADD_FAILURE() << "sample " << i << ": " << main[i] << " != " << expected;
        }
    }
    EXPECT_EQ(0u, mismatches);
}

// An effect that delays its output by 100 frames makes the chain delay its
// dry signal by as much: dry plus wet is the input twice, 100 frames late.
TEST_F(EffectsRenderTest, ADelayingEffectDelaysTheDrySignalByItsFrames) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString tone = m_tempDir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(kwelo::test::writeSoxTone(tone, kRate, 2, 1.0));
    const std::vector<CSAMPLE> input = kwelo::test::decodeWithSox(tone);
    start(tone);
    routeEffect(kwelo::test::FakeDelayEffect<kDelayFrames>::getId(),
            EffectChainMixMode::Type::DryPlusWet,
            1.0);
    const std::vector<CSAMPLE> main = render(20);
    ASSERT_GE(input.size(), main.size());
    constexpr std::size_t kDelaySamples = 2 * kDelayFrames;
    std::size_t mismatches = 0;
    // From the third callback: the first ramps in, the second crossfades
    // the dry delay in.
    for (std::size_t i = 2 * kSamplesPerCallback; i < main.size(); ++i) {
        const float expected = 2.0f * input[i - kDelaySamples];
        if (std::abs(main[i] - expected) > 1e-5f && mismatches++ < 5) {
            ADD_FAILURE() << "sample " << i << ": " << main[i] << " != " << expected;
        }
    }
    EXPECT_EQ(0u, mismatches);
}

// The same through the effects manager the driver builds: the mixer and the
// deck register their channels, setup makes the units, and a unit is routed
// to the deck by its controls as a user would.
class EffectsManagerRenderTest : public EffectsRenderTest {
  protected:
    // Besides the gain, what a set-up needs: the default equalizer and one
    // chain preset in the resources, both passing the signal through.
    void SetUp() override {
        EffectsRenderTest::SetUp();
        // One backend manager at a time: each makes the same controls.
        m_pBackends.reset();
        auto pBackend = QSharedPointer<kwelo::test::FakeEffectsBackend>::create();
        pBackend->addEffect<kwelo::test::FakeGainEffect>();
        pBackend->addPassThroughEffect(kwelo::test::makeFakeManifest(
                QStringLiteral("org.kwelo.effects.biquadfullkilleq"), QStringLiteral("EQ"), 3));
        pBackend->addPassThroughEffect(kwelo::test::makeFakeManifest(
                QStringLiteral("org.kwelo.tests.plain"), QStringLiteral("Plain"), 1));
        m_pBackends =
                EffectsBackendManagerPointer::create(QList<EffectsBackendPointer>{pBackend});
        EffectChainPreset preset(m_pBackends->getManifest(
                QStringLiteral("org.kwelo.tests.plain"), EffectBackendType::BuiltIn));
        preset.setName(QStringLiteral("Plain"));
        QDomDocument document = kwelo::presetfile::makeDocument(EffectXml::kChain);
        document.appendChild(preset.toXml(&document));
        QString error;
        ASSERT_EQ(kwelo::presetfile::writeDocument(
                          m_resources.filePath(QStringLiteral("effects/chains/plain.xml")),
                          document,
                          &error),
                kwelo::presetfile::WriteStatus::Written)
                << error.toStdString();
    }
    void TearDown() override {
        m_pManaged.reset();
    }
    // The gain effect in unit 1's first slot, fully wet, routed to deck 1.
    void startWithGainInUnitOne(const QString& file) {
        m_setup.effects = true;
        m_setup.effectsBackends = m_pBackends;
        m_setup.resourcePath = m_resources.path();
        m_pManaged = std::make_unique<MixDriver>(m_setup);
        QString error;
        ASSERT_TRUE(m_pManaged->load(kDeck, file, &error)) << error.toStdString();
        ASSERT_TRUE(m_pManaged->set(kDeck, QStringLiteral("play"), 1.0));
        EffectsManager* const pManager = m_pManaged->effectsManager();
        ASSERT_NE(nullptr, pManager);
        const EffectChainPointer pUnit = pManager->getEffectChain(kUnit);
        ASSERT_TRUE(pUnit);
        ASSERT_TRUE(pUnit->getEffectSlot(0));
        pUnit->getEffectSlot(0)->loadEffectWithDefaults(m_pBackends->getManifest(
                kwelo::test::FakeGainEffect::getId(), EffectBackendType::BuiltIn));
        ASSERT_TRUE(m_pManaged->set(kUnitSlot, QStringLiteral("enabled"), 1.0));
        ASSERT_TRUE(m_pManaged->set(kUnit, QStringLiteral("mix"), 1.0));
        ASSERT_TRUE(m_pManaged->set(kUnit, QStringLiteral("group_[Channel1]_enable"), 1.0));
    }
    std::vector<CSAMPLE> renderManaged(std::size_t callbacks) {
        std::vector<CSAMPLE> out;
        for (std::size_t i = 0; i < callbacks; ++i) {
            m_pManaged->runCallback();
            const std::span<const CSAMPLE> samples = m_pManaged->output(Output::Main);
            out.insert(out.end(), samples.begin(), samples.end());
        }
        return out;
    }

    kwelo::test::TempDir m_resources;
    std::unique_ptr<MixDriver> m_pManaged;
};

TEST_F(EffectsManagerRenderTest, AGainOfTwoInUnitOneRoutedToDeckOneRaisesTheMainBySixDecibels) {
    KWELO_REQUIRE_TOOLS("sox", "sh");
    const QString sine = makeSine(2.0);
    ASSERT_FALSE(sine.isEmpty());
    startWithGainInUnitOne(sine);
    renderManaged(4);
    const QString rendered = renderToFile(m_pManaged.get(), 250);
    ASSERT_FALSE(rendered.isEmpty());

    const double before = kwelo::test::soxRmsDb(sine);
    const double after = kwelo::test::soxRmsDb(rendered);
    ASSERT_FALSE(std::isnan(before) || std::isnan(after));
    EXPECT_NEAR(6.02, after - before, 0.05) << before << " -> " << after;
}

// Switching the unit off fades from the doubled to the plain signal over the
// next buffer; the deck is then heard as it is.
TEST_F(EffectsManagerRenderTest, SwitchingTheUnitOffFadesOverOneBuffer) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString tone = m_tempDir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(kwelo::test::writeSoxTone(tone, kRate, 2, 1.0));
    const std::vector<CSAMPLE> input = kwelo::test::decodeWithSox(tone);
    startWithGainInUnitOne(tone);
    constexpr std::size_t kBefore = 6;
    std::vector<CSAMPLE> main = renderManaged(kBefore);
    ASSERT_TRUE(m_pManaged->set(kUnit, QStringLiteral("enabled"), 0.0));
    const std::vector<CSAMPLE> after = renderManaged(3);
    main.insert(main.end(), after.begin(), after.end());
    ASSERT_GE(input.size(), main.size());

    const auto gainAt = [&](std::size_t sample) -> float {
        const std::size_t callback = sample / kSamplesPerCallback;
        if (callback < kBefore) {
            return 2.0f;
        }
        if (callback > kBefore) {
            return 1.0f;
        }
        const std::size_t frame = (sample % kSamplesPerCallback) / 2;
        return 2.0f - static_cast<float>(frame) / kFrames;
    };
    std::size_t mismatches = 0;
    for (std::size_t i = 2 * kSamplesPerCallback; i < main.size(); ++i) {
        const float expected = input[i] * gainAt(i);
        if (std::abs(main[i] - expected) > 1e-5f && mismatches++ < 5) {
            ADD_FAILURE() << "sample " << i << ": " << main[i] << " != " << expected;
        }
    }
    EXPECT_EQ(0u, mismatches);
}

} // namespace
