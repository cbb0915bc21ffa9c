#include "sources/soundsourceffmpeg.h"

#include <gtest/gtest.h>

#include <QtEndian>

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <random>

#include "sources/audiosourcestereoproxy.h"
#include "sources/decodertest.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using test::hasTool;
using test::runTool;

constexpr int kRandomReads = 1000;

SoundSourcePointer openSource(const QString& path,
        int channels = 0,
        int streamIndex = SoundSourceFFmpeg::kAnyStreamIndex,
        AudioSource::OpenResult* pResult = nullptr) {
    auto pSource = std::make_shared<SoundSourceFFmpeg>(QUrl::fromLocalFile(path), streamIndex);
    const AudioSource::OpenParams params{
            audio::ChannelCount(static_cast<audio::ChannelCount::value_t>(channels))};
    const auto result = pSource->open(AudioSource::OpenMode::Strict, params);
    if (pResult) {
        *pResult = result;
    }
    if (result != AudioSource::OpenResult::Succeeded) {
        return nullptr;
    }
    return pSource;
}

// What the ffmpeg command-line tool decodes, as interleaved float.
std::vector<float> ffmpegDecode(const QString& path, const QStringList& extraArgs = {}) {
    QProcess process;
    process.start("ffmpeg",
            QStringList{"-v", "error", "-i", path} + extraArgs + QStringList{"-f", "f32le", "-"});
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return {};
    }
    const QByteArray bytes = process.readAllStandardOutput();
    std::vector<float> samples(bytes.size() / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// A tone with pink noise, so that every codec frame differs.
bool makeWav(const QString& path, int channels, int sampleRate, const char* seconds = "3.1") {
    return runTool(
            "sox", {"-R", "-n", "-r", QString::number(sampleRate), "-c", QString::number(channels), "-b",
                           "16", path, "synth", seconds, "sine", "440", "pinknoise", "vol", "0.6"});
}

bool ffmpegEncode(const QString& in, const QString& out, const QStringList& codecArgs) {
    return runTool(
            "ffmpeg", QStringList{"-v", "error", "-y", "-i", in} + codecArgs + QStringList{out});
}

// Six distinct tones in a 5.1 layout.
bool makeSixChannels(const QString& path, const QStringList& codecArgs) {
    return runTool("ffmpeg",
            QStringList{"-v", "error", "-y", "-f", "lavfi", "-i",
                    "aevalsrc=0.7*sin(440*2*PI*t)|0.5*sin(550*2*PI*t)|0.3*sin(660*2*PI*t)|"
                    "0.2*sin(70*2*PI*t)|0.4*sin(880*2*PI*t)|0.6*sin(990*2*PI*t)"
                    ":c=5.1:s=48000:d=3"} +
                    codecArgs + QStringList{path});
}

TEST(SoundSourceProviderFFmpegTest, describesItself) {
    const SoundSourceProviderFFmpeg provider;
    EXPECT_EQ(QStringLiteral("FFmpeg ") + QString::fromUtf8(av_version_info()),
            provider.getDisplayName());
    const QStringList types = provider.getSupportedFileTypes();
    for (const char* type :
            {"aac", "aiff", "mp3", "mp4", "mov", "m4a", "3gp", "3g2", "mj2", "wav", "wv"}) {
        EXPECT_TRUE(types.contains(QString::fromUtf8(type))) << type;
        EXPECT_EQ(SoundSourceProviderPriority::Lowest,
                provider.getPriorityHint(QString::fromUtf8(type)));
    }
    // The raw MPEG-4 video demultiplexer and the MP4 family both give "mp4".
    EXPECT_EQ(2, types.count(QStringLiteral("mp4")));
    EXPECT_FALSE(types.contains(QStringLiteral("ogg")));
    EXPECT_FALSE(types.contains(QStringLiteral("flac")));
    EXPECT_EQ(types, provider.getSupportedFileTypes());

    SoundSourceProviderFFmpeg mutableProvider;
    const auto pSource = mutableProvider.newSoundSource(QUrl::fromLocalFile("/tmp/x.m4a"));
    ASSERT_TRUE(pSource);
    EXPECT_EQ(QStringLiteral("m4a"), pSource->getType());
}

TEST(SoundSourceProviderFFmpegTest, fileTypesOfDemuxers) {
    struct Case {
        const char* demuxer;
        QStringList types;
    };
    const QList<Case> cases = {
            {"aac", {"aac"}},
            {"aiff", {"aiff"}},
            {"mp3", {"mp3"}},
            {"m4v", {"mp4"}},
            {"mp4", {"mp4"}},
            {"mov,mp4,m4a,3gp,3g2,mj2", {"mov", "mp4", "m4a", "3gp", "3g2", "mj2"}},
            {"opus", {"opus"}},
            {"libopus", {"opus"}},
            {"wav", {"wav"}},
            {"wv", {"wv"}},
            {"ogg", {}},
            {"flac", {}},
            {"hls", {}},
            {"concat", {}},
            {"mov", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.types, SoundSourceProviderFFmpeg::fileTypesOfDemuxer(c.demuxer)) << c.demuxer;
    }
    EXPECT_TRUE(SoundSourceProviderFFmpeg::fileTypesOfDemuxer(nullptr).isEmpty());
}

// Streams made up in memory for the stream-time and pre-roll rules.
class StreamRulesTest : public testing::Test {
  protected:
    StreamRulesTest() :
            m_pContext(avformat_alloc_context()) {
    }
    ~StreamRulesTest() override {
        avformat_free_context(m_pContext);
    }

    AVStream* newStream(AVCodecID codecId, int channels, int sampleRate = 44100) {
        AVStream* pStream = avformat_new_stream(m_pContext, nullptr);
        pStream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        pStream->codecpar->codec_id = codecId;
        pStream->codecpar->sample_rate = sampleRate;
        av_channel_layout_uninit(&pStream->codecpar->ch_layout);
        pStream->codecpar->ch_layout.order = AV_CHANNEL_ORDER_UNSPEC;
        pStream->codecpar->ch_layout.nb_channels = channels;
        pStream->time_base = AVRational{1, sampleRate};
        return pStream;
    }

    AVFormatContext* m_pContext;
};

TEST_F(StreamRulesTest, seekPrerollFrameCounts) {
    struct Case {
        AVCodecID codecId;
        int channels;
        int declared;
        SINT expected;
    };
    const QList<Case> cases = {
            {AV_CODEC_ID_MP3, 1, 0, 10368},
            {AV_CODEC_ID_MP3, 2, 0, 5184},
            {AV_CODEC_ID_MP3, 2, 6000, 6000},
            {AV_CODEC_ID_MP3ON4, 2, 0, 5184},
            {AV_CODEC_ID_AAC, 2, 0, 2112},
            {AV_CODEC_ID_AAC_LATM, 2, 0, 2112},
            {AV_CODEC_ID_AAC, 2, 3000, 3000},
            {AV_CODEC_ID_OPUS, 2, 3840, 3840},
            {AV_CODEC_ID_ALAC, 2, 0, 0},
    };
    for (const auto& c : cases) {
        AVStream* pStream = newStream(c.codecId, c.channels);
        pStream->codecpar->seek_preroll = c.declared;
        EXPECT_EQ(c.expected, SoundSourceFFmpeg::getStreamSeekPrerollFrameCount(*pStream))
                << avcodec_get_name(c.codecId) << " " << c.channels << " " << c.declared;
    }
}

TEST_F(StreamRulesTest, frameIndexRanges) {
    test::LogCapture capture;
    struct Case {
        const char* name;
        AVCodecID codecId;
        AVRational timeBase;
        int64_t startTime;
        int64_t duration;
        IndexRange expected;
    };
    const QList<Case> cases = {
            {"start 0", AV_CODEC_ID_MP3, {1, 44100}, 0, 44100, IndexRange(0, 44100)},
            // The duration is the time at which the stream ends.
            {"start 1105", AV_CODEC_ID_MP3, {1, 44100}, 1105, 44100, IndexRange(0, 42995)},
            // Without a start time AAC starts at the stream time 2112.
            {"aac unknown start", AV_CODEC_ID_AAC, {1, 44100}, AV_NOPTS_VALUE, 46212,
                    IndexRange(0, 44100)},
            {"mp3 unknown start", AV_CODEC_ID_MP3, {1, 44100}, AV_NOPTS_VALUE, 46212,
                    IndexRange(0, 46212)},
            // Rescaled to frames, to the nearest one.
            {"fine time base", AV_CODEC_ID_MP3, {1, 14112000}, 0, 14112000 + 100,
                    IndexRange(0, 44100)},
            {"duration before start", AV_CODEC_ID_MP3, {1, 44100}, 500, 100, IndexRange(0, 0)},
            {"unknown duration", AV_CODEC_ID_MP3, {1, 44100}, 0, AV_NOPTS_VALUE, IndexRange(0, 0)},
    };
    for (const auto& c : cases) {
        AVStream* pStream = newStream(c.codecId, 2);
        pStream->time_base = c.timeBase;
        pStream->start_time = c.startTime;
        pStream->duration = c.duration;
        EXPECT_EQ(c.expected, SoundSourceFFmpeg::getStreamFrameIndexRange(*pStream)) << c.name;
    }
    // An end before the start comes from the file, not from a fault of
    // ours: the stream is empty without a failed check.
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST_F(StreamRulesTest, channelLayoutOfStream) {
    const AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    const AVChannelLayout back51 = AV_CHANNEL_LAYOUT_5POINT1_BACK;
    test::LogCapture capture;
    AVStream* pMono = newStream(AV_CODEC_ID_PCM_S16LE, 1);
    AVChannelLayout layout{};
    SoundSourceFFmpeg::initChannelLayoutFromStream(&layout, *pMono);
    EXPECT_EQ(0, av_channel_layout_compare(&layout, &mono));
    av_channel_layout_uninit(&layout);
    EXPECT_FALSE(capture.contains(QtWarningMsg, "Unknown channel layout"));

    AVStream* pSix = newStream(AV_CODEC_ID_PCM_S16LE, 6);
    SoundSourceFFmpeg::initChannelLayoutFromStream(&layout, *pSix);
    EXPECT_EQ(AV_CHANNEL_ORDER_NATIVE, layout.order);
    EXPECT_EQ(6, layout.nb_channels);
    av_channel_layout_uninit(&layout);
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Unknown channel layout -> using default layout"));

    // A declared layout is kept as it is.
    capture.clear();
    AVStream* pBack = newStream(AV_CODEC_ID_PCM_S16LE, 6);
    av_channel_layout_copy(&pBack->codecpar->ch_layout, &back51);
    SoundSourceFFmpeg::initChannelLayoutFromStream(&layout, *pBack);
    EXPECT_EQ(0, av_channel_layout_compare(&layout, &back51));
    av_channel_layout_uninit(&layout);
    EXPECT_FALSE(capture.contains(QtWarningMsg, "Unknown channel layout"));
}

struct FormatCase {
    const char* name;
    // Made from the WAV "in.wav" by: "lame", "ffmpeg" or "sox" and args.
    const char* tool;
    QStringList args;
    // Our frame 0 is this sample frame of ffmpeg's output.
    SINT referenceOffset;
    // Random reads are compared bit for bit; lossy formats whose decoder
    // draws random numbers (AAC noise substitution) are not.
    bool exactAfterSeek;
    int channels = 2;
    int sampleRate = 44100;
};

bool makeFormat(const test::TempDir& dir, const FormatCase& c, const QString& wav) {
    const QString out = dir.filePath(QString::fromUtf8(c.name));
    const QString tool = QString::fromUtf8(c.tool);
    if (tool == "lame") {
        return runTool("lame", QStringList{"--quiet"} + c.args + QStringList{wav, out});
    }
    if (tool == "sox") {
        return runTool("sox", QStringList{wav} + c.args + QStringList{out});
    }
    if (tool == "wavpack") {
        return runTool("wavpack", QStringList{"-q", "-y"} + c.args + QStringList{wav, "-o", out});
    }
    return ffmpegEncode(wav, out, c.args);
}

// Every tested format decodes as the ffmpeg tool does, within the start
// offset rules, and every read at a random position equals the sequential
// decode.
TEST(SoundSourceFFmpegTest, decodesLikeTheFFmpegToolAndSeeksExactly) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox", "lame", "wavpack");
    // ADTS streams state no start time: frame 0 is the stream time 2112 in
    // the ADTS time base of 1/28224000 s, 3.3 frames at 44.1 kHz, so our
    // frame 0 is ffmpeg's sample frame 3.
    const QList<FormatCase> cases = {
            {"stereo.mp3", "lame", {}, 0, true},
            {"mono.mp3", "lame", {"-m", "m"}, 0, true, 1},
            {"vbr 48k.mp3", "lame", {"-V", "4"}, 0, true, 2, 48000},
            // Without the LAME header nothing tells of the encoder delay.
            {"no-header.mp3", "lame", {"-t"}, 0, true},
            {"aac.m4a", "ffmpeg", {"-c:a", "aac", "-aac_pns", "0"}, 0, true},
            {"aac-noise.m4a", "ffmpeg", {"-c:a", "aac"}, 0, false},
            {"mono-aac.mp4", "ffmpeg", {"-c:a", "aac", "-aac_pns", "0", "-ac", "1"}, 0, true, 1},
            {"adts.aac", "ffmpeg", {"-c:a", "aac", "-aac_pns", "0"}, 3, true},
            {"alac.m4a", "ffmpeg", {"-c:a", "alac"}, 0, true},
            {"alac-24.m4a", "ffmpeg", {"-c:a", "alac", "-sample_fmt", "s32p"}, 0, true},
            {"pcm.wav", "sox", {}, 0, true},
            {"float.wav", "sox", {"-e", "floating-point", "-b", "32"}, 0, true},
            {"pcm.aiff", "sox", {}, 0, true},
            {"pcm.mov", "ffmpeg", {"-c:a", "pcm_s24le"}, 0, true},
            {"lossless.wv", "wavpack", {}, 0, true},
    };
    const test::TempDir dir;
    unsigned seed = 41;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString wav =
                dir.filePath(QStringLiteral("in-%1-%2.wav").arg(c.channels).arg(c.sampleRate));
        if (!QFile::exists(wav)) {
            ASSERT_TRUE(makeWav(wav, c.channels, c.sampleRate));
        }
        ASSERT_TRUE(makeFormat(dir, c, wav));
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        const std::vector<float> expected = ffmpegDecode(path);
        ASSERT_FALSE(expected.empty());

        test::LogCapture capture;  // "Stream ends at sample frame", layout warnings
        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(c.channels, static_cast<int>(pSource->getSignalInfo().getChannelCount()));
        EXPECT_EQ(c.sampleRate, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        // The WavPack demultiplexer states no bit rate.
        EXPECT_EQ(QFileInfo(path).suffix() != "wv",
                static_cast<unsigned>(pSource->getBitrate()) > 0u);
        const SINT frames = pSource->frameIndexRange().length();
        // Every format keeps the 3.1 s of the input, give or take the
        // padding of a few codec frames that some containers count.
        EXPECT_NEAR(3.1 * c.sampleRate, frames, 0.05 * c.sampleRate);

        const std::vector<float> decoded = test::decodeAll(pSource.get());
        ASSERT_EQ(frames * c.channels, static_cast<SINT>(decoded.size()));
        const SINT offset = c.referenceOffset * c.channels;
        ASSERT_LT(offset, static_cast<SINT>(expected.size()));
        const size_t common = std::min(decoded.size(), expected.size() - offset);
        // The same decoders as the tool: the same samples.
        EXPECT_EQ(0.0f, test::maxDifference(decoded.data(), expected.data() + offset, common));
        // What the tool does not deliver lies beyond the real end of the
        // stream (padding counted by the container's duration): silence.
        for (size_t i = common; i < decoded.size(); ++i) {
            ASSERT_EQ(0.0f, decoded[i]) << "sample " << i << " of " << decoded.size();
        }
        EXPECT_TRUE(capture.debugAsserts().isEmpty());

        if (c.exactAfterSeek) {
            test::expectRandomReadsEqual(pSource.get(), decoded, kRandomReads, 5000, seed++);
        }
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

// The noise substitution of AAC draws from a random generator, so after a
// seek the substituted bands differ from the sequential decode: reads stay
// aligned, and the difference is noise well below the signal.
TEST(SoundSourceFFmpegTest, aacNoiseSubstitutionStaysAlignedAfterSeeks) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox");
    const test::TempDir dir;
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100));
    ASSERT_TRUE(ffmpegEncode(wav, dir.filePath("noise.m4a"), {"-c:a", "aac"}));
    const auto pSource = openSource(dir.filePath("noise.m4a"));
    ASSERT_TRUE(pSource);
    const std::vector<float> decoded = test::decodeAll(pSource.get());
    std::mt19937 random(5);
    std::uniform_int_distribution<SINT> startDist(0, pSource->frameIndexRange().length() - 4096);
    std::vector<float> buffer(2 * 4096);
    double worst = 0;
    for (int i = 0; i < 100; ++i) {
        const SINT start = startDist(random);
        const auto result =
                pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(start, 4096),
                        SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        ASSERT_EQ(IndexRange::forward(start, 4096), result.frameIndexRange());
        double signal = 0;
        double difference = 0;
        for (size_t k = 0; k < buffer.size(); ++k) {
            const double expected = decoded[2 * start + k];
            signal += expected * expected;
            difference += (buffer[k] - expected) * (buffer[k] - expected);
        }
        worst = std::max(worst, difference / signal);
    }
    // Shifted by a codec frame or garbled, the difference would match the
    // signal; noise bands redrawn stay far below.
    EXPECT_LT(worst, 0.05);
}

