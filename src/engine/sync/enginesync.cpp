#include "engine/sync/enginesync.h"

#include <QMetaType>
#include <QMutexLocker>
#include <utility>

#include "engine/channels/enginechannel.h"
#include "engine/enginebuffer.h"
#include "engine/sync/internalclock.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/realtime.h"

using kwelo::Bpm;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

const kwelo::Logger kLogger("EngineSync");
const QString kInternalClockGroup = QStringLiteral("[InternalClock]");
const ConfigKey kSyncLockAlgorithmKey(QStringLiteral("[BPM]"), QStringLiteral("sync_lock_algorithm"));
const ConfigKey kInternalClockBpmKey(kInternalClockGroup, QStringLiteral("bpm"));

const char* boolText(bool value) {
    return value ? "true" : "false";
}

bool hasValidBaseBpm(const Syncable* pSyncable) {
    return pSyncable->getBaseBpm().isValid();
}

} // namespace

QDebug operator<<(QDebug debug, SyncMode mode) {
    switch (mode) {
    case SyncMode::Invalid:
        return debug << "SyncMode::Invalid";
    case SyncMode::None:
        return debug << "SyncMode::None";
    case SyncMode::Follower:
        return debug << "SyncMode::Follower";
    case SyncMode::LeaderSoft:
        return debug << "SyncMode::LeaderSoft";
    case SyncMode::LeaderExplicit:
        return debug << "SyncMode::LeaderExplicit";
    case SyncMode::NumModes:
        return debug << "SyncMode::NumModes";
    }
    return debug << "SyncMode::Invalid (not in switch/case)";
}

EngineSync::EngineSync(UserSettingsPointer pConfig) :
        m_pConfig(std::move(pConfig)),
        m_pInternalClock(std::make_unique<InternalClock>(kInternalClockGroup, this)) {
    qRegisterMetaType<SyncMode>("SyncMode");
    applySyncLockAlgorithm();
    m_pInternalClock->updateLeaderBpm(Bpm(InternalClock::kDefaultBpm));
}

EngineSync::~EngineSync() {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    const Bpm bpm = m_pInternalClock->getBpm();
    if (m_pConfig) {
        m_pConfig->setValue(kInternalClockBpmKey, bpm.isValid() ? bpm.value() : 0.0);
    }
}

void EngineSync::applySyncLockAlgorithm() {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    const int algorithm = m_pConfig
            ? m_pConfig->getValue<int>(kSyncLockAlgorithmKey, SoftLeader)
            : SoftLeader;
    m_syncLockAlgorithm.store(algorithm, std::memory_order_relaxed);
}

// --- threads ---

bool EngineSync::onEngineThread() const {
    return std::this_thread::get_id() == m_engineThread.load(std::memory_order_relaxed);
}

bool EngineSync::defer(const Request& request) {
    if (m_requests.push(request)) {
        return true;
    }
    // Only a thread that is not the engine thread gets here.
    kLogger.warning() << "Sync request dropped: the engine took none for too long";
    return false;
}

void EngineSync::applyQueuedRequests() {
    Request request;
    while (m_requests.pop(&request)) {
        apply(request);
    }
}

void EngineSync::apply(const Request& request) {
    Syncable* const pSyncable = request.pSyncable;
    switch (request.kind) {
    case RequestKind::SyncMode:
        doRequestSyncMode(pSyncable, request.mode);
        return;
    case RequestKind::BaseBpmChanged:
        doNotifyBaseBpmChanged(pSyncable, Bpm(request.value));
        return;
    case RequestKind::RateChanged:
        doNotifyRateChanged(pSyncable, Bpm(request.value));
        return;
    case RequestKind::BpmUpdate:
        doRequestBpmUpdate(pSyncable, Bpm(request.value));
        return;
    case RequestKind::InstantaneousBpmChanged:
        doNotifyInstantaneousBpmChanged(pSyncable, Bpm(request.value));
        return;
    case RequestKind::Scratching:
        doNotifyScratching(pSyncable, request.flag);
        return;
    case RequestKind::Seek:
        doNotifySeek(pSyncable);
        return;
    case RequestKind::BeatDistanceChanged:
        doNotifyBeatDistanceChanged(pSyncable, request.value);
        return;
    case RequestKind::PlayingAudible:
        doNotifyPlayingAudible(pSyncable, request.flag);
        return;
    }
}

