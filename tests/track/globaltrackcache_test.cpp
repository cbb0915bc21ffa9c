#include "track/globaltrackcache.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <chrono>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "track/track.h"

namespace {

// Records every save: which track, on which thread, with signals blocked.
class FakeSaver : public GlobalTrackCacheSaver {
  public:
    void saveEvictedTrack(Track* pEvictedTrack) noexcept override {
        const QMutexLocker lock(&m_mutex);
        ++m_savedCount[pEvictedTrack];
        ++m_total;
        m_allOnMainThread &= QThread::currentThread() == QCoreApplication::instance()->thread();
        m_allBlocked &= pEvictedTrack->signalsBlocked();
    }

    int savedCount(Track* pTrack) const {
        const QMutexLocker lock(&m_mutex);
        return m_savedCount.value(pTrack);
    }
    int total() const {
        const QMutexLocker lock(&m_mutex);
        return m_total;
    }
    bool allOnMainThreadWithSignalsBlocked() const {
        const QMutexLocker lock(&m_mutex);
        return m_allOnMainThread && m_allBlocked;
    }
    QList<int> counts() const {
        const QMutexLocker lock(&m_mutex);
        return m_savedCount.values();
    }

  private:
    mutable QMutex m_mutex;
    QHash<Track*, int> m_savedCount;
    int m_total = 0;
    bool m_allOnMainThread = true;
    bool m_allBlocked = true;
};

std::atomic<int> s_deletedTracks = 0;

void countAndDeleteTrack(Track* pTrack) {
    ++s_deletedTracks;
    delete pTrack;
}

void processEvents() {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The last pointer goes on another thread: the eviction is queued.
void releaseOnAnotherThread(TrackPointer* pTrack) {
    std::thread([pTrack]() { pTrack->reset(); }).join();
}

kwelo::FileAccess fileAccess(const QString& path) {
    return kwelo::FileAccess(kwelo::FileInfo(path));
}

class GlobalTrackCacheTest : public testing::Test {
  protected:
    void SetUp() override {
        s_deletedTracks = 0;
        GlobalTrackCache::createInstance(&m_saver, countAndDeleteTrack);
    }

    void TearDown() override {
        processEvents();
        {
            GlobalTrackCacheLocker locker;
            locker.deactivateCache();
        }
        GlobalTrackCache::destroyInstance();
        processEvents();
    }

    QString newFile(const QString& name) {
        return m_dir.writeFile(name, "x");
    }

    // Resolves a new file and completes it with the given id.
    TrackPointer resolveNew(const QString& path, int id) {
        GlobalTrackCacheResolver resolver(fileAccess(path));
        if (resolver.getLookupResult() == GlobalTrackCacheLookupResult::Miss) {
            resolver.initTrackIdAndUnlockCache(TrackId(id));
        }
        return resolver.getTrack();
    }

    kwelo::test::TempDir m_dir;
    FakeSaver m_saver;
};

TEST_F(GlobalTrackCacheTest, ResolveHitsAndMisses) {
    const QString path = newFile("a.mp3");
    TrackPointer pTrack = resolveNew(path, 1);
    ASSERT_TRUE(pTrack);
    EXPECT_EQ(TrackId(1), pTrack->getId());
    EXPECT_EQ(QCoreApplication::instance()->thread(), pTrack->thread());

    {
        GlobalTrackCacheResolver byId(fileAccess(path), TrackId(1));
        EXPECT_EQ(GlobalTrackCacheLookupResult::Hit, byId.getLookupResult());
        EXPECT_EQ(pTrack, byId.getTrack());
        EXPECT_EQ(TrackId(1), byId.getTrackRef().getId());
    }
    {
        GlobalTrackCacheResolver byFile(fileAccess(path));
        EXPECT_EQ(GlobalTrackCacheLookupResult::Hit, byFile.getLookupResult());
        EXPECT_EQ(pTrack, byFile.getTrack());
    }
    GlobalTrackCacheLocker locker;
    EXPECT_EQ(QSet<TrackId>({TrackId(1)}), locker.getCachedTrackIds());
}

TEST_F(GlobalTrackCacheTest, ConflictForAnotherLocationOfTheSameFile) {
    kwelo::test::LogCapture capture;
    const QString path = newFile("a.mp3");
    const QString link = m_dir.filePath("link.mp3");
    ASSERT_TRUE(QFile::link(path, link));
    TrackPointer pTrack = resolveNew(path, 1);
    {
        GlobalTrackCacheResolver resolver(fileAccess(link));
        EXPECT_EQ(GlobalTrackCacheLookupResult::Conflict, resolver.getLookupResult());
        EXPECT_FALSE(resolver.getTrack());
        EXPECT_EQ(path, resolver.getTrackRef().getLocation());
    }
    GlobalTrackCacheLocker locker;
    EXPECT_FALSE(locker.lookupTrackByRef(TrackRef::fromFileInfo(kwelo::FileInfo(link))));
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, "Found a different track for the same canonical location:"));
}

