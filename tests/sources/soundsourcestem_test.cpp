#include "sources/soundsourcestem.h"

#include <gtest/gtest.h>

#include <QDir>
#include <map>
#include <memory>

#include "sources/decodertest.h"
#include "sources/steminfoimporter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using test::hasTool;
using test::runTool;
using OpenResult = AudioSource::OpenResult;
using OpenMode = AudioSource::OpenMode;

constexpr int kStemCount = 4;
// ALAC is lossless: our decode and ffmpeg's agree bit for bit.
constexpr float kLosslessTolerance = 0.0f;
// AAC decodes after a seek settle within the pre-roll but are not bit for bit
// those of a continuous decode, least of all in the last packets.
constexpr float kAacTolerance = 5e-3f;

TEST(SoundSourceProviderSTEMTest, describesItself) {
    const SoundSourceProviderSTEM provider;
    EXPECT_EQ(QStringLiteral("STEM with FFmpeg ") + QString::fromUtf8(av_version_info()),
            provider.getDisplayName());
    EXPECT_EQ(QStringList({"stem.mp4", "stem.m4a"}), provider.getSupportedFileTypes());
    for (const QString& type : provider.getSupportedFileTypes()) {
        EXPECT_EQ(SoundSourceProviderPriority::Higher, provider.getPriorityHint(type));
    }
}

// Files made once for the whole suite: the stem files of our script and
// ffmpeg's own decode of every stream.
class SoundSourceSTEMTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!hasTool("ffmpeg") || !hasTool("python3")) {
            return;
        }
        s_pDir = new test::TempDir;
        s_ready = makeStemFile("alac.stem.mp4", {"--codec", "alac", "--duration", "1.5"}) &&
                  makeStemFile("aac.stem.mp4", {"--codec", "aac", "--duration", "1.5"});
    }

    static void TearDownTestSuite() {
        delete s_pDir;
        s_pDir = nullptr;
        s_references.clear();
    }

    void SetUp() override {
        KWELO_REQUIRE_TOOLS("ffmpeg", "python3");
        ASSERT_TRUE(s_ready);
    }

    static QString path(const QString& name) {
        return s_pDir->filePath(name);
    }

    static bool makeStemFile(const QString& name, const QStringList& options) {
        return runTool(QStringLiteral("python3"),
                QStringList{test::sourceDir() +
                                    QStringLiteral("/tests/fixtures/stems/make-stem-file.py"),
                        path(name)} +
                        options);
    }

    // ffmpeg's decode of the stream at a position of the file, interleaved.
    static const std::vector<float>& reference(const QString& name, int position) {
        const QString key = name + QChar('#') + QString::number(position);
        auto it = s_references.find(key);
        if (it == s_references.end()) {
            const QString refPath = path(key + QStringLiteral(".f32"));
            EXPECT_TRUE(runTool(QStringLiteral("ffmpeg"),
                    {"-nostdin", "-loglevel", "error", "-y", "-i", path(name), "-map",
                            QStringLiteral("0:%1").arg(position), "-f", "f32le", "-c:a",
                            "pcm_f32le", refPath}));
            it = s_references.emplace(key, test::readFloats(refPath)).first;
        }
        return it->second;
    }

    // The sum of the selected stems (bit n: stem n at position n + 1).
    static std::vector<float> referenceSum(const QString& name, int mask) {
        std::vector<float> sum;
        for (int stem = 0; stem < kStemCount; ++stem) {
            if ((mask & (1 << stem)) == 0) {
                continue;
            }
            const std::vector<float>& stemSamples = reference(name, stem + 1);
            sum.resize(std::max(sum.size(), stemSamples.size()), 0.0f);
            for (size_t i = 0; i < stemSamples.size(); ++i) {
                sum[i] += stemSamples[i];
            }
        }
        return sum;
    }

    // ffmpeg decodes the last AAC packet whole; the stream ends earlier.
    static void expectCoveredBy(
            const std::vector<float>& expected, size_t decodedSamples, float tolerance) {
        if (tolerance == kLosslessTolerance) {
            EXPECT_EQ(expected.size(), decodedSamples);
        } else {
            EXPECT_LE(decodedSamples, expected.size());
            EXPECT_GT(decodedSamples + 2048 * 2, expected.size());
        }
    }

    static SoundSourcePointer newSource(const QString& filePath) {
        return SoundSourceProviderSTEM().newSoundSource(QUrl::fromLocalFile(filePath));
    }

    static SoundSourcePointer openSource(
            const QString& name, audio::ChannelCount channelCount, StemChannelSelection mask = {}) {
        SoundSourcePointer pSource = newSource(path(name));
        const OpenResult result =
                pSource->open(OpenMode::Strict, AudioSource::OpenParams(channelCount, mask));
        EXPECT_EQ(OpenResult::Succeeded, result) << name.toStdString();
        return result == OpenResult::Succeeded ? pSource : nullptr;
    }

    static test::TempDir* s_pDir;
    static bool s_ready;
    static std::map<QString, std::vector<float>> s_references;
};

