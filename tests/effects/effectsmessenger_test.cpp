// The user side's end of the effects pipe: numbering, the backlog behind a
// full queue, what an answer frees, and the owner-thread check.

#include "effects/effectsmessenger.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/effectsmodelwritescope.h"
#include "effectsrequests.h"
#include "engine/effects/engineeffect.h"
#include "engine/effects/engineeffectchain.h"
#include "engine/effects/engineeffectsmanager.h"
#include "support/fakeeffects/fakeeffects.h"
#include "support/logcapture.h"

namespace {

using namespace kwelo::test::effects;
using kwelo::test::LogCapture;

// A processor that counts its destructions: an engine effect is deleted
// exactly when its processor is.
class CountedProcessor : public kwelo::test::FakePassThroughEffect {
  public:
    ~CountedProcessor() override {
        ++s_destroyed;
    }
    static inline int s_destroyed = 0;
};

std::unique_ptr<EffectProcessor> makeCountedProcessor() {
    return std::make_unique<CountedProcessor>();
}

class EffectsMessengerTest : public testing::Test {
  protected:
    EffectsMessengerTest() :
            m_pipe(kEffectsPipeCapacity),
            m_engineEnd(m_pipe.engineEnd),
            m_pMessenger(std::make_unique<EffectsMessenger>(m_pipe.userEnd)) {
        auto pBackend = QSharedPointer<kwelo::test::FakeEffectsBackend>::create();
        m_pManifest = kwelo::test::makeFakeManifest(QStringLiteral("counted"),
                QStringLiteral("Counted"), 2);
        pBackend->addEffect(m_pManifest, &makeCountedProcessor);
        m_pBackends = EffectsBackendManagerPointer::create(
                QList<EffectsBackendPointer>{pBackend});
        CountedProcessor::s_destroyed = 0;
    }

    EngineEffect* newEffect() {
        return new EngineEffect(m_pManifest, m_pBackends, {}, {}, {});
    }

    // What the engine has taken so far, answered or not.
    std::vector<EffectsRequest*> take() {
        std::vector<EffectsRequest*> taken;
        while (const std::optional<EffectsRequest*> request = m_engineEnd.readMessage()) {
            taken.push_back(*request);
        }
        return taken;
    }
    void answer(const EffectsRequest* pRequest, bool success) {
        EffectsResponse response(*pRequest, success);
        response.status = EffectsResponse::HANDLED;
        ASSERT_TRUE(m_engineEnd.writeMessage(response));
    }
    static int countWarnings(const LogCapture& log, const QString& text) {
        int count = 0;
        for (const auto& message : log.messages()) {
            count += message.type == QtWarningMsg && message.text.contains(text) ? 1 : 0;
        }
        return count;
    }

    EffectsPipePair m_pipe;
    EffectsResponsePipe m_engineEnd;
    std::unique_ptr<EffectsMessenger> m_pMessenger;
    EffectManifestPointer m_pManifest;
    EffectsBackendManagerPointer m_pBackends;
    // Any address: the test's engine end never follows it.
    EngineEffectChain* const m_pChain = reinterpret_cast<EngineEffectChain*>(0x1000);
    EngineEffect* const m_pEffect = reinterpret_cast<EngineEffect*>(0x2000);
};

TEST_F(EffectsMessengerTest, IdsCountFromZeroInWritingOrder) {
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(m_pMessenger->writeRequest(parameterValue(m_pEffect, i, 0.5)));
    }
    const std::vector<EffectsRequest*> taken = take();
    ASSERT_EQ(3u, taken.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(i, taken[i]->request_id);
        EXPECT_EQ(i, taken[i]->parameterIndex);
    }
}

// 2048 requests fill the queue; the next ones wait, in order, and reach
// the engine on the next pass once it took the others. One warning per
// overflow episode.
TEST_F(EffectsMessengerTest, AFullQueueSendsTheNextRequestsToTheBacklogInOrder) {
    LogCapture log;
    const auto fill = [this](int first) {
        for (int i = first; i < first + static_cast<int>(kEffectsPipeCapacity); ++i) {
            ASSERT_TRUE(m_pMessenger->writeRequest(parameterValue(m_pEffect, i, 0.0)));
        }
    };
    fill(0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(m_pMessenger->writeRequest(parameterValue(m_pEffect, 5000 + i, 0.0)));
    }
    EXPECT_EQ(3u, m_pMessenger->backlogSize());
    EXPECT_EQ(1, countWarnings(log, QStringLiteral("queue is full")));

    std::vector<EffectsRequest*> taken = take();
    ASSERT_EQ(kEffectsPipeCapacity, taken.size());
    m_pMessenger->processEffectsResponses();
    EXPECT_EQ(0u, m_pMessenger->backlogSize());
    taken = take();
    ASSERT_EQ(3u, taken.size());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(5000 + i, taken[i]->parameterIndex);
        EXPECT_EQ(static_cast<qint64>(kEffectsPipeCapacity) + i, taken[i]->request_id);
    }

    // A second episode warns again.
    fill(10000);
    EXPECT_FALSE(m_pMessenger->writeRequest(parameterValue(m_pEffect, 1, 0.0)));
    EXPECT_EQ(2, countWarnings(log, QStringLiteral("queue is full")));
}

