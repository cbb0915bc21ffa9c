// SampleUtil's hot kernels against two baselines in the same run: memcpy of
// the same bytes (the memory-bound floor) and the same arithmetic as a plain
// scalar loop the compiler is told not to vectorise.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "util/sampleutil.h"

namespace {

#define SCALAR_BASELINE __attribute__((noinline, optimize("no-tree-vectorize")))

std::vector<CSAMPLE> randomSamples(SINT numSamples, unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_real_distribution<CSAMPLE> distribution(-1.2f, 1.2f);
    std::vector<CSAMPLE> samples(numSamples);
    for (auto& sample : samples) {
        sample = distribution(generator);
    }
    return samples;
}

struct Buffers {
    explicit Buffers(SINT numSamples) :
            src1(randomSamples(numSamples, 1)),
            src2(randomSamples(numSamples, 2)),
            src3(randomSamples(numSamples, 3)),
            dest(numSamples),
            dest16(numSamples) {
    }
    std::vector<CSAMPLE> src1;
    std::vector<CSAMPLE> src2;
    std::vector<CSAMPLE> src3;
    std::vector<CSAMPLE> dest;
    std::vector<SAMPLE> dest16;
};

void setProcessed(benchmark::State& state, SINT numSamples) {
    state.SetItemsProcessed(state.iterations() * numSamples);
    state.SetBytesProcessed(state.iterations() * numSamples * SINT{sizeof(CSAMPLE)});
}

SCALAR_BASELINE void scalarCopyWithRampingGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN newGain,
        SINT numSamples) {
    const SINT numFrames = numSamples / 2;
    const CSAMPLE_GAIN increment = (newGain - oldGain) / numFrames;
    const CSAMPLE_GAIN start = oldGain + increment;
    for (SINT i = 0; i < numFrames; ++i) {
        const CSAMPLE_GAIN gain = static_cast<CSAMPLE_GAIN>(i) * increment + start;
        pDest[2 * i] = pSrc[2 * i] * gain;
        pDest[2 * i + 1] = pSrc[2 * i + 1] * gain;
    }
}

SCALAR_BASELINE void scalarAddWithGain(
        CSAMPLE* pDest, const CSAMPLE* pSrc, CSAMPLE_GAIN gain, SINT numSamples) {
    for (SINT i = 0; i < numSamples; ++i) {
        pDest[i] += pSrc[i] * gain;
    }
}

SCALAR_BASELINE void scalarConvertFloat32ToS16(
        SAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples) {
    for (SINT i = 0; i < numSamples; ++i) {
        CSAMPLE value = pSrc[i] * 32768.0f;
        value = value < 32767.0f ? value : 32767.0f;
        value = value > -32768.0f ? value : -32768.0f;
        pDest[i] = static_cast<SAMPLE>(value);
    }
}

SCALAR_BASELINE int scalarSumAbsPerChannel(
        CSAMPLE* pfAbsL, CSAMPLE* pfAbsR, const CSAMPLE* pBuffer, SINT numSamples) {
    CSAMPLE sumL = 0;
    CSAMPLE sumR = 0;
    bool clippedL = false;
    bool clippedR = false;
    for (SINT i = 0; i < numSamples / 2; ++i) {
        const CSAMPLE absL = std::fabs(pBuffer[2 * i]);
        const CSAMPLE absR = std::fabs(pBuffer[2 * i + 1]);
        sumL += absL;
        sumR += absR;
        clippedL = clippedL || absL > 1.0f;
        clippedR = clippedR || absR > 1.0f;
    }
    *pfAbsL = sumL;
    *pfAbsR = sumR;
    return (clippedL ? 1 : 0) | (clippedR ? 2 : 0);
}

