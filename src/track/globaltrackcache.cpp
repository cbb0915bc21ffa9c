#include "track/globaltrackcache.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <atomic>

#include "track/track.h"
#include "util/assert.h"
#include "util/capturerevision.h"
#include "util/logger.h"
#include "util/realtime.h"

namespace {

const kwelo::Logger kLogger("GlobalTrackCache");

// Composes a debug line only when debug messages are logged.
#define LOG_DEBUG()                        \
    if (!kwelo::Logging::debugEnabled()) { \
    } else                                 \
        kLogger.debug()

constexpr std::size_t kTracksByIdInitialBucketCount = 1024;

std::atomic<GlobalTrackCache*> s_pInstance = nullptr;

// Whether the current thread holds the cache mutex. The release of the last
// TrackPointer of a cached track consults it: evicting directly would take
// the non-recursive mutex a second time.
thread_local bool t_holdsCacheMutex = false;

// Brackets every mutation of the cached identities for the project capture.
class ActivityBracket final {
  public:
    ActivityBracket() {
        activity().enterWriter();
    }
    ~ActivityBracket() {
        activity().leaveWriter();
    }
    ActivityBracket(const ActivityBracket&) = delete;
    ActivityBracket& operator=(const ActivityBracket&) = delete;

  private:
    static kwelo::ProjectCaptureActivity& activity() {
        return kwelo::ProjectCaptureDomain<kwelo::ProjectTrackCacheIdentityTag>::activity;
    }
};

TrackRef createTrackRef(const Track& track) {
    return TrackRef::fromFileInfo(track.getFileInfo(), track.getId());
}

}  // namespace

// ---- entry and deleters ----

void GlobalTrackCacheEntry::TrackDeleter::operator()(Track* pTrack) const {
    VERIFY_OR_DEBUG_ASSERT(pTrack) {
        return;
    }
    if (kwelo::Logging::traceEnabled()) {
        pTrack->dumpObjectInfo();
    }
    LOG_DEBUG() << "Deleting" << pTrack;
    if (m_deleteTrackFn) {
        (*m_deleteTrackFn)(pTrack);
    } else {
        // In the track's own thread.
        pTrack->deleteLater();
    }
}

void GlobalTrackCacheEntry::init(TrackWeakPointer savingWeakPtr) {
    DEBUG_ASSERT(!m_savingWeakPtr.lock());
    m_savingWeakPtr = std::move(savingWeakPtr);
}

void EvictAndSaveFunctor::operator()(Track* plainPtr) {
    DEBUG_ASSERT(m_cacheEntryPtr);
    DEBUG_ASSERT(plainPtr == m_cacheEntryPtr->getPlainPtr());
    // Gives the entry away: the deleter lives on in the pointer's control
    // block, which the entry keeps through its weak pointer.
    GlobalTrackCache::evictAndSaveCachedTrack(std::move(m_cacheEntryPtr));
    DEBUG_ASSERT(!m_cacheEntryPtr);
}

// ---- locker ----

GlobalTrackCacheLocker::GlobalTrackCacheLocker() :
        m_pInstance(nullptr) {
    lockCache();
}

GlobalTrackCacheLocker::~GlobalTrackCacheLocker() {
    unlockCache();
}

void GlobalTrackCacheLocker::lockCache() {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    DEBUG_ASSERT(s_pInstance);
    DEBUG_ASSERT(!m_pInstance);
    GlobalTrackCache* const pInstance = s_pInstance;
    if (!pInstance) {
        return;
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "Locking cache";
    }
    pInstance->lockMutex();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "Cache is locked";
    }
    m_pInstance = pInstance;
}

void GlobalTrackCacheLocker::unlockCache() {
    if (!m_pInstance) {
        return;
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "Unlocking cache";
    }
    m_pInstance->unlockMutex();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "Cache is unlocked";
    }
    m_pInstance = nullptr;
}

TrackPointer GlobalTrackCacheLocker::lookupTrackById(const TrackId& trackId) const {
    VERIFY_OR_DEBUG_ASSERT(m_pInstance) {
        return TrackPointer();
    }
    return m_pInstance->lookupById(trackId);
}

TrackPointer GlobalTrackCacheLocker::lookupTrackByRef(const TrackRef& trackRef) const {
    VERIFY_OR_DEBUG_ASSERT(m_pInstance) {
        return TrackPointer();
    }
    return m_pInstance->lookupByRef(trackRef);
}

