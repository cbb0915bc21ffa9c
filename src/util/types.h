#pragma once

#include <cstdint>

// Signed count of samples or frames. 64 bits, so that sample positions of long
// tracks never overflow.
typedef std::int64_t SINT;

// One audio sample, nominal range -1.0 to +1.0.
typedef float CSAMPLE;

// A gain factor applied to samples; unity is CSAMPLE_GAIN_ONE.
typedef CSAMPLE CSAMPLE_GAIN;

// Signed 16-bit sample of the interchange formats (WAV, sound devices).
typedef std::int16_t SAMPLE;

constexpr CSAMPLE CSAMPLE_ZERO = 0.0f;
constexpr CSAMPLE CSAMPLE_ONE = 1.0f;
// The nominal peak amplitude; samples beyond it clip.
constexpr CSAMPLE CSAMPLE_PEAK = CSAMPLE_ONE;

constexpr CSAMPLE_GAIN CSAMPLE_GAIN_ZERO = 0.0f;
constexpr CSAMPLE_GAIN CSAMPLE_GAIN_ONE = 1.0f;

constexpr SAMPLE SAMPLE_ZERO = 0;
constexpr SAMPLE SAMPLE_MIN = INT16_MIN;
constexpr SAMPLE SAMPLE_MAX = INT16_MAX;
