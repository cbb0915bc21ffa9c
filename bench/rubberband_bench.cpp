// One engine callback through the Rubber Band deck scaler (faster, finer and
// finer short-window engines; stereo and 8 channels; 512 and 1024 frames;
// the channel groups on the worker pool or in one stretcher) against a bare
// RubberBandStretcher with the same options in the same run, which gets the
// same frames without reading, de-interleaving or handing over. Counters:
// p99 of a callback and p99 of the time the engine thread waited in
// waitReady for the pool's threads (per wait).

#include <benchmark/benchmark.h>
#include <rubberband/RubberBandStretcher.h>

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/bufferscalers/enginebufferscalerubberband.h"
#include "engine/bufferscalers/rubberbandtask.h"
#include "engine/bufferscalers/rubberbandworkerpool.h"
#include "engine/readaheadmanager.h"

namespace {

using RubberBand::RubberBandStretcher;

constexpr double kTempo = 1.05;
constexpr int kWarmUpCallbacks = 100;
constexpr int kIdealThreadCount = 4;
constexpr std::size_t kMaxSamples = 1 << 20;

// Durations of one run, preallocated so that recording never allocates.
struct Durations {
    std::vector<std::int64_t> values = std::vector<std::int64_t>(kMaxSamples);
    std::size_t count = 0;
    void add(std::int64_t ns) {
        if (count < values.size()) {
            values[count++] = ns;
        }
    }
    double p99Microseconds() {
        if (count == 0) {
            return 0.0;
        }
        const auto index = static_cast<std::ptrdiff_t>(0.99 * static_cast<double>(count - 1));
        std::nth_element(values.begin(), values.begin() + index, values.begin() + count);
        return static_cast<double>(values[index]) / 1000.0;
    }
};

Durations* s_pWaits = nullptr;

void recordWait(std::int64_t ns) {
    s_pWaits->add(ns);
}

// A sine in every channel, forever.
class SineSource : public ReadAheadManager {
  public:
    SINT getNextSamples(double, CSAMPLE* pOutput, SINT samples, kwelo::audio::ChannelCount channels)
            override {
        for (SINT i = 0; i < samples; i += channels) {
            const auto value = static_cast<CSAMPLE>(0.5 * std::sin(0.0627 * m_frame++));
            std::fill_n(pOutput + i, static_cast<int>(channels), value);
        }
        return samples;
    }

  private:
    double m_frame = 0.0;
};

struct EngineChoice {
    bool finer;
    bool shortWindow;
};

EngineChoice engineOf(int index) {
    return EngineChoice{index >= 1, index == 2};
}

// Args: engine (0 faster, 1 finer, 2 finer short), channels, frames,
// multithreading (0 or 1).
void BM_DeckScaler(benchmark::State& state) {
    const EngineChoice engine = engineOf(static_cast<int>(state.range(0)));
    const auto channels = kwelo::audio::ChannelCount::fromInt(static_cast<int>(state.range(1)));
    const auto frames = static_cast<SINT>(state.range(2));
    QTemporaryDir dir;
    auto pConfig = std::make_shared<UserSettings>(
            dir.filePath(QStringLiteral("kwelo.cfg")), dir.path(), dir.path());
    pConfig->setValue(ConfigKey(QStringLiteral("[App]"), QStringLiteral("keylock_multithreading")),
            state.range(3) != 0);
    RubberBandWorkerPool::createInstance(pConfig, kIdealThreadCount);
    {
        SineSource source;
        EngineBufferScaleRubberBand scaler(&source, channels);
        scaler.useEngineFiner(engine.finer);
        scaler.useOptionWindowShort(engine.shortWindow);
        scaler.setSignal(kwelo::audio::SampleRate(44100), channels);
        scaler.clear();
        double tempo = kTempo;
        double pitch = 1.0;
        scaler.setScaleParameters(1.0, &tempo, &pitch);
        std::vector<CSAMPLE> out(static_cast<std::size_t>(frames * channels));
        for (int i = 0; i < kWarmUpCallbacks; ++i) {
            scaler.scaleBuffer(out.data(), frames * channels);
        }
        Durations callbacks;
        Durations waits;
        s_pWaits = &waits;
        RubberBandTask::setWaitObserver(&recordWait);
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            scaler.scaleBuffer(out.data(), frames * channels);
            callbacks.add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                    std::chrono::steady_clock::now() - start)
                                  .count());
            benchmark::DoNotOptimize(out.data());
        }
        RubberBandTask::setWaitObserver(nullptr);
        state.counters["tasks"] = scaler.wrapper().taskCount();
        state.counters["callback_p99_us"] = callbacks.p99Microseconds();
        state.counters["wait_p99_us"] = waits.p99Microseconds();
        state.SetItemsProcessed(state.iterations() * frames);
    }
    RubberBandWorkerPool::destroy();
}

