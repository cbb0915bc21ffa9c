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

// The tools that make and read the test files.
constexpr std::array kTools{"sox", "flac"};

// A synthetic signal with full-scale peaks, encoded by the flac tool from a
// WAV file that sox makes. The length is sox's: seconds, or frames with "s".
bool makeFlac(const QString& path,
        int bits,
        int channels,
        const QString& length = "1.7",
        const QStringList& flacOptions = {}) {
    const QString wavPath = path + ".wav";
    return run("sox", {"-R", "-n", "-r", "44100", "-c", QString::number(channels), "-b",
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
    KWELO_REQUIRE_TOOLS(kTools);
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
    KWELO_REQUIRE_TOOLS(kTools);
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
    KWELO_REQUIRE_TOOLS(kTools);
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
        ASSERT_EQ(0, good[20] & 1);  // the depth's top bit
        QByteArray bytes = good;
        bytes[c.offset] = c.value;
        const QString path = dir.writeFile("patched.flac", bytes);
        test::LogCapture capture;
        const auto pSource = SoundSourceProviderFLAC().newSoundSource(QUrl::fromLocalFile(path));
        EXPECT_EQ(c.expected, pSource->open(AudioSource::OpenMode::Strict));
    }
}

// A FLAC stream of 16-bit stereo verbatim (uncompressed) blocks of varying
// sizes, numbered by their first sample as the variable block size strategy
// requires; the encoder tool only ever writes blocks of one size.
class VariableBlockWriter {
  public:
    QByteArray write(const std::vector<std::int16_t>& samples, const std::vector<int>& sizes) {
        const int frames = static_cast<int>(samples.size() / 2);
        const int minSize = *std::min_element(sizes.begin(), sizes.end() - 1);
        const int maxSize = *std::max_element(sizes.begin(), sizes.end());
        QByteArray out("fLaC");
        // The last metadata block: stream information, 34 bytes.
        out.append(static_cast<char>(0x80));
        appendBits(&out, 34, 24);
        m_bits.clear();
        putBits(minSize, 16);
        putBits(maxSize, 16);
        putBits(0, 24);  // frame sizes unknown
        putBits(0, 24);
        putBits(44100, 20);
        putBits(2 - 1, 3);
        putBits(16 - 1, 5);
        putBits(0, 4);  // total samples, upper 4 of 36 bits
        putBits(static_cast<std::uint32_t>(frames), 32);
        out.append(takeBytes());
        out.append(QByteArray(16, '\0'));  // no MD5 signature
        int first = 0;
        for (int size : sizes) {
            out.append(frame(samples, first, size));
            first += size;
        }
        return out;
    }

  private:
    static void appendBits(QByteArray* pOut, std::uint32_t value, int bits) {
        for (int shift = bits - 8; shift >= 0; shift -= 8) {
            pOut->append(static_cast<char>((value >> shift) & 0xff));
        }
    }

    void putBits(std::uint32_t value, int bits) {
        for (int bit = bits - 1; bit >= 0; --bit) {
            m_bits.push_back((value >> bit) & 1);
        }
    }

    QByteArray takeBytes() {
        while (m_bits.size() % 8 != 0) {
            m_bits.push_back(false);
        }
        QByteArray bytes;
        for (size_t i = 0; i < m_bits.size(); i += 8) {
            int byte = 0;
            for (size_t b = 0; b < 8; ++b) {
                byte = (byte << 1) | (m_bits[i + b] ? 1 : 0);
            }
            bytes.append(static_cast<char>(byte));
        }
        m_bits.clear();
        return bytes;
    }

    // The "UTF-8" coding of a frame's first sample number.
    void putCodedNumber(std::uint32_t value) {
        if (value < 0x80) {
            putBits(value, 8);
            return;
        }
        int continuation = 1;
        while (value >= (1u << (6 - continuation + 6 * continuation))) {
            ++continuation;
        }
        const int leadBits = 6 - continuation;
        // As many leading ones as bytes, then a zero.
        putBits(((1u << (continuation + 1)) - 1) << 1, continuation + 2);
        putBits(value >> (6 * continuation), leadBits);
        for (int i = continuation - 1; i >= 0; --i) {
            putBits(0x2, 2);
            putBits((value >> (6 * i)) & 0x3f, 6);
        }
    }

    static std::uint8_t crc8(const QByteArray& bytes) {
        std::uint8_t crc = 0;
        for (char c : bytes) {
            crc ^= static_cast<std::uint8_t>(c);
            for (int i = 0; i < 8; ++i) {
                crc = static_cast<std::uint8_t>((crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1);
            }
        }
        return crc;
    }

    static std::uint16_t crc16(const QByteArray& bytes) {
        std::uint16_t crc = 0;
        for (char c : bytes) {
            crc ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(c) << 8);
            for (int i = 0; i < 8; ++i) {
                crc = static_cast<std::uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1);
            }
        }
        return crc;
    }

    QByteArray frame(const std::vector<std::int16_t>& samples, int first, int size) {
        putBits(0x3ffe, 14);  // sync
        putBits(0, 1);
        putBits(1, 1);    // variable block size
        putBits(0x7, 4);  // block size - 1 in 16 bits after the number
        putBits(0x9, 4);  // 44.1 kHz
        putBits(0x1, 4);  // two independent channels
        putBits(0x4, 3);  // 16 bits
        putBits(0, 1);
        putCodedNumber(static_cast<std::uint32_t>(first));
        putBits(static_cast<std::uint32_t>(size - 1), 16);
        QByteArray bytes = takeBytes();
        bytes.append(static_cast<char>(crc8(bytes)));
        for (int channel = 0; channel < 2; ++channel) {
            putBits(0x2, 8);  // verbatim subframe, no wasted bits
            for (int i = 0; i < size; ++i) {
                putBits(static_cast<std::uint16_t>(samples[(first + i) * 2 + channel]), 16);
            }
        }
        bytes.append(takeBytes());
        appendBits(&bytes, crc16(bytes), 16);
        return bytes;
    }

    std::vector<bool> m_bits;
};

