#include "sources/soundsourcecoreaudio.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "decodertest.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "testaudiosource.h"
#include "util/osinfo.h"

namespace kwelo {
namespace {

using test::decodeAll;
using test::readFloats;
const auto run = test::runTool;

TEST(SoundSourceProviderCoreAudioTest, namesTypesAndPriority) {
    SoundSourceProviderCoreAudio provider;
    EXPECT_EQ(QStringLiteral("Apple CoreAudio ") + getAppleOsVersion(), provider.getDisplayName());
    const QStringList types = {"aac", "m4a", "mp4", "mp3", "mp2"};
    EXPECT_EQ(types, provider.getSupportedFileTypes());
    for (const QString& type : types) {
        EXPECT_EQ(SoundSourceProviderPriority::Higher, provider.getPriorityHint(type))
                << type.toStdString();
    }
    const auto pSource = provider.newSoundSource(QUrl::fromLocalFile("/nonexistent/a.mp3"));
    ASSERT_TRUE(pSource);
    EXPECT_NE(nullptr, dynamic_cast<SoundSourceCoreAudio*>(pSource.get()));
    EXPECT_TRUE(pSource->frameIndexRange().empty());
    EXPECT_FALSE(pSource->getSignalInfo().isValid());
}

// The tools that make and read the test files.
constexpr std::array kTools{"sox", "ffmpeg", "lame"};

std::shared_ptr<SoundSourceCoreAudio> openSource(const QString& path, int channels = 0) {
    auto pSource = std::make_shared<SoundSourceCoreAudio>(QUrl::fromLocalFile(path));
    const AudioSource::OpenParams params(
            audio::ChannelCount(static_cast<audio::ChannelCount::value_t>(channels)));
    if (pSource->open(AudioSource::OpenMode::Strict, params) !=
            AudioSource::OpenResult::Succeeded) {
        return nullptr;
    }
    return pSource;
}

// Fixtures made once: a sine over pink noise, so that every frame differs.
class SoundSourceCoreAudioTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_pDir = new test::TempDir;
        if (!test::haveTools(kTools)) {
            return;
        }
        for (int channels : {1, 2, 6}) {
            const QString wav = s_pDir->filePath(QStringLiteral("in%1.wav").arg(channels));
            ASSERT_TRUE(run(
                    "sox", {"-R", "-n", "-r", "44100", "-c", QString::number(channels), "-b", "16", wav,
                                   "synth", "3.3", "sine", "440", "pinknoise", "vol", "0.5"}));
        }
    }
    static void TearDownTestSuite() {
        delete s_pDir;
        s_pDir = nullptr;
    }

    void SetUp() override {
        KWELO_REQUIRE_TOOLS(kTools);
    }

    static QString input(int channels) {
        return s_pDir->filePath(QStringLiteral("in%1.wav").arg(channels));
    }
    static QString path(const QString& name) {
        return s_pDir->filePath(name);
    }

    // ffmpeg's own float decode of the file, downmixed to the channels given.
    static std::vector<float> reference(const QString& file, int channels) {
        const QString out = file + QStringLiteral(".%1.f32").arg(channels);
        QStringList args = {"-v", "error", "-y"};
        if (file.endsWith(".mp2")) {
            // The float decoder, as the source uses.
            args << "-c:a"
                 << "mp2float";
        }
        args << "-i" << file << "-ac" << QString::number(channels) << "-f"
             << "f32le" << out;
        EXPECT_TRUE(run("ffmpeg", args));
        return readFloats(out);
    }

    static test::TempDir* s_pDir;
};

test::TempDir* SoundSourceCoreAudioTest::s_pDir = nullptr;

