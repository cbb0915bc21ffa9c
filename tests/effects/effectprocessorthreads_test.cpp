// A new input channel set up on the GUI thread while the engine thread runs
// the same effect for another input: nothing the engine reads moves or
// changes (run under ThreadSanitizer).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/effectsrequests.h"
#include "engine/effects/engineeffect.h"
#include "engine/effects/engineeffectchain.h"
#include "engine/effects/engineeffectsmanager.h"
#include "support/fakeeffects/fakeeffects.h"

namespace {

using namespace kwelo::test::effects;

TEST(EffectProcessorThreadsTest, NewInputStatesArePublishedWhole) {
    ChannelHandleFactory factory;
    const ChannelHandleAndGroup main(factory.getOrCreateHandle("[Master]"), "[Master]");
    const ChannelHandleAndGroup deck(factory.getOrCreateHandle("[Channel1]"), "[Channel1]");
    std::vector<ChannelHandleAndGroup> later;
    for (int i = 0; i < 200; ++i) {
        const QString group = QStringLiteral("[Channel%1]").arg(i + 2);
        later.emplace_back(factory.getOrCreateHandle(group), group);
    }
    auto pBackend = QSharedPointer<kwelo::test::FakeEffectsBackend>::create();
    pBackend->addEffect<kwelo::test::FakeGainEffect>();
    const auto pBackends =
            EffectsBackendManagerPointer::create(QList<EffectsBackendPointer>{pBackend});
    EngineEffect effect(
            pBackends->getManifest(kwelo::test::FakeGainEffect::getId(), EffectBackendType::BuiltIn),
            pBackends,
            {deck},
            {deck},
            {main});
    EffectsPipePair pipe(kEffectsPipeCapacity);
    EngineEffectsManager engine(pipe.engineEnd);
    EngineEffectChain chain(QStringLiteral("[Test]"), {deck}, {main});
    std::vector<std::unique_ptr<EffectsRequest>> requests;
    for (EffectsRequest* pRequest : {addChain(&chain),
                 chainParameters(&chain, true, 1.0),
                 addEffect(&chain, &effect, 0),
                 effectEnabled(&effect, true),
                 enableForInput(&chain, deck.handle())}) {
        requests.emplace_back(pRequest);
        ASSERT_TRUE(pipe.userEnd.writeMessage(pRequest));
    }

    std::atomic<bool> stop{false};
    std::atomic<int> callbacks{0};
    std::thread engineThread([&] {
        std::vector<CSAMPLE> buffer(512, 0.5f);
        engine.onCallbackStart();
        while (!stop.load(std::memory_order_acquire)) {
            std::fill(buffer.begin(), buffer.end(), 0.5f);
            engine.processPostFaderInPlace(deck.handle(), main.handle(), buffer.data(),
                    buffer.size(), kwelo::audio::SampleRate(48000), GroupFeatureState());
            callbacks.fetch_add(1, std::memory_order_release);
        }
    });
    while (callbacks.load(std::memory_order_acquire) < 3) {
        std::this_thread::yield();
    }
    for (const ChannelHandleAndGroup& input : later) {
        effect.initializeInputChannel(input.handle());
        chain.initializeInputChannel(input.handle());
    }
    stop.store(true, std::memory_order_release);
    engineThread.join();
    for (const ChannelHandleAndGroup& input : later) {
        EXPECT_TRUE(effect.getProcessor()->hasStatesForInputChannel(input.handle()));
    }
}

} // namespace
