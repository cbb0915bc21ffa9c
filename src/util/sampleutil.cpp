#include "util/sampleutil.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "util/assert.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The per-sample loops are written without branches so that the compiler
// turns them into vector code (this file is built with -fopenmp-simd and the
// dynamic vectoriser cost model, see src/CMakeLists.txt). "omp simd" also
// tells it that the buffers of one loop do not overlap except at the same
// index. Every sample keeps its exact result; only the reductions add their
// partial sums in another order.
#define SIMD_LOOP _Pragma("omp simd")

namespace {

using kwelo::audio::ChannelCount;

// Runs fn(i) for every frame index i. Indices are ints where even i x 8 (the
// sample index of a stem frame) fits, so that float(i) becomes one vector
// conversion; the 64-bit path only exists for completeness (no real buffer is
// that long).
template<typename Fn>
inline void forEachFrame(SINT numFrames, Fn&& fn) {
    if (numFrames <= std::numeric_limits<int>::max() / 8) {
        const int frames = static_cast<int>(numFrames);
        SIMD_LOOP
        for (int i = 0; i < frames; ++i) {
            fn(i);
        }
    } else {
        for (SINT i = 0; i < numFrames; ++i) {
            fn(i);
        }
    }
}

// The reductions (rms, sumAbsPerChannel) keep their partial sums in several
// independent vectors, so that the additions do not wait for each other; the
// vectoriser would add one sample at a time to keep their order. Written with
// the compiler's vector extensions, which fall back to scalar code where
// there are no vector registers.
typedef float Float4 __attribute__((vector_size(16)));
typedef int Int4 __attribute__((vector_size(16)));
constexpr int kReductionVectors = 4;
constexpr int kReductionStep = 4 * kReductionVectors;

inline Float4 load4(const CSAMPLE* pSamples) {
    Float4 vector;
    std::memcpy(&vector, pSamples, sizeof(vector));
    return vector;
}

inline Float4 abs4(Float4 vector) {
    const Int4 signless = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
    return reinterpret_cast<Float4>(reinterpret_cast<Int4>(vector) & signless);
}

template<typename Index>
inline CSAMPLE_GAIN toGain(Index i) {
    return static_cast<CSAMPLE_GAIN>(i);
}

// The per-frame increment (new - old) / frames of a gain ramp, in float.
// 0 stands for "constant gain" and includes the NaN of 0 / 0 or of a NaN gain.
// Without a whole frame only a constant gain applies: any other ramp is no
// work, which the callers decide by numSamples < 2.
inline CSAMPLE_GAIN rampIncrement(CSAMPLE_GAIN oldGain, CSAMPLE_GAIN newGain, SINT numFrames) {
    const CSAMPLE_GAIN delta = newGain - oldGain;
    if (numFrames <= 0) {
        return delta == delta ? delta : CSAMPLE_GAIN_ZERO;
    }
    const CSAMPLE_GAIN increment = delta / static_cast<CSAMPLE_GAIN>(numFrames);
    return increment == increment ? increment : CSAMPLE_GAIN_ZERO;
}

// The increment of the multi-source ramps: (new - old) x (1 / frames).
inline CSAMPLE_GAIN rampIncrementReciprocal(CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN newGain,
        CSAMPLE_GAIN framesReciprocal) {
    return (newGain - oldGain) * framesReciprocal;
}

inline bool bothZero(CSAMPLE_GAIN oldGain, CSAMPLE_GAIN newGain) {
    return oldGain == CSAMPLE_GAIN_ZERO && newGain == CSAMPLE_GAIN_ZERO;
}

// The gain ramp over stereo frames, after the caller's shortcuts: op(s, gain)
// for every sample s. An unchanged gain (increment 0) applies to all
// numSamples samples; otherwise frame i of numSamples / 2 gets
// float(i) x increment + (old + increment), and without a whole frame nothing
// happens.
template<typename Op>
inline void rampStereo(CSAMPLE_GAIN oldGain, CSAMPLE_GAIN newGain, SINT numSamples, Op&& op) {
    const SINT numFrames = numSamples / 2;
    const CSAMPLE_GAIN increment = rampIncrement(oldGain, newGain, numFrames);
    if (increment == CSAMPLE_GAIN_ZERO) {
        SIMD_LOOP
        for (SINT s = 0; s < numSamples; ++s) {
            op(s, oldGain);
        }
        return;
    }
    if (numSamples < 2) {
        return;
    }
    const CSAMPLE_GAIN start = oldGain + increment;
    forEachFrame(numFrames, [=](auto i) {
        const CSAMPLE_GAIN gain = toGain(i) * increment + start;
        op(2 * i, gain);
        op(2 * i + 1, gain);
    });
}

// One source with a constant gain; a gain of 1.0 still multiplies.
void copy1WithGain(CSAMPLE* pDest, const CSAMPLE* pSrc, CSAMPLE_GAIN gain, SINT numSamples) {
    SIMD_LOOP
    for (SINT i = 0; i < numSamples; ++i) {
        pDest[i] = pSrc[i] * gain;
    }
}

// Runs mix(i, t) for frame i of numFrames with the weight t = i x (1 / frames)
// of the buffer that fades in; nothing without a whole frame.
template<typename Mix>
inline void crossfadeFrames(SINT numFrames, Mix&& mix) {
    if (numFrames <= 0) {
        return;
    }
    const CSAMPLE_GAIN crossIncrement = CSAMPLE_GAIN_ONE / static_cast<CSAMPLE_GAIN>(numFrames);
    forEachFrame(numFrames, [=](auto i) {
        mix(i, toGain(i) * crossIncrement);
    });
}

// Out: destination x (1 - t) + source x t. In: destination x t + source x
// (1 - t). kChannels > 0 fixes the channel count at compile time.
template<int kChannels>
void crossfadeInterleaved(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        SINT numFrames,
        int channelCount,
        bool destFadesOut) {
    const SINT channels = kChannels > 0 ? kChannels : channelCount;
    crossfadeFrames(numFrames, [=](auto i, CSAMPLE_GAIN t) {
        const CSAMPLE_GAIN w = CSAMPLE_GAIN_ONE - t;
        const CSAMPLE_GAIN destWeight = destFadesOut ? w : t;
        const CSAMPLE_GAIN srcWeight = destFadesOut ? t : w;
        for (SINT c = 0; c < channels; ++c) {
            const SINT s = i * channels + c;
            pDest[s] = pDest[s] * destWeight + pSrc[s] * srcWeight;
        }
    });
}

} // namespace