QSet<TrackId> GlobalTrackCacheLocker::getCachedTrackIds() const {
    VERIFY_OR_DEBUG_ASSERT(m_pInstance) {
        return QSet<TrackId>();
    }
    QSet<TrackId> trackIds;
    trackIds.reserve(static_cast<qsizetype>(m_pInstance->m_tracksById.size()));
    for (const auto& [trackId, entryPtr] : m_pInstance->m_tracksById) {
        Q_UNUSED(entryPtr);
        trackIds.insert(trackId);
    }
    return trackIds;
}

bool GlobalTrackCacheLocker::isEmpty() const {
    VERIFY_OR_DEBUG_ASSERT(m_pInstance) {
        return true;
    }
    return m_pInstance->isEmpty();
}

void GlobalTrackCacheLocker::purgeTrackId(const TrackId& trackId) {
    VERIFY_OR_DEBUG_ASSERT(m_pInstance) {
        return;
    }
    m_pInstance->purgeTrackId(trackId);
}

void GlobalTrackCacheLocker::relocateCachedTracks(GlobalTrackCacheRelocator* pRelocator) const {
    VERIFY_OR_DEBUG_ASSERT(m_pInstance) {
        return;
    }
    m_pInstance->relocateTracks(pRelocator);
}

void GlobalTrackCacheLocker::deactivateCache() const {
    VERIFY_OR_DEBUG_ASSERT(m_pInstance) {
        return;
    }
    m_pInstance->deactivate();
}

// ---- resolver ----

GlobalTrackCacheResolver::GlobalTrackCacheResolver(kwelo::FileAccess fileAccess, bool temporary) :
        m_lookupResult(GlobalTrackCacheLookupResult::None) {
    if (!m_pInstance) {
        return;
    }
    if (temporary) {
        m_pInstance->resolveTemporary(this, std::move(fileAccess));
    } else {
        m_pInstance->resolve(this, std::move(fileAccess), TrackId());
    }
    // Other threads may use the cache while the caller fills a new track;
    // m_pInstance stays set until the resolution is finished.
    m_pInstance->unlockMutex();
}

GlobalTrackCacheResolver::GlobalTrackCacheResolver(kwelo::FileAccess fileAccess, TrackId trackId) :
        m_lookupResult(GlobalTrackCacheLookupResult::None) {
    if (!m_pInstance) {
        return;
    }
    m_pInstance->resolve(this, std::move(fileAccess), trackId);
    m_pInstance->unlockMutex();
}

GlobalTrackCacheResolver::~GlobalTrackCacheResolver() {
    if (m_pInstance) {
        relockCache();
        finishResolution();
    }
}

void GlobalTrackCacheResolver::relockCache() {
    m_pInstance->lockMutex();
}

void GlobalTrackCacheResolver::finishResolution() {
    m_pInstance->releaseIncompleteTrack(m_strongPtr);
    unlockCache();
}

void GlobalTrackCacheResolver::initTrackIdAndUnlockCache(TrackId trackId) {
    DEBUG_ASSERT(m_pInstance);
    DEBUG_ASSERT(GlobalTrackCacheLookupResult::None != m_lookupResult);
    DEBUG_ASSERT(m_strongPtr);
    DEBUG_ASSERT(trackId.isValid());
    if (!m_pInstance || !m_strongPtr) {
        return;
    }
    relockCache();
    if (!m_trackRef.getId().isValid()) {
        m_trackRef = m_pInstance->initTrackId(m_strongPtr, m_trackRef, trackId);
        DEBUG_ASSERT(m_trackRef.getId() == trackId);
    } else {
        DEBUG_ASSERT(m_trackRef.getId() == trackId);
    }
    // Also after a Miss that already had an id: every later allocation
    // waits for the slot.
    finishResolution();
    DEBUG_ASSERT(m_trackRef == createTrackRef(*m_strongPtr));
}

void GlobalTrackCacheResolver::initLookupResult(
        GlobalTrackCacheLookupResult lookupResult, TrackPointer&& strongPtr, TrackRef&& trackRef) {
    DEBUG_ASSERT(m_pInstance);
    DEBUG_ASSERT(GlobalTrackCacheLookupResult::None == m_lookupResult);
    DEBUG_ASSERT(!m_strongPtr);
    m_lookupResult = lookupResult;
    m_strongPtr = std::move(strongPtr);
    m_trackRef = std::move(trackRef);
}

