#pragma once

#include <QMutex>
#include <QObject>
#include <QSet>
#include <QWaitCondition>
#include <map>
#include <memory>
#include <unordered_map>

#include "track/track_decl.h"
#include "track/trackid.h"
#include "track/trackref.h"
#include "util/fileaccess.h"

class GlobalTrackCache;

// Receives every evicted library track, on the cache's (main) thread with
// the cache locked: must not lock the cache and must not keep the pointer.
class GlobalTrackCacheSaver {
  public:
    virtual void saveEvictedTrack(Track* pEvictedTrack) noexcept = 0;

  protected:
    virtual ~GlobalTrackCacheSaver() = default;
};

// Finds the current location of a cached track whose file went missing;
// called with the cache locked, must not lock it.
class GlobalTrackCacheRelocator {
  public:
    virtual kwelo::FileAccess relocateCachedTrack(TrackId trackId) = 0;

  protected:
    virtual ~GlobalTrackCacheRelocator() = default;
};

typedef void (*deleteTrackFn_t)(Track*);

// Owns one cached track; shared by the indexes and by the deleter of the
// TrackPointer handed out, which it refers back to only weakly.
class GlobalTrackCacheEntry final {
  public:
    class TrackDeleter {
      public:
        explicit TrackDeleter(deleteTrackFn_t deleteTrackFn = nullptr) :
                m_deleteTrackFn(deleteTrackFn) {
        }
        void operator()(Track* pTrack) const;

      private:
        deleteTrackFn_t m_deleteTrackFn;
    };

    explicit GlobalTrackCacheEntry(std::unique_ptr<Track, TrackDeleter> deletingPtr) :
            m_deletingPtr(std::move(deletingPtr)) {
    }
    GlobalTrackCacheEntry(const GlobalTrackCacheEntry&) = delete;
    GlobalTrackCacheEntry& operator=(const GlobalTrackCacheEntry&) = delete;

    Track* getPlainPtr() const {
        return m_deletingPtr.get();
    }

    void init(TrackWeakPointer savingWeakPtr);

    // No TrackPointer is handed out any more.
    bool expired() const {
        return m_savingWeakPtr.expired();
    }
    TrackPointer lock() const {
        return m_savingWeakPtr.lock();
    }

    // The keys the cache indexes the entry under, kept by the cache: the
    // track's own id and file may have changed since. Eviction and its
    // checks find the entry by them in constant time.
    TrackId indexedId() const {
        return m_indexedId;
    }
    void setIndexedId(TrackId trackId) {
        m_indexedId = trackId;
    }
    const QString& indexedLocation() const {
        return m_indexedLocation;
    }
    void setIndexedLocation(const QString& canonicalLocation) {
        m_indexedLocation = canonicalLocation;
    }

  private:
    std::unique_ptr<Track, TrackDeleter> m_deletingPtr;
    TrackWeakPointer m_savingWeakPtr;
    // Invalid or empty while not in that index.
    TrackId m_indexedId;
    QString m_indexedLocation;
};

typedef std::shared_ptr<GlobalTrackCacheEntry> GlobalTrackCacheEntryPointer;

Q_DECLARE_METATYPE(GlobalTrackCacheEntryPointer)

// The deleter of every TrackPointer of a cached track: hands the entry back
// to the cache for eviction and saving instead of deleting the track.
class EvictAndSaveFunctor {
  public:
    explicit EvictAndSaveFunctor(GlobalTrackCacheEntryPointer cacheEntryPtr) :
            m_cacheEntryPtr(std::move(cacheEntryPtr)) {
    }

    void operator()(Track* plainPtr);

    const GlobalTrackCacheEntryPointer& getCacheEntryPointer() const {
        return m_cacheEntryPtr;
    }

  private:
    GlobalTrackCacheEntryPointer m_cacheEntryPtr;
};

// Holds the cache mutex while it lives. The mutex is not recursive: a
// thread holding a locker must create no second locker or resolver.
class GlobalTrackCacheLocker {
  public:
    GlobalTrackCacheLocker();
    GlobalTrackCacheLocker(const GlobalTrackCacheLocker&) = delete;
    GlobalTrackCacheLocker(GlobalTrackCacheLocker&&) = delete;
    virtual ~GlobalTrackCacheLocker();

    void lockCache();
    void unlockCache();

    // Both wait while the track asked for is still being completed.
    TrackPointer lookupTrackById(const TrackId& trackId) const;
    TrackPointer lookupTrackByRef(const TrackRef& trackRef) const;

    QSet<TrackId> getCachedTrackIds() const;
    bool isEmpty() const;

    // The track lives on without id and stays findable by location.
    void purgeTrackId(const TrackId& trackId);

    void relocateCachedTracks(GlobalTrackCacheRelocator* pRelocator) const;

    // Saves and evicts every cached track; later resolutions find nothing.
    void deactivateCache() const;

  protected:
    GlobalTrackCache* m_pInstance;
};