// static
CSAMPLE* SampleUtil::alloc(SINT numSamples) {
    if (numSamples < 0 ||
            static_cast<std::uint64_t>(numSamples) >
                    std::numeric_limits<std::size_t>::max() / sizeof(CSAMPLE)) {
        return nullptr;
    }
    const auto numBytes = static_cast<std::size_t>(numSamples) * sizeof(CSAMPLE);
    return static_cast<CSAMPLE*>(std::malloc(numBytes));
}

// static
void SampleUtil::free(CSAMPLE* pBuffer) {
    std::free(pBuffer);
}

// static
void SampleUtil::clear(CSAMPLE* pBuffer, SINT numSamples) {
    VERIFY_OR_DEBUG_ASSERT(numSamples >= 0) {
        return;
    }
    if (numSamples > 0) {
        std::memset(pBuffer, 0, static_cast<std::size_t>(numSamples) * sizeof(CSAMPLE));
    }
}

// static
void SampleUtil::copy(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples) {
    if (numSamples > 0 && pDest != pSrc) {
        std::memcpy(pDest, pSrc, static_cast<std::size_t>(numSamples) * sizeof(CSAMPLE));
    }
}

// static
void SampleUtil::applyGain(CSAMPLE* pBuffer, CSAMPLE_GAIN gain, SINT numSamples) {
    if (gain == CSAMPLE_GAIN_ONE) {
        return;
    }
    if (gain == CSAMPLE_GAIN_ZERO) {
        clear(pBuffer, numSamples);
        return;
    }
    SIMD_LOOP
    for (SINT i = 0; i < numSamples; ++i) {
        pBuffer[i] *= gain;
    }
}

// static
void SampleUtil::copyWithGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        CSAMPLE_GAIN gain,
        SINT numSamples) {
    if (gain == CSAMPLE_GAIN_ONE) {
        copy(pDest, pSrc, numSamples);
        return;
    }
    if (gain == CSAMPLE_GAIN_ZERO) {
        clear(pDest, numSamples);
        return;
    }
    copy1WithGain(pDest, pSrc, gain, numSamples);
}

// static
void SampleUtil::add(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples) {
    SIMD_LOOP
    for (SINT i = 0; i < numSamples; ++i) {
        pDest[i] += pSrc[i];
    }
}

// static
void SampleUtil::addWithGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        CSAMPLE_GAIN gain,
        SINT numSamples) {
    if (gain == CSAMPLE_GAIN_ZERO || numSamples <= 0) {
        return;
    }
    SIMD_LOOP
    for (SINT i = 0; i < numSamples; ++i) {
        pDest[i] += pSrc[i] * gain;
    }
}