// While waiting, a newer value for the same target replaces the waiting
// one in its place, unless a request that adds or removes something came
// in between.
TEST_F(EffectsMessengerTest, WaitingValueRequestsForOneTargetAreCoalesced) {
    LogCapture log;
    // Freed with its removal, which stays unanswered.
    EngineEffect* const pOther = newEffect();
    for (std::size_t i = 0; i < kEffectsPipeCapacity; ++i) {
        ASSERT_TRUE(m_pMessenger->writeRequest(effectEnabled(m_pEffect, true)));
    }
    const std::vector<EffectsRequest*> written = {
            parameterValue(m_pEffect, 0, 0.1),
            chainParameters(m_pChain, true, 0.1),
            parameterValue(m_pEffect, 1, 0.1),
            parameterValue(m_pEffect, 0, 0.2), // into the first
            effectEnabled(pOther, false),
            chainParameters(m_pChain, false, 0.2), // into the second
            effectEnabled(pOther, true), // into the fifth
            removeEffect(m_pChain, pOther, 1),
            parameterValue(m_pEffect, 0, 0.3), // after a removal: its own
    };
    for (EffectsRequest* pRequest : written) {
        EXPECT_FALSE(m_pMessenger->writeRequest(pRequest));
    }
    EXPECT_EQ(6u, m_pMessenger->backlogSize());
    take();
    m_pMessenger->processEffectsResponses();
    const std::vector<EffectsRequest*> taken = take();
    ASSERT_EQ(6u, taken.size());
    const struct {
        EffectsRequest::MessageType type;
        int parameterIndex;
        double value;
        double mix;
        bool enabled;
    } expected[] = {
            {EffectsRequest::SET_PARAMETER_VALUE, 0, 0.2, 0.0, false},
            {EffectsRequest::SET_CHAIN_PARAMETERS, -1, 0.0, 0.2, false},
            {EffectsRequest::SET_PARAMETER_VALUE, 1, 0.1, 0.0, false},
            {EffectsRequest::SET_EFFECT_ENABLED, -1, 0.0, 0.0, true},
            {EffectsRequest::REMOVE_EFFECT_FROM_CHAIN, -1, 0.0, 0.0, false},
            {EffectsRequest::SET_PARAMETER_VALUE, 0, 0.3, 0.0, false},
    };
    for (std::size_t i = 0; i < taken.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].type, taken[i]->type);
        EXPECT_EQ(expected[i].parameterIndex, taken[i]->parameterIndex);
        EXPECT_DOUBLE_EQ(expected[i].value, taken[i]->value);
        EXPECT_DOUBLE_EQ(expected[i].mix, taken[i]->mix);
        EXPECT_EQ(expected[i].enabled, taken[i]->enabled);
    }
}

// A removal answered with failure keeps its effect (the engine may still
// hold it) until the messenger goes; one answered with success frees it.
TEST_F(EffectsMessengerTest, ARefusedRemovalKeepsItsEffectUntilTheMessengerGoes) {
    LogCapture log;
    ASSERT_TRUE(m_pMessenger->writeRequest(removeEffect(m_pChain, newEffect(), 0)));
    ASSERT_TRUE(m_pMessenger->writeRequest(removeEffect(m_pChain, newEffect(), 1)));
    const std::vector<EffectsRequest*> taken = take();
    ASSERT_EQ(2u, taken.size());
    answer(taken[0], false);
    answer(taken[1], true);
    m_pMessenger->processEffectsResponses();
    EXPECT_EQ(1, CountedProcessor::s_destroyed);
    EXPECT_EQ(0u, m_pMessenger->activeRequestCount());
    EXPECT_EQ(1, countWarnings(log, QStringLiteral("refused removal")));
    m_pMessenger.reset();
    EXPECT_EQ(2, CountedProcessor::s_destroyed);
}

TEST_F(EffectsMessengerTest, AfterShutdownARemovalFreesItsEffectAtOnce) {
    m_pMessenger->initiateShutdown();
    m_pMessenger->writeRequest(removeEffect(m_pChain, newEffect(), 0));
    EXPECT_EQ(1, CountedProcessor::s_destroyed);
    EXPECT_EQ(1u, m_pMessenger->activeRequestCount());
    m_pMessenger.reset();
    EXPECT_EQ(1, CountedProcessor::s_destroyed);
}

// The engine stopped before it answered (or even took) a removal: nothing
// holds the effect any more, so the messenger frees it, once; the effect of
// an unanswered addition stays the engine's.
TEST_F(EffectsMessengerTest, DestructionFreesWhatUnansweredRemovalsCarry) {
    EngineEffect* const pRemoved = newEffect();
    EngineEffect* const pAdded = newEffect();
    ASSERT_TRUE(m_pMessenger->writeRequest(addEffect(m_pChain, pRemoved, 0)));
    ASSERT_TRUE(m_pMessenger->writeRequest(removeEffect(m_pChain, pRemoved, 0)));
    ASSERT_TRUE(m_pMessenger->writeRequest(addEffect(m_pChain, pAdded, 0)));
    ASSERT_EQ(3u, take().size());
    ASSERT_TRUE(m_pMessenger->writeRequest(removeEffect(m_pChain, newEffect(), 1)));
    EXPECT_EQ(4u, m_pMessenger->activeRequestCount());
    m_pMessenger.reset();
    EXPECT_EQ(2, CountedProcessor::s_destroyed);
    delete pAdded;
}

