#pragma once

#include <fftw3.h>

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/types.h"
#include "engine/readaheadmanager.h"
#include "engine/soxtestfiles.h"
#include "support/toolrunner.h"
#include "util/types.h"

namespace kwelo::test {

// Serves an interleaved sample vector like the deck's read-ahead manager: a
// read position in whole frames, forward for a rate of 0 or more, backward
// below. Counts its calls without allocating, so that it can run inside an
// allocation count.
class FakeReadAheadManager : public ReadAheadManager {
  public:
    FakeReadAheadManager(std::vector<CSAMPLE> samples, SINT channels, SINT startFrame = 0)
            : m_samples(std::move(samples)),
              m_channels(channels),
              m_frame(startFrame) {
    }

    SINT getNextSamples(double dRate,
            CSAMPLE* pOutput,
            SINT requestedSamples,
            kwelo::audio::ChannelCount channelCount) override {
        ++m_calls;
        m_lastRate = dRate;
        m_lastRequest = requestedSamples;
        EXPECT_EQ(m_channels, static_cast<SINT>(channelCount));
        EXPECT_EQ(0, requestedSamples % m_channels);
        if (m_emptyCallsLeft > 0) {
            --m_emptyCallsLeft;
            return 0;
        }
        const SINT frames = requestedSamples / m_channels;
        const SINT totalFrames = static_cast<SINT>(m_samples.size()) / m_channels;
        SINT served = 0;
        if (dRate >= 0.0) {
            served = std::clamp<SINT>(totalFrames - m_frame, 0, frames);
            std::copy_n(m_samples.data() + m_frame * m_channels, served * m_channels, pOutput);
            m_frame += served;
        } else {
            served = std::clamp<SINT>(m_frame, 0, frames);
            for (SINT i = 0; i < served; ++i) {
                std::memcpy(pOutput + i * m_channels,
                        m_samples.data() + (m_frame - 1 - i) * m_channels,
                        sizeof(CSAMPLE) * m_channels);
            }
            m_frame -= served;
        }
        return served * m_channels;
    }

    SINT frame() const {
        return m_frame;
    }
    int calls() const {
        return m_calls;
    }
    double lastRate() const {
        return m_lastRate;
    }
    SINT lastRequest() const {
        return m_lastRequest;
    }
    // The next calls serve nothing.
    void serveNothingFor(int calls) {
        m_emptyCallsLeft = calls;
    }

  private:
    std::vector<CSAMPLE> m_samples;
    SINT m_channels;
    SINT m_frame;
    int m_calls = 0;
    double m_lastRate = 0.0;
    SINT m_lastRequest = 0;
    int m_emptyCallsLeft = 0;
};

// Stereo samples whose both channels hold the frame index: linear
// interpolation then gives back the exact (fractional) position read.
inline std::vector<CSAMPLE> frameIndexRamp(SINT frames) {
    std::vector<CSAMPLE> samples(frames * 2);
    for (SINT i = 0; i < frames; ++i) {
        samples[2 * i] = static_cast<CSAMPLE>(i);
        samples[2 * i + 1] = static_cast<CSAMPLE>(i);
    }
    return samples;
}

// `count` interleaved samples of a sine at half scale that advances `step`
// radians a sample: a source with no silence in it.
inline std::vector<CSAMPLE> halfScaleSine(std::size_t count, double step) {
    std::vector<CSAMPLE> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<CSAMPLE>(std::sin(step * static_cast<double>(i)) * 0.5);
    }
    return samples;
}

// Converts any audio file sox reads into raw stereo floats at 44100 Hz.
inline std::vector<CSAMPLE> decodeWithSox(const QString& path, const QString& rawPath) {
    if (!runToolSpawned(QStringLiteral("sox"),
                {path,
                        QStringLiteral("-t"),
                        QStringLiteral("raw"),
                        QStringLiteral("-e"),
                        QStringLiteral("floating-point"),
                        QStringLiteral("-b"),
                        QStringLiteral("32"),
                        QStringLiteral("-c"),
                        QStringLiteral("2"),
                        QStringLiteral("-r"),
                        QStringLiteral("44100"),
                        rawPath})) {
        return {};
    }
    return readRawFloats(rawPath);
}

// The frequency (Hz) of the strongest bin of a Hann-windowed FFT (FFTW) over
// numFrames frames of the left channel from firstFrame.
inline double peakFrequency(const std::vector<CSAMPLE>& stereo,
        SINT firstFrame,
        SINT numFrames,
        double sampleRate) {
    std::vector<double> input(numFrames);
    const double pi = std::acos(-1.0);
    for (SINT i = 0; i < numFrames; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * pi * i / (numFrames - 1));
        input[i] = window * stereo[2 * (firstFrame + i)];
    }
    std::vector<fftw_complex> output(numFrames / 2 + 1);
    fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(numFrames),
            input.data(),
            output.data(),
            FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    SINT peakBin = 1;
    double peakMagnitude = 0.0;
    for (SINT bin = 1; bin < static_cast<SINT>(output.size()); ++bin) {
        const double magnitude = std::hypot(output[bin][0], output[bin][1]);
        if (magnitude > peakMagnitude) {
            peakMagnitude = magnitude;
            peakBin = bin;
        }
    }
    return static_cast<double>(peakBin) * sampleRate / static_cast<double>(numFrames);
}

} // namespace kwelo::test

namespace kwelo::test {

// The frequency (Hz) of the strongest bin of a Hann-windowed FFT (FFTW) over
// numFrames frames of one channel of an interleaved signal.
inline double peakFrequencyOfChannel(const std::vector<CSAMPLE>& interleaved,
        int channels,
        int channel,
        SINT firstFrame,
        SINT numFrames,
        double sampleRate) {
    std::vector<CSAMPLE> stereo(2 * numFrames);
    for (SINT i = 0; i < numFrames; ++i) {
        stereo[2 * i] = interleaved[(firstFrame + i) * channels + channel];
    }
    return peakFrequency(stereo, 0, numFrames, sampleRate);
}

} // namespace kwelo::test