// static
void SampleUtil::addMonoToStereoWithGain(CSAMPLE_GAIN gain,
        CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        SINT numFrames) {
    if (gain == CSAMPLE_GAIN_ZERO) {
        return;
    }
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        const CSAMPLE value = pSrc[i] * gain;
        pDest[2 * i] += value;
        pDest[2 * i + 1] += value;
    }
}

// static
void SampleUtil::applyRampingGain(CSAMPLE* pBuffer,
        CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN newGain,
        SINT numSamples) {
    if (oldGain == CSAMPLE_GAIN_ONE && newGain == CSAMPLE_GAIN_ONE) {
        return;
    }
    if (bothZero(oldGain, newGain)) {
        clear(pBuffer, numSamples);
        return;
    }
    rampStereo(oldGain, newGain, numSamples, [=](SINT s, CSAMPLE_GAIN gain) {
        pBuffer[s] *= gain;
    });
}

// static
void SampleUtil::copyWithRampingGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN newGain,
        SINT numSamples) {
    if (oldGain == CSAMPLE_GAIN_ONE && newGain == CSAMPLE_GAIN_ONE) {
        copy(pDest, pSrc, numSamples);
        return;
    }
    if (bothZero(oldGain, newGain)) {
        clear(pDest, numSamples);
        return;
    }
    rampStereo(oldGain, newGain, numSamples, [=](SINT s, CSAMPLE_GAIN gain) {
        pDest[s] = pSrc[s] * gain;
    });
}

// static
void SampleUtil::addWithRampingGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN newGain,
        SINT numSamples) {
    // No unity shortcut: adding is work in any case.
    if (bothZero(oldGain, newGain)) {
        return;
    }
    rampStereo(oldGain, newGain, numSamples, [=](SINT s, CSAMPLE_GAIN gain) {
        pDest[s] += pSrc[s] * gain;
    });
}

// static
void SampleUtil::applyRampingAlternatingGain(CSAMPLE* pBuffer,
        CSAMPLE_GAIN gainLeft,
        CSAMPLE_GAIN gainRight,
        CSAMPLE_GAIN oldGainLeft,
        CSAMPLE_GAIN oldGainRight,
        SINT numSamples) {
    const SINT numFrames = numSamples / 2;
    if (gainLeft == oldGainLeft && gainRight == oldGainRight) {
        if (gainLeft == gainRight) {
            applyGain(pBuffer, gainLeft, numSamples);
            return;
        }
        if (numSamples < 2) {
            return;
        }
        SIMD_LOOP
        for (SINT i = 0; i < numFrames; ++i) {
            pBuffer[2 * i] *= gainLeft;
            pBuffer[2 * i + 1] *= gainRight;
        }
        return;
    }
    if (numSamples < 2) {
        return;
    }
    // Each side by itself, left first, over the same frames.
    const auto rampSide = [pBuffer, numFrames](
                                  SINT channel, CSAMPLE_GAIN oldGain, CSAMPLE_GAIN newGain) {
        const CSAMPLE_GAIN increment = rampIncrement(oldGain, newGain, numFrames);
        if (increment == CSAMPLE_GAIN_ZERO) {
            SIMD_LOOP
            for (SINT i = 0; i < numFrames; ++i) {
                pBuffer[2 * i + channel] *= oldGain;
            }
            return;
        }
        const CSAMPLE_GAIN start = oldGain + increment;
        forEachFrame(numFrames, [=](auto i) {
            pBuffer[2 * i + channel] *= toGain(i) * increment + start;
        });
    };
    rampSide(0, oldGainLeft, gainLeft);
    rampSide(1, oldGainRight, gainRight);
}

// static
CSAMPLE_GAIN SampleUtil::copyWithRampingNormalization(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        CSAMPLE_GAIN oldGain,
        CSAMPLE_GAIN targetAmplitude,
        SINT numSamples) {
    const SINT numFrames = numSamples / 2;
    if (numFrames <= 0) {
        // Nothing to measure: keep the gain for the next buffer.
        copyWithRampingGain(pDest, pSrc, oldGain, oldGain, numSamples);
        return oldGain;
    }
    mixMultichannelToMono(pDest, pSrc, numSamples);
    CSAMPLE peak = CSAMPLE_ZERO;
    _Pragma("omp simd reduction(max : peak)")
    for (SINT i = 0; i < numFrames; ++i) {
        const CSAMPLE magnitude = std::fabs(pDest[i]);
        peak = magnitude > peak ? magnitude : peak;
    }
    const CSAMPLE_GAIN gain =
            peak == CSAMPLE_ZERO ? CSAMPLE_GAIN_ONE : targetAmplitude / peak;
    copyWithRampingGain(pDest, pSrc, oldGain, gain, numSamples);
    return gain;
}

