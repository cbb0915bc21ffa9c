// The engine side of the effects in the audio callback: taking 0, 10 and
// 2,048 waiting requests at the callback's start, and the post-fader pass of
// four decks, each through its own chain of three pass-through effects, at
// 512 frames; beside memcpy of the same buffers (each pass the chain makes:
// the copy in, three effects, the mix out) in the same run. Each reports the
// heap allocations made after warm-up: there must be none.

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/effectsmessenger.h"
#include "engine/effects/engineeffect.h"
#include "engine/effects/engineeffectchain.h"
#include "engine/effects/engineeffectsmanager.h"
#include "support/allocationcounter.h"
#include "support/fakeeffects/fakeeffects.h"
#include "util/realtime.h"

namespace {

constexpr std::size_t kFrames = 512;
constexpr std::size_t kSamples = kFrames * 2;
constexpr int kDecks = 4;
constexpr int kEffectsPerChain = 3;
// The chain copies in, runs its effects and mixes out.
constexpr int kPassesPerDeck = kEffectsPerChain + 2;
const kwelo::audio::SampleRate kRate(48000);

// An engine side with one post-fader chain per deck, each routed to its deck
// and holding three enabled pass-through effects, set up through the pipe.
class EffectsRig {
  public:
    EffectsRig() :
            m_pipe(kEffectsPipeCapacity),
            m_userEnd(m_pipe.userEnd),
            m_engine(m_pipe.engineEnd) {
        auto pBackend = QSharedPointer<kwelo::test::FakeEffectsBackend>::create();
        pBackend->addEffect<kwelo::test::FakePassThroughEffect>();
        m_pBackends = EffectsBackendManagerPointer::create(QList<EffectsBackendPointer>{pBackend});
        const EffectManifestPointer pManifest = m_pBackends->getManifest(
                kwelo::test::FakePassThroughEffect::getId(), EffectBackendType::BuiltIn);
        m_main = ChannelHandleAndGroup(m_factory.getOrCreateHandle("[Master]"), "[Master]");
        QSet<ChannelHandleAndGroup> decks;
        for (int d = 0; d < kDecks; ++d) {
            const QString group = QStringLiteral("[Channel%1]").arg(d + 1);
            m_decks[d] = ChannelHandleAndGroup(m_factory.getOrCreateHandle(group), group);
            decks.insert(m_decks[d]);
        }
        for (int d = 0; d < kDecks; ++d) {
            auto pChain = std::make_unique<EngineEffectChain>(
                    QStringLiteral("[QuickEffectRack1_%1]").arg(m_decks[d].name()), decks,
                    QSet<ChannelHandleAndGroup>{m_main});
            send(request(EffectsRequest::ADD_EFFECT_CHAIN, [&](EffectsRequest* r) {
                r->pChain = pChain.get();
            }));
            send(request(EffectsRequest::SET_CHAIN_PARAMETERS, [&](EffectsRequest* r) {
                r->pTargetChain = pChain.get();
                r->enabled = true;
                r->mix = 1.0;
            }));
            for (int e = 0; e < kEffectsPerChain; ++e) {
                auto pEffect = std::make_unique<EngineEffect>(pManifest, m_pBackends,
                        QSet<ChannelHandleAndGroup>{m_decks[d]}, decks,
                        QSet<ChannelHandleAndGroup>{m_main});
                send(request(EffectsRequest::ADD_EFFECT_TO_CHAIN, [&](EffectsRequest* r) {
                    r->pTargetChain = pChain.get();
                    r->pEffect = pEffect.get();
                    r->effectIndex = e;
                }));
                send(request(EffectsRequest::SET_EFFECT_ENABLED, [&](EffectsRequest* r) {
                    r->pTargetEffect = pEffect.get();
                    r->enabled = true;
                }));
                m_effects.push_back(std::move(pEffect));
            }
            send(request(EffectsRequest::ENABLE_CHAIN_FOR_INPUT, [&](EffectsRequest* r) {
                r->pTargetChain = pChain.get();
                r->channel = m_decks[d].handle();
            }));
            m_chains.push_back(std::move(pChain));
        }
        m_engine.onCallbackStart();
        drainResponses();
        // Reused requests for the callback-start benchmark.
        for (auto& pRequest : m_parameterRequests) {
            pRequest = std::make_unique<EffectsRequest>(EffectsRequest::SET_PARAMETER_VALUE);
            pRequest->pTargetEffect = m_effects.front().get();
            pRequest->parameterIndex = 0;
        }
    }

    EngineEffectsManager& engine() {
        return m_engine;
    }
    const ChannelHandleAndGroup& deck(int d) const {
        return m_decks[d];
    }
    const ChannelHandleAndGroup& main() const {
        return m_main;
    }

    // The first count reusable requests into the queue.
    void queueParameterRequests(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            m_userEnd.writeMessage(m_parameterRequests[i].get());
        }
    }
    std::size_t drainResponses() {
        std::size_t count = 0;
        while (m_userEnd.readMessage()) {
            ++count;
        }
        return count;
    }