// The same options on one bare stretcher of all channels, fed and drained
// as the scaler does.
void BM_BareStretcher(benchmark::State& state) {
    const EngineChoice engine = engineOf(static_cast<int>(state.range(0)));
    const auto channels = static_cast<int>(state.range(1));
    const auto frames = static_cast<std::size_t>(state.range(2));
    RubberBandStretcher::Options options = RubberBandStretcher::OptionProcessRealTime;
    if (engine.finer) {
        options |= RubberBandStretcher::OptionChannelsTogether |
                RubberBandStretcher::OptionEngineFiner;
        if (engine.shortWindow) {
            options |= RubberBandStretcher::OptionWindowShort;
        }
    }
    RubberBandStretcher stretcher(44100, channels, options);
    stretcher.setMaxProcessSize(4096);
    stretcher.setTimeRatio(1.0 / kTempo);
    constexpr std::size_t kInputFrames = 8192;
    std::vector<std::vector<float>> input(channels, std::vector<float>(kInputFrames));
    std::vector<std::vector<float>> output(channels, std::vector<float>(frames));
    for (auto& channel : input) {
        for (std::size_t i = 0; i < kInputFrames; ++i) {
            channel[i] = static_cast<float>(0.5 * std::sin(0.0627 * static_cast<double>(i)));
        }
    }
    std::vector<const float*> in;
    std::vector<float*> out;
    for (int c = 0; c < channels; ++c) {
        in.push_back(input[c].data());
        out.push_back(output[c].data());
    }
    const auto callback = [&] {
        std::size_t got = 0;
        while (got < frames) {
            const auto available = static_cast<std::size_t>(std::max(0, stretcher.available()));
            if (available > 0) {
                got += stretcher.retrieve(out.data(), std::min(available, frames - got));
                continue;
            }
            const std::size_t required =
                    std::clamp<std::size_t>(stretcher.getSamplesRequired(), 1, 4096);
            stretcher.process(in.data(), required, false);
        }
    };
    for (int i = 0; i < kWarmUpCallbacks; ++i) {
        callback();
    }
    Durations callbacks;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        callback();
        callbacks.add(std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now() - start)
                              .count());
        benchmark::DoNotOptimize(output[0].data());
    }
    state.counters["callback_p99_us"] = callbacks.p99Microseconds();
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(frames));
}

void deckArgs(benchmark::internal::Benchmark* pBench) {
    pBench->ArgNames({"engine", "channels", "frames", "mt"});
    for (int engine : {0, 1, 2}) {
        for (int channels : {2, 8}) {
            for (int frames : {512, 1024}) {
                for (int mt : {0, 1}) {
                    pBench->Args({engine, channels, frames, mt});
                }
            }
        }
    }
}

void bareArgs(benchmark::internal::Benchmark* pBench) {
    pBench->ArgNames({"engine", "channels", "frames"});
    for (int engine : {0, 1, 2}) {
        for (int channels : {2, 8}) {
            for (int frames : {512, 1024}) {
                pBench->Args({engine, channels, frames});
            }
        }
    }
}

BENCHMARK(BM_BareStretcher)->Apply(bareArgs)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeckScaler)->Apply(deckArgs)->Unit(benchmark::kMicrosecond);

} // namespace