// static
void SampleUtil::copy2WithGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc1,
        CSAMPLE_GAIN gain1,
        const CSAMPLE* pSrc2,
        CSAMPLE_GAIN gain2,
        int numSamples) {
    if (gain1 == CSAMPLE_GAIN_ZERO) {
        if (gain2 == CSAMPLE_GAIN_ZERO) {
            clear(pDest, numSamples);
        } else {
            copy1WithGain(pDest, pSrc2, gain2, numSamples);
        }
        return;
    }
    if (gain2 == CSAMPLE_GAIN_ZERO) {
        copy1WithGain(pDest, pSrc1, gain1, numSamples);
        return;
    }
    SIMD_LOOP
    for (int i = 0; i < numSamples; ++i) {
        pDest[i] = pSrc1[i] * gain1 + pSrc2[i] * gain2;
    }
}

// static
void SampleUtil::copy3WithGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc1,
        CSAMPLE_GAIN gain1,
        const CSAMPLE* pSrc2,
        CSAMPLE_GAIN gain2,
        const CSAMPLE* pSrc3,
        CSAMPLE_GAIN gain3,
        int numSamples) {
    if (gain1 == CSAMPLE_GAIN_ZERO) {
        copy2WithGain(pDest, pSrc2, gain2, pSrc3, gain3, numSamples);
        return;
    }
    if (gain2 == CSAMPLE_GAIN_ZERO) {
        copy2WithGain(pDest, pSrc1, gain1, pSrc3, gain3, numSamples);
        return;
    }
    if (gain3 == CSAMPLE_GAIN_ZERO) {
        copy2WithGain(pDest, pSrc1, gain1, pSrc2, gain2, numSamples);
        return;
    }
    SIMD_LOOP
    for (int i = 0; i < numSamples; ++i) {
        pDest[i] = (pSrc1[i] * gain1 + pSrc2[i] * gain2) + pSrc3[i] * gain3;
    }
}

// static
void SampleUtil::copy2WithRampingGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc1,
        CSAMPLE_GAIN oldGain1,
        CSAMPLE_GAIN newGain1,
        const CSAMPLE* pSrc2,
        CSAMPLE_GAIN oldGain2,
        CSAMPLE_GAIN newGain2,
        int numSamples) {
    if (bothZero(oldGain1, newGain1)) {
        if (bothZero(oldGain2, newGain2)) {
            clear(pDest, numSamples);
        } else {
            copyWithRampingGain(pDest, pSrc2, oldGain2, newGain2, numSamples);
        }
        return;
    }
    if (bothZero(oldGain2, newGain2)) {
        copyWithRampingGain(pDest, pSrc1, oldGain1, newGain1, numSamples);
        return;
    }
    if (numSamples < 2) {
        return;
    }
    const int numFrames = numSamples / 2;
    const CSAMPLE_GAIN framesReciprocal = CSAMPLE_GAIN_ONE / static_cast<CSAMPLE_GAIN>(numFrames);
    const CSAMPLE_GAIN increment1 = rampIncrementReciprocal(oldGain1, newGain1, framesReciprocal);
    const CSAMPLE_GAIN increment2 = rampIncrementReciprocal(oldGain2, newGain2, framesReciprocal);
    const CSAMPLE_GAIN start1 = oldGain1 + increment1;
    const CSAMPLE_GAIN start2 = oldGain2 + increment2;
    SIMD_LOOP
    for (int i = 0; i < numFrames; ++i) {
        const CSAMPLE_GAIN gain1 = toGain(i) * increment1 + start1;
        const CSAMPLE_GAIN gain2 = toGain(i) * increment2 + start2;
        pDest[2 * i] = pSrc1[2 * i] * gain1 + pSrc2[2 * i] * gain2;
        pDest[2 * i + 1] = pSrc1[2 * i + 1] * gain1 + pSrc2[2 * i + 1] * gain2;
    }
}

