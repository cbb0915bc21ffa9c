// Decoding throughput of our sources against the reference command-line
// decoder on the same file, in the same run. Each benchmark opens the file
// and reads it all as float frames, as a deck's reader does; the reference
// tool decodes the same file to /dev/null, single-threaded. Both are timed
// in CPU time; the start of the tool is taken out by timing a short file
// too. Counters: frames_per_s (ours), ref_frames_per_s, ratio (ours /
// reference; the target is at least 0.9) and ratio_with_start (against the
// tool's whole run).
//
// Needs sox and the encoders (flac, oggenc, opusenc, wavpack, lame) and
// ffmpeg on the PATH; a format whose tools are missing is skipped.
// KWELO_BENCH_VERBOSE=1 keeps the decoders' log lines.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "sources/soundsourceffmpeg.h"
#include "sources/soundsourceflac.h"
#include "sources/soundsourceoggvorbis.h"
#include "sources/soundsourceopus.h"
#include "sources/soundsourcesndfile.h"
#include "sources/soundsourcewv.h"

extern char** environ;

namespace {

using namespace kwelo;

constexpr const char* kSeconds = "180";
constexpr SINT kChunkFrames = 8192;

struct Format {
    const char* name;
    const char* suffix;
    std::shared_ptr<SoundSourceProvider> provider;
    // Tool and arguments that make the file from the WAV ("%in", "%out").
    std::vector<const char*> encode;
    // Tool and arguments of the reference decode to stdout ("%in").
    std::vector<const char*> reference;
};

std::vector<Format> formats() {
    const std::vector<const char*> ffmpegRef = {
            "ffmpeg", "-v", "error", "-nostdin", "-threads", "1", "-i", "%in", "-f", "f32le", "-"};
    const auto ffmpeg = std::make_shared<SoundSourceProviderFFmpeg>();
    const auto sndFile = std::make_shared<SoundSourceProviderSndFile>();
    const auto flac = std::make_shared<SoundSourceProviderFLAC>();
    const auto vorbis = std::make_shared<SoundSourceProviderOggVorbis>();
    const auto opus = std::make_shared<SoundSourceProviderOpus>();
    const auto wavPack = std::make_shared<SoundSourceProviderWV>();
    const std::vector<const char*> flacEncode = {"flac", "-s", "-f", "-o", "%out", "%in"};
    const std::vector<const char*> vorbisEncode = {"oggenc", "-Q", "-q", "5", "-o", "%out", "%in"};
    const std::vector<const char*> opusEncode = {"opusenc", "--quiet", "%in", "%out"};
    const std::vector<const char*> wavPackEncode = {"wavpack", "-q", "-y", "%in", "-o", "%out"};
    // The reference named after the format is the one to meet; the others
    // compare with the tool of the same library.
    return {
            {"WAV_libsndfile/ffmpeg", "wav", sndFile, {}, ffmpegRef},
            {"FLAC/flac", "flac", flac, flacEncode, {"flac", "-d", "-s", "-c", "%in"}},
            {"FLAC/ffmpeg", "flac", flac, flacEncode, ffmpegRef},
            {"OggVorbis/ffmpeg", "ogg", vorbis, vorbisEncode, ffmpegRef},
            {"OggVorbis/oggdec", "ogg", vorbis, vorbisEncode, {"oggdec", "-Q", "-o", "-", "%in"}},
            {"Opus/ffmpeg", "opus", opus, opusEncode, ffmpegRef},
            {"Opus/opusdec", "opus", opus, opusEncode,
                    {"opusdec", "--quiet", "--float", "%in", "-"}},
            {"WavPack/ffmpeg", "wv", wavPack, wavPackEncode, ffmpegRef},
            {"WavPack/wvunpack", "wv", wavPack, wavPackEncode,
                    {"wvunpack", "-q", "-y", "%in", "-o", "-"}},
            {"MP3_FFmpeg/ffmpeg", "mp3", ffmpeg, {"lame", "--quiet", "-b", "192", "%in", "%out"},
                    ffmpegRef},
            {"AAC_FFmpeg/ffmpeg", "m4a", ffmpeg,
                    {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", "%in", "-c:a", "aac", "-b:a",
                            "192k", "%out"},
                    ffmpegRef},
    };
}

// Runs a tool with stdout to /dev/null; the CPU time it took in seconds
// (user and system, steadier than wall time on a busy machine), or a
// negative value when it fails.
double runTimed(const std::vector<const char*>& args, const QString& in, const QString& out) {
    const QByteArray inPath = QFile::encodeName(in);
    const QByteArray outPath = QFile::encodeName(out);
    std::vector<char*> argv;
    for (const char* arg : args) {
        const char* value = arg;
        if (std::string_view(arg) == "%in") {
            value = inPath.constData();
        } else if (std::string_view(arg) == "%out") {
            value = outPath.constData();
        }
        argv.push_back(const_cast<char*>(value));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return -1.0;
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1.0;
    }
    const auto seconds = [](const timeval& time) {
        return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) * 1e-6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// CPU time of this process in seconds; our decoders run on the calling thread.
double processCpuSeconds() {
    timespec time{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) * 1e-9;
}

bool hasTool(const char* name) {
    return !QStandardPaths::findExecutable(QString::fromUtf8(name)).isEmpty();
}

struct Prepared {
    QString path;
    // Decoding alone: the difference to a short file of the same format
    // takes out the tool's start and exit.
    double referenceFramesPerSecond = 0.0;
    // Including the start of the tool.
    double referenceWithStartFramesPerSecond = 0.0;
    // CPU seconds of the tool on the long and on the short file.
    double referenceSeconds = 0.0;
    double referenceShortSeconds = 0.0;
};

struct Files {
    QTemporaryDir dir;
    QString wav;
    QString shortWav;
    std::map<std::string, Prepared> prepared;

    Files() {
        wav = dir.filePath("source.wav");
        shortWav = dir.filePath("short.wav");
        if (hasTool("sox")) {
            for (const auto& [path, seconds] : {std::pair{wav, kSeconds}, {shortWav, "1"}}) {
                runTimed({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", "%out", "synth",
                                 seconds, "sine", "440", "pinknoise", "vol", "0.5"},
                        QString(), path);
            }
        }
    }
};

Files& files() {
    static Files files;
    return files;
}

// Makes the format's files once and times their reference decodes (the
// fastest of seven runs each).
const Prepared* prepare(const Format& format) {
    auto& all = files();
    const auto found = all.prepared.find(format.name);
    if (found != all.prepared.end()) {
        return found->second.path.isEmpty() ? nullptr : &found->second;
    }
    Prepared& prepared = all.prepared[format.name];
    if (!QFile::exists(all.wav) || !hasTool(format.reference[0]) ||
            (!format.encode.empty() && !hasTool(format.encode[0]))) {
        return nullptr;
    }
    SINT frames[2] = {0, 0};
    double seconds[2] = {-1.0, -1.0};
    QString paths[2];
    const QString sources[2] = {all.wav, all.shortWav};
    for (int i = 0; i < 2; ++i) {
        paths[i] = sources[i];
        if (!format.encode.empty()) {
            paths[i] = sources[i] + QStringLiteral(".") + format.suffix;
            if (!QFile::exists(paths[i]) && runTimed(format.encode, sources[i], paths[i]) < 0) {
                return nullptr;
            }
        }
        const auto pSource = format.provider->newSoundSource(QUrl::fromLocalFile(paths[i]));
        if (pSource->open(AudioSource::OpenMode::Strict) != AudioSource::OpenResult::Succeeded) {
            return nullptr;
        }
        frames[i] = pSource->frameIndexRange().length();
        for (int run = 0; run < 7; ++run) {
            const double time = runTimed(format.reference, paths[i], QString());
            if (time < 0) {
                return nullptr;
            }
            seconds[i] = seconds[i] < 0 ? time : std::min(seconds[i], time);
        }
    }
    prepared.path = paths[0];
    prepared.referenceSeconds = seconds[0];
    prepared.referenceShortSeconds = seconds[1];
    prepared.referenceWithStartFramesPerSecond = static_cast<double>(frames[0]) / seconds[0];
    prepared.referenceFramesPerSecond =
            static_cast<double>(frames[0] - frames[1]) / std::max(seconds[0] - seconds[1], 1e-6);
    return &prepared;
}

void BM_Decode(benchmark::State& state, const Format& format) {
    const Prepared* pPrepared = prepare(format);
    if (!pPrepared) {
        state.SkipWithError("tools missing or file not decodable");
        return;
    }
    const QUrl url = QUrl::fromLocalFile(pPrepared->path);
    std::vector<CSAMPLE> buffer;
    SINT frames = 0;
    double seconds = 0.0;
    for (auto _ : state) {
        const double start = processCpuSeconds();
        const auto pSource = format.provider->newSoundSource(url);
        if (pSource->open(AudioSource::OpenMode::Strict) != AudioSource::OpenResult::Succeeded) {
            state.SkipWithError("open failed");
            return;
        }
        const SINT channels = pSource->getSignalInfo().getChannelCount();
        buffer.resize(kChunkFrames * channels);
        frames = 0;
        for (SINT frame = pSource->frameIndexMin(); frame < pSource->frameIndexMax();) {
            const auto result = pSource->readSampleFrames(
                    WritableSampleFrames(IndexRange::forward(frame, kChunkFrames),
                            SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
            if (result.frameIndexRange().empty()) {
                break;
            }
            frame = result.frameIndexRange().end();
            frames += result.frameIndexRange().length();
        }
        benchmark::DoNotOptimize(buffer.data());
        seconds += processCpuSeconds() - start;
    }
    const double ours = static_cast<double>(frames) * state.iterations() / seconds;
    state.counters["frames_per_s"] = ours;
    state.counters["ref_frames_per_s"] = pPrepared->referenceFramesPerSecond;
    state.counters["ratio"] = ours / pPrepared->referenceFramesPerSecond;
    state.counters["ratio_with_start"] = ours / pPrepared->referenceWithStartFramesPerSecond;
    state.counters["ref_cpu_s"] = pPrepared->referenceSeconds;
    state.counters["ref_short_cpu_s"] = pPrepared->referenceShortSeconds;
}

// Decoder chatter would drown the table.
void quietMessages(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        fprintf(stderr, "%s\n", qPrintable(message));
    }
}

const bool kRegistered = [] {
    if (!qEnvironmentVariableIsSet("KWELO_BENCH_VERBOSE")) {
        qInstallMessageHandler(quietMessages);
    }
    for (const Format& format : formats()) {
        benchmark::RegisterBenchmark((std::string("BM_Decode/") + format.name).c_str(),
                [format](benchmark::State& state) { BM_Decode(state, format); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(2.0);
    }
    return true;
}();

}  // namespace
