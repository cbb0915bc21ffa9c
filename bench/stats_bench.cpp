// Cost of the statistics hot path on a reporting thread, against an empty
// loop and a bare clock read measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>

#include "util/cmdlineargs.h"
#include "util/stat.h"
#include "util/statsmanager.h"
#include "util/time.h"
#include "util/timer.h"

namespace {

void setStatsOption(bool enabled) {
    CmdlineArgs::Instance() = CmdlineArgs::makeDefault();
    QStringList arguments{QStringLiteral("kwelo")};
    if (enabled) {
        arguments << QStringLiteral("--stats");
    }
    CmdlineArgs::Instance().parse(arguments);
}

// Runs a benchmark with or without the collector.
class Collector {
  public:
    explicit Collector(bool running) {
        setStatsOption(running);
        kwelo::Time::start();
        if (running) {
            Singleton<StatsManager>::createInstance();
        }
    }
    ~Collector() {
        if (Singleton<StatsManager>::hasInstance()) {
            Singleton<StatsManager>::destroy();
        }
        setStatsOption(false);
    }
};

void BM_EmptyLoop(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EmptyLoop);

void BM_SteadyClockRead(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    }
}
BENCHMARK(BM_SteadyClockRead);

void BM_ScopedTimerStatsOff(benchmark::State& state) {
    const Collector collector(false);
    for (auto _ : state) {
        ScopedTimer timer(Stat::kDefaultComputeFlags, QStringLiteral("bench scoped"));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScopedTimerStatsOff);

void BM_ScopedTimerStatsOn(benchmark::State& state) {
    const Collector collector(true);
    for (auto _ : state) {
        ScopedTimer timer(Stat::kDefaultComputeFlags, QStringLiteral("bench scoped"));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScopedTimerStatsOn);

void BM_StatTrackCollectorOff(benchmark::State& state) {
    const Collector collector(false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(Stat::track(
                QStringLiteral("bench track"), Stat::COUNTER, Stat::kDefaultComputeFlags, 1.0));
    }
}
BENCHMARK(BM_StatTrackCollectorOff);

// Through the calling thread's pipe; the collector folds concurrently. A
// report that finds the pipe full is dropped, which is counted.
void BM_StatTrackCollectorOn(benchmark::State& state) {
    const Collector collector(true);
    int64_t dropped = 0;
    for (auto _ : state) {
        if (!Stat::track(QStringLiteral("bench track"), Stat::COUNTER, Stat::kDefaultComputeFlags,
                    1.0)) {
            ++dropped;
        }
    }
    state.counters["dropped"] =
            benchmark::Counter(static_cast<double>(dropped), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_StatTrackCollectorOn);

// The bare single-producer push into a pipe that nobody else reads; it is
// emptied outside the timed region whenever it is full.
void BM_BarePipePush(benchmark::State& state) {
    StatsPipe pipe(nullptr);
    StatReport drained;
    for (auto _ : state) {
        if (!pipe.tryWrite(StatReport{QStringLiteral("bench push"), 0, Stat::COUNTER,
                    Stat::kDefaultComputeFlags, 1.0})) {
            state.PauseTiming();
            while (pipe.tryRead(&drained)) {
            }
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_BarePipePush);

}  // namespace