TEST_F(SoundSourceCoreAudioTest, decodesLikeFfmpegAfterThePrimingFramesAndSeeksExactly) {
    // The fixtures hold 3.3 s at 44.1 kHz.
    constexpr SINT kSourceFrames = 145530;
    struct Case {
        const char* name;
        QString tool;
        QStringList args;  // %in and %out are replaced
        int inputChannels;
        int requestedChannels;
        int expectedChannels;
        // The encoder's priming frames (lame: 576 of its own plus the
        // decoder's 529); a stream that states none starts at 0.
        SINT leadingFrames;
        // 0: as many as the ffmpeg tool decodes.
        SINT expectedFrames;
    };
    // Without noise substitution: its noise comes from a generator whose
    // state after a seek differs from a continuous decode.
    const QStringList aac = {"-v", "error", "-i", "%in", "-c:a", "aac", "-aac_pns", "0", "%out"};
    // The MP4 sample table ends the last AAC frame where the audio ends; the
    // tool delivers that frame whole, so its decode is longer by the padding.
    const QList<Case> cases = {
            {"stereo.mp3", "lame", {"--quiet", "-b", "128", "%in", "%out"}, 2, 0, 2, 1105, 0},
            // Small VBR frames: the bit reservoir reaches back over several.
            {"mono-vbr.mp3", "lame",
                    {"--quiet", "-V", "9", "-m", "m", "--resample", "44.1", "%in", "%out"}, 1, 2, 1,
                    1105, 0},
            // A first frame too small for the encoder's tag: no priming
            // frames are stated, the encoder delay is part of the audio.
            {"mono-32k.mp3", "lame",
                    {"--quiet", "-b", "32", "-m", "m", "--resample", "44.1", "%in", "%out"}, 1, 0,
                    1, 0, 0},
            {"stereo.m4a", "ffmpeg", aac, 2, 2, 2, 1024, kSourceFrames},
            {"six.m4a", "ffmpeg", aac, 6, 0, 6, 1024, kSourceFrames},
            {"six-to-two.m4a", "ffmpeg", aac, 6, 2, 2, 1024, kSourceFrames},
            // ADTS states no priming frames: they are part of the audio.
            {"stereo.aac", "ffmpeg", aac, 2, 0, 2, 0, 0},
            {"stereo.mp2", "ffmpeg", {"-v", "error", "-i", "%in", "-c:a", "mp2", "%out"}, 2, 0, 2,
                    0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = path(QString::fromUtf8(c.name));
        QStringList args = c.args;
        args.replaceInStrings("%in", input(c.inputChannels));
        args.replaceInStrings("%out", file);
        ASSERT_TRUE(run(c.tool, args));
        std::vector<float> expected = reference(file, c.expectedChannels);
        if (c.expectedFrames > 0) {
            ASSERT_GT(static_cast<SINT>(expected.size()), c.expectedFrames * c.expectedChannels);
            expected.resize(c.expectedFrames * c.expectedChannels);
        }

        const auto pSource = openSource(file, c.requestedChannels);
        ASSERT_TRUE(pSource);
        const SINT channels = c.expectedChannels;
        EXPECT_EQ(channels, pSource->getSignalInfo().getChannelCount());
        EXPECT_EQ(44100, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        EXPECT_EQ(c.leadingFrames, pSource->frameIndexMin());
        ASSERT_EQ(
                static_cast<SINT>(expected.size()), pSource->frameIndexRange().length() * channels);

        // Frame index i of the source is frame i - leading frames of the
        // tool's decode.
        const std::vector<float> decoded = decodeAll(pSource.get());
        ASSERT_EQ(expected.size(), decoded.size());
        // The same decoder and downmix as the tool: sample for sample.
        EXPECT_EQ(0, std::memcmp(expected.data(), decoded.data(), decoded.size() * sizeof(float)));

        // Every seek settles the decoder on the frames in front of its
        // target, so reads anywhere equal the sequential decode exactly.
        test::expectRandomReadsEqual(pSource.get(), decoded, 1000, 5000, 1234);
    }
}

// A two-tone signal fading out to near silence, undithered: the quiet end
// gets the smallest frames, whose bit reservoir reaches back over many
// frames. The settling reads in front of a seek target cover them, so
// reads anywhere, the last second above all, equal the sequential decode.
TEST_F(SoundSourceCoreAudioTest, mp3SeeksWithSmallFramesSettleTheBitReservoir) {
    std::mt19937 random(13);
    for (const auto& c : test::smallFrameMp3s()) {
        SCOPED_TRACE(c.fileName().toStdString());
        ASSERT_TRUE(test::makeSmallFrameMp3(*s_pDir, c));
        const auto pSource = openSource(path(c.fileName()));
        ASSERT_TRUE(pSource);
        ASSERT_EQ(c.sampleRate, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        const std::vector<float> decoded = decodeAll(pSource.get());
        ASSERT_EQ(2 * pSource->frameIndexRange().length(), static_cast<SINT>(decoded.size()));
        test::expectRandomReadsEqual(pSource.get(), decoded, 300, 5000, random);
        test::expectEarlyThenLateReadsEqual(
                pSource.get(), decoded, c.sampleRate, 100, 3000, random);
    }
}

TEST_F(SoundSourceCoreAudioTest, frameByFrameReadsSkipsAndTheEnd) {
    const QString file = path("legacy.mp3");
    ASSERT_TRUE(run("lame", {"--quiet", "-b", "128", input(2), file}));
    const auto pSource = openSource(file);
    ASSERT_TRUE(pSource);
    const std::vector<float> decoded = decodeAll(pSource.get());
    const SINT first = pSource->frameIndexMin();
    const SINT end = pSource->frameIndexMax();
    ASSERT_EQ(1105, first);
    std::vector<float> buffer(2 * 5000, -7.0f);
    const auto expectFramesAt = [&](SINT frameIndex, SINT count) {
        EXPECT_EQ(0, std::memcmp(decoded.data() + (frameIndex - first) * 2, buffer.data(),
                             count * 2 * sizeof(float)))
                << "frames at " << frameIndex;
    };

    EXPECT_EQ(first + 777, pSource->seekSampleFrame(first + 777));
    EXPECT_EQ(3000, pSource->readSampleFrames(3000, buffer.data()));
    expectFramesAt(first + 777, 3000);

    // Skipping without a buffer moves on as far as reading would.
    EXPECT_EQ(60000, pSource->seekSampleFrame(60000));
    EXPECT_EQ(4321, pSource->readSampleFrames(4321, nullptr));
    EXPECT_EQ(1000, pSource->readSampleFrames(1000, buffer.data()));
    expectFramesAt(64321, 1000);

    // Past the end: fewer frames than asked, then none, never an error.
    EXPECT_EQ(end - 10, pSource->seekSampleFrame(end - 10));
    EXPECT_EQ(10, pSource->readSampleFrames(5000, buffer.data()));
    expectFramesAt(end - 10, 10);
    EXPECT_EQ(0, pSource->readSampleFrames(5000, buffer.data()));
    EXPECT_EQ(end, pSource->seekSampleFrame(end));
    EXPECT_EQ(0, pSource->readSampleFrames(1, buffer.data()));
    EXPECT_EQ(0, pSource->readSampleFrames(0, buffer.data()));
}

TEST_F(SoundSourceCoreAudioTest, atMostEightChannels) {
    const QString wav = path("ten.wav");
    ASSERT_TRUE(run("sox", {"-R", "-n", "-r", "48000", "-c", "10", "-b", "16", wav, "synth", "0.5",
                                   "sine", "440", "pinknoise"}));
    // Uncompressed audio states no priming frames.
    const auto pSource = openSource(wav);
    ASSERT_TRUE(pSource);
    EXPECT_EQ(8, pSource->getSignalInfo().getChannelCount());
    EXPECT_EQ(48000, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
    EXPECT_EQ(IndexRange(0, 24000), pSource->frameIndexRange());
    // Channels without a stated layout cannot be mixed: the first eight.
    const QString firstEight = path("ten.first-eight.f32");
    ASSERT_TRUE(run("sox", {wav, "-t", "raw", "-e", "floating-point", "-b", "32", firstEight,
                                   "remix", "1", "2", "3", "4", "5", "6", "7", "8"}));
    EXPECT_EQ(readFloats(firstEight), decodeAll(pSource.get()));
}

TEST_F(SoundSourceCoreAudioTest, unopenableFilesFailAndUnknownFormatsAbort) {
    const QString videoOnly = path("video-only.mp4");
    ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-f", "lavfi", "-i", "color=c=red:s=64x64:d=0.5",
                                      "-c:v", "mpeg4", videoOnly}));
    struct Case {
        const char* name;
        QString path;
        AudioSource::OpenResult result;
        const char* warning;
    };
    const QList<Case> cases = {
            {"missing", path("missing.mp3"), AudioSource::OpenResult::Failed,
                    "Failed to open file"},
            {"zero bytes", s_pDir->writeFile("empty.m4a", QByteArray()),
                    AudioSource::OpenResult::Failed, "Failed to open file"},
            {"text", s_pDir->writeFile("text.mp3", QByteArray(4096, 'x')),
                    AudioSource::OpenResult::Failed, "Failed to open file"},
            // A playlist demultiplexer would open the file it names.
            {"playlist under an audio suffix", s_pDir->writeFile("playlist.m4a",
                    QByteArrayLiteral("ffconcat version 1.0\nfile 'in2.wav'\n")),
                    AudioSource::OpenResult::Failed, "Failed to open file"},
            // Opens, but holds no audio another decoder might find.
            {"no audio stream", videoOnly, AudioSource::OpenResult::Aborted,
                    "Failed to determine file format"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture capture;
        SoundSourceCoreAudio source(QUrl::fromLocalFile(c.path));
        EXPECT_EQ(c.result, source.open(AudioSource::OpenMode::Permissive));
        EXPECT_TRUE(capture.contains(QtWarningMsg, QString::fromUtf8(c.warning)));
        EXPECT_TRUE(source.frameIndexRange().empty());
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

TEST_F(SoundSourceCoreAudioTest, damagedFilesFailOrReadCleanly) {
    for (const char* name : {"damaged.mp3", "damaged.m4a"}) {
        SCOPED_TRACE(name);
        const QString file = path(QString::fromUtf8(name));
        if (file.endsWith(".mp3")) {
            ASSERT_TRUE(run("lame", {"--quiet", "-b", "128", input(2), file}));
        } else {
            ASSERT_TRUE(run("ffmpeg", {"-v", "error", "-i", input(2), "-c:a", "aac", file}));
        }
        test::LogCapture capture;
        test::expectDamagedCopiesFailCleanly(*s_pDir, test::TempDir::readFile(file),
                QStringLiteral("copy-") + QString::fromUtf8(name),
                [](const QString& copy) -> SoundSourcePointer { return openSource(copy); });
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

// A frame-by-frame decoder of generated samples whose seeks land where the
// test says and whose skips stop where the test says.
class ScriptedLegacySource : public AudioSource,
                             public virtual LegacyAudioSource,
                             public LegacyAudioSourceAdapter {
  public:
    explicit ScriptedLegacySource(IndexRange range) :
            AudioSource(QUrl::fromLocalFile(QStringLiteral("/scripted.mp3"))),
            LegacyAudioSourceAdapter(this, this),
            m_range(range) {
    }

    void close() override {
    }

    SINT seekSampleFrame(SINT frameIndex) override {
        m_position = landing ? landing(frameIndex) : frameIndex;
        return m_position;
    }

    using AudioSource::readSampleFrames;
    SINT readSampleFrames(SINT numberOfFrames, CSAMPLE* sampleBuffer) override {
        if (!sampleBuffer) {
            skipped.push_back(numberOfFrames);
            const SINT count = std::min(numberOfFrames, skipLimit);
            m_position += count;
            return count;
        }
        const SINT count = std::min(numberOfFrames, m_range.end() - m_position);
        for (SINT frame = 0; frame < count; ++frame) {
            for (int channel = 0; channel < 2; ++channel) {
                *sampleBuffer++ = test::testSample(m_position + frame, channel);
            }
        }
        m_position += count;
        return count;
    }

    std::function<SINT(SINT)> landing;
    SINT skipLimit = std::numeric_limits<SINT>::max();
    std::vector<SINT> skipped;

  protected:
    OpenResult tryOpen(OpenMode, const OpenParams&) override {
        initChannelCountOnce(2);
        initSampleRateOnce(44100);
        initFrameIndexRangeOnce(m_range);
        return OpenResult::Succeeded;
    }

  private:
    const IndexRange m_range;
    SINT m_position = 0;
};

TEST(LegacyAudioSourceAdapterTest, seeksThatLandElsewhere) {
    constexpr CSAMPLE kUntouched = -7.0f;
    struct Case {
        const char* name;
        SINT landing;  // for a request of [300, 400)
        SINT skipLimit;
        IndexRange result;
        // Afterwards: a short read shrinks the readable range.
        IndexRange readable;
        const char* log;
    };
    constexpr SINT kAll = std::numeric_limits<SINT>::max();
    const QList<Case> cases = {
            {"exact", 300, kAll, IndexRange(300, 400), IndexRange(100, 1100), nullptr},
            {"early, skipped", 250, kAll, IndexRange(300, 400), IndexRange(100, 1100),
                    "Skipping preceding frames [250 -> 300)"},
            {"early, skip short", 250, 20, IndexRange(), IndexRange(100, 300),
                    "Failed to skip preceding frames [250 -> 300)"},
            {"late", 320, kAll, IndexRange(320, 400), IndexRange(320, 1100),
                    "Dropping 20 unreadable frames"},
            {"after the request", 450, kAll, IndexRange(), IndexRange(100, 300),
                    "Dropping 150 unreadable frames"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::LogCapture capture;
        ScriptedLegacySource source(IndexRange(100, 1100));
        ASSERT_EQ(AudioSource::OpenResult::Succeeded, source.open(AudioSource::OpenMode::Strict));
        source.landing = [&c](SINT) { return c.landing; };
        source.skipLimit = c.skipLimit;
        std::vector<CSAMPLE> buffer(2 * 100, kUntouched);
        const auto result = source.readSampleFrames(WritableSampleFrames(
                IndexRange(300, 400), SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        EXPECT_EQ(c.result.length(), result.frameIndexRange().length());
        if (!c.result.empty()) {
            EXPECT_EQ(c.result, result.frameIndexRange());
            ASSERT_EQ(c.result.length() * 2, result.readableLength());
            // The samples of the result sit at their frames' places in the
            // caller's buffer; the frames in front of them are untouched.
            EXPECT_EQ(buffer.data() + (c.result.start() - 300) * 2, result.readableData());
            for (SINT frame = 300; frame < 400; ++frame) {
                const bool read = c.result.containsIndex(frame);
                EXPECT_EQ(read ? test::testSample(frame, 1) : kUntouched,
                        buffer[(frame - 300) * 2 + 1])
                        << frame;
            }
        }
        EXPECT_EQ(c.readable, source.frameIndexRange());
        if (c.landing < 300) {
            EXPECT_EQ(std::vector<SINT>{300 - c.landing}, source.skipped);
        } else {
            EXPECT_TRUE(source.skipped.empty());
        }
        if (c.log) {
            EXPECT_TRUE(capture.contains(
                    c.landing < 300 && c.skipLimit == kAll ? QtInfoMsg : QtWarningMsg,
                    QString::fromUtf8(c.log)))
                    << c.log;
        }
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

}  // namespace
}  // namespace kwelo