// Two reads in a row, a jump far ahead, a jump within the pre-roll and back
// to the start: each delivers the sequential decode.
TEST(SoundSourceFFmpegTest, readPatternsDeliverTheSequentialDecode) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox", "lame");
    const test::TempDir dir;
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100, "4"));
    ASSERT_TRUE(runTool("lame", {"--quiet", wav, dir.filePath("a.mp3")}));
    const auto pSource = openSource(dir.filePath("a.mp3"));
    ASSERT_TRUE(pSource);
    const auto* pFFmpeg = static_cast<const SoundSourceFFmpeg*>(pSource.get());
    EXPECT_EQ(5184, pFFmpeg->seekPrerollFrameCount());
    // LAME's default of 128 kbit/s.
    EXPECT_EQ(128u, static_cast<unsigned>(pSource->getBitrate()));
    const std::vector<float> decoded = test::decodeAll(pSource.get());
    const SINT frames = pSource->frameIndexRange().length();
    ASSERT_GT(frames, 150000);

    std::vector<float> buffer;
    const auto readAt = [&](SINT start, SINT length) {
        SCOPED_TRACE(testing::Message() << "read at " << start);
        buffer.assign(2 * length, -7.0f);
        const auto result =
                pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(start, length),
                        SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        const SINT end = std::min(start + length, frames);
        ASSERT_EQ(IndexRange(start, end), result.frameIndexRange());
        ASSERT_EQ(0, std::memcmp(decoded.data() + 2 * start, buffer.data(),
                             2 * (end - start) * sizeof(float)));
    };
    readAt(0, 1000);
    readAt(1000, 1000);
    readAt(100000, 1000);         // a seek to 94816
    readAt(101000 + 5184, 1000);  // decodes on through the pre-roll distance
    readAt(108000 + 5185, 1000);  // just beyond it: seeks
    readAt(99000, 3000);          // backward, overlapping the last position
    readAt(3, 10);
    readAt(0, 1);
    // The end, twice in a row: the decoder has been told of the end once
    // and must not refuse to be told again.
    readAt(frames - 3000, 2000);
    readAt(frames - 1000, 1000);
    readAt(frames - 1000, 1000);
    readAt(frames - 1, 1);
    EXPECT_EQ(frames, pSource->frameIndexRange().length());
}

