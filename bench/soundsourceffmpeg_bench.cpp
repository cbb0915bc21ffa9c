// Decoding throughput (frames per second) of the FFmpeg sound source on MP3
// and AAC files against two baselines in the same run: a minimal direct
// libavcodec decode loop with conversion to interleaved float, and the
// ffmpeg command-line tool decoding to f32le into /dev/null. And the cost of
// a seek: short reads at random positions against the same reads in a row.

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
}

#include <QCoreApplication>
#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <vector>

#include "benchtool.h"
#include "sources/soundsourceffmpeg.h"
#include "util/logging.h"

namespace {

using kwelo::SoundSourceFFmpeg;
using kwelo::bench::runTool;

constexpr int kSeconds = 60;
constexpr int kSampleRate = 44100;
constexpr SINT kFramesPerRead = 4096;

void ensureApplication() {
    static int argc = 1;
    static char arg0[] = "soundsourceffmpeg_bench";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* pApp =
            QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(pApp);
    // Per-open lines would only clutter the figures.
    QLoggingCategory::setFilterRules(
            QStringLiteral("default.debug=false\ndefault.info=false\ndefault.warning=false"));
}

// The fixtures, made once per run: a minute of stereo tone and noise.
class Fixtures {
  public:
    static const Fixtures& instance() {
        static const Fixtures fixtures;
        return fixtures;
    }

    QString path(const char* format) const {
        return m_dir.filePath(QStringLiteral("bench.") + QString::fromUtf8(format));
    }
    bool valid() const {
        return m_valid;
    }

  private:
    Fixtures() {
        ensureApplication();
        const QString wav = m_dir.filePath("bench.wav");
        // A tone fading out to near silence: LAME's VBR frames shrink to
        // the smallest sizes, so that a seek needs many frames of pre-roll.
        const QString fadeWav = m_dir.filePath("fade.wav");
        m_valid = m_dir.isValid() &&
                  runTool("sox", {"-R", "-n", "-r", QString::number(kSampleRate), "-c", "2", "-b", "16",
                                         wav, "synth", QString::number(kSeconds), "sine", "440",
                                         "pinknoise", "vol", "0.6"}) &&
                  runTool("lame", {"--quiet", wav, path("mp3")}) &&
                  runTool("ffmpeg", {"-v", "error", "-y", "-i", wav, "-c:a", "aac", path("m4a")}) &&
                  runTool("sox", {"-D", "-n", "-r", "48000", "-c", "2", "-b", "16", fadeWav,
                                         "synth", QString::number(kSeconds), "sine", "440", "sine",
                                         "660", "fade", "t", "0", QString::number(kSeconds),
                                         QString::number(kSeconds - 5)}) &&
                  runTool("lame",
                          {"--quiet", "-V", "2", "--resample", "48", fadeWav, path("fade.mp3")});
    }