// ---- cache ----

// static
void GlobalTrackCache::createInstance(
        GlobalTrackCacheSaver* pSaver, deleteTrackFn_t deleteTrackFn) {
    const ActivityBracket bracket;
    DEBUG_ASSERT(!s_pInstance);
    kLogger.info() << "Creating instance";
    s_pInstance.store(new GlobalTrackCache(pSaver, deleteTrackFn));
}

// static
void GlobalTrackCache::destroyInstance() {
    const ActivityBracket bracket;
    VERIFY_OR_DEBUG_ASSERT(s_pInstance) {
        return;
    }
    GlobalTrackCache* const pInstance = s_pInstance;
    DEBUG_ASSERT(pInstance->thread() == QThread::currentThread());
    kLogger.info() << "Destroying instance";
    // The queued evictions first.
    QCoreApplication::sendPostedEvents(pInstance);
    QCoreApplication::processEvents();
    DEBUG_ASSERT(GlobalTrackCacheLocker().isEmpty());
    s_pInstance.store(nullptr);
    pInstance->deleteLater();
}

// static
void GlobalTrackCache::evictAndSaveCachedTrack(GlobalTrackCacheEntryPointer cacheEntryPtr) {
    GlobalTrackCache* const pInstance = s_pInstance;
    if (!pInstance) {
        kLogger.warning() << "Cannot evict and save" << cacheEntryPtr->getPlainPtr()
                          << "after singleton has already been destroyed!";
        return;
    }
    if (pInstance->thread() == QThread::currentThread() && !t_holdsCacheMutex) {
        pInstance->slotEvictAndSave(std::move(cacheEntryPtr));
        return;
    }
    // Another thread, or this thread holds the cache mutex (a lookup just
    // released a pointer it revived): evict later on the cache's thread.
    QMetaObject::invokeMethod(pInstance, "slotEvictAndSave", Qt::QueuedConnection,
            Q_ARG(GlobalTrackCacheEntryPointer, std::move(cacheEntryPtr)));
}

GlobalTrackCache::GlobalTrackCache(GlobalTrackCacheSaver* pSaver, deleteTrackFn_t deleteTrackFn) :
        m_pSaver(pSaver),
        m_deleteTrackFn(deleteTrackFn),
        m_tracksById(kTracksByIdInitialBucketCount) {
    DEBUG_ASSERT(m_pSaver);
    qRegisterMetaType<GlobalTrackCacheEntryPointer>("GlobalTrackCacheEntryPointer");
}

GlobalTrackCache::~GlobalTrackCache() {
    lockMutex();
    deactivate();
    unlockMutex();
}

void GlobalTrackCache::lockMutex() {
    m_mutex.lock();
    t_holdsCacheMutex = true;
}

void GlobalTrackCache::unlockMutex() {
    t_holdsCacheMutex = false;
    m_mutex.unlock();
}

bool GlobalTrackCache::isEmpty() const {
    return m_tracksById.empty() && m_tracksByCanonicalLocation.empty();
}

bool GlobalTrackCache::isIncompleteTrackAt(const QString& canonicalLocation) const {
    return m_incompleteTrack &&
           createTrackRef(*m_incompleteTrack).getCanonicalLocation() == canonicalLocation;
}

TrackPointer GlobalTrackCache::revive(const GlobalTrackCacheEntryPointer& entryPtr) {
    TrackPointer savingPtr = entryPtr->lock();
    if (savingPtr) {
        if (kwelo::Logging::traceEnabled()) {
            kLogger.trace() << "Found alive track" << entryPtr->getPlainPtr();
        }
        DEBUG_ASSERT(!savingPtr->signalsBlocked());
        return savingPtr;
    }
    // A zombie: its eviction is queued but has not run yet.
    LOG_DEBUG() << "Reviving zombie track" << entryPtr->getPlainPtr();
    DEBUG_ASSERT(entryPtr->expired());
    savingPtr = TrackPointer(entryPtr->getPlainPtr(), EvictAndSaveFunctor(entryPtr));
    entryPtr->init(savingPtr);
    DEBUG_ASSERT(!savingPtr->signalsBlocked());
    return savingPtr;
}