// The sizes of the audio packets of a file, as ffprobe reads them.
std::vector<int> packetSizes(const QString& path) {
    QProcess process;
    process.start("ffprobe", {"-v", "error", "-select_streams", "a", "-show_entries", "packet=size",
                                     "-of", "csv=p=0", path});
    std::vector<int> sizes;
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        return sizes;
    }
    for (const QByteArray& line : process.readAllStandardOutput().split('\n')) {
        bool ok = false;
        const int size = line.trimmed().replace(",", "").toInt(&ok);
        if (ok) {
            sizes.push_back(size);
        }
    }
    return sizes;
}

// The bit reservoir lets a frame's main data begin up to 511 bytes before
// its header: after a seek the decoder must be given enough earlier frames
// to hold those bytes, and with small frames that are many. Every read,
// those in the quiet last second above all, equals the sequential decode,
// at every sample rate of MPEG-1 and in VBR and CBR files.
TEST(SoundSourceFFmpegTest, mp3SeeksRefillTheBitReservoir) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "ffprobe", "sox", "lame");
    const test::TempDir dir;
    std::mt19937 random(11);
    for (const auto& c : test::smallFrameMp3s()) {
        SCOPED_TRACE(c.fileName().toStdString());
        ASSERT_TRUE(test::makeSmallFrameMp3(dir, c));
        const QString mp3 = dir.filePath(c.fileName());
        const std::vector<int> sizes = packetSizes(mp3);
        ASSERT_FALSE(sizes.empty());
        EXPECT_LE(*std::min_element(sizes.begin(), sizes.end()), c.smallestPacketAtMost);

        test::LogCapture capture;  // "Stream ends at sample frame"
        const auto pSource = openSource(mp3);
        ASSERT_TRUE(pSource);
        ASSERT_EQ(c.sampleRate, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        const SINT frames = pSource->frameIndexRange().length();
        ASSERT_EQ(2 * frames, static_cast<SINT>(decoded.size()));
        test::expectRandomReadsEqual(pSource.get(), decoded, 300, 5000, random);
        test::expectEarlyThenLateReadsEqual(
                pSource.get(), decoded, c.sampleRate, 100, 3000, random);
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

// The stream's frame count includes the LAME end padding that the decoder
// drops: the last reads log the early end and return silence there.
TEST(SoundSourceFFmpegTest, streamEndingBeforeItsDurationIsPaddedWithSilence) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox", "lame");
    const test::TempDir dir;
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100, "1"));
    ASSERT_TRUE(runTool("lame", {"--quiet", wav, dir.filePath("a.mp3")}));
    const auto pSource = openSource(dir.filePath("a.mp3"));
    ASSERT_TRUE(pSource);
    const SINT frames = pSource->frameIndexRange().length();
    ASSERT_GT(frames, 44100);
    test::LogCapture capture;
    std::vector<float> buffer(2 * 4000, -7.0f);
    const auto result =
            pSource->readSampleFrames(WritableSampleFrames(IndexRange(frames - 4000, frames),
                    SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
    EXPECT_EQ(IndexRange(frames - 4000, frames), result.frameIndexRange());
    EXPECT_TRUE(capture.contains(QtInfoMsg,
            QStringLiteral("Stream ends at sample frame 44100 instead of %1").arg(frames)));
    for (SINT i = 2 * (44100 - (frames - 4000)); i < 2 * 4000; ++i) {
        ASSERT_EQ(0.0f, buffer[i]) << i;
    }
    EXPECT_NE(0.0f, buffer[0]);
    EXPECT_EQ(frames, pSource->frameIndexRange().length());
}

// A damaged frame count in the Info header announces days for a second of
// audio: the decode ends with the stream instead of padding days of silence.
TEST(SoundSourceFFmpegTest, implausibleLengthShrinksToTheStream) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox", "lame");
    const test::TempDir dir;
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100, "1"));
    const QString mp3 = dir.filePath("a.mp3");
    ASSERT_TRUE(runTool("lame", {"--quiet", wav, mp3}));
    const std::vector<float> intact = test::decodeAll(openSource(mp3).get());
    QByteArray bytes = test::TempDir::readFile(mp3);
    const int info = bytes.indexOf("Info");
    ASSERT_GT(info, 0);
    ASSERT_TRUE(bytes[info + 7] & 1); // the frame count is present
    qToBigEndian<quint32>(0x00FFFFFFu, bytes.data() + info + 8);
    const QString damaged = dir.writeFile("damaged.mp3", bytes);

    test::LogCapture capture;
    const auto pSource = openSource(damaged);
    ASSERT_TRUE(pSource);
    ASSERT_GT(pSource->frameIndexRange().length(), SINT{1} << 32);
    // Sequential reads of at most ten seconds (not days).
    std::vector<float> decoded;
    std::vector<float> buffer(2 * 1021);
    for (SINT frame = 0; frame < 441000;) {
        const auto result = pSource->readSampleFrames(
                WritableSampleFrames(IndexRange::forward(frame, 1021),
                        SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        const SINT read = result.frameIndexRange().length();
        decoded.insert(decoded.end(), result.readableData(), result.readableData() + 2 * read);
        frame += read;
        if (read < 1021) {
            break;
        }
    }
    // Without the damaged header's end trimming the encoder's padding is
    // decoded too: as long as the intact file's announced length.
    ASSERT_EQ(intact.size(), decoded.size());
    EXPECT_EQ(static_cast<SINT>(intact.size() / 2), pSource->frameIndexRange().length());
    EXPECT_TRUE(capture.contains(QtInfoMsg, "Shrinking readable frame index range"));
    EXPECT_EQ(0, std::memcmp(intact.data(), decoded.data(), 2 * 44100 * sizeof(float)));
    test::expectRandomReadsEqual(pSource.get(), decoded, 200, 5000, 3);
}

// The six channels of a stream reach the reader whatever channel count was
// asked for: the decoder keeps the layout of the stream.
TEST(SoundSourceFFmpegTest, sixChannelStreamsKeepTheirChannels) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox");
    const test::TempDir dir;
    struct Case {
        const char* name;
        QStringList codecArgs;
    };
    const QList<Case> cases = {
            {"pcm6.mov", {"-c:a", "pcm_s16le"}},
            // Without noise substitution, reads after seeks are exact.
            {"surround.m4a", {"-c:a", "aac", "-aac_pns", "0"}},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromUtf8(c.name));
        ASSERT_TRUE(makeSixChannels(path, c.codecArgs));
        const std::vector<float> expected = ffmpegDecode(path);
        ASSERT_FALSE(expected.empty());
        for (int requested : {0, 2, 6, 8}) {
            SCOPED_TRACE(testing::Message() << c.name << " requested " << requested);
            const auto pSource = openSource(path, requested);
            ASSERT_TRUE(pSource);
            EXPECT_EQ(6, static_cast<int>(pSource->getSignalInfo().getChannelCount()));
            EXPECT_EQ(48000, static_cast<int>(pSource->getSignalInfo().getSampleRate()));
            const std::vector<float> decoded = test::decodeAll(pSource.get());
            ASSERT_EQ(pSource->frameIndexRange().length() * 6, static_cast<SINT>(decoded.size()));
            ASSERT_LE(decoded.size(), expected.size());
            EXPECT_EQ(0.0f, test::maxDifference(decoded, expected));
        }
        // Read as stereo, the front pair stays.
        SCOPED_TRACE(c.name);
        const auto pSource = openSource(path, 2);
        ASSERT_TRUE(pSource);
        AudioSourceStereoProxy stereo(pSource, 1000);
        std::vector<float> buffer(2 * 1000);
        const auto result =
                stereo.readSampleFrames(WritableSampleFrames(IndexRange::forward(20000, 1000),
                        SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        ASSERT_EQ(IndexRange::forward(20000, 1000), result.frameIndexRange());
        for (SINT i = 0; i < 1000; ++i) {
            ASSERT_EQ(expected[(20000 + i) * 6], buffer[2 * i]) << i;
            ASSERT_EQ(expected[(20000 + i) * 6 + 1], buffer[2 * i + 1]) << i;
        }
    }
}

// One decoder per stream, bound to the index of the stream.
TEST(SoundSourceFFmpegTest, requestedStreamIndex) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox");
    const test::TempDir dir;
    const QString path = dir.filePath("streams.mp4");
    // Stream 0 video, streams 1 and 2 audio with different tones.
    ASSERT_TRUE(runTool("ffmpeg",
            {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:s=16x16:d=2", "-f", "lavfi",
                    "-i", "sine=f=440:d=2:r=44100", "-f", "lavfi", "-i", "sine=f=1000:d=2:r=44100",
                    "-map", "0", "-map", "1", "-map", "2", "-c:v", "mpeg4", "-c:a", "alac", path}));
    for (int streamIndex : {1, 2}) {
        SCOPED_TRACE(streamIndex);
        const auto pSource = openSource(path, 0, streamIndex);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(
                streamIndex, static_cast<const SoundSourceFFmpeg*>(pSource.get())->stream()->index);
        const std::vector<float> expected =
                ffmpegDecode(path, {"-map", QStringLiteral("0:%1").arg(streamIndex)});
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        ASSERT_FALSE(decoded.empty());
        EXPECT_EQ(expected.size(), decoded.size());
        EXPECT_EQ(0.0f, test::maxDifference(decoded, expected));
    }
    {
        // The best audio stream when none is requested.
        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(1, static_cast<const SoundSourceFFmpeg*>(pSource.get())->stream()->index);
    }
    struct Case {
        int streamIndex;
        const char* message;
    };
    const QList<Case> failures = {
            {0, "stream 0 isn't an audio stream"},
            {3, "cannot find stream 3"},
            {100, "cannot find stream 100"},
    };
    for (const auto& c : failures) {
        test::LogCapture capture;
        AudioSource::OpenResult result;
        EXPECT_FALSE(openSource(path, 0, c.streamIndex, &result));
        EXPECT_EQ(AudioSource::OpenResult::Failed, result);
        EXPECT_TRUE(capture.contains(QtWarningMsg, c.message)) << c.message;
    }

    // Only video: declined, so that another decoder may try.
    const QString video = dir.filePath("video.mp4");
    ASSERT_TRUE(runTool("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                          "color=c=black:s=16x16:d=1", "-c:v", "mpeg4", video}));
    test::LogCapture capture;
    AudioSource::OpenResult result;
    EXPECT_FALSE(openSource(video, 0, SoundSourceFFmpeg::kAnyStreamIndex, &result));
    EXPECT_EQ(AudioSource::OpenResult::Aborted, result);
    EXPECT_TRUE(capture.contains(QtWarningMsg, "failed to find an audio stream"));
}

// Names reach FFmpeg as the file system spells them: non-ASCII, and parts
// that look like another protocol or a URL.
TEST(SoundSourceFFmpegTest, fileNames) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox", "lame");
    const test::TempDir dir;
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100, "0.5"));
    const QString mp3 = dir.filePath("in.mp3");
    ASSERT_TRUE(runTool("lame", {"--quiet", wav, mp3}));
    const std::vector<float> expected = ffmpegDecode(mp3);
    // A decomposed (NFD) é would be another name on Linux.
    for (const char* name : {"caf\u00e9 \u00fcber \u6f22\u5b57.mp3", "concat:a|b.mp3", "http:x.mp3",
                 "a%20b?.mp3", "#1 50%.mp3"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromUtf8(name));
        ASSERT_TRUE(QFile::copy(mp3, path));
        const auto pSource = openSource(path);
        ASSERT_TRUE(pSource);
        const std::vector<float> decoded = test::decodeAll(pSource.get());
        EXPECT_EQ(0.0f, test::maxDifference(decoded, expected));
    }
}

