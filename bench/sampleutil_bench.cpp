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
            stems(randomSamples(numSamples * 4, 4)),
            src16(numSamples),
            dest(numSamples),
            dest16(numSamples) {
        SampleUtil::convertFloat32ToS16(src16.data(), src1.data(), numSamples);
    }
    std::vector<CSAMPLE> src1;
    std::vector<CSAMPLE> src2;
    std::vector<CSAMPLE> src3;
    std::vector<CSAMPLE> stems;
    std::vector<SAMPLE> src16;
    std::vector<CSAMPLE> dest;
    std::vector<SAMPLE> dest16;
};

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

// Runs kernel(buffers, numSamples) once per iteration.
template<typename Kernel>
void runKernel(benchmark::State& state, Kernel kernel) {
    const SINT numSamples = state.range(0);
    Buffers buffers(numSamples);
    for (auto _ : state) {
        kernel(buffers, numSamples);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * numSamples);
    state.SetBytesProcessed(state.iterations() * numSamples * SINT{sizeof(CSAMPLE)});
}

void BM_Memcpy(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        std::memcpy(b.dest.data(), b.src1.data(), n * sizeof(CSAMPLE));
    });
}

void BM_ScalarCopyWithRampingGain(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        scalarCopyWithRampingGain(b.dest.data(), b.src1.data(), 0.2f, 0.9f, n);
    });
}

void BM_CopyWithRampingGain(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::copyWithRampingGain(b.dest.data(), b.src1.data(), 0.2f, 0.9f, n);
    });
}

void BM_CopyWithGain(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::copyWithGain(b.dest.data(), b.src1.data(), 0.7f, n);
    });
}

void BM_ScalarAddWithGain(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        scalarAddWithGain(b.dest.data(), b.src1.data(), 1e-3f, n);
    });
}

void BM_AddWithGain(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::addWithGain(b.dest.data(), b.src1.data(), 1e-3f, n);
    });
}

void BM_Copy3WithRampingGain(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::copy3WithRampingGain(b.dest.data(),
                b.src1.data(), 0.1f, 0.2f,
                b.src2.data(), 0.3f, 0.4f,
                b.src3.data(), 0.5f, 0.6f,
                static_cast<int>(n));
    });
}

void BM_LinearCrossfadeBuffersOut(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::linearCrossfadeBuffersOut(b.dest.data(), b.src1.data(), n, 2);
    });
}

void BM_ScalarConvertFloat32ToS16(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        scalarConvertFloat32ToS16(b.dest16.data(), b.src1.data(), n);
    });
}

void BM_ConvertFloat32ToS16(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::convertFloat32ToS16(b.dest16.data(), b.src1.data(), n);
    });
}

void BM_ConvertS16ToFloat32(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::convertS16ToFloat32(b.dest.data(), b.src16.data(), n);
    });
}

void BM_ScalarSumAbsPerChannel(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        CSAMPLE left;
        CSAMPLE right;
        benchmark::DoNotOptimize(scalarSumAbsPerChannel(&left, &right, b.src1.data(), n));
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    });
}

void BM_SumAbsPerChannel(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        CSAMPLE left;
        CSAMPLE right;
        benchmark::DoNotOptimize(SampleUtil::sumAbsPerChannel(&left, &right, b.src1.data(), n));
        benchmark::DoNotOptimize(left);
        benchmark::DoNotOptimize(right);
    });
}

void BM_Rms(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        benchmark::DoNotOptimize(SampleUtil::rms(b.src1.data(), n));
    });
}

void BM_CopyClampBuffer(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::copyClampBuffer(b.dest.data(), b.src1.data(), n);
    });
}

// n stereo samples out of four times as many stem samples, one pair muted.
void BM_MixStemsToStereo(benchmark::State& state) {
    runKernel(state, [](Buffers& b, SINT n) {
        SampleUtil::mixMultichannelToStereo(
                b.dest.data(), b.stems.data(), n / 2, kwelo::audio::ChannelCount::stem(), 0b0100);
    });
}

} // namespace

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