enum class GlobalTrackCacheLookupResult {
    None = 0,
    Hit = 1,
    Miss = 2,
    Conflict = 3,
};

// Turns a file (and the library id, when known) into the one track object.
// After a Miss the caller fills the new track while other threads use the
// cache; lookups of that track wait until the resolver is finished by
// initTrackIdAndUnlockCache() or its destructor.
class GlobalTrackCacheResolver final : public GlobalTrackCacheLocker {
  public:
    GlobalTrackCacheResolver(kwelo::FileAccess fileAccess, bool temporary = false);
    GlobalTrackCacheResolver(kwelo::FileAccess fileAccess, TrackId trackId);
    GlobalTrackCacheResolver(const GlobalTrackCacheResolver&) = delete;
    GlobalTrackCacheResolver(GlobalTrackCacheResolver&&) = delete;
    ~GlobalTrackCacheResolver() override;

    GlobalTrackCacheLookupResult getLookupResult() const {
        return m_lookupResult;
    }
    const TrackPointer& getTrack() const {
        return m_strongPtr;
    }
    const TrackRef& getTrackRef() const {
        return m_trackRef;
    }

    // Completes a Miss by giving the new track its library id.
    void initTrackIdAndUnlockCache(TrackId trackId);

  private:
    friend class GlobalTrackCache;

    void initLookupResult(GlobalTrackCacheLookupResult lookupResult,
            TrackPointer&& strongPtr,
            TrackRef&& trackRef);
    // Takes the mutex again for the completion.
    void relockCache();
    void finishResolution();

    GlobalTrackCacheLookupResult m_lookupResult;
    TrackPointer m_strongPtr;
    TrackRef m_trackRef;
};

// Keeps at most one live Track per library track, by id and by canonical
// location, and saves a track when its last TrackPointer is released.
// Lives on the main thread; eviction, saving and deletion happen there.
class GlobalTrackCache : public QObject {
    Q_OBJECT

  public:
    static void createInstance(
            GlobalTrackCacheSaver* pSaver, deleteTrackFn_t deleteTrackFn = nullptr);
    // Runs the pending evictions of the current thread first.
    static void destroyInstance();

    // Called only by EvictAndSaveFunctor.
    static void evictAndSaveCachedTrack(GlobalTrackCacheEntryPointer cacheEntryPtr);

  private slots:
    void slotEvictAndSave(GlobalTrackCacheEntryPointer cacheEntryPtr);

  private:
    friend class GlobalTrackCacheLocker;
    friend class GlobalTrackCacheResolver;

    GlobalTrackCache(GlobalTrackCacheSaver* pSaver, deleteTrackFn_t deleteTrackFn);
    ~GlobalTrackCache() override;

    void lockMutex();
    void unlockMutex();

    TrackPointer lookupById(const TrackId& trackId);
    TrackPointer lookupByCanonicalLocation(const QString& canonicalLocation);
    TrackPointer lookupByRef(const TrackRef& trackRef);
    TrackPointer revive(const GlobalTrackCacheEntryPointer& entryPtr);
    template <typename Index, typename Key>
    TrackPointer lookupInIndex(const Index& index, const Key& key);
    // The canonical location of the incomplete track equals this one.
    bool isIncompleteTrackAt(const QString& canonicalLocation) const;

    void resolve(GlobalTrackCacheResolver* pCacheResolver,
            kwelo::FileAccess fileAccess,
            TrackId trackId);
    void resolveTemporary(GlobalTrackCacheResolver* pCacheResolver, kwelo::FileAccess fileAccess);
    // Looks the file up; true when that decided the outcome.
    bool resolveByLookup(
            GlobalTrackCacheResolver* pCacheResolver, const TrackRef& trackRef, bool temporary);
    TrackRef initTrackId(const TrackPointer& strongPtr, const TrackRef& trackRef, TrackId trackId);
    // Empties the incomplete slot when it holds this track and wakes the
    // waiters.
    void releaseIncompleteTrack(const TrackPointer& strongPtr);

    void purgeTrackId(TrackId trackId);
    // Both find the entry by its indexed keys: constant time.
    bool tryEvict(const GlobalTrackCacheEntryPointer& entryPtr);
    bool isCached(const GlobalTrackCacheEntryPointer& entryPtr) const;
    bool isEmpty() const;
    void saveEvictedTrack(Track* pEvictedTrack) const;
    void relocateTracks(GlobalTrackCacheRelocator* pRelocator);
    void deactivate();

    QMutex m_mutex;
    GlobalTrackCacheSaver* m_pSaver;
    deleteTrackFn_t m_deleteTrackFn;
    TrackPointer m_incompleteTrack;
    QWaitCondition m_incompleteTrackCleared;

    typedef std::unordered_map<TrackId, GlobalTrackCacheEntryPointer, DbId::hash_fun> TracksById;
    TracksById m_tracksById;
    typedef std::map<QString, GlobalTrackCacheEntryPointer> TracksByCanonicalLocation;
    TracksByCanonicalLocation m_tracksByCanonicalLocation;
};