TEST_F(GlobalTrackCacheTest, TemporaryTracks) {
    const QString cachedPath = newFile("a.mp3");
    const QString otherPath = newFile("b.mp3");
    TrackPointer pCached = resolveNew(cachedPath, 1);
    {
        GlobalTrackCacheResolver resolver(fileAccess(cachedPath), true);
        EXPECT_EQ(GlobalTrackCacheLookupResult::Hit, resolver.getLookupResult());
        EXPECT_EQ(pCached, resolver.getTrack());
    }
    TrackPointer pTemporary;
    {
        GlobalTrackCacheResolver resolver(fileAccess(otherPath), true);
        EXPECT_EQ(GlobalTrackCacheLookupResult::Miss, resolver.getLookupResult());
        pTemporary = resolver.getTrack();
    }
    ASSERT_TRUE(pTemporary);
    EXPECT_FALSE(pTemporary->getId().isValid());
    GlobalTrackCacheLocker locker;
    EXPECT_FALSE(locker.lookupTrackByRef(TrackRef::fromFileInfo(kwelo::FileInfo(otherPath))));
}

TEST_F(GlobalTrackCacheTest, ReleaseOnTheMainThreadSavesAtOnce) {
    TrackPointer pTrack = resolveNew(newFile("a.mp3"), 1);
    Track* const pPlain = pTrack.get();
    pTrack.reset();
    EXPECT_EQ(1, m_saver.savedCount(pPlain));
    EXPECT_TRUE(m_saver.allOnMainThreadWithSignalsBlocked());
    EXPECT_TRUE(GlobalTrackCacheLocker().isEmpty());
    EXPECT_EQ(1, s_deletedTracks);
}

TEST_F(GlobalTrackCacheTest, TrackOfARemovedFileLeavesBothIndexes) {
    const QString path = newFile("a.mp3");
    TrackPointer pTrack = resolveNew(path, 1);
    Track* const pPlain = pTrack.get();
    ASSERT_TRUE(QFile::remove(path));
    // Looked at afresh, the file has no canonical location any more.
    pTrack->relocate(fileAccess(path));
    pTrack.reset();
    EXPECT_EQ(1, m_saver.savedCount(pPlain));
    EXPECT_TRUE(GlobalTrackCacheLocker().isEmpty());
    EXPECT_EQ(1, s_deletedTracks);
}

TEST_F(GlobalTrackCacheTest, CrossThreadReleaseQueuesTheEvictionToTheMainThread) {
    TrackPointer pTrack = resolveNew(newFile("a.mp3"), 1);
    Track* const pPlain = pTrack.get();
    releaseOnAnotherThread(&pTrack);
    EXPECT_EQ(0, m_saver.total());
    EXPECT_EQ(0, s_deletedTracks);
    processEvents();
    EXPECT_EQ(1, m_saver.savedCount(pPlain));
    EXPECT_TRUE(m_saver.allOnMainThreadWithSignalsBlocked());
    EXPECT_EQ(1, s_deletedTracks);
}

