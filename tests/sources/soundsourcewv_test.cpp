#include "sources/soundsourcewv.h"

#include <gtest/gtest.h>

#include <QFile>
#include <cstring>
#include <vector>

#include "decodertest.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using test::readFloats;
const auto run = test::runTool;

TEST(SoundSourceProviderWVTest, fixedTypesAndPriority) {
    SoundSourceProviderWV provider;
    EXPECT_EQ(QStringList{"wv"}, provider.getSupportedFileTypes());
    EXPECT_EQ(QStringLiteral("WavPack"), provider.getDisplayName());
    for (const char* type : {"wv", "wav", ""}) {
        EXPECT_EQ(SoundSourceProviderPriority::Higher, provider.getPriorityHint(type)) << type;
    }
    const auto pSource = provider.newSoundSource(QUrl::fromLocalFile("/nonexistent/a.wv"));
    ASSERT_TRUE(pSource);
    EXPECT_NE(nullptr, dynamic_cast<SoundSourceWV*>(pSource.get()));
}

SoundSourcePointer openSource(
        const QString& path, int channels = 0, AudioSource::OpenResult* pResult = nullptr) {
    SoundSourcePointer pSource = SoundSourceProviderWV().newSoundSource(QUrl::fromLocalFile(path));
    const auto result = pSource->open(AudioSource::OpenMode::Strict,
            AudioSource::OpenParams(audio::ChannelCount(static_cast<uint8_t>(channels))));
    if (pResult) {
        *pResult = result;
    }
    return result == AudioSource::OpenResult::Succeeded ? pSource : nullptr;
}

// The tools that make and read the test files.
constexpr std::array kTools{"sox", "wavpack"};

// A synthetic WAV with clipped full-scale peaks.
bool makeWav(const QString& wavPath, const QString& encoding, int bits, int channels) {
    return run("sox", {"-R", "-n", "-r", "44100", "-c", QString::number(channels), "-b",
                              QString::number(bits), "-e", encoding, wavPath, "synth", "1.3",
                              "sine", "440", "pinknoise", "vol", "2"});
}

std::vector<float> soxFloats(const QString& path) {
    const QString refPath = path + ".f32";
    if (!run("sox", {path, "-t", "raw", "-e", "floating-point", "-b", "32", refPath})) {
        return {};
    }
    return readFloats(refPath);
}

TEST(SoundSourceWVTest, decodesLosslesslyAndSeeksExactly) {
    KWELO_REQUIRE_TOOLS(kTools);
    struct Case {
        const char* name;  // non-ASCII names reach the OS unchanged
        const char* encoding;
        int bits;
        int channels;
    };
    const QList<Case> cases = {
            {"s16-stereo.wv", "signed-integer", 16, 2},
            {"s16-mono.wv", "signed-integer", 16, 1},
            {"u8-stereo.wv", "unsigned-integer", 8, 2},
            {"s24-stereo-\u00e9t\u00e9.wv", "signed-integer", 24, 2},
            {"f32-stereo.wv", "floating-point", 32, 2},
    };
    const test::TempDir dir;
    unsigned seed = 4711;
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(name);
        const QString wavPath = path + ".wav";
        ASSERT_TRUE(makeWav(wavPath, c.encoding, c.bits, c.channels));
        ASSERT_TRUE(run("wavpack", {"-q", "-y", wavPath, "-o", path}));
        const std::vector<float> expected = soxFloats(wavPath);
        ASSERT_FALSE(expected.empty());
        // Full scale maps to exactly -1.
        EXPECT_EQ(-1.0f, *std::min_element(expected.begin(), expected.end()));

        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(c.channels, pSource->getSignalInfo().getChannelCount());
        EXPECT_EQ(44100, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        ASSERT_EQ(static_cast<SINT>(expected.size()),
                pSource->frameIndexRange().length() * c.channels);
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        ASSERT_EQ(expected.size(), decoded.size());
        EXPECT_EQ(0, std::memcmp(expected.data(), decoded.data(), decoded.size() * sizeof(float)));
        test::expectRandomReadsEqual(pSource.get(), decoded, 1000, 6000, seed++);
    }
}