namespace {

// A tempo travels through the queue as its plain value; invalid ones as 0.
double queuedValue(Bpm bpm) {
    return bpm.isValid() ? bpm.value() : 0.0;
}

} // namespace

// --- callbacks ---

void EngineSync::onCallbackStart(SampleRate sampleRate, std::size_t bufferSize) {
    m_engineThread.store(std::this_thread::get_id(), std::memory_order_relaxed);
    applyQueuedRequests();
    m_pInternalClock->onCallbackStart(sampleRate, bufferSize);
}

void EngineSync::onCallbackEnd(SampleRate sampleRate, std::size_t bufferSize) {
    m_pInternalClock->onCallbackEnd(sampleRate, bufferSize);
}

EngineChannel* EngineSync::getLeaderChannel() const {
    const Syncable* pLeader = m_pLeaderSyncable.load(std::memory_order_acquire);
    return pLeader ? pLeader->getChannel() : nullptr;
}

// --- registration and queries ---

void EngineSync::addSyncableDeck(Syncable* pSyncable) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    QMutexLocker locker(&m_registrationMutex);
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        if (syncableAt(i) == pSyncable) {
            return;
        }
    }
    VERIFY_OR_DEBUG_ASSERT(count < kMaxSyncables) {
        return;
    }
    m_syncables[count].store(pSyncable, std::memory_order_relaxed);
    m_syncableCount.store(count + 1, std::memory_order_release);
}

Syncable* EngineSync::pickNonSyncSyncTarget(EngineChannel* pExcluded) const {
    Syncable* const pLeader = m_pLeaderSyncable.load(std::memory_order_acquire);
    if (pLeader && pLeader->getChannel() && pLeader->getChannel() != pExcluded) {
        return pLeader;
    }
    Syncable* pFirstPlayingUnsynced = nullptr;
    Syncable* pFirstStopped = nullptr;
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        Syncable* const pSyncable = syncableAt(i);
        EngineChannel* const pChannel = pSyncable->getChannel();
        if (!pChannel || pChannel == pExcluded || !pChannel->isActive() ||
                !pChannel->isMainMixEnabled() || !pChannel->isPrimaryDeck()) {
            continue;
        }
        const EngineBuffer* const pBuffer = pChannel->getEngineBuffer();
        if (!pBuffer || !Bpm::isValidValue(pBuffer->getBpm())) {
            continue;
        }
        if (pBuffer->getSpeed() != 0) {
            if (pSyncable->getSyncMode() != SyncMode::None) {
                return pSyncable;
            }
            if (!pFirstPlayingUnsynced) {
                pFirstPlayingUnsynced = pSyncable;
            }
        } else if (!pFirstStopped) {
            pFirstStopped = pSyncable;
        }
    }
    return pFirstPlayingUnsynced ? pFirstPlayingUnsynced : pFirstStopped;
}

bool EngineSync::otherSyncedPlaying(const QString& group) const {
    bool othersPlaying = false;
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        const Syncable* const pSyncable = syncableAt(i);
        if (pSyncable->getGroup() == group) {
            if (!pSyncable->isSynchronized()) {
                return false;
            }
            continue;
        }
        if (pSyncable->isSynchronized() && pSyncable->isPlaying()) {
            othersPlaying = true;
        }
    }
    return othersPlaying;
}

