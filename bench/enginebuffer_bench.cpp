// One deck's engine callback at 256 frames on a fully cached track (linear
// scaler at rate 1.05, and the SoundTouch scaler with key lock), against
// memcpy of the same output bytes in the same run. The heap allocations the
// callbacks make are counted; there must be none.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/enginebuffer.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"

namespace {

constexpr std::size_t kFrames = 256;
constexpr int kToneSeconds = 10;

// A sox tone that the deck's cache holds completely.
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

void runDeck(benchmark::State& state, double rate, bool keylock) {
    QTemporaryDir dir;
    const QString path = makeTone(dir);
    if (path.isEmpty()) {
        state.SkipWithError("sox failed");
        return;
    }
    kwelo::test::DeckDriver::Options options;
    options.bufferFrames = kFrames;
    kwelo::test::DeckDriver driver(options);
    if (!driver.load(path, true)) {
        state.SkipWithError("load failed");
        return;
    }
    driver.set(QStringLiteral("rate_ratio"), rate);
    driver.set(QStringLiteral("keylock"), keylock ? 1 : 0);
    driver.set(QStringLiteral("repeat"), 1);
    // One pass over the whole track fills the cache.
    const std::size_t warmUpCallbacks = kToneSeconds * 44100 / kFrames + 10;
    driver.render(warmUpCallbacks);

    EngineBuffer& deck = driver.deck();
    std::vector<CSAMPLE> out(driver.samplesPerCallback());
    const kwelo::test::ScopedAllocationCounter counter;
    for (auto _ : state) {
        deck.process(out.data(), out.size());
        deck.postProcess(kFrames * 2);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["allocations"] = static_cast<double>(counter.allocations());
    state.counters["frees"] = static_cast<double>(counter.frees());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
            static_cast<int64_t>(out.size() * sizeof(CSAMPLE)));
}

void BM_DeckLinearRate105(benchmark::State& state) {
    runDeck(state, 1.05, false);
}
BENCHMARK(BM_DeckLinearRate105);

void BM_DeckSoundTouchKeylockRate105(benchmark::State& state) {
    runDeck(state, 1.05, true);
}
BENCHMARK(BM_DeckSoundTouchKeylockRate105);

// The floor: copying one callback's output bytes.
void BM_MemcpyOutputBytes(benchmark::State& state) {
    std::vector<CSAMPLE> src(kFrames * 2, 0.25f);
    std::vector<CSAMPLE> dst(kFrames * 2);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), dst.size() * sizeof(CSAMPLE));
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
            static_cast<int64_t>(dst.size() * sizeof(CSAMPLE)));
}
BENCHMARK(BM_MemcpyOutputBytes);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
