// The per-callback work of a deck holding a 1/32-beat loop roll (a loop of
// 689 frames on a 120 BPM grid, wrapped once or more in every callback, with
// slip mode running underneath), beside the same deck playing the same track
// with no loop, in the same run, at 64 and 1024 frames per callback.
//
// Both decks are built in every benchmark and run through the deck driver
// (reader, read-ahead with its loop triggers, scaler, controls, slip,
// indicators); only the one named is timed. The difference between the two
// is what the roll costs. Every benchmark counts the heap allocations of the
// measured loop; there must be none.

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
#include "track/bpm.h"
#include "track/track.h"

namespace {

using kwelo::audio::FramePos;

constexpr int kToneSeconds = 10;
const kwelo::audio::SampleRate kSampleRate(44100);
// Where the roll is pressed: inside the track, off the beat.
constexpr double kRollFrame = 4.3 * 22050;

enum class DeckKind {
    Roll = 0,
    NoLoop = 1,
};

QString makeTone(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    QProcess sox;
    sox.start(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                    QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                    QStringLiteral("16"), path, QStringLiteral("synth"),
                    QString::number(kToneSeconds), QStringLiteral("sine"),
                    QStringLiteral("440"), QStringLiteral("pinknoise"),
                    QStringLiteral("vol"), QStringLiteral("0.6")});
    if (!sox.waitForFinished(60000) || sox.exitCode() != 0) {
        return QString();
    }
    return path;
}

TrackPointer trackWithGrid(const QString& path) {
    TrackPointer pTrack = Track::newTemporary(path);
    pTrack->trySetBeats(kwelo::Beats::fromConstTempo(kSampleRate, FramePos(0), kwelo::Bpm(120)));
    return pTrack;
}

void BM_DeckCallback(benchmark::State& state) {
    const std::size_t frames = static_cast<std::size_t>(state.range(0));
    const auto kind = static_cast<DeckKind>(state.range(1));
    QTemporaryDir dir;
    const QString path = makeTone(dir);
    if (path.isEmpty()) {
        state.SkipWithError("sox failed");
        return;
    }
    std::vector<std::unique_ptr<kwelo::test::DeckDriver>> drivers;
    for (const DeckKind deck : {DeckKind::Roll, DeckKind::NoLoop}) {
        kwelo::test::DeckDriver::Options options;
        options.group = QStringLiteral("[Channel%1]").arg(static_cast<int>(deck) + 1);
        options.bufferFrames = frames;
        drivers.push_back(std::make_unique<kwelo::test::DeckDriver>(options));
        if (!drivers.back()->load(trackWithGrid(path), true)) {
            state.SkipWithError("load failed");
            return;
        }
        drivers.back()->set(QStringLiteral("quantize"), 1);
        drivers.back()->set(QStringLiteral("repeat"), 1);
    }
    kwelo::test::DeckDriver& rollDeck = *drivers[static_cast<int>(DeckKind::Roll)];
    rollDeck.deck().seekExact(FramePos(kRollFrame));
    rollDeck.render(2);
    rollDeck.set(QStringLiteral("beatlooproll_0.03125_activate"), 1);
    // The plain deck passes once over the whole track to fill its cache.
    const std::size_t warmUpCallbacks = kToneSeconds * 44100 / frames + 10;
    for (auto& pDriver : drivers) {
        pDriver->render(warmUpCallbacks);
    }
    kwelo::test::DeckDriver& timed = *drivers[static_cast<int>(kind)];
    std::vector<CSAMPLE> out(timed.samplesPerCallback());
    const kwelo::test::ScopedAllocationCounter counter;
    for (auto _ : state) {
        timed.deck().process(out.data(), out.size());
        timed.deck().postProcess(out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocations"] = static_cast<double>(counter.allocations());
    state.counters["frees"] = static_cast<double>(counter.frees());
    state.counters["loop_enabled"] = timed.get(QStringLiteral("loop_enabled"));
    state.counters["slip_enabled"] = timed.get(QStringLiteral("slip_enabled"));
    state.SetLabel(kind == DeckKind::Roll ? "1/32-beat roll" : "no loop");
}
BENCHMARK(BM_DeckCallback)
        ->ArgNames({"frames", "deck"})
        ->Args({64, static_cast<int>(DeckKind::Roll)})
        ->Args({64, static_cast<int>(DeckKind::NoLoop)})
        ->Args({1024, static_cast<int>(DeckKind::Roll)})
        ->Args({1024, static_cast<int>(DeckKind::NoLoop)});

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
