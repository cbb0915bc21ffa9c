#include "sources/soundsourceoggvorbis.h"

#include <gtest/gtest.h>

#include <cmath>

#include "sources/decodertest.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using test::hasTool;
using test::runTool;

TEST(SoundSourceProviderOggVorbisTest, describesItself) {
    const SoundSourceProviderOggVorbis provider;
    EXPECT_TRUE(provider.getDisplayName().endsWith(QStringLiteral(" OggVorbis")));
    EXPECT_EQ(QStringList{"ogg"}, provider.getSupportedFileTypes());
    EXPECT_EQ(SoundSourceProviderPriority::Higher, provider.getPriorityHint("ogg"));
}

SoundSourcePointer newSource(const QString& path) {
    return SoundSourceProviderOggVorbis().newSoundSource(QUrl::fromLocalFile(path));
}

// A WAV of pink noise and a tone, encoded with oggenc.
bool makeOgg(const test::TempDir& dir,
        const QString& name,
        int channels,
        int sampleRate,
        const QStringList& encoderArgs) {
    const QString wav = dir.filePath(name + ".wav");
    return runTool("sox",
                   {"-R", "-n", "-r", QString::number(sampleRate), "-c", QString::number(channels),
                           "-b", "16", wav, "synth", "2.3", "sine", "440", "pinknoise",
                           "vol", "0.6"}) &&
            runTool("oggenc", QStringList{"-Q"} + encoderArgs + QStringList{"-o", dir.filePath(name), wav});
}

TEST(SoundSourceOggVorbisTest, decodesLikeFfmpegAndSeeksExactly) {
    KWELO_REQUIRE_TOOLS("sox", "oggenc", "ffmpeg");
    struct Case {
        const char* name; // non-ASCII names reach the OS unchanged
        int channels;
        int sampleRate;
        QStringList encoderArgs;
        unsigned bitrate; // 0: not checked
    };
    const QList<Case> cases = {
            {"stereo-q4.ogg", 2, 44100, {"-q", "4"}, 0},
            {"mono-\u00e9t\u00e9.ogg", 1, 48000, {"-q", "2"}, 0},
            {"nominal-128.ogg", 2, 44100, {"-b", "128"}, 128},
            {"six-channels.ogg", 6, 44100, {"-q", "3"}, 0},
    };
    const test::TempDir dir;
    unsigned seed = 17;
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeOgg(dir, name, c.channels, c.sampleRate, c.encoderArgs));
        const QString path = dir.filePath(name);
        const QString refPath = dir.filePath(name + ".f32");
        ASSERT_TRUE(runTool("ffmpeg",
                {"-nostdin", "-loglevel", "error", "-i", path, "-f", "f32le", "-acodec",
                        "pcm_f32le", refPath}));
        std::vector<float> expected = test::readFloats(refPath);
        if (c.channels == 6) {
            // ffmpeg delivers 5.1 as L R C LFE Ls Rs, the stream holds L C R Ls Rs LFE.
            const int streamOrder[6] = {0, 2, 1, 4, 5, 3};
            const std::vector<float> ffmpegOrder = expected;
            for (size_t frame = 0; frame < expected.size() / 6; ++frame) {
                for (int ch = 0; ch < 6; ++ch) {
                    expected[frame * 6 + ch] = ffmpegOrder[frame * 6 + streamOrder[ch]];
                }
            }
        }

        const auto pSource = newSource(path);
        ASSERT_EQ(AudioSource::OpenResult::Succeeded,
                pSource->open(AudioSource::OpenMode::Strict));
        EXPECT_EQ(c.channels, static_cast<int>(pSource->getSignalInfo().getChannelCount()));
        EXPECT_EQ(c.sampleRate, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        if (c.bitrate > 0) {
            EXPECT_EQ(c.bitrate, static_cast<unsigned>(pSource->getBitrate()));
        }
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        ASSERT_EQ(pSource->frameIndexRange().length() * c.channels,
                static_cast<SINT>(decoded.size()));
        // Another decoder of the same stream: equal up to rounding.
        EXPECT_EQ(expected.size(), decoded.size());
        EXPECT_LT(test::maxDifference(expected, decoded), 1e-4f);

        test::expectRandomReadsEqual(pSource.get(), decoded, 1000, 5000, seed++);

    }
}

TEST(SoundSourceOggVorbisTest, otherOggStreamsAreLeftToOtherDecoders) {
    KWELO_REQUIRE_TOOLS("sox", "opusenc");
    const test::TempDir dir;
    const QString wav = dir.filePath("tone.wav");
    const QString path = dir.filePath("opus-inside.ogg");
    ASSERT_TRUE(runTool("sox", {"-R", "-n", "-r", "48000", "-c", "2", "-b", "16", wav, "synth", "0.5",
            "sine", "440"}));
    ASSERT_TRUE(runTool("opusenc", {"--quiet", wav, path}));
    test::LogCapture capture;
    const auto pSource = newSource(path);
    EXPECT_EQ(AudioSource::OpenResult::Aborted, pSource->open(AudioSource::OpenMode::Strict));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Unsupported format in"));
}

TEST(SoundSourceOggVorbisTest, missingAndDamagedFiles) {
    const test::TempDir dir;
    {
        test::LogCapture capture;
        const auto pSource = newSource(dir.filePath("missing.ogg"));
        EXPECT_EQ(AudioSource::OpenResult::Failed, pSource->open(AudioSource::OpenMode::Strict));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Failed to open file for"));
    }
    {
        // A directory in the way of the file.
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder.ogg"));
        test::LogCapture capture;
        const auto pSource = newSource(dir.filePath("folder.ogg"));
        EXPECT_NE(AudioSource::OpenResult::Succeeded,
                pSource->open(AudioSource::OpenMode::Strict));
    }
    {
        test::LogCapture capture;
        const auto pSource = newSource(dir.writeFile("text.ogg", QByteArray(4096, 'x')));
        EXPECT_EQ(AudioSource::OpenResult::Aborted, pSource->open(AudioSource::OpenMode::Strict));
    }
    KWELO_REQUIRE_TOOLS("sox", "oggenc");
    ASSERT_TRUE(makeOgg(dir, "full.ogg", 2, 44100, {"-q", "4"}));
    const QByteArray full = test::TempDir::readFile(dir.filePath("full.ogg"));
    test::LogCapture capture;
    test::expectDamagedCopiesFailCleanly(dir, full, "damaged.ogg", [](const QString& path) {
        SoundSourcePointer pSource = newSource(path);
        return pSource->open(AudioSource::OpenMode::Strict) == AudioSource::OpenResult::Succeeded
                ? pSource
                : nullptr;
    });
}

} // namespace
} // namespace kwelo