test::TempDir* SoundSourceSTEMTest::s_pDir = nullptr;
bool SoundSourceSTEMTest::s_ready = false;
std::map<QString, std::vector<float>> SoundSourceSTEMTest::s_references;

TEST_F(SoundSourceSTEMTest, stemsSideBySide) {
    struct Case {
        const char* file;
        audio::ChannelCount requested;
        float tolerance;
    };
    const Case cases[] = {
            {"alac.stem.mp4", audio::ChannelCount(), kLosslessTolerance},
            // Anything but a request for stereo keeps the stems apart.
            {"alac.stem.mp4", audio::ChannelCount::stem(), kLosslessTolerance},
            {"alac.stem.mp4", audio::ChannelCount::mono(), kLosslessTolerance},
            {"aac.stem.mp4", audio::ChannelCount(), kAacTolerance},
    };
    unsigned seed = 3;
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.file);
        SCOPED_TRACE(testing::Message() << c.file << " requesting " << int{c.requested});
        const SoundSourcePointer pSource = openSource(name, c.requested);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(QStringLiteral("stem.mp4"), pSource->getType());
        EXPECT_EQ(8, pSource->getSignalInfo().getChannelCount());
        EXPECT_EQ(44100, pSource->getSignalInfo().getSampleRate());
        const SINT frames = pSource->frameIndexRange().length();
        EXPECT_EQ(0, pSource->frameIndexMin());
        EXPECT_EQ(66150, frames);

        const std::vector<float> decoded = test::decodeAll(pSource.get());
        ASSERT_EQ(static_cast<size_t>(frames * 8), decoded.size());
        // Per frame: stem 0 left and right, stem 1 left and right, ...
        for (int stem = 0; stem < kStemCount; ++stem) {
            SCOPED_TRACE(testing::Message() << "stem " << stem);
            const std::vector<float>& expected = reference(name, stem + 1);
            expectCoveredBy(expected, frames * 2, c.tolerance);
            float difference = 0.0f;
            for (SINT frame = 0; frame < frames; ++frame) {
                for (int channel = 0; channel < 2; ++channel) {
                    difference =
                            std::max(difference, std::abs(decoded[frame * 8 + stem * 2 + channel] -
                                                          expected[frame * 2 + channel]));
                }
            }
            EXPECT_LE(difference, c.tolerance);
        }
        test::expectRandomReadsEqual(pSource.get(), decoded, 300, 5000, seed++, c.tolerance);
    }
}