TEST_F(GlobalTrackCacheTest, ZombieRevivalReturnsTheSameObject) {
    TrackPointer pTrack = resolveNew(newFile("a.mp3"), 1);
    Track* const pPlain = pTrack.get();
    releaseOnAnotherThread(&pTrack);
    {
        GlobalTrackCacheLocker locker;
        pTrack = locker.lookupTrackById(TrackId(1));
    }
    EXPECT_EQ(pPlain, pTrack.get());
    // The queued eviction finds the track alive again.
    processEvents();
    EXPECT_EQ(0, m_saver.total());
    EXPECT_EQ(0, s_deletedTracks);
    EXPECT_EQ(QSet<TrackId>({TrackId(1)}), GlobalTrackCacheLocker().getCachedTrackIds());

    pTrack.reset();
    EXPECT_EQ(1, m_saver.savedCount(pPlain));
    EXPECT_EQ(1, s_deletedTracks);
}

TEST_F(GlobalTrackCacheTest, ReleaseWhileHoldingTheCacheLockIsQueued) {
    TrackPointer pTrack = resolveNew(newFile("a.mp3"), 1);
    Track* const pPlain = pTrack.get();
    {
        GlobalTrackCacheLocker locker;
        // Evicting directly would take the cache mutex a second time.
        pTrack.reset();
        EXPECT_EQ(0, m_saver.total());
    }
    // A zombie revived and dropped again under the lock.
    std::thread([&]() {
        GlobalTrackCacheLocker locker;
        EXPECT_EQ(pPlain, locker.lookupTrackById(TrackId(1)).get());
    }).join();
    {
        GlobalTrackCacheLocker locker;
        TrackPointer pRevived = locker.lookupTrackById(TrackId(1));
        EXPECT_EQ(pPlain, pRevived.get());
    }
    processEvents();
    EXPECT_EQ(1, m_saver.savedCount(pPlain));
    EXPECT_EQ(1, s_deletedTracks);
}

TEST_F(GlobalTrackCacheTest, LookupOfAnIncompleteTrackWaitsForItsResolver) {
    // A new file found by its location and given its id afterwards, and a
    // library track resolved by id and filled from the database.
    for (const bool byLocation : {true, false}) {
        const QString path = newFile(byLocation ? "new.mp3" : "library.mp3");
        const TrackId trackId(byLocation ? 7 : 9);
        QSemaphore resolved;
        QSemaphore proceed;
        TrackPointer pResolved;
        std::thread resolving([&]() {
            auto pResolver =
                    byLocation
                            ? std::make_unique<GlobalTrackCacheResolver>(fileAccess(path))
                            : std::make_unique<GlobalTrackCacheResolver>(fileAccess(path), trackId);
            EXPECT_EQ(GlobalTrackCacheLookupResult::Miss, pResolver->getLookupResult());
            resolved.release();
            proceed.acquire();
            pResolver->getTrack()->setTitle("Filled");
            if (byLocation) {
                pResolver->initTrackIdAndUnlockCache(trackId);
            }
            pResolved = pResolver->getTrack();
        });
        resolved.acquire();

        std::atomic<bool> found = false;
        TrackPointer pFound;
        std::thread looking([&]() {
            GlobalTrackCacheLocker locker;
            pFound = byLocation ? locker.lookupTrackByRef(
                                          TrackRef::fromFileInfo(kwelo::FileInfo(path)))
                                : locker.lookupTrackById(trackId);
            found = true;
        });
        QThread::msleep(100);
        EXPECT_FALSE(found);
        proceed.release();
        resolving.join();
        looking.join();
        ASSERT_TRUE(pFound);
        EXPECT_EQ(pResolved, pFound);
        EXPECT_EQ(QString("Filled"), pFound->getTitle());
        EXPECT_EQ(trackId, pFound->getId());
    }
}

