// The engine side of the effects: request handling and answers, the chain's
// and the effect's one-buffer ramps, the dry delay, and the limits that keep
// the audio thread inside its buffers and tables.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/effectsrequests.h"
#include "engine/effects/channelstatetable.h"
#include "engine/effects/engineeffect.h"
#include "engine/effects/engineeffectchain.h"
#include "engine/effects/engineeffectsdelay.h"
#include "engine/effects/engineeffectsmanager.h"
#include "engine/engine.h"
#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"

namespace {

using namespace kwelo::test::effects;
using kwelo::test::LogCapture;

constexpr std::size_t kSamples = 64;
constexpr std::size_t kFrames = kSamples / 2;
const kwelo::audio::SampleRate kRate(48000);

class EngineEffectsTest : public testing::Test {
  protected:
    EngineEffectsTest() :
            m_pipe(kEffectsPipeCapacity),
            m_userEnd(m_pipe.userEnd),
            m_engine(m_pipe.engineEnd) {
        m_deck = handleFor(QStringLiteral("[Channel1]"));
        m_main = handleFor(QStringLiteral("[Master]"));
        m_pBackend = QSharedPointer<kwelo::test::FakeEffectsBackend>::create();
        m_pBackend->addEffect<kwelo::test::FakeGainEffect>();
        m_pBackend->addEffect<kwelo::test::FakeWetOnlyEffect>();
        m_pBackends = EffectsBackendManagerPointer::create(
                QList<EffectsBackendPointer>{m_pBackend});
    }
    ~EngineEffectsTest() override {
        for (EngineEffect* pEffect : m_effects) {
            delete pEffect;
        }
        for (EngineEffectChain* pChain : m_chains) {
            delete pChain;
        }
    }

    ChannelHandleAndGroup handleFor(const QString& group) {
        return ChannelHandleAndGroup(m_factory.getOrCreateHandle(group), group);
    }

    // Sends, applies in one callback start, and returns the answers.
    std::vector<EffectsResponse> apply(std::initializer_list<EffectsRequest*> requests) {
        qint64 id = m_nextId;
        for (EffectsRequest* pRequest : requests) {
            pRequest->request_id = id++;
            m_requests.emplace_back(pRequest);
            EXPECT_TRUE(m_userEnd.writeMessage(pRequest));
        }
        m_nextId = id;
        m_engine.onCallbackStart();
        std::vector<EffectsResponse> responses;
        while (const std::optional<EffectsResponse> response = m_userEnd.readMessage()) {
            responses.push_back(*response);
        }
        return responses;
    }

    // The manifest as the backend registered it.
    EffectManifestPointer manifest(const QString& id) const {
        return m_pBackends->getManifest(id, EffectBackendType::BuiltIn);
    }
    EngineEffectChain* newChain() {
        m_chains.push_back(new EngineEffectChain(QStringLiteral("[Test]"), {m_deck}, {m_main}));
        return m_chains.back();
    }
    EngineEffect* newEffect(const EffectManifestPointer& pManifest,
            const EffectsBackendManagerPointer& pBackends) {
        m_effects.push_back(new EngineEffect(pManifest, pBackends, {}, {m_deck}, {m_main}));
        m_effects.back()->initializeInputChannel(m_deck.handle());
        return m_effects.back();
    }
    // A chain routed to the deck, with an enabled gain effect (x2) in slot 0.
    EngineEffectChain* routedGainChain(double mix = 1.0) {
        EngineEffectChain* pChain = newChain();
        EngineEffect* pEffect =
                newEffect(manifest(kwelo::test::FakeGainEffect::getId()), m_pBackends);
        apply({addChain(pChain),
                chainParameters(pChain, true, mix),
                addEffect(pChain, pEffect, 0),
                effectEnabled(pEffect, true)});
        // Not yet routed: the pair takes up the mix without a ramp.
        processOnes();
        apply({enableForInput(pChain, m_deck.handle())});
        return pChain;
    }

    // One post-fader pass of the deck over a buffer of ones.
    std::vector<CSAMPLE> processOnes(std::size_t samples = kSamples) {
        std::vector<CSAMPLE> buffer(samples, 1.0f);
        m_engine.processPostFaderInPlace(m_deck.handle(),
                m_main.handle(),
                buffer.data(),
                samples,
                kRate,
                GroupFeatureState());
        return buffer;
    }