// The input opening on its own, as the stem decoder uses it.
TEST(SoundSourceFFmpegTest, openInputFile) {
    const test::TempDir dir;
    {
        test::LogCapture capture;
        EXPECT_EQ(nullptr, SoundSourceFFmpeg::openInputFile(dir.filePath("missing.m4a")));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "avformat_open_input() failed:"));
    }
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox");
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100, "0.5"));
    ASSERT_TRUE(ffmpegEncode(wav, dir.filePath("\u00e4.m4a"), {"-c:a", "aac"}));
    SoundSourceFFmpeg::InputAVFormatContextPtr context(
            SoundSourceFFmpeg::openInputFile(dir.filePath("\u00e4.m4a")));
    ASSERT_TRUE(context);
    EXPECT_EQ(1u, context->nb_streams);
    EXPECT_EQ(AVMEDIA_TYPE_AUDIO, context->streams[0]->codecpar->codec_type);
    context.close();
    EXPECT_FALSE(context);
}

// Only local files and the tested demultiplexers: a playlist would make
// FFmpeg open whatever it names.
TEST(SoundSourceFFmpegTest, refusesUntestedFormatsAndPlaylists) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox");
    const test::TempDir dir;
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100, "0.5"));
    ASSERT_TRUE(ffmpegEncode(wav, dir.filePath("vorbis.ogg"), {"-c:a", "libvorbis"}));
    ASSERT_TRUE(ffmpegEncode(wav, dir.filePath("lossless.flac"), {"-c:a", "flac"}));
    const QString playlist =
            dir.writeFile("list.mp3", QByteArrayLiteral("ffconcat version 1.0\nfile '") +
                                              QFile::encodeName(wav) + QByteArrayLiteral("'\n"));
    const QString hls = dir.writeFile(
            "list.m4a", QByteArrayLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n") +
                                QFile::encodeName(wav) + QByteArrayLiteral("\n#EXT-X-ENDLIST\n"));
    for (const QString& path :
            {dir.filePath("vorbis.ogg"), dir.filePath("lossless.flac"), playlist, hls}) {
        SCOPED_TRACE(path.toStdString());
        test::LogCapture capture;
        AudioSource::OpenResult result;
        EXPECT_FALSE(openSource(path, 0, SoundSourceFFmpeg::kAnyStreamIndex, &result));
        EXPECT_EQ(AudioSource::OpenResult::Failed, result);
        EXPECT_TRUE(capture.contains(QtWarningMsg, "avformat_open_input() failed:"));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Failed to open input file"));
    }
}