// static
void SampleUtil::copy3WithRampingGain(CSAMPLE* pDest,
        const CSAMPLE* pSrc1,
        CSAMPLE_GAIN oldGain1,
        CSAMPLE_GAIN newGain1,
        const CSAMPLE* pSrc2,
        CSAMPLE_GAIN oldGain2,
        CSAMPLE_GAIN newGain2,
        const CSAMPLE* pSrc3,
        CSAMPLE_GAIN oldGain3,
        CSAMPLE_GAIN newGain3,
        int numSamples) {
    if (bothZero(oldGain1, newGain1)) {
        copy2WithRampingGain(
                pDest, pSrc2, oldGain2, newGain2, pSrc3, oldGain3, newGain3, numSamples);
        return;
    }
    if (bothZero(oldGain2, newGain2)) {
        copy2WithRampingGain(
                pDest, pSrc1, oldGain1, newGain1, pSrc3, oldGain3, newGain3, numSamples);
        return;
    }
    if (bothZero(oldGain3, newGain3)) {
        copy2WithRampingGain(
                pDest, pSrc1, oldGain1, newGain1, pSrc2, oldGain2, newGain2, numSamples);
        return;
    }
    if (numSamples < 2) {
        return;
    }
    const int numFrames = numSamples / 2;
    const CSAMPLE_GAIN framesReciprocal = CSAMPLE_GAIN_ONE / static_cast<CSAMPLE_GAIN>(numFrames);
    const CSAMPLE_GAIN increment1 = rampIncrementReciprocal(oldGain1, newGain1, framesReciprocal);
    const CSAMPLE_GAIN increment2 = rampIncrementReciprocal(oldGain2, newGain2, framesReciprocal);
    const CSAMPLE_GAIN increment3 = rampIncrementReciprocal(oldGain3, newGain3, framesReciprocal);
    const CSAMPLE_GAIN start1 = oldGain1 + increment1;
    const CSAMPLE_GAIN start2 = oldGain2 + increment2;
    const CSAMPLE_GAIN start3 = oldGain3 + increment3;
    SIMD_LOOP
    for (int i = 0; i < numFrames; ++i) {
        const CSAMPLE_GAIN gain1 = toGain(i) * increment1 + start1;
        const CSAMPLE_GAIN gain2 = toGain(i) * increment2 + start2;
        const CSAMPLE_GAIN gain3 = toGain(i) * increment3 + start3;
        pDest[2 * i] = (pSrc1[2 * i] * gain1 + pSrc2[2 * i] * gain2) + pSrc3[2 * i] * gain3;
        pDest[2 * i + 1] = (pSrc1[2 * i + 1] * gain1 + pSrc2[2 * i + 1] * gain2) +
                pSrc3[2 * i + 1] * gain3;
    }
}

// static
void SampleUtil::linearCrossfadeBuffersOut(CSAMPLE* pDestSrcFadeOut,
        const CSAMPLE* pSrcFadeIn,
        SINT numSamples,
        int channelCount) {
    if (channelCount == ChannelCount::stem()) {
        linearCrossfadeStemBuffersOut(pDestSrcFadeOut, pSrcFadeIn, numSamples);
        return;
    }
    if (channelCount == ChannelCount::stereo()) {
        crossfadeFrames(numSamples / 2, [=](auto i, CSAMPLE_GAIN t) {
            pDestSrcFadeOut[2 * i] += (pSrcFadeIn[2 * i] - pDestSrcFadeOut[2 * i]) * t;
            pDestSrcFadeOut[2 * i + 1] +=
                    (pSrcFadeIn[2 * i + 1] - pDestSrcFadeOut[2 * i + 1]) * t;
        });
        return;
    }
    // A division by a channel count below 1 would have no meaning.
    VERIFY_OR_DEBUG_ASSERT(channelCount >= 1) {
        return;
    }
    DEBUG_ASSERT(numSamples % channelCount == 0);
    crossfadeInterleaved<0>(
            pDestSrcFadeOut, pSrcFadeIn, numSamples / channelCount, channelCount, true);
}