    ChannelHandleFactory m_factory;
    ChannelHandleAndGroup m_deck;
    ChannelHandleAndGroup m_main;
    EffectsPipePair m_pipe;
    EffectsRequestPipe m_userEnd;
    EngineEffectsManager m_engine;
    QSharedPointer<kwelo::test::FakeEffectsBackend> m_pBackend;
    EffectsBackendManagerPointer m_pBackends;
    std::vector<std::unique_ptr<EffectsRequest>> m_requests;
    std::vector<EngineEffectChain*> m_chains;
    std::vector<EngineEffect*> m_effects;
    qint64 m_nextId = 0;
};

TEST_F(EngineEffectsTest, AnswersInOrderWithTheirStatuses) {
    LogCapture log;
    EngineEffectChain* pChain = newChain();
    EngineEffectChain* pStranger = newChain();
    EngineEffect* pEffect = newEffect(manifest(kwelo::test::FakeGainEffect::getId()), m_pBackends);
    EngineEffect* pLoose = newEffect(manifest(kwelo::test::FakeGainEffect::getId()), m_pBackends);
    auto* pBadType = new EffectsRequest(static_cast<EffectsRequest::MessageType>(9));
    const std::vector<EffectsResponse> responses = apply({
            pBadType,
            addChain(pChain),
            addChain(pChain),
            chainParameters(pStranger, true, 0.5),
            addEffect(pChain, pEffect, 0),
            effectEnabled(pLoose, true),
            parameterValue(pEffect, -1, 1.0),
            parameterValue(pEffect, 1, 1.0),
            parameterValue(pEffect, 0, 3.0),
            parameterValue(pEffect, 0, 99.0),
    });
    const struct {
        bool success;
        EffectsResponse::StatusCode status;
    } expected[] = {
            {false, EffectsResponse::INVALID_TYPE},
            {true, EffectsResponse::HANDLED},
            {false, EffectsResponse::HANDLED},
            {false, EffectsResponse::NO_SUCH_CHAIN},
            {true, EffectsResponse::HANDLED},
            {false, EffectsResponse::NO_SUCH_EFFECT},
            {false, EffectsResponse::NO_SUCH_PARAMETER},
            {false, EffectsResponse::NO_SUCH_PARAMETER},
            {true, EffectsResponse::HANDLED},
            {true, EffectsResponse::HANDLED}, // out of range: kept, but handled
    };
    ASSERT_EQ(std::size(expected), responses.size());
    for (std::size_t i = 0; i < responses.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<qint64>(i), responses[i].request_id);
        EXPECT_EQ(expected[i].success, responses[i].success);
        EXPECT_EQ(expected[i].status, responses[i].status);
    }
    EXPECT_EQ(3.0, pEffect->getParameter(0)->value());
    QStringList checks;
    for (const auto& message : log.debugAsserts()) {
        checks << message.text;
    }
    const QString all = checks.join(QLatin1Char('\n'));
    EXPECT_TRUE(all.contains(QStringLiteral("!contains(chains, pChain)"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("chainExists"))) << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("m_effects.contains(request->pTargetEffect)")))
            << all.toStdString();
    EXPECT_TRUE(all.contains(QStringLiteral("value >= m_pParameterManifest->getMinimum() && "
                                            "value <= m_pParameterManifest->getMaximum()")))
            << all.toStdString();
    EXPECT_EQ(1u, m_engine.chains(SignalProcessingStage::Postfader).size());
}

// A request is taken only when its answer fits: with the response queue
// full, the next requests wait (unapplied) for a callback with room.
TEST_F(EngineEffectsTest, RequestsWaitWhileTheResponseQueueIsFull) {
    EngineEffectChain* pChain = newChain();
    apply({addChain(pChain)});
    const auto push = [this](EffectsRequest* pRequest) {
        pRequest->request_id = m_nextId++;
        m_requests.emplace_back(pRequest);
        return m_userEnd.writeMessage(pRequest);
    };
    for (std::size_t i = 0; i < kEffectsPipeCapacity; ++i) {
        ASSERT_TRUE(push(chainParameters(pChain, true, 0.25)));
    }
    m_engine.onCallbackStart();
    ASSERT_TRUE(push(chainParameters(pChain, true, 0.75)));
    m_engine.onCallbackStart();
    EXPECT_EQ(0.25f, pChain->mix());

    std::vector<qint64> ids;
    while (const std::optional<EffectsResponse> response = m_userEnd.readMessage()) {
        ids.push_back(response->request_id);
    }
    m_engine.onCallbackStart();
    EXPECT_EQ(0.75f, pChain->mix());
    while (const std::optional<EffectsResponse> response = m_userEnd.readMessage()) {
        ids.push_back(response->request_id);
    }
    ASSERT_EQ(kEffectsPipeCapacity + 1, ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(static_cast<qint64>(i) + 1, ids[i]);
    }
}