TEST_F(SoundSourceSTEMTest, sumOfSelectedStems) {
    struct Case {
        const char* file;
        audio::ChannelCount requested;
        int mask;
        int expectedStems;      // the stems summed
        int firstStemPosition;  // whose bitrate the source reports
        float tolerance;
    };
    const Case cases[] = {
            {"alac.stem.mp4", audio::ChannelCount::stereo(), 0, 0b1111, 1, kLosslessTolerance},
            {"alac.stem.mp4", audio::ChannelCount(), 0b0010, 0b0010, 2, kLosslessTolerance},
            {"alac.stem.mp4", audio::ChannelCount(), 0b0101, 0b0101, 1, kLosslessTolerance},
            {"alac.stem.mp4", audio::ChannelCount::stem(), 0b1000, 0b1000, 4, kLosslessTolerance},
            {"alac.stem.mp4", audio::ChannelCount(), 0b1111, 0b1111, 1, kLosslessTolerance},
            // Bits above the four stems select nothing more.
            {"alac.stem.mp4", audio::ChannelCount(), 0b10110, 0b0110, 2, kLosslessTolerance},
            {"aac.stem.mp4", audio::ChannelCount::stereo(), 0, 0b1111, 1, kAacTolerance},
            {"aac.stem.mp4", audio::ChannelCount(), 0b1010, 0b1010, 2, kAacTolerance},
    };
    unsigned seed = 41;
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.file);
        SCOPED_TRACE(testing::Message()
                     << c.file << " mask " << c.mask << " requesting " << int{c.requested});
        const SoundSourcePointer pSource =
                openSource(name, c.requested, StemChannelSelection::fromInt(c.mask));
        ASSERT_TRUE(pSource);
        EXPECT_EQ(2, pSource->getSignalInfo().getChannelCount());
        EXPECT_EQ(44100, pSource->getSignalInfo().getSampleRate());

        // The bitrate is the first selected stem's, not a sum.
        SoundSourceFFmpeg firstStem(QUrl::fromLocalFile(path(name)), c.firstStemPosition);
        ASSERT_EQ(OpenResult::Succeeded,
                firstStem.open(
                        OpenMode::Strict, AudioSource::OpenParams(audio::ChannelCount::stereo())));
        EXPECT_EQ(firstStem.getBitrate(), pSource->getBitrate());
        EXPECT_EQ(firstStem.frameIndexRange(), pSource->frameIndexRange());

        const std::vector<float> decoded = test::decodeAll(pSource.get());
        const std::vector<float> expected = referenceSum(name, c.expectedStems);
        expectCoveredBy(expected, decoded.size(), c.tolerance);
        // Sums of the same floats in the same order; lossy stems add their
        // differences.
        EXPECT_LE(test::maxDifference(expected, decoded), kStemCount * c.tolerance + 1e-6f);
        test::expectRandomReadsEqual(pSource.get(), decoded, 300, 5000, seed++, c.tolerance);
    }
}

TEST_F(SoundSourceSTEMTest, opensOnce) {
    const SoundSourcePointer pSource = openSource("alac.stem.mp4", audio::ChannelCount());
    ASSERT_TRUE(pSource);
    test::LogCapture capture;
    EXPECT_EQ(OpenResult::Failed, pSource->open(OpenMode::Strict));
    EXPECT_FALSE(capture.debugAsserts().isEmpty());
}

TEST_F(SoundSourceSTEMTest, refusedFiles) {
    struct Case {
        const char* what;
        QStringList options;  // of the script; empty: the plain ALAC file
        int mask;
        const char* warning;
        bool debugAssert;
    };
    const QList<Case> cases = {
            {"mono mix", {"--mix-channels", "1"}, 0, "stream at position 0 is not in stereo",
                    false},
            {"three stems", {"--stems", "3"}, 0, "expected to find 4 stem but found 3", false},
            {"five stems", {"--stems", "5"}, 0, "expected to find 4 stem but found 5", false},
            {"mix alone", {"--stems", "0"}, 0, "expected to find 4 stem but found 0", false},
            // More stems than a mask has bits.
            {"forty stems", {"--stems", "40"}, 0b0001, "expected to find 4 stem but found 40",
                    false},
            // Checked even when the odd stem is not selected.
            {"last stem at another rate", {"--last-stem-rate", "22050"}, 0b0001,
                    "Stem at position 4 is using a different sample rate", false},
            {"last stem in another codec", {"--last-stem-codec", "aac"}, 0b0001,
                    "Stem at position 4 is using a different codec", false},
            {"no stem selected", {}, 0b10000, "no stem track were selected", true},
            {"mask out of range", {}, 33, "Invalid selected stem mask 33", true},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString name = QStringLiteral("alac.stem.mp4");
        if (!c.options.isEmpty()) {
            name = QStringLiteral("refused-%1.stem.mp4").arg(index++);
            ASSERT_TRUE(makeStemFile(name, QStringList{"--codec", "alac"} + c.options));
        }
        test::LogCapture capture;
        const SoundSourcePointer pSource = newSource(path(name));
        AudioSource::OpenParams params;
        params.setStemMask(StemChannelSelection::fromInt(c.mask));
        EXPECT_EQ(OpenResult::Failed, pSource->open(OpenMode::Strict, params));
        EXPECT_TRUE(capture.contains(QtWarningMsg, QString::fromLatin1(c.warning)));
        EXPECT_EQ(c.debugAssert, !capture.debugAsserts().isEmpty());
        EXPECT_FALSE(pSource->getSignalInfo().isValid());
    }
}