// static
void SampleUtil::linearCrossfadeBuffersIn(CSAMPLE* pDestSrcFadeIn,
        const CSAMPLE* pSrcFadeOut,
        SINT numSamples,
        int channelCount) {
    if (channelCount == ChannelCount::stem()) {
        linearCrossfadeStemBuffersIn(pDestSrcFadeIn, pSrcFadeOut, numSamples);
        return;
    }
    if (channelCount == ChannelCount::stereo()) {
        crossfadeFrames(numSamples / 2, [=](auto i, CSAMPLE_GAIN t) {
            pDestSrcFadeIn[2 * i] =
                    pSrcFadeOut[2 * i] + (pDestSrcFadeIn[2 * i] - pSrcFadeOut[2 * i]) * t;
            pDestSrcFadeIn[2 * i + 1] = pSrcFadeOut[2 * i + 1] +
                    (pDestSrcFadeIn[2 * i + 1] - pSrcFadeOut[2 * i + 1]) * t;
        });
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(channelCount >= 1) {
        return;
    }
    crossfadeInterleaved<0>(
            pDestSrcFadeIn, pSrcFadeOut, numSamples / channelCount, channelCount, false);
}

// static
void SampleUtil::linearCrossfadeStemBuffersOut(CSAMPLE* pDestSrcFadeOut,
        const CSAMPLE* pSrcFadeIn,
        SINT numSamples) {
    crossfadeInterleaved<ChannelCount::stem()>(
            pDestSrcFadeOut, pSrcFadeIn, numSamples / 8, ChannelCount::stem(), true);
}

// static
void SampleUtil::linearCrossfadeStemBuffersIn(CSAMPLE* pDestSrcFadeIn,
        const CSAMPLE* pSrcFadeOut,
        SINT numSamples) {
    crossfadeInterleaved<ChannelCount::stem()>(
            pDestSrcFadeIn, pSrcFadeOut, numSamples / 8, ChannelCount::stem(), false);
}

// static
void SampleUtil::interleaveBuffer(CSAMPLE* pDest,
        const CSAMPLE* pSrc1,
        const CSAMPLE* pSrc2,
        SINT numFrames) {
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        pDest[2 * i] = pSrc1[i];
        pDest[2 * i + 1] = pSrc2[i];
    }
}

// static
void SampleUtil::interleaveBuffer(CSAMPLE* pDest,
        const CSAMPLE* pSrc1,
        const CSAMPLE* pSrc2,
        const CSAMPLE* pSrc3,
        const CSAMPLE* pSrc4,
        const CSAMPLE* pSrc5,
        const CSAMPLE* pSrc6,
        const CSAMPLE* pSrc7,
        const CSAMPLE* pSrc8,
        SINT numFrames) {
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        pDest[8 * i] = pSrc1[i];
        pDest[8 * i + 1] = pSrc2[i];
        pDest[8 * i + 2] = pSrc3[i];
        pDest[8 * i + 3] = pSrc4[i];
        pDest[8 * i + 4] = pSrc5[i];
        pDest[8 * i + 5] = pSrc6[i];
        pDest[8 * i + 6] = pSrc7[i];
        pDest[8 * i + 7] = pSrc8[i];
    }
}

// static
void SampleUtil::deinterleaveBuffer(CSAMPLE* pDest1,
        CSAMPLE* pDest2,
        const CSAMPLE* pSrc,
        SINT numFrames) {
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        pDest1[i] = pSrc[2 * i];
        pDest2[i] = pSrc[2 * i + 1];
    }
}

// static
void SampleUtil::deinterleaveBuffer(CSAMPLE* pDest1,
        CSAMPLE* pDest2,
        CSAMPLE* pDest3,
        CSAMPLE* pDest4,
        CSAMPLE* pDest5,
        CSAMPLE* pDest6,
        CSAMPLE* pDest7,
        CSAMPLE* pDest8,
        const CSAMPLE* pSrc,
        SINT numFrames) {
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        pDest1[i] = pSrc[8 * i];
        pDest2[i] = pSrc[8 * i + 1];
        pDest3[i] = pSrc[8 * i + 2];
        pDest4[i] = pSrc[8 * i + 3];
        pDest5[i] = pSrc[8 * i + 4];
        pDest6[i] = pSrc[8 * i + 5];
        pDest7[i] = pSrc[8 * i + 6];
        pDest8[i] = pSrc[8 * i + 7];
    }
}

// static
void SampleUtil::copyMonoToDualMono(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numFrames) {
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        const CSAMPLE value = pSrc[i];
        pDest[2 * i] = value;
        pDest[2 * i + 1] = value;
    }
}

// static
void SampleUtil::mixStereoToMono(CSAMPLE* pBuffer, SINT numSamples) {
    const SINT numFrames = numSamples / 2;
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        const CSAMPLE mono = (pBuffer[2 * i] + pBuffer[2 * i + 1]) * 0.5f;
        pBuffer[2 * i] = mono;
        pBuffer[2 * i + 1] = mono;
    }
}

// static
void SampleUtil::mixMultichannelToMono(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples) {
    const SINT numFrames = numSamples / 2;
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        pDest[i] = (pSrc[2 * i] + pSrc[2 * i + 1]) * 0.5f;
    }
}

// static
void SampleUtil::mixMultichannelToStereo(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        SINT numFrames,
        ChannelCount numChannels) {
    mixMultichannelToStereo(pDest, pSrc, numFrames, numChannels, 0);
}