// Frame f of n: the expected sample of a buffer of ones.
struct RampCase {
    const char* name;
    std::function<void(EngineEffectsTest*, EngineEffectChain*)> before;
    std::function<float(std::size_t f)> expected;
};

// The chain switches on and off, and changes its mix, over exactly one
// buffer; the gain effect (x2) in it ramps with it.
TEST_F(EngineEffectsTest, EveryChangeRampsOverOneBuffer) {
    EngineEffectChain* pChain = routedGainChain();
    const float n = static_cast<float>(kFrames);
    const auto ramp = [n](float from, float to, std::size_t f) {
        return from + (to - from) * static_cast<float>(f) / n;
    };
    const auto stepRamp = [n](float from, float to, std::size_t f) {
        return from + (to - from) * static_cast<float>(f + 1) / n;
    };
    const auto send = [this](EffectsRequest* pRequest) {
        return [this, pRequest](EngineEffectsTest*, EngineEffectChain*) {
            apply({pRequest});
        };
    };
    const auto nothing = [](EngineEffectsTest*, EngineEffectChain*) {};
    const std::vector<RampCase> cases = {
            {"enabling: dry to wet", nothing, [&](std::size_t f) { return ramp(1, 2, f); }},
            {"enabled", nothing, [](std::size_t) { return 2.0f; }},
            {"switched off: wet to dry", send(chainParameters(pChain, false, 1.0)),
                    [&](std::size_t f) { return ramp(2, 1, f); }},
            {"off", nothing, [](std::size_t) { return 1.0f; }},
            {"switched on again without a new routing",
                    send(chainParameters(pChain, true, 1.0)),
                    [&](std::size_t f) { return ramp(1, 2, f); }},
            {"mix 1 to 0.2: 1 + mix", send(chainParameters(pChain, true, 0.2)),
                    [&](std::size_t f) { return 1.0f + stepRamp(1.0f, 0.2f, f); }},
            {"mix 0.2 to 0.8", send(chainParameters(pChain, true, 0.8)),
                    [&](std::size_t f) { return 1.0f + stepRamp(0.2f, 0.8f, f); }},
            {"routing taken away: wet to dry", send(disableForInput(pChain, m_deck.handle())),
                    [&](std::size_t f) { return 1.0f + ramp(0.8f, 0.0f, f); }},
            {"not routed", nothing, [](std::size_t) { return 1.0f; }},
    };
    for (const RampCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.before(this, pChain);
        const std::vector<CSAMPLE> out = processOnes();
        for (std::size_t f = 0; f < kFrames; ++f) {
            EXPECT_NEAR(c.expected(f), out[2 * f], 1e-5) << "frame " << f;
            EXPECT_NEAR(c.expected(f), out[2 * f + 1], 1e-5) << "frame " << f;
        }
    }
}

