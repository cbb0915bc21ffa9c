// The per-callback work of a deck with all 36 hot cues set (20 plain hot
// cues, 8 saved loops, 4 jump cues left alone and 4 armed jump cues that skip
// ahead, so they keep triggering) beside the same deck with no cues, both
// playing a looped 10 s track in the same run, at 64 and 1024 frames per
// callback. The difference is what the hot cues cost the engine thread: the
// cue hints, the jump-trigger search before every read and the armed jumps.
//
// The measured loop counts its heap allocations; there must be none.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "engine/enginebuffer.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "track/beats.h"
#include "track/track.h"

namespace {

using kwelo::CueType;
using kwelo::audio::FramePos;

constexpr int kToneSeconds = 10;
constexpr double kBeat = 22050;
constexpr int kPlainHotcues = 20;
constexpr int kSavedLoops = 8;
constexpr int kIdleJumpCues = 4;
constexpr int kArmedJumpCues = 4;

QString makeTone(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                    QStringLiteral("16"), path, QStringLiteral("synth"),
                    QString::number(kToneSeconds), QStringLiteral("sine"),
                    QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.6")});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) {
        return QString();
    }
    return path;
}

void addHotcues(const TrackPointer& pTrack) {
    int index = 0;
    for (int i = 0; i < kPlainHotcues; ++i, ++index) {
        pTrack->createAndAddCue(CueType::HotCue,
                index,
                FramePos(10000.0 * (index + 1)),
                kwelo::audio::kInvalidFramePos);
    }
    for (int i = 0; i < kSavedLoops; ++i, ++index) {
        const double start = 10000.0 * (index + 1);
        pTrack->createAndAddCue(CueType::Loop, index, FramePos(start), FramePos(start + kBeat));
    }
    for (int i = 0; i < kIdleJumpCues; ++i, ++index) {
        const double start = 10000.0 * (index + 1);
        pTrack->createAndAddCue(CueType::Jump, index, FramePos(start), FramePos(start + 2000));
    }
    for (int i = 0; i < kArmedJumpCues; ++i, ++index) {
        // Triggers at 1 s, 3 s, 5 s, 7 s, skipping 0.5 s ahead.
        const double trigger = 44100.0 * (1 + 2 * i);
        pTrack->createAndAddCue(
                CueType::Jump, index, FramePos(trigger + 22050), FramePos(trigger));
    }
}

void BM_DeckCallback(benchmark::State& state) {
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    const bool withCues = state.range(1) != 0;
    QTemporaryDir dir;
    const QString path = makeTone(dir);
    if (path.isEmpty()) {
        state.SkipWithError("sox failed");
        return;
    }
    kwelo::test::DeckDriver::Options options;
    options.bufferFrames = frames;
    kwelo::test::DeckDriver driver(options);
    TrackPointer pTrack = Track::newTemporary(path);
    pTrack->trySetBeats(kwelo::Beats::fromConstTempo(
            kwelo::audio::SampleRate(44100), FramePos(0), kwelo::Bpm(120)));
    if (withCues) {
        addHotcues(pTrack);
    }
    if (!driver.load(pTrack, true)) {
        state.SkipWithError("load failed");
        return;
    }
    driver.set(QStringLiteral("repeat"), 1);
    if (withCues) {
        const int firstArmed = kPlainHotcues + kSavedLoops + kIdleJumpCues + 1;
        for (int number = firstArmed; number < firstArmed + kArmedJumpCues; ++number) {
            const QString item = QStringLiteral("hotcue_%1_activate").arg(number);
            driver.set(item, 1);
            driver.set(item, 0);
        }
    }
    // One pass over the whole track fills the cache.
    driver.render(kToneSeconds * 44100 / frames + 10);
    std::vector<CSAMPLE> out(driver.samplesPerCallback());
    const kwelo::test::ScopedAllocationCounter counter;
    for (auto _ : state) {
        driver.deck().process(out.data(), out.size());
        driver.deck().postProcess(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocations"] = static_cast<double>(counter.allocations());
    state.counters["frees"] = static_cast<double>(counter.frees());
    int armed = 0;
    for (int number = 1; number <= 36; ++number) {
        armed += driver.get(QStringLiteral("hotcue_%1_status").arg(number)) == 2 ? 1 : 0;
    }
    state.counters["armed_after"] = armed;
}
// {frames per callback, 0: no cues / 1: 36 hot cues}
BENCHMARK(BM_DeckCallback)->Args({64, 0})->Args({64, 1})->Args({1024, 0})->Args({1024, 1});

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
