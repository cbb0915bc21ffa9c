// The kwelo-decode tool end to end, as a user runs it (process start,
// decoder registration, decode, raw floats to standard output), against
// `ffmpeg -f f32le` on the same three-minute MP3 and FLAC; and the start-up
// alone, on a file of a hundredth of a second.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "benchtool.h"

namespace {

using kwelo::bench::makeToneOverNoise;
using kwelo::bench::runTool;
using kwelo::bench::timeToolRuns;

constexpr double kSeconds = 180.0;
constexpr double kTinySeconds = 0.01;
constexpr int kSampleRate = 44100;

const QString kDecodeTool = QStringLiteral(KWELO_DECODE_TOOL);

// Three minutes of a stereo sine over pink noise as MP3 and FLAC, and a
// hundredth of a second as WAV.
struct Files {
    QTemporaryDir dir;
    QString mp3;
    QString flac;
    QString tiny;
    bool ok = false;

    Files()
            : mp3(dir.filePath("bench.mp3")),
              flac(dir.filePath("bench.flac")),
              tiny(dir.filePath("tiny.wav")) {
        const QString wav = dir.filePath("bench.wav");
        ok = makeToneOverNoise(wav, kSeconds, kSampleRate) &&
             runTool("lame", {"--quiet", "-b", "192", wav, mp3}) &&
             runTool("flac", {"-s", "-f", "-o", flac, wav}) &&
             runTool("sox", {"-R", "-n", "-r", QString::number(kSampleRate), "-c", "2", "-b", "16", tiny,
                                    "synth", QString::number(kTinySeconds), "sine", "440"});
    }
};

Files& files() {
    static Files files;
    return files;
}

const QString& fileOf(int format) {
    switch (format) {
    case 0:
        return files().mp3;
    case 1:
        return files().flac;
    default:
        return files().tiny;
    }
}

double secondsOf(int format) {
    return format == 2 ? kTinySeconds : kSeconds;
}

// Runs the command once per iteration; frames/s counts the file's frames.
void runEndToEnd(benchmark::State& state, const QString& program, const QStringList& args) {
    if (!files().ok) {
        state.SkipWithError("sox, lame or flac failed");
        return;
    }
    timeToolRuns(state, program, args, secondsOf(state.range(0)) * kSampleRate);
}

// The tool and its reference time the same files alike.
void onEveryFile(benchmark::internal::Benchmark* benchmark) {
    benchmark->ArgName("mp3_flac_tiny")
            ->Arg(0)
            ->Arg(1)
            ->Arg(2)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(10)
            ->UseRealTime();
}

void BM_KweloDecodeTool(benchmark::State& state) {
    runEndToEnd(state, kDecodeTool, {fileOf(state.range(0))});
}
BENCHMARK(BM_KweloDecodeTool)->Apply(onEveryFile);

// The reference, with its default threads as a user runs it.
void BM_FfmpegTool(benchmark::State& state) {
    runEndToEnd(state, QStringLiteral("ffmpeg"),
            {"-v", "error", "-nostdin", "-i", fileOf(state.range(0)), "-f", "f32le", "-"});
}
BENCHMARK(BM_FfmpegTool)->Apply(onEveryFile);

// The process alone: loading the libraries and starting Qt, no decoders.
void BM_KweloDecodeToolVersion(benchmark::State& state) {
    for (auto _ : state) {
        if (!runTool(kDecodeTool, {"--version"})) {
            state.SkipWithError("kwelo-decode failed");
            return;
        }
    }
}
BENCHMARK(BM_KweloDecodeToolVersion)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

} // namespace
