#pragma once

// Runs of command-line tools for the benchmarks: the encoders that make the
// fixtures and the reference decoders they are timed against.

#include <benchmark/benchmark.h>

#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace kwelo::bench {

// Runs a tool with its standard output discarded; false when it fails.
inline bool runTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, args);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// A 16-bit stereo sine over pink noise, so that every codec frame differs.
inline bool makeToneOverNoise(const QString& wav, double seconds, int sampleRate) {
    return runTool(
            "sox", {"-R", "-n", "-r", QString::number(sampleRate), "-c", "2", "-b", "16", wav, "synth",
                           QString::number(seconds), "sine", "440", "pinknoise", "vol", "0.5"});
}

// Runs the command once per iteration; frames/s counts framesPerRun frames a
// run.
inline void timeToolRuns(benchmark::State& state,
        const QString& program,
        const QStringList& args,
        double framesPerRun) {
    for (auto _ : state) {
        if (!runTool(program, args)) {
            state.SkipWithError((QFileInfo(program).fileName() + " failed").toStdString().c_str());
            return;
        }
    }
    state.counters["frames/s"] = benchmark::Counter(
            framesPerRun * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace kwelo::bench
