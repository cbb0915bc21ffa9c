// The engine mixer's callback at 256 frames and 48 kHz with four playing
// decks (one with SoundTouch key lock at rate 1.05, one on an 8-channel stem
// file), 16 idle samplers and 2 microphones without input, against the bare
// mixing floor in the same run: the SampleUtil passes the mixer makes over
// the same number of buffers (the buses cleared, each playing deck's buffer
// gained and added to a bus, the buses added into the main mix). Each
// reports the median, p99 and maximum of its callbacks, and the heap
// allocations made after warm-up: there must be none.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <xmmintrin.h>
#include <vector>

#include "engine/enginebuffer.h"
#include "engine/enginemixer.h"
#include "mixdriver.h"
#include "support/allocationcounter.h"
#include "util/realtime.h"
#include "util/sampleutil.h"

namespace {

constexpr std::size_t kFrames = 256;
constexpr std::size_t kSamples = kFrames * 2;
constexpr int kRate = 48000;
// Short enough that every deck's cache holds the whole track.
constexpr double kTrackSeconds = 4.0;
constexpr int kPlayingDecks = 4;
constexpr std::size_t kBuses = 3;
// Callbacks timed one by one, at most.
constexpr std::size_t kMaxTimedCallbacks = 1 << 20;

bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit &&
            process.exitCode() == 0;
}

QString makeTone(const QTemporaryDir& dir, int number) {
    const QString path = dir.filePath(QStringLiteral("tone%1.wav").arg(number));
    return runTool(QStringLiteral("sox"),
                   {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(kRate),
                           QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                           QStringLiteral("16"), path, QStringLiteral("synth"),
                           QString::number(kTrackSeconds), QStringLiteral("sine"),
                           QString::number(220 * number), QStringLiteral("pinknoise"),
                           QStringLiteral("vol"), QStringLiteral("0.3")})
            ? path
            : QString();
}

QString makeStemFile(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("bench.stem.mp4"));
    return runTool(QStringLiteral("python3"),
                   {QStringLiteral(KWELO_SOURCE_DIR "/tests/fixtures/stems/make-stem-file.py"),
                           path, QStringLiteral("--codec"), QStringLiteral("alac"),
                           QStringLiteral("--duration"), QString::number(kTrackSeconds)})
            ? path
            : QString();
}

// Per-callback times; reserved before the allocation counter starts.
class CallbackTimes {
  public:
    CallbackTimes() {
        m_nanoseconds.reserve(kMaxTimedCallbacks);
    }

    template <typename Callback>
    void time(Callback&& callback) {
        const auto start = std::chrono::steady_clock::now();
        callback();
        const auto end = std::chrono::steady_clock::now();
        if (m_nanoseconds.size() < m_nanoseconds.capacity()) {
            m_nanoseconds.push_back(static_cast<double>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count()));
        }
    }

    void report(benchmark::State& state) {
        if (m_nanoseconds.empty()) {
            return;
        }
        std::sort(m_nanoseconds.begin(), m_nanoseconds.end());
        const auto at = [this](double fraction) {
            return m_nanoseconds[static_cast<std::size_t>(
                    fraction * static_cast<double>(m_nanoseconds.size() - 1))];
        };
        state.counters["median_us"] = at(0.5) / 1000.0;
        state.counters["p99_us"] = at(0.99) / 1000.0;
        state.counters["max_us"] = m_nanoseconds.back() / 1000.0;
    }

  private:
    std::vector<double> m_nanoseconds;
};

// Denormals flushed, as on the engine thread.
class ScopedEngineCallbacks {
  public:
    ScopedEngineCallbacks() :
            m_savedCsr(_mm_getcsr()) {
        _mm_setcsr(m_savedCsr | 0x8040);
    }
    ~ScopedEngineCallbacks() {
        _mm_setcsr(m_savedCsr);
    }

  private:
    const kwelo::realtime::ScopedEngineThread m_engineThread;
    const unsigned int m_savedCsr;
};