// A damaged packet in the middle costs that packet alone: the rest of the
// stream still decodes, the same as before the damage.
TEST(SoundSourceFFmpegTest, damagedPacketInTheMiddleIsSkipped) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox");
    const test::TempDir dir;
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100));
    const QString clean = dir.filePath("clean.m4a");
    ASSERT_TRUE(
            ffmpegEncode(wav, clean, {"-c:a", "aac", "-aac_pns", "0", "-movflags", "+faststart"}));
    const auto pClean = openSource(clean);
    ASSERT_TRUE(pClean);
    const std::vector<float> expected = test::decodeAll(pClean.get());

    // The sample table sits in front (faststart): the middle of the file is
    // audio data.
    QByteArray damaged = test::TempDir::readFile(clean);
    for (int i = damaged.size() / 2; i < damaged.size() / 2 + 300; ++i) {
        damaged[i] = '\xff';
    }
    test::LogCapture capture;
    const auto pSource = openSource(dir.writeFile("damaged.m4a", damaged));
    ASSERT_TRUE(pSource);
    const std::vector<float> decoded = test::decodeAll(pSource.get());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "avcodec_send_packet() failed:") ||
                capture.contains(QtWarningMsg, "avcodec_receive_frame() failed:"));
    ASSERT_EQ(expected.size(), decoded.size());
    EXPECT_EQ(pClean->frameIndexRange(), pSource->frameIndexRange());
    const size_t third = decoded.size() / 3;
    EXPECT_EQ(0.0f, test::maxDifference(expected.data(), decoded.data(), third));
    EXPECT_EQ(0.0f, test::maxDifference(expected.data() + 2 * third, decoded.data() + 2 * third,
                            decoded.size() - 2 * third));
    EXPECT_NE(0.0f, test::maxDifference(expected, decoded));
}

