#include "sources/soundsourcesndfile.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cstring>
#include <random>
#include <vector>

#include "decodertest.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using P = SoundSourceProviderPriority;

TEST(SoundSourceProviderSndFileTest, oggDependsOnTheLibraryVersion) {
    const QStringList withOgg = {"aiff", "caf", "flac", "ogg", "wav"};
    const QStringList withoutOgg = {"aiff", "caf", "flac", "wav"};
    struct Case {
        const char* version;
        QStringList expected;
    };
    const QList<Case> cases = {
            {"libsndfile-1.0.29", withOgg},
            {"libsndfile-1.0.30", withoutOgg},
            {"libsndfile-1.1.0", withoutOgg},
            {"libsndfile-1.2.2", withoutOgg},
            {"libsndfile-1.0.31-exp", withOgg}, // the part after the last "-" has no version
            {"libsndfile-1.0", withOgg},
            {"1.2.0", withoutOgg},
            {"", withOgg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        test::LogCapture capture;
        const SoundSourceProviderSndFile provider{QString::fromUtf8(c.version)};
        EXPECT_EQ(c.expected, provider.getSupportedFileTypes());
        int infoLines = 0;
        for (const auto& message : capture.messages()) {
            if (message.text.contains("Disabling OGG decoding for")) {
                ++infoLines;
            }
        }
        EXPECT_EQ(c.expected == withOgg ? 0 : 1, infoLines);
    }
    EXPECT_EQ(QString("libsndfile"), SoundSourceProviderSndFile().getDisplayName());
}

TEST(SoundSourceProviderSndFileTest, priorityByFileType) {
    const SoundSourceProviderSndFile provider;
    const QList<std::pair<QString, P>> cases = {
            {"aiff", P::Default},
            {"aif", P::Default},
            {"wav", P::Default},
            {"WAV", P::Lower},
            {"flac", P::Lower},
            {"caf", P::Lower},
            {"ogg", P::Lower},
    };
    for (const auto& [fileType, priority] : cases) {
        EXPECT_EQ(priority, provider.getPriorityHint(fileType)) << fileType.toStdString();
    }
}

// Runs sox; false when it fails.
bool runSox(const QStringList& args) {
    QProcess process;
    process.start(QStringLiteral("sox"), args);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0;
}

using test::readFloats;

SoundSourcePointer openSource(const QString& path) {
    SoundSourcePointer pSource = SoundSourceProviderSndFile().newSoundSource(
            QUrl::fromLocalFile(path));
    if (pSource->open(AudioSource::OpenMode::Strict) != AudioSource::OpenResult::Succeeded) {
        return nullptr;
    }
    return pSource;
}

using test::decodeAll;

TEST(SoundSourceSndFileTest, decodesLikeSoxAndSeeksExactly) {
    KWELO_REQUIRE_TOOLS("sox");
    struct Case {
        const char* name; // non-ASCII names reach the OS unchanged
        QStringList format;
        int channels;
        bool soxReads = true; // else the reference decode is ffmpeg's
    };
    const QList<Case> cases = {
            {"s16-stereo.wav", {"-b", "16", "-e", "signed-integer"}, 2},
            {"s16-mono.wav", {"-b", "16", "-e", "signed-integer"}, 1},
            {"s24-stereo.wav", {"-b", "24", "-e", "signed-integer"}, 2},
            {"f32-stereo.wav", {"-b", "32", "-e", "floating-point"}, 2},
            {"f32-mono.wav", {"-b", "32", "-e", "floating-point"}, 1},
            {"s16-stereo-\u00e9t\u00e9.aiff", {"-b", "16", "-e", "signed-integer"}, 2},
            {"s24-mono.aiff", {"-b", "24", "-e", "signed-integer"}, 1},
            {"u8-mono.wav", {"-b", "8", "-e", "unsigned-integer"}, 1},
            {"s16-8ch.wav", {"-b", "16", "-e", "signed-integer"}, 8},
            {"s24-8ch.aiff", {"-b", "24", "-e", "signed-integer"}, 8},
            {"s16-stereo.caf", {"-b", "16", "-e", "signed-integer"}, 2},
            {"s24-mono.caf", {"-b", "24", "-e", "signed-integer"}, 1},
            // sox reads float CAF through libsndfile's integer path, rescaled
            // to the file's peak.
            {"f32-8ch.caf", {"-b", "32", "-e", "floating-point"}, 8, false},
    };
    const test::TempDir dir;
    std::mt19937 random(4711);
    for (const auto& c : cases) {
        const QString name = QString::fromUtf8(c.name);
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(name);
        const QString refPath = dir.filePath(name + ".f32");
        ASSERT_TRUE(runSox(QStringList{"-R", "-n", "-r", "44100", "-c", QString::number(c.channels)} +
                c.format +
                QStringList{path, "synth", "1.7", "sine", "440", "pinknoise", "vol", "0.7"}));
        if (c.soxReads) {
            ASSERT_TRUE(runSox({path, "-t", "raw", "-e", "floating-point", "-b", "32", refPath}));
        } else {
            ASSERT_TRUE(test::hasTool("ffmpeg"));
            ASSERT_TRUE(test::runTool("ffmpeg", {"-v", "error", "-i", path, "-f", "f32le", refPath}));
        }
        const std::vector<float> expected = readFloats(refPath);

        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(c.channels, pSource->getSignalInfo().getChannelCount());
        EXPECT_EQ(44100, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        const SINT channels = c.channels;
        ASSERT_EQ(static_cast<SINT>(expected.size()),
                pSource->frameIndexRange().length() * channels);
        const std::vector<float> decoded = decodeAll(pSource.get());
        ASSERT_EQ(expected.size(), decoded.size());
        EXPECT_EQ(0, std::memcmp(expected.data(), decoded.data(), decoded.size() * sizeof(float)));

        // Reads at random positions, also past the end, equal the sequential decode.
        ASSERT_NO_FATAL_FAILURE(
                test::expectRandomReadsEqual(pSource.get(), decoded, 1000, 3000, random));
    }
}

TEST(SoundSourceSndFileTest, unrecognisedAndMissingFiles) {
    const test::TempDir dir;
    {
        // Not audio at all: declined quietly so that another decoder may try.
        const QString path = dir.writeFile("text.wav", QByteArray(4096, 'x'));
        test::LogCapture capture;
        const auto pSource = SoundSourceProviderSndFile().newSoundSource(QUrl::fromLocalFile(path));
        EXPECT_EQ(AudioSource::OpenResult::Aborted, pSource->open(AudioSource::OpenMode::Strict));
        EXPECT_FALSE(capture.contains(QtWarningMsg, "Error opening libsndfile file:"));
    }
    {
        const QString path = dir.filePath("missing.wav");
        test::LogCapture capture;
        const auto pSource = SoundSourceProviderSndFile().newSoundSource(QUrl::fromLocalFile(path));
        EXPECT_EQ(AudioSource::OpenResult::Failed, pSource->open(AudioSource::OpenMode::Strict));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Error opening libsndfile file:"));
    }
}

TEST(SoundSourceSndFileTest, damagedFiles) {
    KWELO_REQUIRE_TOOLS("sox");
    const test::TempDir dir;
    const QString fullPath = dir.filePath("full.wav");
    ASSERT_TRUE(runSox({"-R", "-n", "-r", "44100", "-c", "2", "-b", "16", fullPath, "synth", "0.5",
            "sine", "440"}));
    const QByteArray full = test::TempDir::readFile(fullPath);
    const auto pFull = openSource(fullPath);
    ASSERT_TRUE(pFull);
    const std::vector<float> fullFrames = decodeAll(pFull.get());

    struct Case {
        const char* name;
        QByteArray content;
        AudioSource::OpenResult expected;
        bool warning;
    };
    const QList<Case> cases = {
            {"zero bytes", QByteArray(), AudioSource::OpenResult::Aborted, false},
            {"header without data", full.left(30), AudioSource::OpenResult::Failed, true},
            {"truncated data", full.left(10000), AudioSource::OpenResult::Succeeded, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.writeFile(QStringLiteral("damaged.wav"), c.content);
        test::LogCapture capture;
        const auto pSource =
                SoundSourceProviderSndFile().newSoundSource(QUrl::fromLocalFile(path));
        EXPECT_EQ(c.expected, pSource->open(AudioSource::OpenMode::Strict));
        EXPECT_EQ(c.warning, capture.contains(QtWarningMsg, "Error opening libsndfile file:"));
        if (c.expected == AudioSource::OpenResult::Succeeded) {
            // What is there decodes as the start of the whole file.
            const std::vector<float> frames = decodeAll(pSource.get());
            ASSERT_FALSE(frames.empty());
            ASSERT_LT(frames.size(), fullFrames.size());
            EXPECT_EQ(0, std::memcmp(frames.data(), fullFrames.data(), frames.size() * sizeof(float)));
        }
    }
}

} // namespace
} // namespace kwelo
