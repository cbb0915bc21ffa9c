#pragma once

// Helpers for the tests of the library decoders: files made by real tools,
// sequential decodes and random-position reads.

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "sources/soundsource.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"

namespace kwelo::test {

// Runs a tool; false when it fails.
inline bool runTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0;
}

inline std::vector<float> readFloats(const QString& path) {
    const QByteArray bytes = TempDir::readFile(path);
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Sequential reads in blocks of an odd size, up to the first short read; the
// result starts with the first readable frame.
inline std::vector<float> decodeAll(AudioSource* pSource) {
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    const SINT first = pSource->frameIndexMin();
    // Grows with what is read: a damaged header may announce far more.
    std::vector<float> out;
    SINT frame = first;
    while (frame < pSource->frameIndexMax()) {
        const SINT count = std::min<SINT>(1021, pSource->frameIndexMax() - frame);
        out.resize((frame - first + count) * channels);
        const auto result = pSource->readSampleFrames(WritableSampleFrames(
                IndexRange::forward(frame, count),
                SampleBuffer::WritableSlice(
                        out.data() + (frame - first) * channels, count * channels)));
        if (result.frameIndexRange().empty()) {
            break;
        }
        frame = result.frameIndexRange().end();
        if (result.frameIndexRange().length() < count) {
            break;
        }
    }
    out.resize((frame - first) * channels);
    return out;
}

// Largest absolute difference over the common length.
inline float maxDifference(const float* a, const float* b, size_t size) {
    float result = 0.0f;
    for (size_t i = 0; i < size; ++i) {
        result = std::max(result, std::abs(a[i] - b[i]));
    }
    return result;
}

inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    return maxDifference(a.data(), b.data(), std::min(a.size(), b.size()));
}