TEST_F(GlobalTrackCacheTest, CompletingAMissThatHadAnIdFreesTheSlot) {
    const QString first = newFile("a.mp3");
    const QString second = newFile("b.mp3");
    auto pResolver = std::make_unique<GlobalTrackCacheResolver>(fileAccess(first), TrackId(3));
    ASSERT_EQ(GlobalTrackCacheLookupResult::Miss, pResolver->getLookupResult());
    pResolver->initTrackIdAndUnlockCache(TrackId(3));

    // The first resolver is still alive; a new allocation must not wait.
    QSemaphore allocated;
    std::thread other([&]() {
        GlobalTrackCacheResolver resolver(fileAccess(second));
        EXPECT_EQ(GlobalTrackCacheLookupResult::Miss, resolver.getLookupResult());
        allocated.release();
    });
    const bool allocatedInTime = allocated.tryAcquire(1, 5000);
    pResolver.reset();
    other.join();
    EXPECT_TRUE(allocatedInTime);
}

TEST_F(GlobalTrackCacheTest, SecondAllocationWaitsForTheFirstResolver) {
    const QString first = newFile("a.mp3");
    const QString second = newFile("b.mp3");
    auto pResolver = std::make_unique<GlobalTrackCacheResolver>(fileAccess(first));
    ASSERT_EQ(GlobalTrackCacheLookupResult::Miss, pResolver->getLookupResult());
    std::atomic<bool> allocated = false;
    std::thread other([&]() {
        GlobalTrackCacheResolver resolver(fileAccess(second));
        allocated = true;
    });
    QThread::msleep(100);
    EXPECT_FALSE(allocated);
    pResolver->initTrackIdAndUnlockCache(TrackId(1));
    other.join();
    EXPECT_TRUE(allocated);
    pResolver.reset();
}

TEST_F(GlobalTrackCacheTest, PurgedTrackStaysFindableByLocation) {
    const QString path = newFile("a.mp3");
    TrackPointer pTrack = resolveNew(path, 1);
    GlobalTrackCacheLocker locker;
    locker.purgeTrackId(TrackId(1));
    EXPECT_FALSE(pTrack->getId().isValid());
    EXPECT_TRUE(locker.getCachedTrackIds().isEmpty());
    EXPECT_EQ(pTrack, locker.lookupTrackByRef(TrackRef::fromFileInfo(kwelo::FileInfo(path))));
}

class PathRelocator : public GlobalTrackCacheRelocator {
  public:
    kwelo::FileAccess relocateCachedTrack(TrackId trackId) override {
        return kwelo::FileAccess(kwelo::FileInfo(m_paths.value(trackId.value())));
    }
    QHash<int, QString> m_paths;
};

