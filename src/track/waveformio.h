#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>
#include <vector>

// The stored form of a visual waveform and of a waveform summary (message
// kwelo.track.io.Waveform). The waveform classes keep their samples in this
// layout and convert through these two functions.
namespace kwelo::track::io {

// Stems beyond this many are neither written nor read.
constexpr int kMaxWaveformStems = 4;

// One visual sample position (positions alternate between the two stereo
// channels): the three filtered bands, the full band, then one value per
// stem, each 0 to 255.
struct WaveformEntry {
    std::uint8_t low = 0;
    std::uint8_t mid = 0;
    std::uint8_t high = 0;
    std::uint8_t all = 0;
    std::array<std::uint8_t, kMaxWaveformStems> stems{};

    friend bool operator==(const WaveformEntry&, const WaveformEntry&) = default;
};

struct WaveformValues {
    double visualSampleRate = 0;
    // Audio sample rate divided by the visual sample rate.
    double audioVisualRatio = 0;
    std::vector<WaveformEntry> data;
    int stemCount = 0;
};

// The message bytes: the full band, the three bands with their filter edges
// and one signal per stem (at most 4).
QByteArray waveformToByteArray(const WaveformValues& waveform);

// Reads stored bytes. False (and `pWaveform` left as it is) for a null byte
// array, bytes that do not parse, or a message without its sample rates,
// full band or band signals. Bands shorter than the full band read as 0
// beyond their end; at most 4 stems are read, however many are stored.
bool waveformFromByteArray(const QByteArray& data, WaveformValues* pWaveform);

}  // namespace kwelo::track::io
