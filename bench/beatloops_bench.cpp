// The per-callback work of a deck holding a 1/32-beat loop roll (a loop of
// 689 frames on a 120 BPM grid, wrapped once or more in every callback, with
// slip mode running underneath), beside the same deck playing the same track
// with no loop and no cues, in the same run, at 64 and 1024 frames per
// callback. A third deck adds 36 hot cues to the roll: 20 plain ones, 8
// saved loops and 8 jump cues, 4 of them armed (their triggers lie ahead,
// so the read-ahead asks about them in every read without taking them).
//
// All three decks are built in every benchmark and run through the deck
// driver (reader, read-ahead with its loop and cue triggers, scaler,
// controls, slip, indicators); only the one named is timed. The differences
// are what the roll and the cues cost. Every benchmark counts the heap
// allocations of the measured loop; there must be none.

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
    HotcuesAndRoll = 2,
};
constexpr DeckKind kDeckKinds[] = {DeckKind::Roll, DeckKind::NoLoop, DeckKind::HotcuesAndRoll};
constexpr int kPlainHotcues = 20;
constexpr int kSavedLoops = 8;
constexpr int kJumpCues = 8;
constexpr int kArmedJumpCues = 4;

// Spread over the track; the armed jump cues' triggers lie after the roll.
void addThirtySixHotcues(const TrackPointer& pTrack) {
    constexpr double kSpacing = 10000;
    int index = 0;
    for (; index < kPlainHotcues; ++index) {
        pTrack->createAndAddCue(kwelo::CueType::HotCue,
                index,
                FramePos(kSpacing * (index + 1)),
                kwelo::audio::kInvalidFramePos);
    }
    for (; index < kPlainHotcues + kSavedLoops; ++index) {
        const double start = kSpacing * (index + 1);
        pTrack->createAndAddCue(
                kwelo::CueType::Loop, index, FramePos(start), FramePos(start + 22050));
    }
    for (; index < kPlainHotcues + kSavedLoops + kJumpCues; ++index) {
        const double target = kSpacing * (index + 1);
        pTrack->createAndAddCue(
                kwelo::CueType::Jump, index, FramePos(target), FramePos(target + 20000));
    }
}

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
    for (const DeckKind deck : kDeckKinds) {
        kwelo::test::DeckDriver::Options options;
        options.group = QStringLiteral("[Channel%1]").arg(static_cast<int>(deck) + 1);
        options.bufferFrames = frames;
        drivers.push_back(std::make_unique<kwelo::test::DeckDriver>(options));
        const TrackPointer pTrack = trackWithGrid(path);
        if (deck == DeckKind::HotcuesAndRoll) {
            addThirtySixHotcues(pTrack);
        }
        if (!drivers.back()->load(pTrack, true)) {
            state.SkipWithError("load failed");
            return;
        }
        drivers.back()->set(QStringLiteral("quantize"), 1);
        drivers.back()->set(QStringLiteral("repeat"), 1);
    }
    kwelo::test::DeckDriver& cueDeck = *drivers[static_cast<int>(DeckKind::HotcuesAndRoll)];
    for (int number = 37 - kArmedJumpCues; number <= 36; ++number) {
        const QString item = QStringLiteral("hotcue_%1_activate").arg(number);
        cueDeck.set(item, 1);
        cueDeck.set(item, 0);
    }
    for (const DeckKind deck : {DeckKind::Roll, DeckKind::HotcuesAndRoll}) {
        kwelo::test::DeckDriver& rollDeck = *drivers[static_cast<int>(deck)];
        rollDeck.deck().seekExact(FramePos(kRollFrame));
        rollDeck.render(2);
        rollDeck.set(QStringLiteral("beatlooproll_0.03125_activate"), 1);
    }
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
    int armed = 0;
    for (int number = 1; number <= 36; ++number) {
        const QString item = QStringLiteral("hotcue_%1_status").arg(number);
        armed += timed.get(item) == 2 ? 1 : 0;
    }
    state.counters["armed_jump_cues"] = armed;
    state.SetLabel(kind == DeckKind::Roll ? "1/32-beat roll"
                    : kind == DeckKind::NoLoop ? "no loop, no cues"
                                               : "36 hot cues and a 1/32-beat roll");
}
BENCHMARK(BM_DeckCallback)
        ->ArgNames({"frames", "deck"})
        ->Args({64, static_cast<int>(DeckKind::NoLoop)})
        ->Args({64, static_cast<int>(DeckKind::Roll)})
        ->Args({64, static_cast<int>(DeckKind::HotcuesAndRoll)})
        ->Args({1024, static_cast<int>(DeckKind::NoLoop)})
        ->Args({1024, static_cast<int>(DeckKind::Roll)})
        ->Args({1024, static_cast<int>(DeckKind::HotcuesAndRoll)});

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