template <typename Index, typename Key>
TrackPointer GlobalTrackCache::lookupInIndex(const Index& index, const Key& key) {
    const auto it = index.find(key);
    if (it == index.end()) {
        if (kwelo::Logging::traceEnabled()) {
            kLogger.trace() << "Cache miss for" << key;
        }
        return TrackPointer();
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "Cache hit for" << key << it->second->getPlainPtr();
    }
    TrackPointer trackPtr = revive(it->second);
    DEBUG_ASSERT(trackPtr);
    return trackPtr;
}

TrackPointer GlobalTrackCache::lookupById(const TrackId& trackId) {
    // A track that is still being completed is not handed out.
    while (m_incompleteTrack && m_incompleteTrack->getId() == trackId) {
        m_incompleteTrackCleared.wait(&m_mutex);
    }
    return lookupInIndex(m_tracksById, trackId);
}

TrackPointer GlobalTrackCache::lookupByCanonicalLocation(const QString& canonicalLocation) {
    while (isIncompleteTrackAt(canonicalLocation)) {
        m_incompleteTrackCleared.wait(&m_mutex);
    }
    return lookupInIndex(m_tracksByCanonicalLocation, canonicalLocation);
}

TrackPointer GlobalTrackCache::lookupByRef(const TrackRef& trackRef) {
    if (trackRef.hasId()) {
        TrackPointer trackPtr = lookupById(trackRef.getId());
        if (trackPtr) {
            return trackPtr;
        }
    }
    if (!trackRef.hasCanonicalLocation()) {
        return TrackPointer();
    }
    TrackPointer trackPtr = lookupByCanonicalLocation(trackRef.getCanonicalLocation());
    if (!trackPtr) {
        return TrackPointer();
    }
    const TrackRef cachedRef = createTrackRef(*trackPtr);
    if (cachedRef.getLocation() == trackRef.getLocation()) {
        return trackPtr;
    }
    kLogger.warning() << "Found a different track for the same canonical location:"
                      << "requested =" << trackRef << "cached =" << cachedRef;
    // Releasing a revived zombie here queues its eviction again.
    return TrackPointer();
}

bool GlobalTrackCache::resolveByLookup(
        GlobalTrackCacheResolver* pCacheResolver, const TrackRef& trackRef, bool temporary) {
    if (!temporary && trackRef.hasId()) {
        LOG_DEBUG() << "Resolving track by id" << trackRef.getId();
        TrackPointer trackPtr = lookupById(trackRef.getId());
        if (trackPtr) {
            LOG_DEBUG() << "Cache hit - found track by id" << trackRef.getId() << trackPtr.get();
            TrackRef cachedRef = createTrackRef(*trackPtr);
            pCacheResolver->initLookupResult(
                    GlobalTrackCacheLookupResult::Hit, std::move(trackPtr), std::move(cachedRef));
            return true;
        }
    }
    if (!trackRef.hasCanonicalLocation()) {
        return false;
    }
    if (!temporary) {
        LOG_DEBUG() << "Resolving track by canonical location" << trackRef.getCanonicalLocation();
    }
    TrackPointer trackPtr = lookupByCanonicalLocation(trackRef.getCanonicalLocation());
    if (!trackPtr) {
        return false;
    }
    TrackRef cachedRef = createTrackRef(*trackPtr);
    if (cachedRef.getLocation() == trackRef.getLocation()) {
        if (temporary) {
            pCacheResolver->initLookupResult(
                    GlobalTrackCacheLookupResult::Hit, std::move(trackPtr), std::move(cachedRef));
        } else {
            LOG_DEBUG() << "Cache hit - found track by canonical location"
                        << trackRef.getCanonicalLocation() << trackPtr.get();
            pCacheResolver->initLookupResult(
                    GlobalTrackCacheLookupResult::Hit, std::move(trackPtr), TrackRef(trackRef));
        }
        return true;
    }
    if (temporary) {
        kLogger.warning() << "Found a different track for the same canonical location:"
                          << "requested =" << trackRef << "cached =" << cachedRef;
    } else {
        LOG_DEBUG() << "Cache Conflict - found a different track for the same canonical "
                       "location:"
                    << "requested =" << trackRef << "cached =" << cachedRef;
    }
    // Released with the cache locked: a revived zombie's eviction is queued.
    trackPtr.reset();
    pCacheResolver->initLookupResult(
            GlobalTrackCacheLookupResult::Conflict, TrackPointer(), std::move(cachedRef));
    return true;
}