TEST_F(GlobalTrackCacheTest, RelocationFollowsMovedFiles) {
    kwelo::test::LogCapture capture;
    const QString path = newFile("a.mp3");
    const QString gone = newFile("gone.mp3");
    TrackPointer pMoved = resolveNew(path, 1);
    TrackPointer pGone = resolveNew(gone, 2);
    const QString newPath = m_dir.filePath("moved.mp3");
    ASSERT_TRUE(QFile::rename(path, newPath));
    ASSERT_TRUE(QFile::remove(gone));
    PathRelocator relocator;
    relocator.m_paths.insert(1, newPath);

    GlobalTrackCacheLocker locker;
    locker.relocateCachedTracks(&relocator);
    EXPECT_EQ(newPath, pMoved->getLocation());
    EXPECT_EQ(pMoved, locker.lookupTrackByRef(TrackRef::fromFileInfo(kwelo::FileInfo(newPath))));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Failed to relocate track"));
    // Still reachable by id.
    EXPECT_EQ(pGone, locker.lookupTrackById(TrackId(2)));
    locker.unlockCache();

    // Evicted from where relocation put them, leaving nothing behind.
    Track* const pMovedPlain = pMoved.get();
    Track* const pGonePlain = pGone.get();
    pMoved.reset();
    pGone.reset();
    EXPECT_EQ(1, m_saver.savedCount(pMovedPlain));
    EXPECT_EQ(1, m_saver.savedCount(pGonePlain));
    EXPECT_TRUE(GlobalTrackCacheLocker().isEmpty());
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST_F(GlobalTrackCacheTest, DeactivationSavesEveryTrackExactlyOnce) {
    kwelo::test::LogCapture capture;
    TrackPointer pOne = resolveNew(newFile("1.mp3"), 1);
    TrackPointer pTwo = resolveNew(newFile("2.mp3"), 2);
    TrackPointer pWithoutId;
    {
        // Filled from its file, never given an id.
        GlobalTrackCacheResolver resolver(fileAccess(newFile("3.mp3")));
        pWithoutId = resolver.getTrack();
    }
    TrackPointer pZombie = resolveNew(newFile("4.mp3"), 4);
    Track* const pZombiePlain = pZombie.get();
    releaseOnAnotherThread(&pZombie);

    {
        GlobalTrackCacheLocker locker;
        locker.deactivateCache();
        EXPECT_TRUE(locker.isEmpty());
    }
    EXPECT_EQ(4, m_saver.total());
    EXPECT_EQ(1, m_saver.savedCount(pZombiePlain));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Evicting all remaining"));

    // Nothing is resolved any more.
    {
        GlobalTrackCacheResolver resolver(fileAccess(newFile("5.mp3")));
        EXPECT_EQ(GlobalTrackCacheLookupResult::None, resolver.getLookupResult());
        EXPECT_FALSE(resolver.getTrack());
    }
    // Releasing the outside pointers deletes without a second save.
    pOne.reset();
    pTwo.reset();
    pWithoutId.reset();
    processEvents();
    EXPECT_EQ(4, m_saver.total());
    EXPECT_EQ(QList<int>({1, 1, 1, 1}), m_saver.counts());
    EXPECT_EQ(4, s_deletedTracks);
}

TEST_F(GlobalTrackCacheTest, EmptyCacheStaysActiveAfterDeactivation) {
    {
        GlobalTrackCacheLocker locker;
        locker.deactivateCache();
    }
    GlobalTrackCacheResolver resolver(fileAccess(newFile("a.mp3")));
    EXPECT_EQ(GlobalTrackCacheLookupResult::Miss, resolver.getLookupResult());
}

TEST_F(GlobalTrackCacheTest, StressResolveAndRelease) {
    constexpr int kTracks = 10000;
    constexpr int kThreads = 8;
    constexpr int kOperationsPerThread = 2500;
    QStringList paths;
    paths.reserve(kTracks);
    for (int i = 0; i < kTracks; ++i) {
        paths.append(newFile(QStringLiteral("%1.mp3").arg(i)));
    }
    std::atomic<int> allocated = 0;
    std::atomic<int> running = kThreads;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t]() {
            std::mt19937 random(t);
            std::uniform_int_distribution<int> pick(0, kTracks - 1);
            QList<TrackPointer> held;
            for (int n = 0; n < kOperationsPerThread; ++n) {
                const int index = pick(random);
                TrackPointer pTrack;
                if (n % 3 == 0) {
                    // As the library loads a track by id.
                    GlobalTrackCacheResolver resolver(fileAccess(paths[index]), TrackId(index));
                    if (resolver.getLookupResult() == GlobalTrackCacheLookupResult::Miss) {
                        ++allocated;
                    }
                    pTrack = resolver.getTrack();
                } else if (n % 3 == 1) {
                    // As the library adds a file.
                    GlobalTrackCacheResolver resolver(fileAccess(paths[index]));
                    if (resolver.getLookupResult() == GlobalTrackCacheLookupResult::Miss) {
                        ++allocated;
                        resolver.initTrackIdAndUnlockCache(TrackId(index));
                    }
                    pTrack = resolver.getTrack();
                } else {
                    GlobalTrackCacheLocker locker;
                    pTrack = locker.lookupTrackById(TrackId(index));
                }
                if (pTrack) {
                    EXPECT_EQ(TrackId(index), pTrack->getId());
                    pTrack->setRating(n % 5);
                    held.append(std::move(pTrack));
                }
                if (held.size() > 4) {
                    held.removeFirst();
                }
            }
            held.clear();
            --running;
        });
    }
    // The main thread evicts and saves meanwhile.
    while (running > 0) {
        processEvents();
        QThread::yieldCurrentThread();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    processEvents();
    EXPECT_TRUE(GlobalTrackCacheLocker().isEmpty());
    EXPECT_EQ(allocated.load(), m_saver.total());
    EXPECT_EQ(allocated.load(), s_deletedTracks.load());
}

