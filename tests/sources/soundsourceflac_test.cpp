#include "sources/soundsourceflac.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "decodertest.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

TEST(SoundSourceProviderFLACTest, fixedTypesAndPriority) {
    SoundSourceProviderFLAC provider;
    EXPECT_EQ(QStringList{"flac"}, provider.getSupportedFileTypes());
    EXPECT_TRUE(provider.getDisplayName().endsWith(" libFLAC"));
    for (const char* type : {"flac", "wav", ""}) {
        EXPECT_EQ(SoundSourceProviderPriority::Higher, provider.getPriorityHint(type)) << type;
    }
    const auto pSource = provider.newSoundSource(QUrl::fromLocalFile("/nonexistent/a.flac"));
    ASSERT_TRUE(pSource);
    EXPECT_NE(nullptr, dynamic_cast<SoundSourceFLAC*>(pSource.get()));
}

using test::readFloats;
const auto run = test::runTool;

SoundSourcePointer openSource(const QString& path) {
    SoundSourcePointer pSource =
            SoundSourceProviderFLAC().newSoundSource(QUrl::fromLocalFile(path));
    if (pSource->open(AudioSource::OpenMode::Strict) != AudioSource::OpenResult::Succeeded) {
        return nullptr;
    }
    return pSource;
}

using test::decodeAll;

bool toolsMissing() {
    return QStandardPaths::findExecutable(QStringLiteral("sox")).isEmpty() ||
           QStandardPaths::findExecutable(QStringLiteral("flac")).isEmpty();
}

// A synthetic signal with full-scale peaks, encoded by the flac tool from a
// WAV file that sox makes. The length is sox's: seconds, or frames with "s".
bool makeFlac(const QString& path,
        int bits,
        int channels,
        const QString& length = "1.7",
        const QStringList& flacOptions = {}) {
    const QString wavPath = path + ".wav";
    return run("sox", {"-n", "-r", "44100", "-c", QString::number(channels), "-b",
                              QString::number(bits), "-e", "signed-integer", wavPath, "synth",
                              length, "sine", "440", "pinknoise", "vol", "2"}) &&
           run("flac", QStringList{"-s", "-f"} + flacOptions + QStringList{"-o", path, wavPath});
}

// The flac tool's own decode as raw little-endian integers, scaled to floats
// by the bit depth.
std::vector<float> flacToolFloats(const QString& path, int bits) {
    const QString rawPath = path + ".raw";
    if (!run("flac", {"-d", "-s", "-f", "--force-raw-format", "--endian=little", "--sign=signed",
                             "-o", rawPath, path})) {
        return {};
    }
    const QByteArray raw = test::TempDir::readFile(rawPath);
    const int bytes = (bits + 7) / 8;
    std::vector<float> samples(raw.size() / bytes);
    for (size_t i = 0; i < samples.size(); ++i) {
        std::uint32_t value = 0;
        for (int b = 0; b < bytes; ++b) {
            value |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(raw[i * bytes + b]))
                     << (8 * b);
        }
        // Sign-extend from the top byte, then scale: -2^(bits-1) is -1.
        const auto aligned = static_cast<std::int32_t>(value << (32 - 8 * bytes));
        samples[i] = static_cast<float>(static_cast<double>(aligned) / 2147483648.0);
    }
    return samples;
}