// Handed-over effects stay the engine's; never-sent ones are freed.
TEST_F(EffectsMessengerTest, DestructionFreesTheBacklogButNotHandedOverEffects) {
    LogCapture log;
    EngineEffect* const pHandedOver = newEffect();
    ASSERT_TRUE(m_pMessenger->writeRequest(addEffect(m_pChain, pHandedOver, 0)));
    for (std::size_t i = 1; i < kEffectsPipeCapacity; ++i) {
        ASSERT_TRUE(m_pMessenger->writeRequest(effectEnabled(m_pEffect, true)));
    }
    EXPECT_FALSE(m_pMessenger->writeRequest(addEffect(m_pChain, newEffect(), 1)));
    m_pMessenger.reset();
    EXPECT_EQ(1, CountedProcessor::s_destroyed);
    delete pHandedOver;
}

TEST_F(EffectsMessengerTest, AnAnswerToAnInactiveIdIsReportedAndIgnored) {
    LogCapture log;
    ASSERT_TRUE(m_pMessenger->writeRequest(effectEnabled(m_pEffect, true)));
    EffectsRequest stray;
    stray.request_id = 5;
    answer(&stray, true);
    m_pMessenger->processEffectsResponses();
    ASSERT_EQ(1, log.debugAsserts().size());
    EXPECT_TRUE(log.debugAsserts().front().text.contains(
            QStringLiteral("it != m_activeRequests.constEnd()")));
    EXPECT_EQ(1, countWarnings(log, QStringLiteral("inactive request_id")));
    EXPECT_EQ(1u, m_pMessenger->activeRequestCount());
}

TEST_F(EffectsMessengerTest, TheWriteScopeCountsItsOpeningAndClosing) {
    kwelo::ProjectCaptureActivity& activity = EffectsModelWriteScope::activity();
    const quint64 before = activity.sequence.load();
    {
        EffectsModelWriteScope scope(QThread::currentThread());
        EXPECT_EQ(1u, activity.writers.load());
        EXPECT_EQ(before + 1, activity.sequence.load());
        EXPECT_FALSE(activity.stableSequence().has_value());
    }
    EXPECT_EQ(0u, activity.writers.load());
    EXPECT_EQ(before + 2, activity.sequence.load());
    ASSERT_TRUE(activity.stableSequence().has_value());
    m_pMessenger->writeRequest(effectEnabled(m_pEffect, true));
    EXPECT_EQ(before + 4, activity.sequence.load());
}

using EffectsMessengerDeathTest = EffectsMessengerTest;

TEST_F(EffectsMessengerDeathTest, AWriteFromAnotherThreadStopsTheProcess) {
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_DEATH(
            {
                std::thread other([this] {
                    m_pMessenger->writeRequest(effectEnabled(m_pEffect, true));
                });
                other.join();
            },
            "DJ effect model mutation outside owner thread");
}

// The GUI side (this thread) writes 100,000 chain-parameter requests while
// the engine side takes and answers them on its own thread; the last value
// arrives, every request is answered and freed (run under ThreadSanitizer
// and the leak checker).
TEST(EffectsMessengerThreadsTest, HundredThousandRequestsBetweenTwoThreads) {
    constexpr int kRequests = 100000;
    EffectsPipePair pipe(kEffectsPipeCapacity);
    EngineEffectsManager engine(pipe.engineEnd);
    EffectsMessenger messenger(pipe.userEnd);
    auto* pChain = new EngineEffectChain(QStringLiteral("[Test]"), {}, {});

    const auto runEngineWhile = [&](const std::function<void()>& gui) {
        std::atomic<bool> stop{false};
        std::thread engineThread([&] {
            while (!stop.load(std::memory_order_acquire)) {
                engine.onCallbackStart();
                std::this_thread::yield();
            }
        });
        gui();
        while (messenger.activeRequestCount() > 0 || messenger.backlogSize() > 0) {
            messenger.processEffectsResponses();
            std::this_thread::yield();
        }
        stop.store(true, std::memory_order_release);
        engineThread.join();
    };

    runEngineWhile([&] {
        messenger.writeRequest(addChain(pChain));
        for (int i = 1; i <= kRequests; ++i) {
            messenger.writeRequest(chainParameters(pChain, true, i));
        }
    });
    EXPECT_EQ(static_cast<float>(kRequests), pChain->mix());
    ASSERT_EQ(1u, engine.chains(SignalProcessingStage::Postfader).size());

    // The removal's answer frees the chain (the leak checker would tell).
    runEngineWhile([&] {
        messenger.writeRequest(removeChain(pChain));
    });
    EXPECT_TRUE(engine.chains(SignalProcessingStage::Postfader).empty());
}

} // namespace
