// Beat queries of the deck controls (next beat, previous and next beat with
// snapping, beat iteration start) on a constant grid and on a 2,000-marker
// beat map, against std::lower_bound over a vector of every beat position
// (the baseline). Each benchmark counts the heap allocations made while it
// runs: the audio thread's queries must make none.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "track/beats.h"

namespace {

std::atomic<std::uint64_t> s_allocations{0};

}  // namespace

// Counts every allocation of the process (the benchmark library's own
// outside the timed loops do not matter: the counter is read around them).
void* operator new(std::size_t size) {
    s_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using kwelo::Beats;
using kwelo::Bpm;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

constexpr SampleRate kSampleRate(44100);
constexpr int kMarkerCount = 2000;
constexpr int kQueryCount = 4096;

struct Fixture {
    BeatsPointer pBeats;
    // Every beat from the first marker to the last marker position.
    std::vector<double> allBeats;
    std::vector<FramePos> queries;
};

void fillBeatsAndQueries(Fixture* pFixture) {
    for (auto it = pFixture->pBeats->cfirstmarker(); it != pFixture->pBeats->clastmarker() + 1;
            ++it) {
        pFixture->allBeats.push_back(it->value());
    }
    std::mt19937 generator(7);
    std::uniform_real_distribution<double> position(
            pFixture->allBeats.front(), pFixture->allBeats.back());
    for (int i = 0; i < kQueryCount; ++i) {
        pFixture->queries.push_back(FramePos(position(generator)));
    }
}

// A 10-minute track at 128 BPM.
const Fixture& grid() {
    static const Fixture fixture = [] {
        Fixture f;
        f.pBeats = Beats::fromConstTempo(kSampleRate, FramePos(1234), Bpm(128));
        // The grid's beats over the track, for the baseline.
        const double beatLength = kSampleRate.toDouble() * 60 / 128;
        for (int i = 0; i < 1280; ++i) {
            f.allBeats.push_back(1234 + i * beatLength);
        }
        std::mt19937 generator(7);
        std::uniform_real_distribution<double> position(f.allBeats.front(), f.allBeats.back());
        for (int i = 0; i < kQueryCount; ++i) {
            f.queries.push_back(FramePos(position(generator)));
        }
        return f;
    }();
    return fixture;
}

// 2,000 markers of 1 to 16 beats with tempos of 90 to 140 BPM.
const Fixture& map() {
    static const Fixture fixture = [] {
        Fixture f;
        std::mt19937 generator(11);
        std::uniform_int_distribution<int> count(1, 16);
        std::uniform_real_distribution<double> bpm(90, 140);
        std::vector<kwelo::BeatMarker> markers;
        double position = 1000;
        for (int i = 0; i < kMarkerCount; ++i) {
            const int beats = count(generator);
            markers.emplace_back(FramePos(position), beats);
            position = std::floor(position + beats * kSampleRate.toDouble() * 60 / bpm(generator));
        }
        f.pBeats = Beats::fromBeatMarkers(kSampleRate, markers, FramePos(position), Bpm(120));
        fillBeatsAndQueries(&f);
        return f;
    }();
    return fixture;
}

// Runs `query` over the query positions and reports allocations per query.
template <typename Query>
void runQueries(benchmark::State& state, const Fixture& fixture, Query query) {
    std::size_t index = 0;
    const std::uint64_t allocationsBefore = s_allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(query(fixture, fixture.queries[index]));
        index = (index + 1) % fixture.queries.size();
    }
    const std::uint64_t allocations = s_allocations.load() - allocationsBefore;
    state.counters["allocs_per_query"] =
            static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["beats"] = static_cast<double>(fixture.allBeats.size());
}

double lowerBound(const Fixture& fixture, FramePos position) {
    return *std::lower_bound(fixture.allBeats.cbegin(), fixture.allBeats.cend(), position.value());
}

double findNextBeat(const Fixture& fixture, FramePos position) {
    return fixture.pBeats->findNextBeat(position).value();
}

double findPrevNextBeats(const Fixture& fixture, FramePos position) {
    FramePos prev;
    FramePos next;
    fixture.pBeats->findPrevNextBeats(position, &prev, &next, true);
    return next.value() - prev.value();
}

double findClosestBeat(const Fixture& fixture, FramePos position) {
    return fixture.pBeats->findClosestBeat(position).value();
}

double iterateFourBeats(const Fixture& fixture, FramePos position) {
    auto it = fixture.pBeats->iteratorFrom(position);
    double sum = 0;
    for (int i = 0; i < 4; ++i, ++it) {
        sum += it->value();
    }
    return sum;
}

void BM_Grid_Baseline_LowerBound(benchmark::State& state) {
    runQueries(state, grid(), lowerBound);
}
void BM_Grid_FindNextBeat(benchmark::State& state) {
    runQueries(state, grid(), findNextBeat);
}
void BM_Grid_FindPrevNextBeats(benchmark::State& state) {
    runQueries(state, grid(), findPrevNextBeats);
}
void BM_Grid_FindClosestBeat(benchmark::State& state) {
    runQueries(state, grid(), findClosestBeat);
}
void BM_Grid_IterateFourBeats(benchmark::State& state) {
    runQueries(state, grid(), iterateFourBeats);
}

void BM_Map_Baseline_LowerBound(benchmark::State& state) {
    runQueries(state, map(), lowerBound);
}
void BM_Map_FindNextBeat(benchmark::State& state) {
    runQueries(state, map(), findNextBeat);
}
void BM_Map_FindPrevNextBeats(benchmark::State& state) {
    runQueries(state, map(), findPrevNextBeats);
}
void BM_Map_FindClosestBeat(benchmark::State& state) {
    runQueries(state, map(), findClosestBeat);
}
void BM_Map_IterateFourBeats(benchmark::State& state) {
    runQueries(state, map(), iterateFourBeats);
}

// For comparison only: the one query allowed to allocate.
void BM_Map_GetBpmInRange(benchmark::State& state) {
    runQueries(state, map(), [](const Fixture& fixture, FramePos position) {
        return fixture.pBeats->getBpmInRange(position, position + 44100 * 30).value();
    });
}

BENCHMARK(BM_Grid_Baseline_LowerBound);
BENCHMARK(BM_Grid_FindNextBeat);
BENCHMARK(BM_Grid_FindPrevNextBeats);
BENCHMARK(BM_Grid_FindClosestBeat);
BENCHMARK(BM_Grid_IterateFourBeats);
BENCHMARK(BM_Map_Baseline_LowerBound);
BENCHMARK(BM_Map_FindNextBeat);
BENCHMARK(BM_Map_FindPrevNextBeats);
BENCHMARK(BM_Map_FindClosestBeat);
BENCHMARK(BM_Map_IterateFourBeats);
BENCHMARK(BM_Map_GetBpmInRange);

}  // namespace
