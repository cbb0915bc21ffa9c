#pragma once

// Helpers for the tests of the library decoders: files made by real tools,
// sequential decodes and random-position reads.

#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "sources/soundsource.h"
#include "support/tempdir.h"

namespace kwelo::test {

inline bool hasTool(const char* name) {
    return !QStandardPaths::findExecutable(QString::fromUtf8(name)).isEmpty();
}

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

// Sequential reads in blocks of an odd size, up to the first short read.
inline std::vector<float> decodeAll(AudioSource* pSource) {
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    std::vector<float> out(pSource->frameIndexRange().length() * channels);
    SINT frame = pSource->frameIndexMin();
    while (frame < pSource->frameIndexMax()) {
        const SINT count = std::min<SINT>(1021, pSource->frameIndexMax() - frame);
        const auto result = pSource->readSampleFrames(WritableSampleFrames(
                IndexRange::forward(frame, count),
                SampleBuffer::WritableSlice(out.data() + frame * channels, count * channels)));
        if (result.frameIndexRange().empty()) {
            break;
        }
        frame = result.frameIndexRange().end();
        if (result.frameIndexRange().length() < count) {
            break;
        }
    }
    out.resize(frame * channels);
    return out;
}

// Reads at random positions and lengths (also past the end) must equal the
// sequential decode sample for sample.
inline void expectRandomReadsEqual(AudioSource* pSource,
        const std::vector<float>& decoded,
        int count,
        SINT maxLength,
        unsigned seed) {
    const SINT channels = pSource->getSignalInfo().getChannelCount();
    const SINT frames = pSource->frameIndexRange().length();
    std::mt19937 random(seed);
    std::uniform_int_distribution<SINT> startDist(0, frames + 10);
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
        ASSERT_EQ(0,
                std::memcmp(decoded.data() + start * channels,
                        result.readableData(),
                        (expectedEnd - start) * channels * sizeof(float)))
                << "read of " << length << " frames at " << start;
    }
}

// Largest absolute difference over the common length.
inline float maxDifference(const std::vector<float>& a, const std::vector<float>& b) {
    float result = 0.0f;
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
        result = std::max(result, std::abs(a[i] - b[i]));
    }
    return result;
}

} // namespace kwelo::test