TEST(SoundSourceFLACTest, variableBlockSizesDecodeAndSeekExactly) {
    KWELO_REQUIRE_TOOLS(kTools);
    const std::vector<int> sizes = {4096, 17, 1000, 4608, 333, 2500, 16, 4000, 1234, 4096, 77};
    int frames = 0;
    for (int size : sizes) {
        frames += size;
    }
    std::mt19937 random(99);
    std::uniform_int_distribution<int> noise(-32768, 32767);
    std::vector<std::int16_t> samples(frames * 2);
    for (auto& sample : samples) {
        sample = static_cast<std::int16_t>(noise(random));
    }
    samples[0] = -32768;
    const test::TempDir dir;
    const QString path =
            dir.writeFile("variable.flac", VariableBlockWriter().write(samples, sizes));
    // The flac tool reads it as written.
    const std::vector<float> expected = flacToolFloats(path, 16);
    ASSERT_EQ(samples.size(), expected.size());
    for (size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(static_cast<float>(samples[i]) / 32768.0f, expected[i]) << "sample " << i;
    }

    const auto pSource = openSource(path);
    ASSERT_TRUE(pSource);
    EXPECT_EQ(IndexRange::forward(0, frames), pSource->frameIndexRange());
    const std::vector<float> decoded = decodeAll(pSource.get());
    ASSERT_EQ(expected.size(), decoded.size());
    EXPECT_EQ(0, std::memcmp(expected.data(), decoded.data(), decoded.size() * sizeof(float)));
    test::expectRandomReadsEqual(pSource.get(), decoded, 1000, 5000, 5);
}

TEST(SoundSourceFLACTest, unstatedLengthOpensWithEmptyRange) {
    KWELO_REQUIRE_TOOLS(kTools);
    const test::TempDir dir;
    const QString rawPath = dir.filePath("in.raw");
    const QString path = dir.filePath("unstated.flac");
    ASSERT_TRUE(run("sox", {"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", "-e", "signed-integer",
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