    QTemporaryDir m_dir;
    bool m_valid = false;
};

const char* formatOf(const benchmark::State& state) {
    switch (state.range(0)) {
        case 0:
            return "mp3";
        case 1:
            return "m4a";
        default:
            return "fade.mp3";
    }
}

void setLabel(benchmark::State& state) {
    state.SetLabel(formatOf(state));
}

void BM_SoundSourceFFmpeg(benchmark::State& state) {
    const Fixtures& fixtures = Fixtures::instance();
    if (!fixtures.valid()) {
        state.SkipWithError("sox, lame or ffmpeg is missing");
        return;
    }
    const QString path = fixtures.path(formatOf(state));
    std::vector<float> buffer(2 * kFramesPerRead);
    int64_t frames = 0;
    for (auto _ : state) {
        SoundSourceFFmpeg source(QUrl::fromLocalFile(path));
        if (source.open(kwelo::AudioSource::OpenMode::Strict) !=
                kwelo::AudioSource::OpenResult::Succeeded) {
            state.SkipWithError("open failed");
            return;
        }
        for (SINT start = 0; start < source.frameIndexMax(); start += kFramesPerRead) {
            const auto result = source.readSampleFrames(
                    kwelo::WritableSampleFrames(kwelo::IndexRange::forward(start, kFramesPerRead),
                            kwelo::SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
            frames += result.frameIndexRange().length();
            benchmark::DoNotOptimize(buffer.data());
        }
    }
    state.SetItemsProcessed(frames);
    setLabel(state);
}

constexpr SINT kFramesPerShortRead = 1024;

// Short reads, each at a random position (a seek with its pre-roll), or
// all in a row from a random position (the baseline: no seek).
void shortReads(benchmark::State& state, bool seek) {
    const Fixtures& fixtures = Fixtures::instance();
    if (!fixtures.valid()) {
        state.SkipWithError("sox, lame or ffmpeg is missing");
        return;
    }
    SoundSourceFFmpeg source(QUrl::fromLocalFile(fixtures.path(formatOf(state))));
    if (source.open(kwelo::AudioSource::OpenMode::Strict) !=
            kwelo::AudioSource::OpenResult::Succeeded) {
        state.SkipWithError("open failed");
        return;
    }
    std::vector<float> buffer(2 * kFramesPerShortRead);
    std::mt19937 random(1);
    std::uniform_int_distribution<SINT> startDist(0, source.frameIndexMax() - kFramesPerShortRead);
    SINT start = startDist(random);
    int64_t reads = 0;
    for (auto _ : state) {
        start = seek ? startDist(random) : start + kFramesPerShortRead;
        source.readSampleFrames(
                kwelo::WritableSampleFrames(kwelo::IndexRange::forward(start, kFramesPerShortRead),
                        kwelo::SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        benchmark::DoNotOptimize(buffer.data());
        if (!seek && start > source.frameIndexMax() - 2 * kFramesPerShortRead) {
            start = startDist(random);
        }
        ++reads;
    }
    state.SetItemsProcessed(reads);
    setLabel(state);
}

void BM_SoundSourceFFmpegSeekAndRead(benchmark::State& state) {
    shortReads(state, true);
}

void BM_SoundSourceFFmpegReadOn(benchmark::State& state) {
    shortReads(state, false);
}

// The least a program needs to do: demultiplex, decode and convert to
// interleaved float.
int64_t decodeDirectly(const QByteArray& path, std::vector<float>* pOut) {
    AVFormatContext* pFormat = nullptr;
    if (avformat_open_input(&pFormat, path.constData(), nullptr, nullptr) < 0) {
        return -1;
    }
    avformat_find_stream_info(pFormat, nullptr);
    const AVCodec* pCodec = nullptr;
    const int streamIndex = av_find_best_stream(pFormat, AVMEDIA_TYPE_AUDIO, -1, -1, &pCodec, 0);
    if (streamIndex < 0) {
        avformat_close_input(&pFormat);
        return -1;
    }
    AVCodecContext* pContext = avcodec_alloc_context3(pCodec);
    avcodec_parameters_to_context(pContext, pFormat->streams[streamIndex]->codecpar);
    pContext->pkt_timebase = pFormat->streams[streamIndex]->time_base;
    avcodec_open2(pContext, pCodec, nullptr);
    SwrContext* pSwr = nullptr;
    swr_alloc_set_opts2(&pSwr, &pContext->ch_layout, AV_SAMPLE_FMT_FLT, pContext->sample_rate,
            &pContext->ch_layout, pContext->sample_fmt, pContext->sample_rate, 0, nullptr);
    swr_init(pSwr);
    AVPacket* pPacket = av_packet_alloc();
    AVFrame* pFrame = av_frame_alloc();
    int64_t frames = 0;
    const auto receive = [&] {
        while (avcodec_receive_frame(pContext, pFrame) == 0) {
            pOut->resize(static_cast<size_t>(pFrame->nb_samples) * pFrame->ch_layout.nb_channels);
            auto* pData = reinterpret_cast<uint8_t*>(pOut->data());
            swr_convert(pSwr, &pData, pFrame->nb_samples,
                    const_cast<const uint8_t**>(pFrame->extended_data), pFrame->nb_samples);
            frames += pFrame->nb_samples;
            av_frame_unref(pFrame);
        }
    };
    while (av_read_frame(pFormat, pPacket) >= 0) {
        if (pPacket->stream_index == streamIndex) {
            avcodec_send_packet(pContext, pPacket);
            receive();
        }
        av_packet_unref(pPacket);
    }
    avcodec_send_packet(pContext, nullptr);
    receive();
    av_frame_free(&pFrame);
    av_packet_free(&pPacket);
    swr_free(&pSwr);
    avcodec_free_context(&pContext);
    avformat_close_input(&pFormat);
    return frames;
}

void BM_DirectLibavcodecLoop(benchmark::State& state) {
    const Fixtures& fixtures = Fixtures::instance();
    if (!fixtures.valid()) {
        state.SkipWithError("sox, lame or ffmpeg is missing");
        return;
    }
    const QByteArray path = QFile::encodeName(fixtures.path(formatOf(state)));
    std::vector<float> buffer;
    int64_t frames = 0;
    for (auto _ : state) {
        frames += decodeDirectly(path, &buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(frames);
    setLabel(state);
}

// Includes starting the process: the reference a user would time.
void BM_FFmpegTool(benchmark::State& state) {
    const Fixtures& fixtures = Fixtures::instance();
    if (!fixtures.valid()) {
        state.SkipWithError("sox, lame or ffmpeg is missing");
        return;
    }
    const QString path = fixtures.path(formatOf(state));
    std::vector<float> buffer;
    const int64_t framesPerFile = decodeDirectly(QFile::encodeName(path), &buffer);
    int64_t frames = 0;
    for (auto _ : state) {
        if (!runTool("ffmpeg", {"-v", "error", "-threads", "1", "-i", path, "-f", "f32le", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        frames += framesPerFile;
    }
    state.SetItemsProcessed(frames);
    setLabel(state);
}

}  // namespace

// 0: MP3 (LAME), 1: AAC in M4A (ffmpeg's encoder), 2: MP3 VBR at 48 kHz fading
// out to near silence.
BENCHMARK(BM_SoundSourceFFmpeg)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SoundSourceFFmpegSeekAndRead)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SoundSourceFFmpegReadOn)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectLibavcodecLoop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FFmpegTool)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