Syncable* EngineSync::getUniquePlayingSyncedDeck() const {
    Syncable* pUnique = nullptr;
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        Syncable* const pSyncable = syncableAt(i);
        if (pSyncable->isSynchronized() && pSyncable->isPlaying()) {
            if (pUnique) {
                return nullptr;
            }
            pUnique = pSyncable;
        }
    }
    return pUnique;
}

bool EngineSync::anySynchronizedWithValidBaseBpm() const {
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        const Syncable* const pSyncable = syncableAt(i);
        if (pSyncable->isSynchronized() && hasValidBaseBpm(pSyncable)) {
            return true;
        }
    }
    return false;
}

bool EngineSync::otherSynchronizedPlaying(const Syncable* pExcept) const {
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        const Syncable* const pSyncable = syncableAt(i);
        if (pSyncable != pExcept && pSyncable->isSynchronized() && pSyncable->isPlaying()) {
            return true;
        }
    }
    return false;
}

// --- reports: carried out here on the engine thread, else queued ---

void EngineSync::requestSyncMode(Syncable* pSyncable, SyncMode mode) {
    if (!onEngineThread()) {
        defer({RequestKind::SyncMode, pSyncable, 0.0, mode, false});
        return;
    }
    doRequestSyncMode(pSyncable, mode);
}

void EngineSync::notifyBaseBpmChanged(Syncable* pSyncable, Bpm bpm) {
    if (!onEngineThread()) {
        defer({RequestKind::BaseBpmChanged, pSyncable, queuedValue(bpm)});
        return;
    }
    doNotifyBaseBpmChanged(pSyncable, bpm);
}

void EngineSync::notifyRateChanged(Syncable* pSyncable, Bpm bpm) {
    if (!onEngineThread()) {
        defer({RequestKind::RateChanged, pSyncable, queuedValue(bpm)});
        return;
    }
    doNotifyRateChanged(pSyncable, bpm);
}

void EngineSync::requestBpmUpdate(Syncable* pSyncable, Bpm bpm) {
    if (!onEngineThread()) {
        defer({RequestKind::BpmUpdate, pSyncable, queuedValue(bpm)});
        return;
    }
    doRequestBpmUpdate(pSyncable, bpm);
}

void EngineSync::notifyInstantaneousBpmChanged(Syncable* pSyncable, Bpm bpm) {
    if (!onEngineThread()) {
        defer({RequestKind::InstantaneousBpmChanged, pSyncable, queuedValue(bpm)});
        return;
    }
    doNotifyInstantaneousBpmChanged(pSyncable, bpm);
}

void EngineSync::notifyScratching(Syncable* pSyncable, bool scratching) {
    if (!onEngineThread()) {
        defer({RequestKind::Scratching, pSyncable, 0.0, SyncMode::Invalid, scratching});
        return;
    }
    doNotifyScratching(pSyncable, scratching);
}

void EngineSync::notifySeek(Syncable* pSyncable, FramePos) {
    if (!onEngineThread()) {
        defer({RequestKind::Seek, pSyncable});
        return;
    }
    doNotifySeek(pSyncable);
}

void EngineSync::notifyBeatDistanceChanged(Syncable* pSyncable, double beatDistance) {
    if (!onEngineThread()) {
        defer({RequestKind::BeatDistanceChanged, pSyncable, beatDistance});
        return;
    }
    doNotifyBeatDistanceChanged(pSyncable, beatDistance);
}

void EngineSync::notifyPlayingAudible(Syncable* pSyncable, bool playingAudible) {
    if (!onEngineThread()) {
        defer({RequestKind::PlayingAudible, pSyncable, 0.0, SyncMode::Invalid, playingAudible});
        return;
    }
    doNotifyPlayingAudible(pSyncable, playingAudible);
}

// --- coordination (engine thread) ---

