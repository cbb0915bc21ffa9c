#pragma once

#include "audio/types.h"
#include "util/types.h"

// Arithmetic on buffers of CSAMPLE, used for every bulk step on sample buffers
// in the engine, the effects, the analyzers, the decoders and the encoders.
//
// Buffers are caller-owned and interleaved (sample c of frame f at index
// f x channels + c; stereo: even indices left, odd right; stems: eight
// channels, four stereo pairs). The destination comes first.
//
// Threads: any, the engine thread included. Every operation except alloc and
// free runs in linear time and never blocks, allocates, frees or emits; only
// a caller's broken precondition is reported through DEBUG_ASSERT, which logs.
// alloc and free use the heap: never on the engine thread.
//
// No alignment beyond that of a single CSAMPLE is required. Element-wise
// operations accept the same buffer as destination and source; other
// overlaps are not allowed.
class SampleUtil final {
  public:
    SampleUtil() = delete;

    // Uninitialised storage for numSamples samples from the ordinary heap, or
    // null. Release it with free().
    static CSAMPLE* alloc(SINT numSamples);
    // Accepts null.
    static void free(CSAMPLE* pBuffer);

    static void clear(CSAMPLE* pBuffer, SINT numSamples);
    static void copy(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples);

    // Constant gains: 1.0 is no work (or a plain copy), 0.0 a clear.
    static void applyGain(CSAMPLE* pBuffer, CSAMPLE_GAIN gain, SINT numSamples);
    static void copyWithGain(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            CSAMPLE_GAIN gain,
            SINT numSamples);
    static void add(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples);
    static void addWithGain(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            CSAMPLE_GAIN gain,
            SINT numSamples);
    // Both samples of stereo frame f += pSrc[f] x gain.
    static void addMonoToStereoWithGain(CSAMPLE_GAIN gain,
            CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            SINT numFrames);

    // Linear gain ramps over stereo frames: frame i of n = numSamples / 2
    // gets old + (i + 1) x (new - old) / n, so the first frame already moved
    // one step and the last one reaches the new gain.
    static void applyRampingGain(CSAMPLE* pBuffer,
            CSAMPLE_GAIN oldGain,
            CSAMPLE_GAIN newGain,
            SINT numSamples);
    static void copyWithRampingGain(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            CSAMPLE_GAIN oldGain,
            CSAMPLE_GAIN newGain,
            SINT numSamples);
    static void addWithRampingGain(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            CSAMPLE_GAIN oldGain,
            CSAMPLE_GAIN newGain,
            SINT numSamples);
    // Left (even) and right (odd) samples ramped separately.
    static void applyRampingAlternatingGain(CSAMPLE* pBuffer,
            CSAMPLE_GAIN gainLeft,
            CSAMPLE_GAIN gainRight,
            CSAMPLE_GAIN oldGainLeft,
            CSAMPLE_GAIN oldGainRight,
            SINT numSamples);
    // Ramps from oldGain to the gain that brings the loudest frame of the
    // source's mono mix to targetAmplitude and returns that gain, the old
    // gain of the next buffer. The destination serves as scratch first.
    static CSAMPLE_GAIN copyWithRampingNormalization(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            CSAMPLE_GAIN oldGain,
            CSAMPLE_GAIN targetAmplitude,
            SINT numSamples);

    // Sums of two or three sources; a source whose gain is 0.0 (both gains
    // for the ramped forms) is not read.
    static void copy2WithGain(CSAMPLE* pDest,
            const CSAMPLE* pSrc1,
            CSAMPLE_GAIN gain1,
            const CSAMPLE* pSrc2,
            CSAMPLE_GAIN gain2,
            int numSamples);
    static void copy3WithGain(CSAMPLE* pDest,
            const CSAMPLE* pSrc1,
            CSAMPLE_GAIN gain1,
            const CSAMPLE* pSrc2,
            CSAMPLE_GAIN gain2,
            const CSAMPLE* pSrc3,
            CSAMPLE_GAIN gain3,
            int numSamples);
    static void copy2WithRampingGain(CSAMPLE* pDest,
            const CSAMPLE* pSrc1,
            CSAMPLE_GAIN oldGain1,
            CSAMPLE_GAIN newGain1,
            const CSAMPLE* pSrc2,
            CSAMPLE_GAIN oldGain2,
            CSAMPLE_GAIN newGain2,
            int numSamples);
    static void copy3WithRampingGain(CSAMPLE* pDest,
            const CSAMPLE* pSrc1,
            CSAMPLE_GAIN oldGain1,
            CSAMPLE_GAIN newGain1,
            const CSAMPLE* pSrc2,
            CSAMPLE_GAIN oldGain2,
            CSAMPLE_GAIN newGain2,
            const CSAMPLE* pSrc3,
            CSAMPLE_GAIN oldGain3,
            CSAMPLE_GAIN newGain3,
            int numSamples);

