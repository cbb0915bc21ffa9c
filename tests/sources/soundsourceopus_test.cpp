#include "sources/soundsourceopus.h"

#include <gtest/gtest.h>

#include "sources/decodertest.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using test::hasTool;
using test::runTool;

constexpr float kSeekTolerance = 4e-3f;

TEST(SoundSourceProviderOpusTest, describesItself) {
    const SoundSourceProviderOpus provider;
    EXPECT_TRUE(provider.getDisplayName().endsWith(QStringLiteral(" libopusfile")));
    EXPECT_EQ(QStringList{"opus"}, provider.getSupportedFileTypes());
    EXPECT_EQ(SoundSourceProviderPriority::Higher, provider.getPriorityHint("opus"));
}

SoundSourcePointer openSource(const QString& path, int channels = 0) {
    SoundSourcePointer pSource =
            SoundSourceProviderOpus().newSoundSource(QUrl::fromLocalFile(path));
    const AudioSource::OpenParams params{audio::ChannelCount(
            static_cast<audio::ChannelCount::value_t>(channels))};
    if (pSource->open(AudioSource::OpenMode::Strict, params) !=
            AudioSource::OpenResult::Succeeded) {
        return nullptr;
    }
    return pSource;
}

// A WAV of pink noise and a tone, encoded with opusenc.
bool makeOpus(const test::TempDir& dir, const QString& name, int channels, int sampleRate) {
    const QString wav = dir.filePath(name + ".wav");
    return runTool("sox",
                   {"-R", "-n", "-r", QString::number(sampleRate), "-c", QString::number(channels),
                           "-b", "16", wav, "synth", "2.3", "sine", "440", "pinknoise",
                           "vol", "0.6"}) &&
            runTool("opusenc", {"--quiet", wav, dir.filePath(name)});
}

// The tools that make and read the test files.
constexpr std::array kTools{"sox", "opusenc", "opusdec"};

TEST(SoundSourceOpusTest, decodesLikeOpusdecAndSeeksExactly) {
    KWELO_REQUIRE_TOOLS(kTools);
    struct Case {
        const char* name; // non-ASCII names reach the OS unchanged
        int channels;
        int sampleRate;
    };
    const QList<Case> cases = {
            {"stereo.opus", 2, 48000},
            {"mono-\u00e9t\u00e9.opus", 1, 44100},
            {"six-channels.opus", 6, 48000},
    };
    const test::TempDir dir;
    unsigned seed = 23;
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeOpus(dir, name, c.channels, c.sampleRate));
        const QString path = dir.filePath(name);
        const QString refPath = dir.filePath(name + ".f32");
        ASSERT_TRUE(runTool("opusdec", {"--quiet", "--float", "--rate", "48000", path, refPath}));
        const std::vector<float> expected = test::readFloats(refPath);

        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(c.channels, static_cast<int>(pSource->getSignalInfo().getChannelCount()));
        // Every Opus file decodes at 48 kHz.
        EXPECT_EQ(48000, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        EXPECT_GT(static_cast<unsigned>(pSource->getBitrate()), 0u);
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        ASSERT_EQ(pSource->frameIndexRange().length() * c.channels,
                static_cast<SINT>(decoded.size()));
        EXPECT_EQ(expected.size(), decoded.size());
        EXPECT_LT(test::maxDifference(expected, decoded), 1e-3f);
        // FFmpeg's own Opus decoder agrees closely, pre-skip included (it
        // orders more than two channels differently).
        if (hasTool("ffmpeg") && c.channels <= 2) {
            const QString ffmpegPath = dir.filePath(name + ".ffmpeg.f32");
            ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "f32le", ffmpegPath}));
            const std::vector<float> ffmpegDecoded = test::readFloats(ffmpegPath);
            EXPECT_EQ(ffmpegDecoded.size(), decoded.size());
            EXPECT_LT(test::maxDifference(ffmpegDecoded, decoded), 1e-3f);
        }

        // After a seek the codec's state only converges on that of a continuous
        // decode: close, not bit-exact.
        test::expectRandomReadsEqual(pSource.get(), decoded, 1000, 5000, seed++, kSeekTolerance);
    }
}

