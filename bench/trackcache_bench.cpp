// Lookups of cached tracks by id from several threads: the global track
// cache against the baseline of a plain hash map of shared pointers behind
// one mutex, the least any shared index of live objects costs. Both hand
// out a shared pointer and release it after unlocking.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QList>
#include <memory>
#include <mutex>
#include <random>
#include <unordered_map>

#include "track/globaltrackcache.h"
#include "track/track.h"

namespace {

constexpr int kTracks = 10000;

class NullSaver : public GlobalTrackCacheSaver {
  public:
    void saveEvictedTrack(Track*) noexcept override {
    }
};

struct Item {
    int id;
};

std::mutex s_baselineMutex;
std::unordered_map<int, std::shared_ptr<Item>> s_baselineIndex;

void BM_GlobalTrackCacheLookupById(benchmark::State& state) {
    std::mt19937 random(static_cast<unsigned>(state.thread_index()));
    std::uniform_int_distribution<int> pick(0, kTracks - 1);
    for (auto _ : state) {
        const TrackId trackId(pick(random));
        TrackPointer pTrack;
        {
            GlobalTrackCacheLocker locker;
            pTrack = locker.lookupTrackById(trackId);
        }
        benchmark::DoNotOptimize(pTrack.get());
    }
}
BENCHMARK(BM_GlobalTrackCacheLookupById)->Threads(1)->Threads(8)->UseRealTime();

void BM_MutexHashMapLookup(benchmark::State& state) {
    std::mt19937 random(static_cast<unsigned>(state.thread_index()));
    std::uniform_int_distribution<int> pick(0, kTracks - 1);
    for (auto _ : state) {
        const int id = pick(random);
        std::shared_ptr<Item> pItem;
        {
            const std::lock_guard<std::mutex> lock(s_baselineMutex);
            const auto it = s_baselineIndex.find(id);
            if (it != s_baselineIndex.end()) {
                pItem = it->second;
            }
        }
        benchmark::DoNotOptimize(pItem.get());
    }
}
BENCHMARK(BM_MutexHashMapLookup)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    NullSaver saver;
    GlobalTrackCache::createInstance(&saver);
    QList<TrackPointer> tracks;
    tracks.reserve(kTracks);
    s_baselineIndex.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) {
        // Resolved by id as the library loads tracks; the files need not
        // exist for lookups by id.
        GlobalTrackCacheResolver resolver(
                kwelo::FileAccess(kwelo::FileInfo(QStringLiteral("/bench/%1.mp3").arg(i))),
                TrackId(i));
        tracks.append(resolver.getTrack());
        s_baselineIndex.emplace(i, std::make_shared<Item>(Item{i}));
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tracks.clear();
    {
        GlobalTrackCacheLocker locker;
        locker.deactivateCache();
    }
    GlobalTrackCache::destroyInstance();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