void BM_EngineMixerProcess(benchmark::State& state) {
    QTemporaryDir dir;
    std::array<QString, kPlayingDecks> files = {
            makeTone(dir, 1), makeTone(dir, 2), makeTone(dir, 3), makeStemFile(dir)};
    if (std::any_of(files.begin(), files.end(), [](const QString& f) { return f.isEmpty(); })) {
        state.SkipWithError("sox or the stem script failed");
        return;
    }
    kwelo::rendermix::MixSetup setup;
    setup.decks = kPlayingDecks;
    setup.samplers = 16;
    setup.microphones = 2;
    setup.sampleRate = kwelo::audio::SampleRate(kRate);
    setup.bufferFrames = kFrames;
    kwelo::rendermix::MixDriver driver(setup);
    for (int deck = 1; deck <= kPlayingDecks; ++deck) {
        const QString group = QStringLiteral("[Channel%1]").arg(deck);
        QString error;
        if (!driver.load(group, files[deck - 1], &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        driver.set(group, QStringLiteral("repeat"), 1);
        driver.set(group, QStringLiteral("play"), 1);
    }
    // Deck 2 through SoundTouch.
    if (!driver.set(QStringLiteral("[App]"), QStringLiteral("keylock_engine"), 0) ||
            !driver.set(QStringLiteral("[Channel2]"), QStringLiteral("keylock"), 1) ||
            !driver.set(QStringLiteral("[Channel2]"), QStringLiteral("rate_ratio"), 1.05)) {
        state.SkipWithError("no key lock or rate control");
        return;
    }
    if (driver.engineBuffer(QStringLiteral("[Channel4]"))->getChannelCount() != 8) {
        state.SkipWithError("the stem file did not load as 8 channels");
        return;
    }
    // Twice through the tracks with the driver waiting for the readers:
    // every chunk is cached, every buffer grown.
    const auto warmUpCallbacks = static_cast<std::size_t>(2 * kTrackSeconds * kRate / kFrames);
    for (std::size_t i = 0; i < warmUpCallbacks; ++i) {
        driver.runCallback();
    }

    EngineMixer& mixer = driver.mixer();
    CallbackTimes times;
    const ScopedEngineCallbacks engineCallbacks;
    const kwelo::test::ScopedAllocationCounter counter;
    for (auto _ : state) {
        times.time([&mixer] { mixer.process(kSamples); });
    }
    state.counters["allocations"] = static_cast<double>(counter.allocations());
    state.counters["frees"] = static_cast<double>(counter.frees());
    times.report(state);
}
BENCHMARK(BM_EngineMixerProcess)->Unit(benchmark::kMicrosecond);

// The floor: the mixer's own SampleUtil passes for four playing channels.
void BM_BareMixingFloor(benchmark::State& state) {
    std::array<CSAMPLE*, kPlayingDecks> channels{};
    for (CSAMPLE*& pChannel : channels) {
        pChannel = SampleUtil::alloc(kSamples);
        std::fill(pChannel, pChannel + kSamples, 0.25f);
    }
    std::array<CSAMPLE*, kBuses> buses{};
    for (CSAMPLE*& pBus : buses) {
        pBus = SampleUtil::alloc(kSamples);
    }
    CSAMPLE* pMain = SampleUtil::alloc(kSamples);
    CallbackTimes times;
    const ScopedEngineCallbacks engineCallbacks;
    const kwelo::test::ScopedAllocationCounter counter;
    for (auto _ : state) {
        times.time([&] {
            for (CSAMPLE* pBus : buses) {
                SampleUtil::clear(pBus, kSamples);
            }
            for (std::size_t i = 0; i < channels.size(); ++i) {
                SampleUtil::applyRampingGain(channels[i], 1.0f, 1.0f, kSamples);
                SampleUtil::add(buses[i % 2 == 0 ? 0 : 2], channels[i], kSamples);
            }
            SampleUtil::copy3WithGain(
                    pMain, buses[0], 1.0f, buses[1], 1.0f, buses[2], 1.0f, kSamples);
            benchmark::DoNotOptimize(pMain);
            benchmark::ClobberMemory();
        });
    }
    state.counters["allocations"] = static_cast<double>(counter.allocations());
    times.report(state);
    for (CSAMPLE* p : channels) {
        SampleUtil::free(p);
    }
    for (CSAMPLE* p : buses) {
        SampleUtil::free(p);
    }
    SampleUtil::free(pMain);
}
BENCHMARK(BM_BareMixingFloor)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
