#pragma once

// Helpers for the tests of the library decoders: files made by real tools,
// sequential decodes and random-position reads.

#include <gtest/gtest.h>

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