void BM_Memcpy(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        std::memcpy(buffers.dest.data(), buffers.src1.data(), numSamples * sizeof(CSAMPLE));
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_ScalarCopyWithRampingGain(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        scalarCopyWithRampingGain(buffers.dest.data(), buffers.src1.data(), 0.2f, 0.9f, numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_CopyWithRampingGain(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        SampleUtil::copyWithRampingGain(
                buffers.dest.data(), buffers.src1.data(), 0.2f, 0.9f, numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_CopyWithGain(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        SampleUtil::copyWithGain(buffers.dest.data(), buffers.src1.data(), 0.7f, numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_ScalarAddWithGain(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        scalarAddWithGain(buffers.dest.data(), buffers.src1.data(), 1e-3f, numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_AddWithGain(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        SampleUtil::addWithGain(buffers.dest.data(), buffers.src1.data(), 1e-3f, numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_Copy3WithRampingGain(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        SampleUtil::copy3WithRampingGain(buffers.dest.data(), buffers.src1.data(), 0.1f, 0.2f,
                buffers.src2.data(), 0.3f, 0.4f, buffers.src3.data(), 0.5f, 0.6f,
                static_cast<int>(numSamples));
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_LinearCrossfadeBuffersOut(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        SampleUtil::linearCrossfadeBuffersOut(
                buffers.dest.data(), buffers.src1.data(), numSamples, 2);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_ScalarConvertFloat32ToS16(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        scalarConvertFloat32ToS16(buffers.dest16.data(), buffers.src1.data(), numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_ConvertFloat32ToS16(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        SampleUtil::convertFloat32ToS16(buffers.dest16.data(), buffers.src1.data(), numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_ConvertS16ToFloat32(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    SampleUtil::convertFloat32ToS16(buffers.dest16.data(), buffers.src1.data(), numSamples);
    for (auto _ : state) {
        SampleUtil::convertS16ToFloat32(buffers.dest.data(), buffers.dest16.data(), numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_ScalarSumAbsPerChannel(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        CSAMPLE left;
        CSAMPLE right;
        benchmark::DoNotOptimize(
                scalarSumAbsPerChannel(&left, &right, buffers.src1.data(), numSamples));
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    setProcessed(state, numSamples);
}

void BM_SumAbsPerChannel(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        CSAMPLE left;
        CSAMPLE right;
        benchmark::DoNotOptimize(
                SampleUtil::sumAbsPerChannel(&left, &right, buffers.src1.data(), numSamples));
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    }
    setProcessed(state, numSamples);
}

void BM_Rms(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        benchmark::DoNotOptimize(SampleUtil::rms(buffers.src1.data(), numSamples));
    }
    setProcessed(state, numSamples);
}

void BM_CopyClampBuffer(benchmark::State& state) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        SampleUtil::copyClampBuffer(buffers.dest.data(), buffers.src1.data(), numSamples);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

void BM_MixStemsToStereo(benchmark::State& state) {
    // numSamples stereo samples out of four times as many stem samples.
    const SINT numSamples = state.range(0);
    const SINT numFrames = numSamples / 2;
    const auto stems = randomSamples(numFrames * 8, 4);
    std::vector<CSAMPLE> dest(numSamples);
    for (auto _ : state) {
        SampleUtil::mixMultichannelToStereo(
                dest.data(), stems.data(), numFrames, kwelo::audio::ChannelCount::stem(), 0b0100);
        benchmark::ClobberMemory();
    }
    setProcessed(state, numSamples);
}

}  // namespace

#define SAMPLE_SIZES Arg(1024)->Arg(16384)

BENCHMARK(BM_Memcpy)->SAMPLE_SIZES;
BENCHMARK(BM_ScalarCopyWithRampingGain)->SAMPLE_SIZES;
BENCHMARK(BM_CopyWithRampingGain)->SAMPLE_SIZES;
BENCHMARK(BM_CopyWithGain)->SAMPLE_SIZES;
BENCHMARK(BM_ScalarAddWithGain)->SAMPLE_SIZES;
BENCHMARK(BM_AddWithGain)->SAMPLE_SIZES;
BENCHMARK(BM_Copy3WithRampingGain)->SAMPLE_SIZES;
BENCHMARK(BM_LinearCrossfadeBuffersOut)->SAMPLE_SIZES;
BENCHMARK(BM_ScalarConvertFloat32ToS16)->SAMPLE_SIZES;
BENCHMARK(BM_ConvertFloat32ToS16)->SAMPLE_SIZES;
BENCHMARK(BM_ConvertS16ToFloat32)->SAMPLE_SIZES;
BENCHMARK(BM_ScalarSumAbsPerChannel)->SAMPLE_SIZES;
BENCHMARK(BM_SumAbsPerChannel)->SAMPLE_SIZES;
BENCHMARK(BM_Rms)->SAMPLE_SIZES;
BENCHMARK(BM_CopyClampBuffer)->SAMPLE_SIZES;
BENCHMARK(BM_MixStemsToStereo)->SAMPLE_SIZES;