// The wet-only effect's output gets the dry added, except the first one
// when the chain adds the dry itself.
TEST_F(EngineEffectsTest, AWetOnlyEffectGetsItsDryOnceAtMost) {
    const struct {
        const char* name;
        EffectChainMixMode::Type mode;
        float expected;
    } cases[] = {
            // (1 + 0.5) x 2, all wet.
            {"dry/wet at 1: the effect adds the dry", EffectChainMixMode::Type::DrySlashWet,
                    3.0f},
            // 1 + 0.5 x 2: the chain adds the dry.
            {"dry+wet at 1: only the chain adds the dry", EffectChainMixMode::Type::DryPlusWet,
                    2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineEffectChain* pChain = newChain();
        EngineEffect* pWet =
                newEffect(manifest(kwelo::test::FakeWetOnlyEffect::getId()), m_pBackends);
        EngineEffect* pGain = newEffect(manifest(kwelo::test::FakeGainEffect::getId()), m_pBackends);
        apply({addChain(pChain),
                chainParameters(pChain, true, 1.0, c.mode),
                addEffect(pChain, pWet, 0),
                addEffect(pChain, pGain, 1),
                effectEnabled(pWet, true),
                effectEnabled(pGain, true),
                enableForInput(pChain, m_deck.handle())});
        processOnes();
        processOnes();
        const std::vector<CSAMPLE> out = processOnes();
        EXPECT_FLOAT_EQ(c.expected, out[7]);
        apply({removeChain(pChain)});
    }
}

// A backend that makes no processor: the effect never runs, nothing breaks.
TEST_F(EngineEffectsTest, AnEffectWithoutAProcessorNeverRuns) {
    LogCapture log;
    auto pBackend = QSharedPointer<kwelo::test::FakeEffectsBackend>::create();
    pBackend->addEffect<kwelo::test::FakeGainEffect>();
    pBackend->setCreatesProcessors(false);
    auto pBackends = EffectsBackendManagerPointer::create(QList<EffectsBackendPointer>{pBackend});
    EngineEffectChain* pChain = newChain();
    EngineEffect* pEffect = newEffect(pBackends->getManifest(kwelo::test::FakeGainEffect::getId(), EffectBackendType::BuiltIn), pBackends);
    EXPECT_EQ(nullptr, pEffect->getProcessor());
    apply({addChain(pChain),
            chainParameters(pChain, true, 1.0),
            addEffect(pChain, pEffect, 0),
            effectEnabled(pEffect, true),
            parameterValue(pEffect, 0, 1.0),
            enableForInput(pChain, m_deck.handle())});
    for (int i = 0; i < 3; ++i) {
        const std::vector<CSAMPLE> out = processOnes();
        EXPECT_EQ(std::vector<CSAMPLE>(kSamples, 1.0f), out);
    }
    EXPECT_EQ(0, pEffect->getGroupDelayFrames());
}

// More samples than the engine's buffers hold are cut to that many: the
// rest of the caller's buffers is not touched, no scratch buffer overruns.
TEST_F(EngineEffectsTest, MoreThanTheEngineMaximumIsClamped) {
    LogCapture log;
    routedGainChain();
    constexpr std::size_t kTooMany = kMaxEngineSamples + 4000;
    const std::vector<CSAMPLE> input(kTooMany, 1.0f);
    std::vector<CSAMPLE> mixed(kTooMany, 0.0f);
    for (int i = 0; i < 2; ++i) {
        std::fill(mixed.begin(), mixed.end(), 0.0f);
        m_engine.processPostFaderAndMix(m_deck.handle(),
                m_main.handle(),
                input.data(),
                mixed.data(),
                kTooMany,
                kRate,
                GroupFeatureState());
    }
    EXPECT_EQ(2.0f, mixed[kMaxEngineSamples - 1]);
    EXPECT_EQ(0.0f, mixed[kMaxEngineSamples]);
    EXPECT_EQ(0.0f, mixed.back());
    const std::vector<CSAMPLE> inPlace = processOnes(kTooMany);
    EXPECT_EQ(2.0f, inPlace[kMaxEngineSamples - 1]);
    EXPECT_EQ(1.0f, inPlace[kMaxEngineSamples]);
    EXPECT_FALSE(log.debugAsserts().isEmpty());
}

// Handle 256 and above get no states: refused at set-up and on the engine
// thread, never written.
TEST_F(EngineEffectsTest, ChannelHandlesFrom256AreRefused) {
    LogCapture log;
    ChannelHandleAndGroup high;
    for (int i = 0; i < 300; ++i) {
        const ChannelHandleAndGroup handle = handleFor(QStringLiteral("[Aux%1]").arg(i));
        if (handle.handle().handle() == 256) {
            high = handle;
        }
    }
    ASSERT_EQ(256, high.handle().handle());
    EngineEffectChain* pChain = new EngineEffectChain(QStringLiteral("[Test]"), {high}, {m_main});
    m_chains.push_back(pChain);
    EngineEffect* pEffect = newEffect(manifest(kwelo::test::FakeGainEffect::getId()), m_pBackends);
    pEffect->initializeInputChannel(high.handle());
    EXPECT_FALSE(pChain->initializeInputChannel(high.handle()));
    const std::vector<EffectsResponse> responses = apply({addChain(pChain),
            chainParameters(pChain, true, 1.0),
            addEffect(pChain, pEffect, 0),
            effectEnabled(pEffect, true),
            enableForInput(pChain, high.handle())});
    ASSERT_EQ(5u, responses.size());
    EXPECT_FALSE(responses[4].success);
    std::vector<CSAMPLE> buffer(kSamples, 1.0f);
    for (int i = 0; i < 2; ++i) {
        m_engine.processPostFaderInPlace(
                high.handle(), m_main.handle(), buffer.data(), kSamples, kRate, {});
    }
    EXPECT_EQ(std::vector<CSAMPLE>(kSamples, 1.0f), buffer);
    EXPECT_EQ(EffectEnableState::Disabled, pEffect->enableState(high.handle(), m_main.handle()));
}

// Once a removal is answered nothing of the engine points at the object:
// every slot holding the effect, and every stage list holding the chain.
TEST_F(EngineEffectsTest, AnAnsweredRemovalLeavesNoPointer) {
    LogCapture log;
    EngineEffectChain* pChain = newChain();
    EngineEffect* pEffect = newEffect(manifest(kwelo::test::FakeGainEffect::getId()), m_pBackends);
    apply({addChain(pChain, SignalProcessingStage::Prefader),
            addChain(pChain, SignalProcessingStage::Postfader),
            addEffect(pChain, pEffect, 2)});
    ASSERT_TRUE(pChain->holds(pEffect));
    // The wrong slot: refused, yet scrubbed.
    std::vector<EffectsResponse> responses = apply({removeEffect(pChain, pEffect, 0)});
    ASSERT_EQ(1u, responses.size());
    EXPECT_FALSE(responses[0].success);
    EXPECT_FALSE(pChain->holds(pEffect));
    EXPECT_FALSE(m_engine.isRegistered(pEffect));
    EXPECT_EQ(3u, pChain->effects().size());

    responses = apply({removeChain(pChain, SignalProcessingStage::Postfader)});
    ASSERT_EQ(1u, responses.size());
    EXPECT_TRUE(responses[0].success);
    EXPECT_TRUE(m_engine.chains(SignalProcessingStage::Prefader).empty());
    EXPECT_TRUE(m_engine.chains(SignalProcessingStage::Postfader).empty());
}

// The dry delay: pass-through at 0, a one-buffer crossfade on a change,
// then an exact delay; out-of-range delays clamped.
TEST(EngineEffectsDelayTest, CrossfadesToANewDelayThenDelaysExactly) {
    EngineEffectsDelay delay;
    constexpr std::size_t n = 400;
    std::vector<CSAMPLE> history;
    CSAMPLE next = 1.0f;
    const auto buffer = [&] {
        std::vector<CSAMPLE> b(n);
        for (CSAMPLE& s : b) {
            s = next;
            next += 1.0f;
        }
        history.insert(history.end(), b.begin(), b.end());
        return b;
    };
    for (int i = 0; i < 3; ++i) {
        std::vector<CSAMPLE> b = buffer();
        const std::vector<CSAMPLE> in = b;
        delay.process(b.data(), n);
        EXPECT_EQ(in, b);
    }
    delay.setDelayFrames(100);
    const auto check = [&](const char* name, auto expected) {
        SCOPED_TRACE(name);
        std::vector<CSAMPLE> b = buffer();
        const std::size_t start = history.size() - n;
        delay.process(b.data(), n);
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_NEAR(expected(start + j, j), b[j], 1e-3) << j;
        }
    };
    const float step = 1.0f / n;
    check("crossfade to 200 samples", [&](std::size_t t, std::size_t j) {
        const float x = j * step;
        return (1 - x) * history[t] + x * history[t - 200];
    });
    check("200 samples late", [&](std::size_t t, std::size_t) { return history[t - 200]; });
    delay.setDelayFrames(0);
    check("crossfade back", [&](std::size_t t, std::size_t j) {
        const float x = j * step;
        return (1 - x) * history[t - 200] + x * history[t];
    });
    check("direct", [&](std::size_t t, std::size_t) { return history[t]; });

    LogCapture log;
    delay.setDelayFrames(200000);
    EXPECT_EQ(383998, delay.delaySamples());
    delay.setDelayFrames(-1);
    EXPECT_EQ(0, delay.delaySamples());
    EXPECT_EQ(2, log.debugAsserts().size());
}

TEST(ChannelStateTableTest, PublishesWholeRowsAndRefusesLargeHandles) {
    ChannelHandleFactory factory;
    std::vector<ChannelHandle> handles;
    for (int i = 0; i < 257; ++i) {
        handles.push_back(factory.getOrCreateHandle(QStringLiteral("[G%1]").arg(i)));
    }
    ChannelStateTable<int> table;
    EXPECT_EQ(nullptr, table.find(handles[3], handles[0]));
    EXPECT_TRUE(table.publishInput(handles[3], 7));
    ASSERT_NE(nullptr, table.find(handles[3], handles[255]));
    EXPECT_EQ(7, *table.find(handles[3], handles[255]));
    *table.find(handles[3], handles[0]) = 9;
    EXPECT_TRUE(table.publishInput(handles[3], 7));
    EXPECT_EQ(9, *table.find(handles[3], handles[0]));
    EXPECT_FALSE(table.publishInput(handles[256], 7));
    EXPECT_EQ(nullptr, table.find(handles[3], handles[256]));
    EXPECT_EQ(nullptr, table.find(ChannelHandle(), handles[0]));
}

} // namespace