TEST(SoundSourceFLACTest, decodesLikeSoxAndSeeksExactly) {
    if (toolsMissing()) {
        GTEST_SKIP() << "sox or flac is missing";
    }
    struct Case {
        const char* name;  // non-ASCII names reach the OS unchanged
        int bits;
        int channels;
        QString length;
        QStringList flacOptions;
    };
    // The encoder's block size is 4096 frames unless stated; every length
    // leaves a shorter last block.
    const QList<Case> cases = {
            {"s16-stereo.flac", 16, 2, "1.7", {}},
            {"s16-mono.flac", 16, 1, "1.7", {}},
            {"s24-stereo-\u00e9t\u00e9.flac", 24, 2, "1.7", {}},
            {"s24-mono.flac", 24, 1, "1.7", {}},
            {"s32-stereo.flac", 32, 2, "1.7", {}},
            {"s32-mono.flac", 32, 1, "0.9", {}},
            {"s16-8ch.flac", 16, 8, "0.9", {}},
            {"s24-8ch-blocks-1001.flac", 24, 8, "0.9", {"--blocksize=1001"}},
            {"s16-stereo-blocks-16.flac", 16, 2, "0.4", {"--blocksize=16"}},
            {"s24-stereo-blocks-4607.flac", 24, 2, "1.7", {"--blocksize=4607"}},
            {"s16-stereo-blocks-30001.flac", 16, 2, "1.7", {"--lax", "--blocksize=30001"}},
            // A last block of one frame.
            {"s16-stereo-last-block-1.flac", 16, 2, "8193s", {}},
    };
    const test::TempDir dir;
    std::mt19937 random(4711);
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(name);
        const QString soxPath = dir.filePath(name + ".f32");
        ASSERT_TRUE(makeFlac(path, c.bits, c.channels, c.length, c.flacOptions));
        const std::vector<float> expected = flacToolFloats(path, c.bits);
        // Clipped peaks: full scale maps to exactly -1.
        EXPECT_EQ(-1.0f, *std::min_element(expected.begin(), expected.end()));
        // sox agrees, except that its float output keeps only 24 bits of a
        // 32-bit sample (truncated, not rounded).
        ASSERT_TRUE(run("sox", {path, "-t", "raw", "-e", "floating-point", "-b", "32", soxPath}));
        const std::vector<float> sox = readFloats(soxPath);
        ASSERT_EQ(expected.size(), sox.size());
        if (c.bits < 32) {
            EXPECT_EQ(0, std::memcmp(expected.data(), sox.data(), sox.size() * sizeof(float)));
        } else {
            EXPECT_LE(test::maxDifference(expected, sox), 1.0f / (1 << 23));
        }

        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(c.channels, pSource->getSignalInfo().getChannelCount());
        EXPECT_EQ(44100, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        const SINT channels = c.channels;
        ASSERT_EQ(
                static_cast<SINT>(expected.size()), pSource->frameIndexRange().length() * channels);
        const std::vector<float> decoded = decodeAll(pSource.get());
        ASSERT_EQ(expected.size(), decoded.size());
        EXPECT_EQ(0, std::memcmp(expected.data(), decoded.data(), decoded.size() * sizeof(float)));

        // Reads at random positions, also past the end, equal the sequential decode.
        const SINT frames = pSource->frameIndexRange().length();
        std::uniform_int_distribution<SINT> startDist(0, frames + 10);
        std::uniform_int_distribution<SINT> lengthDist(1, 6000);
        std::vector<float> buffer;
        for (int i = 0; i < 1000; ++i) {
            const SINT start = startDist(random);
            const SINT length = lengthDist(random);
            buffer.assign(length * channels, -7.0f);
            const auto result = pSource->readSampleFrames(
                    WritableSampleFrames(IndexRange::forward(start, length),
                            SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
            const SINT expectedEnd = std::min(start + length, frames);
            if (start >= frames) {
                EXPECT_TRUE(result.frameIndexRange().empty());
                continue;
            }
            ASSERT_EQ(IndexRange(start, expectedEnd), result.frameIndexRange());
            ASSERT_EQ(0, std::memcmp(decoded.data() + start * channels, result.readableData(),
                                 (expectedEnd - start) * channels * sizeof(float)))
                    << "read of " << length << " frames at " << start;
            // The next read continues where this one stopped.
            if (expectedEnd < frames) {
                const SINT next = std::min<SINT>(100, frames - expectedEnd);
                buffer.assign(next * channels, -7.0f);
                const auto cont = pSource->readSampleFrames(
                        WritableSampleFrames(IndexRange::forward(expectedEnd, next),
                                SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
                ASSERT_EQ(IndexRange::forward(expectedEnd, next), cont.frameIndexRange());
                ASSERT_EQ(0, std::memcmp(decoded.data() + expectedEnd * channels,
                                     cont.readableData(), next * channels * sizeof(float)));
            }
        }
    }
}

TEST(SoundSourceFLACTest, damagedAndMissingFilesFailCleanly) {
    const test::TempDir dir;
    {
        const QString path = dir.writeFile("text.flac", QByteArray(4096, 'x'));
        test::LogCapture capture;
        const auto pSource = SoundSourceProviderFLAC().newSoundSource(QUrl::fromLocalFile(path));
        EXPECT_NE(AudioSource::OpenResult::Succeeded, pSource->open(AudioSource::OpenMode::Strict));
    }
    {
        const QString path = dir.filePath("missing.flac");
        test::LogCapture capture;
        const auto pSource = SoundSourceProviderFLAC().newSoundSource(QUrl::fromLocalFile(path));
        EXPECT_EQ(AudioSource::OpenResult::Failed, pSource->open(AudioSource::OpenMode::Strict));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Failed to open FLAC file:"));
    }
    if (toolsMissing()) {
        GTEST_SKIP() << "sox or flac is missing";
    }
    const QString goodPath = dir.filePath("good.flac");
    ASSERT_TRUE(makeFlac(goodPath, 16, 2));
    const QByteArray good = test::TempDir::readFile(goodPath);
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    QByteArray scrambled = good;
    for (int i = good.size() / 3; i < good.size() / 3 + 2000 && i < good.size(); ++i) {
        scrambled[i] = static_cast<char>(i * 7);
    }
    const QList<Case> cases = {
            {"truncated.flac", good.left(good.size() / 2)},
            {"scrambled.flac", scrambled},
            {"header-only.flac", good.left(200)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.writeFile(c.name, c.bytes);
        test::LogCapture capture;
        const auto pSource = SoundSourceProviderFLAC().newSoundSource(QUrl::fromLocalFile(path));
        if (pSource->open(AudioSource::OpenMode::Strict) != AudioSource::OpenResult::Succeeded) {
            continue;
        }
        // Reads never run past the damage into garbage or crash; damage is
        // logged, never asserted.
        const SINT channels = pSource->getSignalInfo().getChannelCount();
        std::vector<float> decoded = decodeAll(pSource.get());
        EXPECT_LE(
                static_cast<SINT>(decoded.size()), pSource->frameIndexRange().length() * channels);
        for (float sample : decoded) {
            ASSERT_TRUE(sample >= -1.0f && sample <= 1.0f);
        }
        std::vector<float> buffer(4096 * channels);
        for (SINT start : {SINT{0}, pSource->frameIndexMax() / 2, pSource->frameIndexMax() - 10,
                     SINT{1000}}) {
            const auto result =
                    pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(start, 4096),
                            SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
            EXPECT_LE(result.frameIndexRange().length(), 4096);
        }
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

TEST(SoundSourceFLACTest, streamsWithoutAValidBitDepthAreDeclined) {
    if (toolsMissing()) {
        GTEST_SKIP() << "sox or flac is missing";
    }
    const test::TempDir dir;
    const QString goodPath = dir.filePath("good.flac");
    ASSERT_TRUE(makeFlac(goodPath, 16, 2, "0.3"));
    const QByteArray good = test::TempDir::readFile(goodPath);
    // "fLaC", the block header, then the stream information; its bytes 12 and
    // 13 hold the channel count and the bit depth minus one.
    ASSERT_EQ(QByteArray("fLaC"), good.left(4));
    ASSERT_EQ(0, good[4] & 0x7f);
    struct Case {
        const char* name;
        int offset;
        char value;
        AudioSource::OpenResult expected;
    };
    const QList<Case> cases = {
            {"unchanged", 21, good[21], AudioSource::OpenResult::Succeeded},
            {"3 bits per sample", 21, static_cast<char>((2 << 4) | (good[21] & 0x0f)),
                    AudioSource::OpenResult::Aborted},
            // The block becomes padding: no stream information at all.
            {"no stream information", 4, static_cast<char>((good[4] & 0x80) | 1),
                    AudioSource::OpenResult::Aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, good[20] & 1); // the depth's top bit
        QByteArray bytes = good;
        bytes[c.offset] = c.value;
        const QString path = dir.writeFile("patched.flac", bytes);
        test::LogCapture capture;
        const auto pSource = SoundSourceProviderFLAC().newSoundSource(QUrl::fromLocalFile(path));
        EXPECT_EQ(c.expected, pSource->open(AudioSource::OpenMode::Strict));
    }
}

TEST(SoundSourceFLACTest, unstatedLengthOpensWithEmptyRange) {
    if (toolsMissing()) {
        GTEST_SKIP() << "sox or flac is missing";
    }
    const test::TempDir dir;
    const QString rawPath = dir.filePath("in.raw");
    const QString path = dir.filePath("unstated.flac");
    ASSERT_TRUE(run("sox", {"-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer",
                                   "-t", "raw", rawPath, "synth", "0.5", "sine", "440"}));
    // Encoded to a pipe, the encoder cannot go back to state the length.
    QProcess flac;
    flac.setStandardInputFile(rawPath);
    flac.setStandardOutputFile(path);
    flac.start("flac", {"--force-raw-format", "--endian=little", "--sign=signed", "--channels=2",
                               "--bps=16", "--sample-rate=44100", "-s", "-c", "-"});
    ASSERT_TRUE(flac.waitForFinished(30000));
    ASSERT_EQ(0, flac.exitCode());
    test::LogCapture capture;
    const auto pSource = SoundSourceProviderFLAC().newSoundSource(QUrl::fromLocalFile(path));
    // The empty stream is then refused by the first read, not by the decoder.
    pSource->open(AudioSource::OpenMode::Strict);
    EXPECT_TRUE(pSource->frameIndexRange().empty());
    EXPECT_FALSE(capture.contains(QtWarningMsg, "Failed to process FLAC metadata:"));
}

}  // namespace
}  // namespace kwelo