void GlobalTrackCache::resolve(
        GlobalTrackCacheResolver* pCacheResolver, kwelo::FileAccess fileAccess, TrackId trackId) {
    const ActivityBracket bracket;
    VERIFY_OR_DEBUG_ASSERT(pCacheResolver) {
        return;
    }
    const TrackRef trackRef = TrackRef::fromFileInfo(fileAccess.info(), trackId);
    // A new track enters the indexes only once the incomplete slot is its
    // own: no half-built track is visible and no file gets two tracks. The
    // lookups are repeated after every wait, which releases the mutex.
    while (true) {
        if (resolveByLookup(pCacheResolver, trackRef, false)) {
            return;
        }
        if (!m_pSaver) {
            DEBUG_ASSERT(isEmpty());
            kLogger.warning() << "Cache miss - caching has already been deactivated" << trackRef;
            return;
        }
        if (!m_incompleteTrack) {
            break;
        }
        m_incompleteTrackCleared.wait(&m_mutex);
    }

    LOG_DEBUG() << "Cache miss - allocating track" << trackRef;
    auto deletingPtr = std::unique_ptr<Track, GlobalTrackCacheEntry::TrackDeleter>(
            new Track(std::move(fileAccess), trackId),
            GlobalTrackCacheEntry::TrackDeleter(m_deleteTrackFn));
    auto cacheEntryPtr = std::make_shared<GlobalTrackCacheEntry>(std::move(deletingPtr));
    TrackPointer savingPtr(cacheEntryPtr->getPlainPtr(), EvictAndSaveFunctor(cacheEntryPtr));
    cacheEntryPtr->init(savingPtr);
    m_incompleteTrack = savingPtr;

    LOG_DEBUG() << "Cache miss - inserting new track into cache" << trackRef << savingPtr.get();
    if (trackRef.hasId()) {
        DEBUG_ASSERT(m_tracksById.find(trackRef.getId()) == m_tracksById.end());
        m_tracksById.insert({trackRef.getId(), cacheEntryPtr});
        cacheEntryPtr->setIndexedId(trackRef.getId());
    }
    if (trackRef.hasCanonicalLocation()) {
        DEBUG_ASSERT(m_tracksByCanonicalLocation.find(trackRef.getCanonicalLocation()) ==
                     m_tracksByCanonicalLocation.end());
        m_tracksByCanonicalLocation.insert({trackRef.getCanonicalLocation(), cacheEntryPtr});
        cacheEntryPtr->setIndexedLocation(trackRef.getCanonicalLocation());
    }
    // Library tracks live on the main thread.
    savingPtr->moveToThread(QCoreApplication::instance()->thread());

    pCacheResolver->initLookupResult(
            GlobalTrackCacheLookupResult::Miss, std::move(savingPtr), TrackRef(trackRef));
}

void GlobalTrackCache::resolveTemporary(
        GlobalTrackCacheResolver* pCacheResolver, kwelo::FileAccess fileAccess) {
    const ActivityBracket bracket;
    VERIFY_OR_DEBUG_ASSERT(pCacheResolver) {
        return;
    }
    const TrackRef trackRef = TrackRef::fromFileInfo(fileAccess.info());
    while (true) {
        if (resolveByLookup(pCacheResolver, trackRef, true)) {
            return;
        }
        if (!m_incompleteTrack) {
            break;
        }
        m_incompleteTrackCleared.wait(&m_mutex);
    }
    TrackPointer trackPtr = Track::newTemporary(std::move(fileAccess));
    m_incompleteTrack = trackPtr;
    pCacheResolver->initLookupResult(
            GlobalTrackCacheLookupResult::Miss, std::move(trackPtr), TrackRef(trackRef));
}