void EngineSync::doRequestSyncMode(Syncable* pSyncable, SyncMode mode) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "requestSyncMode" << (pSyncable ? pSyncable->getGroup() : QString())
                        << mode;
    }
    VERIFY_OR_DEBUG_ASSERT(pSyncable) {
        return;
    }
    Syncable* const pOldLeader = getLeaderSyncable();
    Syncable* const pClock = m_pInternalClock.get();

    switch (mode) {
    case SyncMode::None:
        if (pSyncable != pClock) {
            deactivateSync(pSyncable);
        }
        break;
    case SyncMode::LeaderExplicit:
        if (hasValidBaseBpm(pSyncable)) {
            activateLeader(pSyncable, SyncMode::LeaderExplicit);
            break;
        }
        [[fallthrough]];
    case SyncMode::LeaderSoft:
        if (hasValidBaseBpm(pSyncable) && pSyncable->isPlaying() && pSyncable->isAudible()) {
            activateLeader(pSyncable, SyncMode::LeaderSoft);
            break;
        }
        [[fallthrough]];
    case SyncMode::Follower: {
        Syncable* const pLeader = getLeaderSyncable();
        if (pLeader && pLeader != pSyncable &&
                pLeader->getSyncMode() == SyncMode::LeaderExplicit) {
            activateFollower(pSyncable);
            break;
        }
        Syncable* const pNewLeader = pickLeader(pSyncable, false);
        if (pNewLeader) {
            activateLeader(pNewLeader, SyncMode::LeaderSoft);
        }
        if (pNewLeader != pSyncable) {
            activateFollower(pSyncable);
        }
        break;
    }
    default:
        break;
    }

    if (Syncable* pUnique = getUniquePlayingSyncedDeck()) {
        pUnique->notifyUniquePlaying();
    }

    Syncable* pParamsSyncable = getLeaderSyncable();
    if (mode == SyncMode::Follower && pParamsSyncable == pSyncable && pSyncable != pOldLeader) {
        Syncable* const pMatch = findBpmMatchTarget(pSyncable);
        pParamsSyncable = pMatch ? pMatch : pSyncable;
    }
    if (!pParamsSyncable) {
        return;
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "requestSyncMode setting leader params from "
                        << pParamsSyncable->getGroup();
    }
    reinitLeaderParams(pParamsSyncable);
    pSyncable->updateInstantaneousBpm(pParamsSyncable->getBpm());
    if (pParamsSyncable != pSyncable && mode != SyncMode::None) {
        pSyncable->requestSync();
    }
}

void EngineSync::activateLeader(Syncable* pSyncable, SyncMode leaderType) {
    VERIFY_OR_DEBUG_ASSERT(pSyncable) {
        kLogger.warning() << "WARNING: Logic Error: Called activateLeader on a nullptr Syncable.";
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(
            leaderType == SyncMode::LeaderSoft || leaderType == SyncMode::LeaderExplicit) {
        kLogger.warning() << "WARNING: Logic Error: Called activateLeader with non-leader mode";
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "activateLeader: " << pSyncable->getGroup() << "type: " << leaderType;
    }
    Syncable* const pOldLeader = getLeaderSyncable();
    if (pOldLeader == pSyncable) {
        if (pSyncable->getSyncMode() != leaderType) {
            pSyncable->setSyncMode(leaderType);
        }
        return;
    }
    m_pLeaderSyncable.store(nullptr, std::memory_order_release);
    if (pOldLeader) {
        pOldLeader->setSyncMode(SyncMode::Follower);
    }
    m_pLeaderSyncable.store(pSyncable, std::memory_order_release);
    pSyncable->setSyncMode(leaderType);
    if (pSyncable != m_pInternalClock.get()) {
        activateFollower(m_pInternalClock.get());
    }
}

void EngineSync::activateFollower(Syncable* pSyncable) {
    if (!pSyncable) {
        kLogger.warning() << "WARNING: Logic Error: Called activateFollower on a nullptr Syncable.";
        return;
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "activateFollower: " << pSyncable->getGroup();
    }
    if (getLeaderSyncable() == pSyncable) {
        m_pLeaderSyncable.store(nullptr, std::memory_order_release);
    }
    pSyncable->setSyncMode(SyncMode::Follower);
}

void EngineSync::deactivateSync(Syncable* pSyncable) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "deactivateSync" << pSyncable->getGroup();
    }
    const bool wasLeader = isSyncLeader(pSyncable);
    if (wasLeader) {
        m_pLeaderSyncable.store(nullptr, std::memory_order_release);
    }
    pSyncable->setSyncMode(SyncMode::None);

    if (!anySynchronizedWithValidBaseBpm() && pSyncable != m_pInternalClock.get()) {
        m_pLeaderSyncable.store(nullptr, std::memory_order_release);
        m_pInternalClock->setSyncMode(SyncMode::None);
        return;
    }
    if (wasLeader) {
        if (Syncable* pNewLeader = pickLeader(nullptr, false)) {
            activateLeader(pNewLeader, SyncMode::LeaderSoft);
        }
    }
}