  private:
    template <typename Fill>
    EffectsRequest* request(EffectsRequest::MessageType type, Fill fill) {
        m_setupRequests.push_back(std::make_unique<EffectsRequest>(type));
        fill(m_setupRequests.back().get());
        return m_setupRequests.back().get();
    }
    void send(EffectsRequest* pRequest) {
        m_userEnd.writeMessage(pRequest);
    }

    ChannelHandleFactory m_factory;
    EffectsPipePair m_pipe;
    EffectsRequestPipe m_userEnd;
    EngineEffectsManager m_engine;
    EffectsBackendManagerPointer m_pBackends;
    ChannelHandleAndGroup m_main;
    std::array<ChannelHandleAndGroup, kDecks> m_decks;
    std::vector<std::unique_ptr<EngineEffectChain>> m_chains;
    std::vector<std::unique_ptr<EngineEffect>> m_effects;
    std::vector<std::unique_ptr<EffectsRequest>> m_setupRequests;
    std::array<std::unique_ptr<EffectsRequest>, kEffectsPipeCapacity> m_parameterRequests;
};

void BM_OnCallbackStart(benchmark::State& state) {
    const auto pending = static_cast<std::size_t>(state.range(0));
    EffectsRig rig;
    kwelo::realtime::ScopedEngineThread engineThread;
    // Warm-up.
    rig.queueParameterRequests(pending);
    rig.engine().onCallbackStart();
    rig.drainResponses();
    std::size_t answered = 0;
    for (auto _ : state) {
        rig.queueParameterRequests(pending);
        const auto start = std::chrono::steady_clock::now();
        rig.engine().onCallbackStart();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        answered += rig.drainResponses();
    }
    state.counters["requests"] = static_cast<double>(pending);
    state.counters["answered_per_call"] =
            static_cast<double>(answered) / static_cast<double>(state.iterations());
    // Outside the benchmark's own loop, which allocates for itself.
    std::uint64_t allocations = 0;
    for (int i = 0; i < 100; ++i) {
        rig.queueParameterRequests(pending);
        {
            const kwelo::test::ScopedAllocationCounter counter;
            rig.engine().onCallbackStart();
            allocations += counter.allocations() + counter.frees();
        }
        rig.drainResponses();
    }
    state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_OnCallbackStart)->Arg(0)->Arg(10)->Arg(2048)->UseManualTime();

// The four decks mixed into the main bus through their chains.
void BM_PostFaderFourDecksThreeEffects(benchmark::State& state) {
    EffectsRig rig;
    std::vector<std::vector<CSAMPLE>> decks(kDecks, std::vector<CSAMPLE>(kSamples, 0.25f));
    std::vector<CSAMPLE> bus(kSamples, 0.0f);
    kwelo::realtime::ScopedEngineThread engineThread;
    const auto pass = [&] {
        for (int d = 0; d < kDecks; ++d) {
            rig.engine().processPostFaderAndMix(rig.deck(d).handle(),
                    rig.main().handle(),
                    decks[d].data(),
                    bus.data(),
                    kSamples,
                    kRate,
                    GroupFeatureState(),
                    0.9f,
                    0.9f);
        }
    };
    for (int i = 0; i < 4; ++i) {
        pass();
    }
    for (auto _ : state) {
        pass();
        benchmark::DoNotOptimize(bus.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
            static_cast<int64_t>(state.iterations()) * kDecks * kSamples * sizeof(CSAMPLE));
    // Outside the benchmark's own loop, which allocates for itself.
    const kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
        pass();
    }
    state.counters["allocations"] = static_cast<double>(counter.allocations() + counter.frees());
}
BENCHMARK(BM_PostFaderFourDecksThreeEffects);

// The floor: memcpy of every buffer pass the chains make, same sizes.
void BM_MemcpySameBuffers(benchmark::State& state) {
    std::vector<std::vector<CSAMPLE>> decks(kDecks, std::vector<CSAMPLE>(kSamples, 0.25f));
    std::array<std::vector<CSAMPLE>, 2> scratch = {
            std::vector<CSAMPLE>(kSamples), std::vector<CSAMPLE>(kSamples)};
    for (auto _ : state) {
        for (int d = 0; d < kDecks; ++d) {
            const CSAMPLE* pFrom = decks[d].data();
            for (int p = 0; p < kPassesPerDeck; ++p) {
                CSAMPLE* pTo = scratch[p % 2].data();
                std::memcpy(pTo, pFrom, kSamples * sizeof(CSAMPLE));
                pFrom = pTo;
            }
        }
        benchmark::DoNotOptimize(scratch[0].data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(
            static_cast<int64_t>(state.iterations()) * kDecks * kSamples * sizeof(CSAMPLE));
}
BENCHMARK(BM_MemcpySameBuffers);

} // namespace
