// Composing device buffers from the engine's stereo buffers and back, for
// the layouts a device meets, beside a memcpy plus a clamp loop over the
// same number of samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "soundio/sounddevice.h"

namespace {

constexpr std::size_t kEngineSamples = 16384;

// A device that only composes.
class BenchDevice : public SoundDevice {
  public:
    BenchDevice() :
            SoundDevice(UserSettingsPointer(), nullptr) {
        m_numOutputChannels = kwelo::audio::ChannelCount(4);
        m_numInputChannels = kwelo::audio::ChannelCount(4);
    }
    SoundDeviceStatus open(bool, int) override {
        return SoundDeviceStatus::Ok;
    }
    bool isOpen() const override {
        return true;
    }
    SoundDeviceStatus close() override {
        return SoundDeviceStatus::Ok;
    }
    void readProcess(SINT) override {
    }
    void writeProcess(SINT) override {
    }
    QString getError() const override {
        return {};
    }
    kwelo::audio::SampleRate getDefaultSampleRate() const override {
        return kwelo::audio::SampleRate(48000);
    }
};

enum Layout {
    Stereo = 0,
    FourChannels = 1,
    Mono = 2,
};

int frameSize(Layout layout) {
    return layout == FourChannels ? 4 : (layout == Mono ? 1 : 2);
}

std::vector<CSAMPLE> engineSignal() {
    std::vector<CSAMPLE> samples(kEngineSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<CSAMPLE>(static_cast<int>(i % 301) - 150) / 100.0f;
    }
    return samples;
}

void BM_ComposeOutput(benchmark::State& state) {
    const auto layout = static_cast<Layout>(state.range(0));
    const SINT frames = state.range(1);
    const std::vector<CSAMPLE> main = engineSignal();
    const std::vector<CSAMPLE> booth = engineSignal();
    BenchDevice device;
    if (layout == Mono) {
        device.addOutput(AudioOutputBuffer(AudioOutput(AudioPath::MAIN, 0, 1), main));
    } else {
        device.addOutput(AudioOutputBuffer(AudioOutput(AudioPath::MAIN, 0, 2), main));
    }
    if (layout == FourChannels) {
        device.addOutput(AudioOutputBuffer(AudioOutput(AudioPath::BOOTH, 2, 2), booth));
    }
    std::vector<CSAMPLE> out(static_cast<std::size_t>(frames * frameSize(layout)));
    for (auto _ : state) {
        device.composeOutputBuffer(out.data(), frames, 0, frameSize(layout));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void BM_ComposeInput(benchmark::State& state) {
    const auto layout = static_cast<Layout>(state.range(0));
    const SINT frames = state.range(1);
    std::vector<CSAMPLE> destination(kEngineSamples);
    BenchDevice device;
    if (layout == Mono) {
        device.addInput(
                AudioInputBuffer(AudioInput(AudioPath::MICROPHONE, 0, 1), destination.data()));
    } else if (layout == FourChannels) {
        device.addInput(
                AudioInputBuffer(AudioInput(AudioPath::AUXILIARY, 2, 2), destination.data()));
    } else {
        device.addInput(
                AudioInputBuffer(AudioInput(AudioPath::AUXILIARY, 0, 2), destination.data()));
    }
    const std::vector<CSAMPLE> in = engineSignal();
    for (auto _ : state) {
        device.composeInputBuffer(in.data(), frames, 0, frameSize(layout));
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

// The baseline: the device buffer's samples copied, then clamped in place.
void BM_MemcpyAndClamp(benchmark::State& state) {
    const auto layout = static_cast<Layout>(state.range(0));
    const SINT frames = state.range(1);
    const std::vector<CSAMPLE> source = engineSignal();
    std::vector<CSAMPLE> out(static_cast<std::size_t>(frames * frameSize(layout)));
    for (auto _ : state) {
        std::memcpy(out.data(), source.data(), out.size() * sizeof(CSAMPLE));
        for (CSAMPLE& sample : out) {
            sample = std::clamp(sample, -1.0f, 1.0f);
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}

void layouts(benchmark::internal::Benchmark* pBenchmark) {
    pBenchmark->ArgNames({"layout", "frames"});
    for (const int layout : {Stereo, FourChannels, Mono}) {
        for (const int frames : {64, 1024, 8192}) {
            pBenchmark->Args({layout, frames});
        }
    }
}

BENCHMARK(BM_ComposeOutput)->Apply(layouts);
BENCHMARK(BM_ComposeInput)->Apply(layouts);
BENCHMARK(BM_MemcpyAndClamp)->Apply(layouts);

}  // namespace