TEST(SoundSourceFFmpegTest, missingAndDamagedFiles) {
    const test::TempDir dir;
    {
        test::LogCapture capture;
        AudioSource::OpenResult result;
        EXPECT_FALSE(openSource(
                dir.filePath("missing.mp3"), 0, SoundSourceFFmpeg::kAnyStreamIndex, &result));
        EXPECT_EQ(AudioSource::OpenResult::Failed, result);
        EXPECT_TRUE(capture.contains(QtWarningMsg, "avformat_open_input() failed:"));
        EXPECT_TRUE(
                capture.contains(QtWarningMsg, QStringLiteral("Failed to open input file \"%1\"")
                                                       .arg(dir.filePath("missing.mp3"))));
    }
    {
        ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mp3"));
        test::LogCapture capture;
        EXPECT_FALSE(openSource(dir.filePath("folder.mp3")));
    }
    for (const QByteArray& content : {QByteArray(), QByteArray(4096, 'x'), QByteArray(3, '\xff')}) {
        test::LogCapture capture;
        EXPECT_FALSE(openSource(dir.writeFile("junk.mp3", content)));
    }
    KWELO_REQUIRE_TOOLS("ffmpeg", "sox", "lame");
    const QString wav = dir.filePath("in.wav");
    ASSERT_TRUE(makeWav(wav, 2, 44100));
    ASSERT_TRUE(runTool("lame", {"--quiet", wav, dir.filePath("full.mp3")}));
    ASSERT_TRUE(ffmpegEncode(wav, dir.filePath("full.m4a"), {"-c:a", "aac"}));
    ASSERT_TRUE(ffmpegEncode(wav, dir.filePath("full.aac"), {"-c:a", "aac"}));

    // The content decides, not the suffix.
    for (const char* name : {"full.mp3", "full.m4a"}) {
        SCOPED_TRACE(name);
        const QString renamed = dir.filePath(QStringLiteral("renamed-%1.wav").arg(name));
        ASSERT_TRUE(QFile::copy(dir.filePath(name), renamed));
        const auto pSource = openSource(renamed);
        ASSERT_TRUE(pSource);
        EXPECT_EQ(0.0f, test::maxDifference(
                                test::decodeAll(pSource.get()), ffmpegDecode(dir.filePath(name))));
    }

    for (const char* name : {"full.mp3", "full.m4a", "full.aac"}) {
        SCOPED_TRACE(name);
        const QByteArray full = test::TempDir::readFile(dir.filePath(name));
        test::LogCapture capture;
        const QString damagedName = QStringLiteral("damaged.") + QFileInfo(name).suffix();
        test::expectDamagedCopiesFailCleanly(
                dir, full, damagedName, [](const QString& path) { return openSource(path); });
        // A few bytes flipped here and there, the header included.
        for (int round = 0; round < 6; ++round) {
            QByteArray flipped = full;
            for (int i = 0; i < 8; ++i) {
                const int pos = (round * 7919 + i * 104729) % (i < 2 ? 64 : full.size());
                flipped[pos] = static_cast<char>(flipped[pos] ^ 0x5a);
            }
            const auto pSource = openSource(dir.writeFile(damagedName, flipped));
            if (!pSource) {
                continue;
            }
            // A damaged header may announce another channel count.
            const SINT channels = pSource->getSignalInfo().getChannelCount();
            const std::vector<float> decoded = test::decodeAll(pSource.get());
            EXPECT_LE(static_cast<SINT>(decoded.size()),
                    pSource->frameIndexRange().length() * channels);
            std::vector<float> buffer(channels * 3000);
            for (SINT start : {SINT{50000}, SINT{7}, SINT{120000}, SINT{90000}}) {
                pSource->readSampleFrames(WritableSampleFrames(IndexRange::forward(start, 3000),
                        SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
            }
        }
    }
}

}  // namespace
}  // namespace kwelo