TrackRef GlobalTrackCache::initTrackId(
        const TrackPointer& strongPtr, const TrackRef& trackRef, TrackId trackId) {
    const ActivityBracket bracket;
    DEBUG_ASSERT(strongPtr);
    DEBUG_ASSERT(!trackRef.getId().isValid());
    DEBUG_ASSERT(trackId.isValid());
    const TrackRef trackRefWithId(trackRef, trackId);
    const auto* pDel = std::get_deleter<EvictAndSaveFunctor>(strongPtr);
    VERIFY_OR_DEBUG_ASSERT(pDel) {
        return trackRef;
    }
    DEBUG_ASSERT(strongPtr == m_incompleteTrack);
    releaseIncompleteTrack(strongPtr);
    DEBUG_ASSERT(m_tracksById.find(trackId) == m_tracksById.end());
    m_tracksById.insert({trackId, pDel->getCacheEntryPointer()});
    pDel->getCacheEntryPointer()->setIndexedId(trackId);
    strongPtr->initId(trackId);
    DEBUG_ASSERT(createTrackRef(*strongPtr) == trackRefWithId);
    DEBUG_ASSERT(m_tracksById.find(trackId) != m_tracksById.end());
    return trackRefWithId;
}

void GlobalTrackCache::releaseIncompleteTrack(const TrackPointer& strongPtr) {
    if (strongPtr && m_incompleteTrack == strongPtr) {
        m_incompleteTrack.reset();
    }
    m_incompleteTrackCleared.wakeAll();
}

void GlobalTrackCache::slotEvictAndSave(GlobalTrackCacheEntryPointer cacheEntryPtr) {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    DEBUG_ASSERT(cacheEntryPtr);
    GlobalTrackCacheLocker cacheLocker;
    if (!cacheEntryPtr->expired()) {
        LOG_DEBUG() << "Skip to evict and save a revived or reallocated track"
                    << cacheEntryPtr->getPlainPtr();
        return;
    }
    if (tryEvict(cacheEntryPtr)) {
        saveEvictedTrack(cacheEntryPtr->getPlainPtr());
        cacheEntryPtr.reset();
    } else {
        LOG_DEBUG() << "Skip to save an already evicted track again"
                    << cacheEntryPtr->getPlainPtr();
    }
}

bool GlobalTrackCache::tryEvict(const GlobalTrackCacheEntryPointer& entryPtr) {
    const ActivityBracket bracket;
    VERIFY_OR_DEBUG_ASSERT(entryPtr) {
        return false;
    }
    LOG_DEBUG() << "Evicting track" << entryPtr->indexedId() << entryPtr->indexedLocation()
                << entryPtr->getPlainPtr();
    bool evicted = false;
    // By the keys the entry was indexed under: the track's file may have
    // vanished or moved since, and a stale entry would keep the evicted
    // track alive and findable after saving.
    if (entryPtr->indexedId().isValid()) {
        const auto it = m_tracksById.find(entryPtr->indexedId());
        const bool indexed = it != m_tracksById.end() && it->second == entryPtr;
        DEBUG_ASSERT(indexed);
        if (indexed) {
            m_tracksById.erase(it);
            evicted = true;
        }
        entryPtr->setIndexedId(TrackId());
    }
    if (!entryPtr->indexedLocation().isEmpty()) {
        const auto it = m_tracksByCanonicalLocation.find(entryPtr->indexedLocation());
        const bool indexed = it != m_tracksByCanonicalLocation.end() && it->second == entryPtr;
        DEBUG_ASSERT(indexed);
        if (indexed) {
            m_tracksByCanonicalLocation.erase(it);
            evicted = true;
        }
        entryPtr->setIndexedLocation(QString());
    }
    DEBUG_ASSERT(!isCached(entryPtr));
    return evicted;
}

bool GlobalTrackCache::isCached(const GlobalTrackCacheEntryPointer& entryPtr) const {
    const auto indexedAt = [&entryPtr](const auto& index, const auto& key) {
        const auto it = index.find(key);
        return it != index.end() && it->second == entryPtr;
    };
    // The track's own id as well: an index entry under it that the entry
    // does not know of would be missed by its keys.
    return indexedAt(m_tracksById, entryPtr->indexedId()) ||
            indexedAt(m_tracksById, entryPtr->getPlainPtr()->getId()) ||
            indexedAt(m_tracksByCanonicalLocation, entryPtr->indexedLocation());
}