// Jumps around the limit between decoding forward and seeking, and back
// before the pre-roll, all deliver what the sequential decode did.
TEST(SoundSourceOpusTest, jumpsDeliverTheSequentialDecode) {
    KWELO_REQUIRE_TOOLS(kTools);
    const test::TempDir dir;
    ASSERT_TRUE(makeOpus(dir, "jumps.opus", 2, 48000));
    const auto pSource = openSource(dir.filePath("jumps.opus"));
    ASSERT_TRUE(pSource);
    const std::vector<float> decoded = test::decodeAll(pSource.get());
    ASSERT_GT(pSource->frameIndexRange().length(), 100000);

    std::vector<float> buffer(2 * 1000);
    // Decoding forward from the start of the stream gives exactly the
    // sequential samples; after a seek into the middle they are only close.
    const auto readAt = [&](SINT start, float tolerance) {
        SCOPED_TRACE(start);
        std::fill(buffer.begin(), buffer.end(), -7.0f);
        const auto result = pSource->readSampleFrames(WritableSampleFrames(
                IndexRange::forward(start, 1000),
                SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        ASSERT_EQ(IndexRange::forward(start, 1000), result.frameIndexRange());
        EXPECT_LE(test::maxDifference(decoded.data() + 2 * start, buffer.data(), buffer.size()),
                tolerance);
    };
    SINT pos = 2000;
    readAt(pos, 0.0f); // backward from the end, to below the pre-roll: seeks to 0
    pos += 1000 + SoundSourceOpus::kMaxFramesToSkipWithoutSeek;
    readAt(pos, 0.0f); // decodes forward, no seek
    pos += 1000 + SoundSourceOpus::kMaxFramesToSkipWithoutSeek + 1;
    readAt(pos, kSeekTolerance); // seeks before it
    readAt(pos + 1000, kSeekTolerance); // continues without positioning
    readAt(5760, 0.0f);
    readAt(100, 0.0f);
}

TEST(SoundSourceOpusTest, deliveredChannelCount) {
    KWELO_REQUIRE_TOOLS(kTools);
    const test::TempDir dir;
    struct Case {
        int streamChannels;
        int requested;
        int delivered;
    };
    const QList<Case> cases = {
            {1, 0, 1},
            {1, 1, 1},
            {1, 2, 2},
            {1, 3, 1},
            {2, 0, 2},
            {2, 1, 2}, // never mixed down to mono
            {2, 2, 2},
            {6, 0, 6},
            {6, 1, 2},
            {6, 2, 2},
            {6, 8, 6},
    };
    for (int channels : {1, 2, 6}) {
        ASSERT_TRUE(makeOpus(dir, QStringLiteral("ch%1.opus").arg(channels), channels, 48000));
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.streamChannels << " requested " << c.requested);
        const auto pSource =
                openSource(dir.filePath(QStringLiteral("ch%1.opus").arg(c.streamChannels)),
                        c.requested);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(c.delivered, static_cast<int>(pSource->getSignalInfo().getChannelCount()));
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        EXPECT_EQ(pSource->frameIndexRange().length() * c.delivered,
                static_cast<SINT>(decoded.size()));
        if (c.streamChannels == 1 && c.delivered == 2) {
            // Mono is duplicated into both channels.
            for (size_t i = 0; i < decoded.size(); i += 2) {
                ASSERT_EQ(decoded[i], decoded[i + 1]) << i;
            }
        }
    }
}

TEST(SoundSourceOpusTest, missingAndDamagedFiles) {
    const test::TempDir dir;
    {
        test::LogCapture capture;
        EXPECT_FALSE(openSource(dir.filePath("missing.opus")));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Opening of OggOpusFile failed with error"));
    }
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder.opus"));
        test::LogCapture capture;
        EXPECT_FALSE(openSource(dir.filePath("folder.opus")));
    }
    {
        test::LogCapture capture;
        EXPECT_FALSE(openSource(dir.writeFile("text.opus", QByteArray(4096, 'x'))));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Opening of OggOpusFile failed with error"));
    }
    KWELO_REQUIRE_TOOLS(kTools);
    ASSERT_TRUE(makeOpus(dir, "full.opus", 2, 48000));
    const QByteArray full = test::TempDir::readFile(dir.filePath("full.opus"));
    test::LogCapture capture;
    test::expectDamagedCopiesFailCleanly(dir, full, "damaged.opus", [](const QString& path) {
        return openSource(path);
    });
}

} // namespace
} // namespace kwelo
