// One 256-frame engine callback through each playback scaler against memcpy
// of the same output bytes in the same run (the floor any scaler pays to
// deliver its output). The scalers read from an in-memory source standing in
// for the read-ahead manager, so only the scaling is timed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/bufferscalers/enginebufferscalelinear.h"
#include "engine/bufferscalers/enginebufferscalest.h"
#include "engine/readaheadmanager.h"

namespace {

constexpr SINT kCallbackFrames = 256;
constexpr SINT kCallbackSamples = 2 * kCallbackFrames;
constexpr SINT kSourceFrames = 1 << 18;

std::vector<CSAMPLE> sineSource() {
    std::vector<CSAMPLE> samples(2 * kSourceFrames);
    for (SINT i = 0; i < kSourceFrames; ++i) {
        const auto value = static_cast<CSAMPLE>(0.5 * std::sin(0.0627 * static_cast<double>(i)));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
    }
    return samples;
}

// Serves the source in a loop, forward or backward.
class LoopingSource : public ReadAheadManager {
  public:
    LoopingSource()
            : m_samples(sineSource()) {
    }

    SINT getNextSamples(double dRate,
            CSAMPLE* pOutput,
            SINT requestedSamples,
            kwelo::audio::ChannelCount) override {
        const SINT frames = std::min<SINT>(requestedSamples / 2, kSourceFrames - 1);
        for (SINT i = 0; i < frames; ++i) {
            m_frame = (m_frame + (dRate < 0.0 ? kSourceFrames - 1 : 1)) & (kSourceFrames - 1);
            std::memcpy(pOutput + 2 * i, m_samples.data() + 2 * m_frame, 2 * sizeof(CSAMPLE));
        }
        return frames * 2;
    }

  private:
    std::vector<CSAMPLE> m_samples;
    SINT m_frame = 0;
};

void BM_MemcpyCallback(benchmark::State& state) {
    const std::vector<CSAMPLE> source = sineSource();
    std::vector<CSAMPLE> out(kCallbackSamples);
    SINT offset = 0;
    for (auto _ : state) {
        std::memcpy(out.data(), source.data() + offset, sizeof(CSAMPLE) * kCallbackSamples);
        offset = (offset + kCallbackSamples) % (2 * kSourceFrames - kCallbackSamples);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kCallbackSamples * sizeof(CSAMPLE));
}
BENCHMARK(BM_MemcpyCallback);

template<typename Scaler>
void runScaler(benchmark::State& state, double tempo, double pitch) {
    LoopingSource source;
    Scaler scaler(&source);
    scaler.setSignal(kwelo::audio::SampleRate(44100), kwelo::audio::ChannelCount::stereo());
    std::vector<CSAMPLE> out(kCallbackSamples);
    for (int warmUp = 0; warmUp < 100; ++warmUp) {
        double t = tempo;
        double p = pitch;
        scaler.setScaleParameters(1.0, &t, &p);
        scaler.scaleBuffer(out.data(), kCallbackSamples);
    }
    for (auto _ : state) {
        double t = tempo;
        double p = pitch;
        scaler.setScaleParameters(1.0, &t, &p);
        benchmark::DoNotOptimize(scaler.scaleBuffer(out.data(), kCallbackSamples));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kCallbackSamples * sizeof(CSAMPLE));
}

void BM_LinearCallbackRate105(benchmark::State& state) {
    runScaler<EngineBufferScaleLinear>(state, 1.05, 1.0);
}
BENCHMARK(BM_LinearCallbackRate105);

void BM_LinearCallbackRate1(benchmark::State& state) {
    runScaler<EngineBufferScaleLinear>(state, 1.0, 1.0);
}
BENCHMARK(BM_LinearCallbackRate1);

void BM_SoundTouchKeylockCallback(benchmark::State& state) {
    runScaler<EngineBufferScaleST>(state, 1.05, 1.0);
}
BENCHMARK(BM_SoundTouchKeylockCallback);

} // namespace