// static
void SampleUtil::mixMultichannelToStereo(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        SINT numFrames,
        ChannelCount numChannels,
        int excludeChannelMask) {
    DEBUG_ASSERT(numChannels > kwelo::audio::ChannelCount::stereo());
    const int stereoChCount = numChannels / 2;
    // Pairs beyond the mask's bits cannot be excluded and are mixed.
    DEBUG_ASSERT(stereoChCount < static_cast<int>(sizeof(excludeChannelMask) * 8));
    const auto excluded = static_cast<unsigned int>(excludeChannelMask);
    clear(pDest, numFrames * 2);
    const SINT frameStride = numChannels;
    for (int pair = 0; pair < stereoChCount; ++pair) {
        if (pair < static_cast<int>(sizeof(excluded) * 8) && ((excluded >> pair) & 1u) != 0) {
            continue;
        }
        const CSAMPLE* pPair = pSrc + 2 * pair;
        SIMD_LOOP
        for (SINT i = 0; i < numFrames; ++i) {
            pDest[2 * i] += pPair[i * frameStride];
            pDest[2 * i + 1] += pPair[i * frameStride + 1];
        }
    }
}

// static
void SampleUtil::copyOneStereoFromMulti(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        SINT numFrames,
        ChannelCount numChannels,
        int channelOffset) {
    DEBUG_ASSERT(numChannels > kwelo::audio::ChannelCount::stereo());
    // The pair must lie inside the frame, or this reads past the source.
    VERIFY_OR_DEBUG_ASSERT(channelOffset >= 0 && channelOffset + 1 < numChannels) {
        return;
    }
    const SINT frameStride = numChannels;
    const CSAMPLE* pPair = pSrc + channelOffset;
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        pDest[2 * i] = pPair[i * frameStride];
        pDest[2 * i + 1] = pPair[i * frameStride + 1];
    }
}

// static
void SampleUtil::insertStereoToMulti(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        SINT numFrames,
        ChannelCount numChannels,
        int channelOffset) {
    DEBUG_ASSERT(numChannels > kwelo::audio::ChannelCount::stereo());
    // The pair must lie inside the frame, or this writes past the destination.
    VERIFY_OR_DEBUG_ASSERT(channelOffset >= 0 && channelOffset + 1 < numChannels) {
        return;
    }
    const SINT frameStride = numChannels;
    CSAMPLE* pPair = pDest + channelOffset;
    SIMD_LOOP
    for (SINT i = 0; i < numFrames; ++i) {
        pPair[i * frameStride] = pSrc[2 * i];
        pPair[i * frameStride + 1] = pSrc[2 * i + 1];
    }
}

// static
void SampleUtil::copyReverse(CSAMPLE* pDest,
        const CSAMPLE* pSrc,
        SINT numSamples,
        int channelCount) {
    VERIFY_OR_DEBUG_ASSERT(channelCount >= 1) {
        return;
    }
    DEBUG_ASSERT(numSamples % channelCount == 0);
    const SINT numFrames = numSamples / channelCount;
    for (SINT frame = 0; frame < numFrames; ++frame) {
        const SINT srcFrame = numFrames - 1 - frame;
        for (int c = 0; c < channelCount; ++c) {
            pDest[frame * channelCount + c] = pSrc[srcFrame * channelCount + c];
        }
    }
}

// static
void SampleUtil::convertS16ToFloat32(CSAMPLE* pDest, const SAMPLE* pSrc, SINT numSamples) {
    // 2^-15: exact for every 16-bit value.
    constexpr CSAMPLE kConversionFactor = 1.0f / 32768.0f;
    SIMD_LOOP
    for (SINT i = 0; i < numSamples; ++i) {
        pDest[i] = static_cast<CSAMPLE>(pSrc[i]) * kConversionFactor;
    }
}

// static
void SampleUtil::convertFloat32ToS16(SAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples) {
    // value x 32768; 32767 unless below it, then -32768 unless above it, so
    // that NaN fails the first test and ends at the upper bound; truncated.
    SINT i = 0;
#if defined(__SSE2__)
    // The vectoriser would blend compare masks here; minps and maxps are the
    // same two tests in one instruction each (the second operand wins when
    // the comparison fails).
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 upper = _mm_set1_ps(32767.0f);
    const __m128 lower = _mm_set1_ps(-32768.0f);
    for (; i + 8 <= numSamples; i += 8) {
        const __m128 first = _mm_mul_ps(_mm_loadu_ps(pSrc + i), scale);
        const __m128 second = _mm_mul_ps(_mm_loadu_ps(pSrc + i + 4), scale);
        const __m128i packed =
                _mm_packs_epi32(_mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(first, upper), lower)),
                        _mm_cvttps_epi32(_mm_max_ps(_mm_min_ps(second, upper), lower)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pDest + i), packed);
    }