TEST_F(SoundSourceSTEMTest, streamsAheadOfTheMixAreSkipped) {
    const QString name = QStringLiteral("video-first.stem.mp4");
    ASSERT_TRUE(makeStemFile(name, {"--codec", "alac", "--video-first"}));
    {
        // Stem 0 is the stream at position 2 here.
        const SoundSourcePointer pSource =
                openSource(name, audio::ChannelCount(), StemChannelSelection::fromInt(0b0001));
        ASSERT_TRUE(pSource);
        EXPECT_EQ(2, pSource->getSignalInfo().getChannelCount());
        EXPECT_EQ(reference(name, 2), test::decodeAll(pSource.get()));
    }
    {
        const SoundSourcePointer pSource =
                openSource(name, audio::ChannelCount(), StemChannelSelection::fromInt(0b1000));
        ASSERT_TRUE(pSource);
        EXPECT_EQ(reference(name, 5), test::decodeAll(pSource.get()));
    }
    const SoundSourcePointer pSource = openSource(name, audio::ChannelCount());
    ASSERT_TRUE(pSource);
    EXPECT_EQ(8, pSource->getSignalInfo().getChannelCount());
    const std::vector<float> decoded = test::decodeAll(pSource.get());
    const std::vector<float>& lastStem = reference(name, 5);
    ASSERT_EQ(decoded.size(), lastStem.size() * 4);
    for (size_t frame = 0; frame < lastStem.size() / 2; ++frame) {
        ASSERT_EQ(lastStem[frame * 2], decoded[frame * 8 + 6]) << frame;
        ASSERT_EQ(lastStem[frame * 2 + 1], decoded[frame * 8 + 7]) << frame;
    }
}