    // Linear cross-fades in place over whole frames; frame i of n has the
    // fading-in weight i / n, so the fade ends one step short of complete.
    // Out: pDest fades out while pSrc fades in. In: the other way round.
    static void linearCrossfadeBuffersOut(CSAMPLE* pDestSrcFadeOut,
            const CSAMPLE* pSrcFadeIn,
            SINT numSamples,
            int channelCount);
    static void linearCrossfadeBuffersIn(CSAMPLE* pDestSrcFadeIn,
            const CSAMPLE* pSrcFadeOut,
            SINT numSamples,
            int channelCount);
    static void linearCrossfadeStemBuffersOut(CSAMPLE* pDestSrcFadeOut,
            const CSAMPLE* pSrcFadeIn,
            SINT numSamples);
    static void linearCrossfadeStemBuffersIn(CSAMPLE* pDestSrcFadeIn,
            const CSAMPLE* pSrcFadeOut,
            SINT numSamples);

    // Channel layouts.
    static void interleaveBuffer(CSAMPLE* pDest,
            const CSAMPLE* pSrc1,
            const CSAMPLE* pSrc2,
            SINT numFrames);
    static void interleaveBuffer(CSAMPLE* pDest,
            const CSAMPLE* pSrc1,
            const CSAMPLE* pSrc2,
            const CSAMPLE* pSrc3,
            const CSAMPLE* pSrc4,
            const CSAMPLE* pSrc5,
            const CSAMPLE* pSrc6,
            const CSAMPLE* pSrc7,
            const CSAMPLE* pSrc8,
            SINT numFrames);
    static void deinterleaveBuffer(CSAMPLE* pDest1,
            CSAMPLE* pDest2,
            const CSAMPLE* pSrc,
            SINT numFrames);
    static void deinterleaveBuffer(CSAMPLE* pDest1,
            CSAMPLE* pDest2,
            CSAMPLE* pDest3,
            CSAMPLE* pDest4,
            CSAMPLE* pDest5,
            CSAMPLE* pDest6,
            CSAMPLE* pDest7,
            CSAMPLE* pDest8,
            const CSAMPLE* pSrc,
            SINT numFrames);
    static void copyMonoToDualMono(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numFrames);
    // In place; the buffer stays stereo with (left + right) x 0.5 in both.
    static void mixStereoToMono(CSAMPLE* pBuffer, SINT numSamples);
    // Mono destination of numSamples / 2 frames from a stereo source.
    static void mixMultichannelToMono(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples);
    // Plain sum of the source's stereo pairs (an odd last channel is ignored),
    // without the pairs whose bit is set in excludeChannelMask.
    static void mixMultichannelToStereo(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            SINT numFrames,
            kwelo::audio::ChannelCount numChannels);
    static void mixMultichannelToStereo(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            SINT numFrames,
            kwelo::audio::ChannelCount numChannels,
            int excludeChannelMask);
    // The pair at channelOffset of each source frame (no overlap).
    static void copyOneStereoFromMulti(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            SINT numFrames,
            kwelo::audio::ChannelCount numChannels,
            int channelOffset);
    // Writes the pair at channelOffset of each destination frame only.
    static void insertStereoToMulti(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            SINT numFrames,
            kwelo::audio::ChannelCount numChannels,
            int channelOffset);
    // Frames in reverse order, channels within a frame in order (no overlap).
    static void copyReverse(CSAMPLE* pDest,
            const CSAMPLE* pSrc,
            SINT numSamples,
            int channelCount);

    // Sample formats, clamping and levels.
    static void convertS16ToFloat32(CSAMPLE* pDest, const SAMPLE* pSrc, SINT numSamples);
    // x 32768, clamped to -32768..32767 (NaN gives 32767), truncated.
    static void convertFloat32ToS16(SAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples);
    // Clamped to -1..+1 (NaN gives +1).
    static void copyClampBuffer(CSAMPLE* pDest, const CSAMPLE* pSrc, SINT numSamples);

    enum CLIP_FLAGS {
        CLIP_NONE = 0,
        CLIP_LEFT = 1,
        CLIP_RIGHT = 2,
    };
    // Sums of absolute values per stereo channel; returns the CLIP_FLAGS of
    // the channels with a sample beyond +-1.0.
    static int sumAbsPerChannel(CSAMPLE* pfAbsL,
            CSAMPLE* pfAbsR,
            const CSAMPLE* pBuffer,
            SINT numSamples);
    // Root of the mean square; NaN for an empty buffer.
    static CSAMPLE rms(const CSAMPLE* pBuffer, SINT numSamples);
};