#endif
    for (; i < numSamples; ++i) {
        CSAMPLE value = pSrc[i] * 32768.0f;
        value = value < 32767.0f ? value : 32767.0f;
        value = value > -32768.0f ? value : -32768.0f;
        pDest[i] = static_cast<SAMPLE>(value);
    }
}

// static
void SampleUtil::copyClampBuffer(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples) {
    // The same two tests with +-1.0: NaN becomes +1.0.
    SINT i = 0;
#if defined(__SSE2__)
    const __m128 upper = _mm_set1_ps(CSAMPLE_PEAK);
    const __m128 lower = _mm_set1_ps(-CSAMPLE_PEAK);
    for (; i + 4 <= numSamples; i += 4) {
        _mm_storeu_ps(pDest + i, _mm_max_ps(_mm_min_ps(_mm_loadu_ps(pSrc + i), upper), lower));
    }
#endif
    for (; i < numSamples; ++i) {
        CSAMPLE value = pSrc[i];
        value = value < CSAMPLE_PEAK ? value : CSAMPLE_PEAK;
        value = value > -CSAMPLE_PEAK ? value : -CSAMPLE_PEAK;
        pDest[i] = value;
    }
}

// static
int SampleUtil::sumAbsPerChannel(CSAMPLE* pfAbsL,
        CSAMPLE* pfAbsR,
        const CSAMPLE* pBuffer,
        SINT numSamples) {
    if (numSamples < 2) {
        *pfAbsL = CSAMPLE_ZERO;
        *pfAbsR = CSAMPLE_ZERO;
        return CLIP_NONE;
    }
    const SINT wholeSamples = numSamples - numSamples % 2;
    // Vector lanes 0 and 2 hold left samples, 1 and 3 right ones. Clipping is
    // a mask per lane, not a running maximum, so that a NaN cannot hide it.
    const Float4 peak = {CSAMPLE_PEAK, CSAMPLE_PEAK, CSAMPLE_PEAK, CSAMPLE_PEAK};
    Float4 sums[kReductionVectors] = {};
    Int4 clipped[kReductionVectors] = {};
    SINT i = 0;
    for (; i + kReductionStep <= wholeSamples; i += kReductionStep) {
        _Pragma("GCC unroll 4")
        for (int k = 0; k < kReductionVectors; ++k) {
            const Float4 magnitude = abs4(load4(pBuffer + i + 4 * k));
            sums[k] += magnitude;
            clipped[k] |= magnitude > peak;
        }
    }
    CSAMPLE sumL = CSAMPLE_ZERO;
    CSAMPLE sumR = CSAMPLE_ZERO;
    int clippedL = 0;
    int clippedR = 0;
    for (int k = 0; k < kReductionVectors; ++k) {
        sumL += sums[k][0] + sums[k][2];
        sumR += sums[k][1] + sums[k][3];
        clippedL |= clipped[k][0] | clipped[k][2];
        clippedR |= clipped[k][1] | clipped[k][3];
    }
    for (; i < wholeSamples; i += 2) {
        const CSAMPLE magnitudeL = std::fabs(pBuffer[i]);
        const CSAMPLE magnitudeR = std::fabs(pBuffer[i + 1]);
        sumL += magnitudeL;
        sumR += magnitudeR;
        clippedL |= magnitudeL > CSAMPLE_PEAK ? 1 : 0;
        clippedR |= magnitudeR > CSAMPLE_PEAK ? 1 : 0;
    }
    *pfAbsL = sumL;
    *pfAbsR = sumR;
    return (clippedL != 0 ? CLIP_LEFT : CLIP_NONE) | (clippedR != 0 ? CLIP_RIGHT : CLIP_NONE);
}

// static
CSAMPLE SampleUtil::rms(const CSAMPLE* pBuffer, SINT numSamples) {
    Float4 sums[kReductionVectors] = {};
    SINT i = 0;
    for (; i + kReductionStep <= numSamples; i += kReductionStep) {
        _Pragma("GCC unroll 4")
        for (int k = 0; k < kReductionVectors; ++k) {
            const Float4 samples = load4(pBuffer + i + 4 * k);
            sums[k] += samples * samples;
        }
    }
    CSAMPLE sumOfSquares = CSAMPLE_ZERO;
    for (int k = 0; k < kReductionVectors; ++k) {
        sumOfSquares += (sums[k][0] + sums[k][1]) + (sums[k][2] + sums[k][3]);
    }
    for (; i < numSamples; ++i) {
        sumOfSquares += pBuffer[i] * pBuffer[i];
    }
    return std::sqrt(sumOfSquares / static_cast<CSAMPLE>(numSamples));
}