TEST(SoundSourceWVTest, correctionFileBesideIsUsed) {
    KWELO_REQUIRE_TOOLS(kTools);
    const test::TempDir dir;
    const QString path = dir.filePath("hybrid.wv");
    const QString wavPath = dir.filePath("hybrid.wav");
    ASSERT_TRUE(makeWav(wavPath, "signed-integer", 16, 2));
    // Lossy at a low bitrate, the correction file restores the original.
    ASSERT_TRUE(run("wavpack", {"-q", "-y", "-b2.5", "-c", wavPath, "-o", path}));
    ASSERT_TRUE(QFile::exists(path + "c"));
    const std::vector<float> expected = soxFloats(wavPath);
    {
        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        ASSERT_EQ(expected.size(), decoded.size());
        EXPECT_EQ(0, std::memcmp(expected.data(), decoded.data(), decoded.size() * sizeof(float)));
        test::expectRandomReadsEqual(pSource.get(), decoded, 100, 6000, 17);
    }
    ASSERT_TRUE(QFile::remove(path + "c"));
    {
        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        ASSERT_EQ(expected.size(), decoded.size());
        EXPECT_GT(test::maxDifference(expected, decoded), 0.0f);
        EXPECT_LT(test::maxDifference(expected, decoded), 0.5f);
    }
}

TEST(SoundSourceWVTest, requestedChannelsLimitMultichannelFiles) {
    KWELO_REQUIRE_TOOLS(kTools);
    const test::TempDir dir;
    const QString path = dir.filePath("six.wv");
    const QString wavPath = dir.filePath("six.wav");
    ASSERT_TRUE(makeWav(wavPath, "signed-integer", 16, 6));
    ASSERT_TRUE(run("wavpack", {"-q", "-y", wavPath, "-o", path}));
    const std::vector<float> expected = soxFloats(wavPath);
    struct Case {
        int requested;
        int delivered;
    };
    for (const Case c : {Case{0, 6}, Case{2, 2}, Case{1, 2}}) {
        SCOPED_TRACE(c.requested);
        const auto pSource = openSource(path, c.requested);
        ASSERT_TRUE(pSource);
        ASSERT_EQ(c.delivered, pSource->getSignalInfo().getChannelCount());
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        const SINT frames = pSource->frameIndexRange().length();
        ASSERT_EQ(static_cast<size_t>(frames * c.delivered), decoded.size());
        ASSERT_EQ(static_cast<size_t>(frames * 6), expected.size());
        // The first channels are delivered as they are.
        for (SINT f = 0; f < frames; f += 97) {
            for (int ch = 0; ch < c.delivered; ++ch) {
                ASSERT_EQ(expected[f * 6 + ch], decoded[f * c.delivered + ch]);
            }
        }
        test::expectRandomReadsEqual(pSource.get(), decoded, 100, 5000, 23);
    }
}

TEST(SoundSourceWVTest, damagedAndMissingFilesFailCleanly) {
    const test::TempDir dir;
    {
        test::LogCapture capture;
        AudioSource::OpenResult result{};
        EXPECT_FALSE(openSource(dir.writeFile("text.wv", QByteArray(4096, 'x')), 0, &result));
        EXPECT_EQ(AudioSource::OpenResult::Failed, result);
        EXPECT_TRUE(capture.contains(QtWarningMsg, "failed to open file : "));
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
    {
        test::LogCapture capture;
        AudioSource::OpenResult result{};
        EXPECT_FALSE(openSource(dir.filePath("missing.wv"), 0, &result));
        EXPECT_EQ(AudioSource::OpenResult::Failed, result);
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
    KWELO_REQUIRE_TOOLS(kTools);
    const QString wavPath = dir.filePath("good.wav");
    const QString goodPath = dir.filePath("good.wv");
    ASSERT_TRUE(makeWav(wavPath, "signed-integer", 16, 2));
    ASSERT_TRUE(run("wavpack", {"-q", "-y", wavPath, "-o", goodPath}));
    test::LogCapture capture;
    test::expectDamagedCopiesFailCleanly(dir, test::TempDir::readFile(goodPath), "damaged.wv",
            [](const QString& path) { return openSource(path); });
    EXPECT_TRUE(capture.debugAsserts().isEmpty());

    // A first block that claims to be 65 KiB longer makes the library count
    // a negative length; as a 32-bit count it read as 27 hours.
    QByteArray longBlock = test::TempDir::readFile(goodPath);
    ASSERT_EQ(QByteArray("wvpk"), longBlock.left(4));
    longBlock[5] = static_cast<char>(0xFF);
    AudioSource::OpenResult result{};
    EXPECT_FALSE(openSource(dir.writeFile("long-block.wv", longBlock), 0, &result));
    EXPECT_EQ(AudioSource::OpenResult::Failed, result);
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Invalid length of file:"));
}

}  // namespace
}  // namespace kwelo