// The last stem ends after 0.5 s, the others after 1.5 s: reads past its end
// report only the frames that every stem delivered, and what the short stem
// did not deliver counts as silence in the output.
TEST_F(SoundSourceSTEMTest, shortStemRead) {
    const QString name = QStringLiteral("short-stem.stem.mp4");
    ASSERT_TRUE(makeStemFile(
            name, {"--codec", "alac", "--duration", "1.5", "--last-stem-duration", "0.5"}));
    const SINT shortEnd = 22050;
    const SINT readStart = shortEnd - 300;
    const SINT readLength = 1000;
    struct Case {
        const char* what;
        audio::ChannelCount requested;
        int mask;
    };
    const Case cases[] = {
            {"side by side", audio::ChannelCount(), 0},
            {"sum of all", audio::ChannelCount::stereo(), 0},
            {"the short stem alone", audio::ChannelCount(), 0b1000},
            {"two stems", audio::ChannelCount(), 0b1001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SoundSourcePointer pSource =
                openSource(name, c.requested, StemChannelSelection::fromInt(c.mask));
        ASSERT_TRUE(pSource);
        const SINT channels = pSource->getSignalInfo().getChannelCount();
        if (c.mask != 0b1000) {
            EXPECT_EQ(66150, pSource->frameIndexRange().length());
        }
        // Leaves decoded samples of every stem in the stem buffer.
        std::vector<float> warmUp(readLength * channels);
        pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(1000, readLength),
                SampleBuffer::WritableSlice(warmUp.data(), warmUp.size())));

        std::vector<float> output(readLength * channels, -7.0f);
        test::LogCapture capture;
        const auto result = pSource->readSampleFrames(
                WritableSampleFrames(IndexRange::forward(readStart, readLength),
                        SampleBuffer::WritableSlice(output.data(), output.size())));
        EXPECT_EQ(IndexRange(readStart, shortEnd), result.frameIndexRange());
        EXPECT_EQ(output.data(), result.readableData());
        EXPECT_EQ((shortEnd - readStart) * channels, result.readableLength());
        // Later reads stop where the short stem ended.
        EXPECT_EQ(shortEnd, pSource->frameIndexMax());
        EXPECT_TRUE(capture.debugAsserts().isEmpty());

        // Every frame of the output: the delivered stems, the short one
        // silent after its end.
        for (SINT i = 0; i < readLength; ++i) {
            const SINT frame = readStart + i;
            for (int stem = 0; stem < kStemCount; ++stem) {
                const bool selected = c.mask == 0 || (c.mask & (1 << stem)) != 0;
                if (!selected) {
                    continue;
                }
                const std::vector<float>& stemSamples = reference(name, stem + 1);
                for (int channel = 0; channel < 2; ++channel) {
                    const float expected =
                            frame * 2 + channel < static_cast<SINT>(stemSamples.size())
                                    ? stemSamples[frame * 2 + channel]
                                    : 0.0f;
                    if (channels == 8) {
                        ASSERT_EQ(expected, output[i * 8 + stem * 2 + channel])
                                << "frame " << frame << " stem " << stem;
                    } else {
                        output[i * 2 + channel] -= expected;
                    }
                }
            }
        }
        if (channels == 2) {
            // What remains after taking off every stem is silence. A read
            // that was clamped to the short stem's range wrote nothing
            // beyond it.
            const SINT written = c.mask == 0b1000 ? shortEnd - readStart : readLength;
            for (SINT i = 0; i < written * 2; ++i) {
                ASSERT_NEAR(0.0f, output[i], 1e-6f) << "sample " << i;
            }
        }
    }
}

// A damaged packet of the last stem disturbs that stem alone: the others
// stay in place and the read is whole.
TEST_F(SoundSourceSTEMTest, damagedPacketOfOneStem) {
    KWELO_REQUIRE_TOOLS("ffprobe");
    const QString name = QStringLiteral("aac.stem.mp4");
    // Offset and size of the last stem's 22nd packet (frames 19456 on).
    QProcess probe;
    probe.start(
            QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "4", "-show_entries",
                                               "packet=pos,size", "-of", "csv=p=0", path(name)});
    ASSERT_TRUE(probe.waitForFinished(60000));
    const QList<QByteArray> packets = probe.readAllStandardOutput().split('\n');
    ASSERT_GT(packets.size(), 21);
    // ffprobe prints the fields in its own order: size, then position.
    const QList<QByteArray> sizeAndPos = packets[21].split(',');
    ASSERT_EQ(2, sizeAndPos.size());
    const qsizetype size = sizeAndPos[0].toLongLong();
    const qsizetype pos = sizeAndPos[1].toLongLong();
    QByteArray content = test::TempDir::readFile(path(name));
    ASSERT_LE(pos + size, content.size());
    for (qsizetype i = 0; i < size; ++i) {
        content[pos + i] = static_cast<char>(i * 7919);
    }
    const QString damaged = QStringLiteral("damaged-stem.stem.mp4");
    s_pDir->writeFile(damaged, content);

    test::LogCapture capture;
    const SoundSourcePointer pSource = openSource(damaged, audio::ChannelCount());
    ASSERT_TRUE(pSource);
    const std::vector<float> decoded = test::decodeAll(pSource.get());
    ASSERT_EQ(static_cast<size_t>(66150 * 8), decoded.size());
    for (int stem = 0; stem < kStemCount; ++stem) {
        const std::vector<float>& expected = reference(name, stem + 1);
        // The last stem up to the damaged packet.
        const SINT frames = stem < 3 ? 66150 : 19456;
        for (SINT frame = 0; frame < frames; ++frame) {
            for (int channel = 0; channel < 2; ++channel) {
                ASSERT_NEAR(expected[frame * 2 + channel], decoded[frame * 8 + stem * 2 + channel],
                        kAacTolerance)
                        << "stem " << stem << " frame " << frame;
            }
        }
    }
}