void GlobalTrackCache::saveEvictedTrack(Track* pEvictedTrack) const {
    VERIFY_OR_DEBUG_ASSERT(pEvictedTrack) {
        return;
    }
    // Nobody hears from the track any more while it is saved and deleted.
    pEvictedTrack->disconnect();
    pEvictedTrack->blockSignals(true);
    if (m_pSaver) {
        m_pSaver->saveEvictedTrack(pEvictedTrack);
    }
}

void GlobalTrackCache::purgeTrackId(TrackId trackId) {
    const ActivityBracket bracket;
    VERIFY_OR_DEBUG_ASSERT(trackId.isValid()) {
        return;
    }
    const auto it = m_tracksById.find(trackId);
    if (it == m_tracksById.end()) {
        return;
    }
    it->second->getPlainPtr()->resetId();
    it->second->setIndexedId(TrackId());
    // Still findable by its canonical location.
    m_tracksById.erase(it);
}

void GlobalTrackCache::relocateTracks(GlobalTrackCacheRelocator* pRelocator) {
    const ActivityBracket bracket;
    LOG_DEBUG() << "Relocating tracks";
    TracksByCanonicalLocation relocatedTracksByCanonicalLocation;
    for (const auto& [oldCanonicalLocation, entryPtr] : m_tracksByCanonicalLocation) {
        Track* const pTrack = entryPtr->getPlainPtr();
        const TrackId trackId = pTrack->getId();
        // A fresh look at the file system: the file info caches what it
        // found when the track was indexed.
        kwelo::FileInfo fileInfo = pTrack->getFileInfo();
        fileInfo.refresh();
        TrackRef trackRef = TrackRef::fromFileInfo(fileInfo, trackId);
        if (!trackRef.hasCanonicalLocation() && pRelocator && trackId.isValid()) {
            kwelo::FileAccess fileAccess = pRelocator->relocateCachedTrack(trackId);
            if (fileAccess.info().hasLocation() && fileAccess.info() != fileInfo) {
                pTrack->relocate(fileAccess);
                trackRef = TrackRef::fromFileInfo(fileAccess.info(), trackId);
            }
        }
        if (!trackRef.hasCanonicalLocation()) {
            kLogger.warning() << "Failed to relocate track" << oldCanonicalLocation << trackRef;
            entryPtr->setIndexedLocation(QString());
            continue;
        }
        if (trackRef.getCanonicalLocation() != oldCanonicalLocation) {
            LOG_DEBUG() << "Relocating track"
                        << "from" << oldCanonicalLocation << "to"
                        << trackRef.getCanonicalLocation();
        }
        // A location that is already present keeps its first entry.
        const bool inserted =
                relocatedTracksByCanonicalLocation
                        .insert({trackRef.getCanonicalLocation(), entryPtr})
                        .second;
        entryPtr->setIndexedLocation(inserted ? trackRef.getCanonicalLocation() : QString());
    }
    m_tracksByCanonicalLocation = std::move(relocatedTracksByCanonicalLocation);
}

void GlobalTrackCache::deactivate() {
    const ActivityBracket bracket;
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    if (isEmpty()) {
        return;
    }
    kLogger.warning() << "Evicting all remaining" << m_tracksById.size() << "/"
                      << m_tracksByCanonicalLocation.size() << "tracks from cache";
    while (!m_tracksById.empty()) {
        const auto it = m_tracksById.begin();
        const GlobalTrackCacheEntryPointer entryPtr = it->second;
        Track* const pTrack = entryPtr->getPlainPtr();
        saveEvictedTrack(pTrack);
        const auto jt = m_tracksByCanonicalLocation.find(entryPtr->indexedLocation());
        if (jt != m_tracksByCanonicalLocation.end() && jt->second == entryPtr) {
            m_tracksByCanonicalLocation.erase(jt);
        }
        entryPtr->setIndexedId(TrackId());
        entryPtr->setIndexedLocation(QString());
        m_tracksById.erase(it);
    }
    while (!m_tracksByCanonicalLocation.empty()) {
        const auto it = m_tracksByCanonicalLocation.begin();
        saveEvictedTrack(it->second->getPlainPtr());
        it->second->setIndexedLocation(QString());
        m_tracksByCanonicalLocation.erase(it);
    }
    DEBUG_ASSERT(m_tracksById.empty());
    DEBUG_ASSERT(m_tracksByCanonicalLocation.empty());
    m_pSaver = nullptr;
}