Syncable* EngineSync::pickLeader(Syncable* pEnabling, bool enablingIsPlayingAudible) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "pickLeader";
    }
    Syncable* const pLeader = getLeaderSyncable();
    if (pLeader && pLeader->getSyncMode() == SyncMode::LeaderExplicit && hasValidBaseBpm(pLeader)) {
        if (kwelo::Logging::traceEnabled()) {
            kLogger.trace() << "pickLeader(): explicit leader found " << pLeader->getGroup();
        }
        return pLeader;
    }
    const bool leaderStillValid = pLeader &&
            !(pLeader == pEnabling && !enablingIsPlayingAudible) && pLeader->isPlaying() &&
            hasValidBaseBpm(pLeader);

    Syncable* pFirstStopped = nullptr;
    Syncable* pFirstPlayingAudible = nullptr;
    Syncable* pFirstOtherPlayingAudible = nullptr;
    Syncable* pFirstPlayingInaudible = nullptr;
    int playingAudibleCount = 0;
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        Syncable* const pSyncable = syncableAt(i);
        if (!hasValidBaseBpm(pSyncable)) {
            continue;
        }
        if (pSyncable != pEnabling) {
            const EngineChannel* const pChannel = pSyncable->getChannel();
            if (!pChannel || !pChannel->isPrimaryDeck() || !pSyncable->isSynchronized()) {
                continue;
            }
        }
        if (!pSyncable->isPlaying()) {
            if (!pFirstStopped) {
                pFirstStopped = pSyncable;
            }
        } else if (pSyncable->isAudible()) {
            ++playingAudibleCount;
            if (!pFirstPlayingAudible) {
                pFirstPlayingAudible = pSyncable;
            }
            if (!pFirstOtherPlayingAudible && pSyncable != pEnabling) {
                pFirstOtherPlayingAudible = pSyncable;
            }
        } else if (!pFirstPlayingInaudible) {
            pFirstPlayingInaudible = pSyncable;
        }
    }

    const int algorithm = m_syncLockAlgorithm.load(std::memory_order_relaxed);
    if (algorithm != SoftLeader && algorithm != LockBpm) {
        return nullptr;
    }
    if (playingAudibleCount == 0) {
        return pFirstPlayingInaudible ? pFirstPlayingInaudible : pFirstStopped;
    }
    if (playingAudibleCount == 1) {
        return pFirstPlayingAudible;
    }
    if (algorithm == LockBpm) {
        return m_pInternalClock.get();
    }
    return leaderStillValid ? pLeader : pFirstOtherPlayingAudible;
}

