// Sequential decoding through the CoreAudio decoder (over our FFmpeg-based
// extended-audio-file layer) against the ffmpeg tool's decode of the same
// file to /dev/null, in frames per second.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <vector>

#include "benchtool.h"
#include "sources/soundsourcecoreaudio.h"

namespace {

using kwelo::bench::makeToneOverNoise;
using kwelo::bench::runTool;
using kwelo::bench::timeToolRuns;

constexpr double kSeconds = 60.0;
constexpr int kSampleRate = 44100;
constexpr SINT kFramesPerRead = 8192;

// A minute of a stereo sine over pink noise, as MP3 and as AAC in MP4.
struct Files {
    QTemporaryDir dir;
    QString mp3;
    QString m4a;
    bool ok = false;

    Files() :
            mp3(dir.filePath("bench.mp3")),
            m4a(dir.filePath("bench.m4a")) {
        const QString wav = dir.filePath("bench.wav");
        ok = makeToneOverNoise(wav, kSeconds, kSampleRate) &&
             runTool("lame", {"--quiet", "-b", "192", wav, mp3}) &&
             runTool("ffmpeg", {"-v", "error", "-i", wav, "-c:a", "aac", "-b:a", "192k", m4a});
    }
};

Files& files() {
    static Files files;
    return files;
}

const QString& fileOf(int format) {
    return format == 0 ? files().mp3 : files().m4a;
}

void BM_CoreAudioSequential(benchmark::State& state) {
    if (!files().ok) {
        state.SkipWithError("sox, lame or ffmpeg failed");
        return;
    }
    std::vector<CSAMPLE> buffer(kFramesPerRead * 2);
    SINT frames = 0;
    for (auto _ : state) {
        kwelo::SoundSourceCoreAudio source(QUrl::fromLocalFile(fileOf(state.range(0))));
        if (source.open(kwelo::AudioSource::OpenMode::Strict,
                    kwelo::AudioSource::OpenParams(kwelo::audio::ChannelCount(2))) !=
                kwelo::AudioSource::OpenResult::Succeeded) {
            state.SkipWithError("open failed");
            return;
        }
        for (SINT frame = source.frameIndexMin(); frame < source.frameIndexMax();
                frame += kFramesPerRead) {
            const auto result = source.readSampleFrames(
                    kwelo::WritableSampleFrames(kwelo::IndexRange::forward(frame, kFramesPerRead),
                            kwelo::SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
            frames += result.frameIndexRange().length();
        }
    }
    state.counters["frames/s"] =
            benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CoreAudioSequential)
        ->ArgName("mp3_m4a")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();

// The reference: the ffmpeg tool decoding to raw float on /dev/null.
void BM_FfmpegToolDecode(benchmark::State& state) {
    if (!files().ok) {
        state.SkipWithError("sox, lame or ffmpeg failed");
        return;
    }
    timeToolRuns(state, QStringLiteral("ffmpeg"),
            {"-v", "error", "-threads", "1", "-i", fileOf(state.range(0)), "-f", "f32le", "-y",
                    "/dev/null"},
            kSeconds * kSampleRate);
}
BENCHMARK(BM_FfmpegToolDecode)
        ->ArgName("mp3_m4a")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(5)
        ->UseRealTime();

}  // namespace