// Reads at random positions and lengths (also past the end) must equal the
// sequential decode (from decodeAll): sample for sample, or within the
// tolerance where the codec's state after a seek differs from a continuous
// decode. The positions come from the given generator, which a caller may
// carry on across several files.
inline void expectRandomReadsEqual(AudioSource* pSource,
        const std::vector<float>& decoded,
        int count,
        SINT maxLength,
        std::mt19937& random,
        float tolerance = 0.0f) {
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    const SINT first = pSource->frameIndexMin();
    const SINT frames = pSource->frameIndexMax();
    std::uniform_int_distribution<SINT> startDist(first, frames + 10);
    std::uniform_int_distribution<SINT> lengthDist(1, maxLength);
    std::vector<float> buffer;
    for (int i = 0; i < count; ++i) {
        const SINT start = startDist(random);
        const SINT length = lengthDist(random);
        buffer.assign(length * channels, -7.0f);
        const auto result = pSource->readSampleFrames(WritableSampleFrames(
                IndexRange::forward(start, length),
                SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        if (start >= frames) {
            EXPECT_TRUE(result.frameIndexRange().empty());
            continue;
        }
        const SINT expectedEnd = std::min(start + length, frames);
        ASSERT_EQ(IndexRange(start, expectedEnd), result.frameIndexRange())
                << "read of " << length << " frames at " << start;
        const size_t samples = (expectedEnd - start) * channels;
        if (tolerance == 0.0f) {
            ASSERT_EQ(0,
                    std::memcmp(decoded.data() + (start - first) * channels,
                            result.readableData(),
                            samples * sizeof(float)))
                    << "read of " << length << " frames at " << start;
        } else {
            ASSERT_LE(maxDifference(decoded.data() + (start - first) * channels,
                              result.readableData(),
                              samples),
                    tolerance)
                    << "read of " << length << " frames at " << start;
        }
    }
}

inline void expectRandomReadsEqual(AudioSource* pSource,
        const std::vector<float>& decoded,
        int count,
        SINT maxLength,
        unsigned seed,
        float tolerance = 0.0f) {
    std::mt19937 random(seed);
    expectRandomReadsEqual(pSource, decoded, count, maxLength, random, tolerance);
}

// Pairs of reads, one early and one in the last lateFrames frames, so that
// each late read seeks: every read must equal the sequential decode (from
// decodeAll) sample for sample.
inline void expectEarlyThenLateReadsEqual(AudioSource* pSource,
        const std::vector<float>& decoded,
        SINT lateFrames,
        int pairs,
        SINT maxLength,
        std::mt19937& random) {
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    const SINT first = pSource->frameIndexMin();
    const SINT end = pSource->frameIndexMax();
    std::uniform_int_distribution<SINT> earlyDist(first, (first + end) / 2);
    std::uniform_int_distribution<SINT> lateDist(end - lateFrames, end - 1);
    std::uniform_int_distribution<SINT> lengthDist(1, maxLength);
    std::vector<float> buffer;
    for (int i = 0; i < pairs; ++i) {
        for (const SINT start : {earlyDist(random), lateDist(random)}) {
            const SINT length = lengthDist(random);
            buffer.assign(channels * length, -7.0f);
            const auto result = pSource->readSampleFrames(
                    WritableSampleFrames(IndexRange::forward(start, length),
                            SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
            const SINT readEnd = std::min(start + length, end);
            ASSERT_EQ(IndexRange(start, readEnd), result.frameIndexRange());
            ASSERT_EQ(0, std::memcmp(decoded.data() + channels * (start - first), buffer.data(),
                                 channels * (readEnd - start) * sizeof(float)))
                    << "read of " << length << " frames at " << start << " of " << end;
        }
    }
}

// MP3 files whose quiet end gets the smallest frames the encoder makes, whose
// bit reservoir reaches back over many frames: at every sample rate of
// MPEG-1 in VBR and CBR, and at some of MPEG-2 and 2.5.
struct SmallFrameMp3 {
    int sampleRate;
    QStringList lameArgs;
    // The largest packet size that the quiet end must reach down to.
    int smallestPacketAtMost;

    QString fileName() const {
        return QStringLiteral("fade %1 %2.mp3").arg(sampleRate).arg(lameArgs.join(""));
    }
};

inline QList<SmallFrameMp3> smallFrameMp3s() {
    return {
            {32000, {"-V", "2"}, 144},
            {32000, {"-V", "9"}, 144},
            {32000, {"-b", "32"}, 144},
            {32000, {"-b", "128"}, 576},
            {44100, {"-V", "2"}, 104},
            {44100, {"-V", "9"}, 104},
            {44100, {"-b", "32"}, 104},
            {44100, {"-b", "128"}, 417},
            {48000, {"-V", "2"}, 120},
            {48000, {"-V", "9"}, 96},
            {48000, {"-b", "32"}, 96},
            {48000, {"-b", "128"}, 384},
            // MPEG-2 and 2.5: frames of one granule, down to 24 bytes, so
            // that the output settles only two frames on.
            {24000, {"-V", "9"}, 24},
            {16000, {"-b", "8"}, 36},
            {11025, {"-V", "9"}, 52},
    };
}

// Encodes the file into dir under its file name: a two-tone signal fading out
// to near silence, undithered so that the quiet end stays quiet (the WAV is
// made once per sample rate). False when a tool fails.
inline bool makeSmallFrameMp3(const TempDir& dir, const SmallFrameMp3& mp3) {
    const QString wav = dir.filePath(QStringLiteral("fade-%1.wav").arg(mp3.sampleRate));
    if (!QFile::exists(wav) &&
            !runTool("sox", {"-D", "-n", "-r", QString::number(mp3.sampleRate), "-c", "2", "-b",
                                    "16", wav, "synth", "6", "sine", "440", "sine", "660", "fade",
                                    "t", "0", "6", "5"})) {
        return false;
    }
    // LAME would lower the sample rate for the low bit rates.
    return runTool(
            "lame", QStringList{"--quiet"} + mp3.lameArgs +
                            QStringList{"--resample", QString::number(mp3.sampleRate / 1000.0), wav,
                                    dir.filePath(mp3.fileName())});
}

// Damaged copies of a stereo file (empty, headers only, truncated, a
// scrambled middle) either fail to open or decode and position within their
// range without crashing. open returns the opened source or null.
template<typename Open>
void expectDamagedCopiesFailCleanly(
        const TempDir& dir, const QByteArray& full, const QString& fileName, Open open) {
    QByteArray scrambled = full;
    for (int i = full.size() / 3; i < std::min<int>(full.size(), full.size() / 3 + 2000); ++i) {
        scrambled[i] = static_cast<char>(i * 7919);
    }
    struct Case {
        const char* name;
        QByteArray content;
    };
    const QList<Case> cases = {
            {"zero bytes", QByteArray()},
            {"headers only", full.left(250)},
            {"truncated", full.left(full.size() / 2)},
            {"scrambled middle", scrambled},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SoundSourcePointer pSource = open(dir.writeFile(fileName, c.content));
        if (!pSource) {
            continue; // failing cleanly is fine
        }
        const std::vector<float> frames = decodeAll(pSource.get());
        EXPECT_LE(static_cast<SINT>(frames.size()), pSource->frameIndexRange().length() * 2);
        std::vector<float> buffer(2 * 4000);
        for (SINT start : {SINT{0}, SINT{30000}, SINT{5000}, SINT{90000}}) {
            pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(start, 4000),
                    SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        }
    }
}

} // namespace kwelo::test