Syncable* EngineSync::findBpmMatchTarget(Syncable* pRequester) const {
    const bool requesterPlayingAudible = pRequester->isPlaying() && pRequester->isAudible();
    Syncable* pFirstSynced = nullptr;
    Syncable* pFirstPlayingAudibleUnsynced = nullptr;
    Syncable* pPlayingInaudible = nullptr;
    Syncable* pFallback = nullptr;
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        Syncable* const pCandidate = syncableAt(i);
        if (pCandidate == pRequester) {
            continue;
        }
        const EngineChannel* const pChannel = pCandidate->getChannel();
        if (!pChannel || !pChannel->isMainMixEnabled() || !pChannel->isPrimaryDeck() ||
                !hasValidBaseBpm(pCandidate)) {
            continue;
        }
        if (pCandidate->isPlaying()) {
            if (pCandidate->isAudible()) {
                if (pCandidate->isSynchronized()) {
                    return pCandidate;
                }
                if (!pFirstPlayingAudibleUnsynced) {
                    pFirstPlayingAudibleUnsynced = pCandidate;
                }
            } else {
                pPlayingInaudible = pCandidate;
            }
        }
        if (!requesterPlayingAudible) {
            if (!pFirstSynced && pCandidate->isSynchronized()) {
                pFirstSynced = pCandidate;
            } else if (!pFallback) {
                pFallback = pCandidate;
            }
        }
    }
    if (pFirstSynced) {
        return pFirstSynced;
    }
    if (pFirstPlayingAudibleUnsynced) {
        return pFirstPlayingAudibleUnsynced;
    }
    return pPlayingInaudible ? pPlayingInaudible : pFallback;
}

void EngineSync::reinitLeaderParams(Syncable* pSource) {
    pSource->notifyLeaderParamSource();
    double beatDistance = pSource->getBeatDistance();
    if (!pSource->isPlaying() && otherSynchronizedPlaying(pSource)) {
        beatDistance = m_pInternalClock->getBeatDistance();
    }
    const Bpm baseBpm = pSource->getBaseBpm();
    Bpm bpm = pSource->getBpm();
    if (!bpm.isValid()) {
        bpm = baseBpm;
    }
    if (!baseBpm.isValid()) {
        return;
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "reinitLeaderParams, source is" << pSource->getGroup() << beatDistance
                        << baseBpm << bpm;
    }
    if (pSource != m_pInternalClock.get()) {
        m_pInternalClock->reinitLeaderParams(beatDistance, baseBpm, bpm);
    }
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        Syncable* const pSyncable = syncableAt(i);
        if (pSyncable->isSynchronized()) {
            pSyncable->reinitLeaderParams(beatDistance, baseBpm, bpm);
        }
    }
}

void EngineSync::doNotifyPlayingAudible(Syncable* pSyncable, bool playingAudible) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "notifyPlayingAudible" << pSyncable->getGroup()
                        << boolText(playingAudible);
    }
    if (!pSyncable->isSynchronized()) {
        return;
    }
    Syncable* const pNewLeader = pickLeader(pSyncable, playingAudible);
    if (pNewLeader && pNewLeader != getLeaderSyncable()) {
        activateLeader(pNewLeader, SyncMode::LeaderSoft);
        reinitLeaderParams(pNewLeader);
        return;
    }
    if (Syncable* pUnique = getUniquePlayingSyncedDeck()) {
        pUnique->notifyUniquePlaying();
        reinitLeaderParams(pUnique);
    }
}

void EngineSync::doNotifyScratching(Syncable* pSyncable, bool scratching) {
    if (scratching || !pSyncable->isPlaying() || !pSyncable->isQuantized()) {
        return;
    }
    const SyncMode mode = pSyncable->getSyncMode();
    EngineChannel* const pChannel = pSyncable->getChannel();
    EngineBuffer* const pBuffer = pChannel ? pChannel->getEngineBuffer() : nullptr;
    if (isFollower(mode)) {
        if (pBuffer) {
            pBuffer->requestSyncPhase();
        }
        return;
    }
    if (!isLeader(mode)) {
        return;
    }
    if (Syncable* pUnique = getUniquePlayingSyncedDeck()) {
        pUnique->notifyUniquePlaying();
        updateLeaderBeatDistance(pSyncable, pSyncable->getBeatDistance());
    } else if (pBuffer) {
        pBuffer->requestSyncPhase();
    }
}