// Seconds to cache the given number of tracks (every sixteenth with a file,
// the others only by id) and to release them all again, one by one.
double secondsToEvict(kwelo::test::TempDir* pDir, int trackCount) {
    std::vector<TrackPointer> tracks;
    tracks.reserve(static_cast<std::size_t>(trackCount));
    for (int i = 0; i < trackCount; ++i) {
        const QString name = QStringLiteral("%1-%2.mp3").arg(trackCount).arg(i);
        const QString path = i % 16 == 0 ? pDir->writeFile(name, "x") : pDir->filePath(name);
        GlobalTrackCacheResolver resolver(fileAccess(path), TrackId(i + 1));
        tracks.push_back(resolver.getTrack());
    }
    const auto start = std::chrono::steady_clock::now();
    while (!tracks.empty()) {
        tracks.pop_back();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The cost of one eviction must not grow with the number of cached tracks:
// releasing a whole library at the end of a run would otherwise take longer
// than the run.
TEST_F(GlobalTrackCacheTest, EvictionTimePerTrackDoesNotGrowWithTheCache) {
    kwelo::test::LogCapture capture;
    constexpr int kSmall = 2000;
    constexpr int kLarge = 8 * kSmall;
    constexpr int kRuns = 2;
    // The best of a few runs of each size, against noise of other work.
    double small = std::numeric_limits<double>::max();
    double large = std::numeric_limits<double>::max();
    for (int run = 0; run < kRuns; ++run) {
        small = std::min(small, secondsToEvict(&m_dir, kSmall) / kSmall);
        large = std::min(large, secondsToEvict(&m_dir, kLarge) / kLarge);
        ASSERT_TRUE(GlobalTrackCacheLocker().isEmpty());
    }
    // Linear: about 1; quadratic: about 8.
    EXPECT_LT(large / small, 3.0) << small * 1e6 << " us vs " << large * 1e6 << " us";
    EXPECT_EQ(kRuns * (kSmall + kLarge), m_saver.total());
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST(GlobalTrackCacheLifeTest, ReleaseAfterDestructionDeletesUnsaved) {
    kwelo::test::LogCapture capture;
    kwelo::test::TempDir dir;
    FakeSaver saver;
    s_deletedTracks = 0;
    GlobalTrackCache::createInstance(&saver, countAndDeleteTrack);
    TrackPointer pTrack;
    {
        GlobalTrackCacheResolver resolver(fileAccess(dir.writeFile("a.mp3", "x")), TrackId(1));
        pTrack = resolver.getTrack();
    }
    // Still cached: reported, and destroyed anyway.
    GlobalTrackCache::destroyInstance();
    EXPECT_EQ(1, capture.debugAsserts().size());
    processEvents();
    EXPECT_EQ(1, saver.total());

    // The cache saved it on the way out; the last pointer only deletes.
    pTrack.reset();
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Cannot evict and save"));
    EXPECT_EQ(1, saver.total());
    EXPECT_EQ(1, s_deletedTracks);
}

}  // namespace