TEST_F(SoundSourceSTEMTest, reopenAfterFailureUsesOnlyTheNewStems) {
    // Three stems: each is opened before the count refuses the file.
    const QString name = QStringLiteral("changing.stem.mp4");
    ASSERT_TRUE(makeStemFile(name, {"--codec", "alac", "--stems", "3"}));
    const SoundSourcePointer pSource = newSource(path(name));
    {
        test::LogCapture capture;
        EXPECT_EQ(OpenResult::Failed, pSource->open(OpenMode::Strict));
    }
    ASSERT_TRUE(makeStemFile(name, {"--codec", "alac"}));
    ASSERT_EQ(OpenResult::Succeeded, pSource->open(OpenMode::Strict));
    EXPECT_EQ(8, pSource->getSignalInfo().getChannelCount());
    const std::vector<float> decoded = test::decodeAll(pSource.get());
    const std::vector<float>& lastStem = reference(name, 4);
    ASSERT_EQ(decoded.size(), lastStem.size() * 4);
    for (size_t frame = 0; frame < lastStem.size() / 2; ++frame) {
        ASSERT_EQ(lastStem[frame * 2], decoded[frame * 8 + 6]) << frame;
    }
}

TEST_F(SoundSourceSTEMTest, missingAndDamagedFiles) {
    {
        test::LogCapture capture;
        const auto pSource = newSource(path("missing.stem.mp4"));
        EXPECT_EQ(OpenResult::Failed, pSource->open(OpenMode::Strict));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Failed to open input file"));
    }
    {
        // A directory in the way of the file.
        ASSERT_TRUE(s_pDir->dir().mkdir("folder.stem.mp4"));
        test::LogCapture capture;
        const auto pSource = newSource(path("folder.stem.mp4"));
        EXPECT_EQ(OpenResult::Failed, pSource->open(OpenMode::Strict));
    }
    {
        test::LogCapture capture;
        const auto pSource = newSource(s_pDir->writeFile("text.stem.mp4", QByteArray(4096, 'x')));
        EXPECT_EQ(OpenResult::Failed, pSource->open(OpenMode::Strict));
    }
    for (const char* file : {"alac.stem.mp4", "aac.stem.mp4"}) {
        SCOPED_TRACE(file);
        test::LogCapture capture;
        test::expectDamagedCopiesFailCleanly(*s_pDir,
                test::TempDir::readFile(path(QString::fromLatin1(file))),
                QStringLiteral("damaged.stem.mp4"),
                [](const QString& filePath) -> SoundSourcePointer {
                    auto pSource = newSource(filePath);
                    if (pSource->open(OpenMode::Strict,
                                AudioSource::OpenParams(audio::ChannelCount::stereo())) !=
                            OpenResult::Succeeded) {
                        return nullptr;
                    }
                    return pSource;
                });
    }
}

// The names and colours of the script's manifest are checked with the
// importer; here the files of the script must be taken for stem files.
TEST_F(SoundSourceSTEMTest, scriptFilesAreStemFiles) {
    for (const char* file : {"alac.stem.mp4", "aac.stem.mp4"}) {
        const QString filePath = path(QString::fromLatin1(file));
        EXPECT_EQ(QStringLiteral("stem.mp4"), SoundSource::getTypeFromFile(QFileInfo(filePath)))
                << file;
        EXPECT_EQ(kStemCount, StemInfoImporter::importStemInfos(filePath).size()) << file;
    }
}

}  // namespace
}  // namespace kwelo