void EngineSync::doNotifySeek(Syncable* pSyncable) {
    if (isLeader(pSyncable->getSyncMode())) {
        updateLeaderBeatDistance(pSyncable, pSyncable->getBeatDistance());
    }
}

void EngineSync::doNotifyBaseBpmChanged(Syncable* pSyncable, Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "notifyBaseBpmChanged" << pSyncable->getGroup() << bpm;
    }
    if (isSyncLeader(pSyncable)) {
        updateLeaderBpm(pSyncable, bpm);
    }
}

void EngineSync::doNotifyRateChanged(Syncable* pSyncable, Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "notifyRateChanged" << pSyncable->getGroup() << bpm;
    }
    updateLeaderBpm(pSyncable, bpm);
}

void EngineSync::doRequestBpmUpdate(Syncable* pSyncable, Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "requestBpmUpdate" << pSyncable->getGroup() << bpm;
    }
    Syncable* const pLeader = getLeaderSyncable();
    if (pLeader && hasValidBaseBpm(pLeader)) {
        pSyncable->updateLeaderBeatDistance(pLeader->getBeatDistance());
        pSyncable->updateLeaderBpm(pLeader->getBpm());
        return;
    }
    pSyncable->updateLeaderBeatDistance(0.0);
    pSyncable->updateLeaderBpm(bpm);
}

void EngineSync::doNotifyInstantaneousBpmChanged(Syncable* pSyncable, Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "notifyInstantaneousBpmChanged" << pSyncable->getGroup() << bpm;
    }
    if (pSyncable == m_pInternalClock.get()) {
        updateLeaderInstantaneousBpm(pSyncable, bpm);
    }
}

void EngineSync::doNotifyBeatDistanceChanged(Syncable* pSyncable, double beatDistance) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "notifyBeatDistanceChanged" << pSyncable->getGroup() << beatDistance;
    }
    if (pSyncable == m_pInternalClock.get() || pSyncable == getUniquePlayingSyncedDeck()) {
        updateLeaderBeatDistance(pSyncable, beatDistance);
    }
}

// --- relays ---

void EngineSync::updateLeaderBpm(Syncable* pSource, Bpm bpm) {
    if (pSource != m_pInternalClock.get()) {
        m_pInternalClock->updateLeaderBpm(bpm);
    }
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        Syncable* const pSyncable = syncableAt(i);
        if (pSyncable != pSource && pSyncable->isSynchronized()) {
            pSyncable->updateLeaderBpm(bpm);
        }
    }
}

void EngineSync::updateLeaderBeatDistance(Syncable* pSource, double beatDistance) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "updateLeaderBeatDistance"
                        << (pSource ? pSource->getGroup() : QStringLiteral("null"))
                        << beatDistance;
    }
    if (pSource != m_pInternalClock.get()) {
        m_pInternalClock->updateLeaderBeatDistance(beatDistance);
    }
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        Syncable* const pSyncable = syncableAt(i);
        if (pSyncable != pSource && pSyncable->isSynchronized()) {
            pSyncable->updateLeaderBeatDistance(beatDistance);
        }
    }
}

void EngineSync::updateLeaderInstantaneousBpm(Syncable* pSource, Bpm bpm) {
    if (pSource != m_pInternalClock.get()) {
        m_pInternalClock->updateInstantaneousBpm(bpm);
    }
    const std::size_t count = syncableCount();
    for (std::size_t i = 0; i < count; ++i) {
        Syncable* const pSyncable = syncableAt(i);
        if (pSyncable != pSource && pSyncable->isSynchronized()) {
            pSyncable->updateInstantaneousBpm(bpm);
        }
    }
}

bool EngineSync::isSyncLeader(Syncable* pSyncable) const {
    if (!isLeader(pSyncable->getSyncMode())) {
        return false;
    }
    DEBUG_ASSERT(m_pLeaderSyncable.load(std::memory_order_acquire) == pSyncable);
    return true;
}
