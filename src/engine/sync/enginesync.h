#pragma once

#include <QMutex>
#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <thread>

#include "audio/types.h"
#include "engine/sync/syncable.h"
#include "engine/sync/syncrequestqueue.h"
#include "preferences/usersettings.h"

class EngineChannel;
class InternalClock;

// The sync coordinator: it keeps every deck's sync participant and the
// internal clock, elects the leader whose tempo and phase the others follow,
// and relays BPM and beat distance from the leader (or whichever participant
// changed) to every synchronised participant.
//
// Threads: construction, destruction, addSyncableDeck and
// applySyncLockAlgorithm off the engine thread (they may allocate or lock).
// All coordination runs on the engine thread: onCallbackStart records which
// thread that is, and a report from any other thread is queued without a
// lock and carried out at the start of the next callback, so the leader and
// the modes are only ever changed by one thread. The queries
// (getLeaderChannel, getLeaderSyncable, pickNonSyncSyncTarget,
// otherSyncedPlaying) read atomic state and run on any thread. Nothing here
// blocks, allocates or frees on the engine thread.
class EngineSync : public SyncableListener {
  public:
    enum SyncLockAlgorithm {
        SoftLeader = 0,
        LockBpm = 1,
    };

    // More participants than this are not registered (and reported).
    static constexpr std::size_t kMaxSyncables = 128;
    // Reports from other threads that may wait for one callback.
    static constexpr std::size_t kRequestQueueSize = 1024;

    explicit EngineSync(UserSettingsPointer pConfig);
    ~EngineSync() override;

    EngineSync(const EngineSync&) = delete;
    EngineSync& operator=(const EngineSync&) = delete;

    // Engine thread, around the channels of every callback. The start
    // carries out the queued reports first.
    void onCallbackStart(kwelo::audio::SampleRate sampleRate, std::size_t bufferSize);
    void onCallbackEnd(kwelo::audio::SampleRate sampleRate, std::size_t bufferSize);

    // The leader's channel; null without a leader or when the clock leads.
    EngineChannel* getLeaderChannel() const;
    Syncable* getLeaderSyncable() override {
        return m_pLeaderSyncable.load(std::memory_order_acquire);
    }

    // Not the engine thread. A participant registered twice is kept once.
    void addSyncableDeck(Syncable* pSyncable);
    // Not the engine thread. Reads "[BPM]" "sync_lock_algorithm" again: the
    // elections use the value last applied.
    void applySyncLockAlgorithm();

    // Any thread. The participant a deck not in sync may take tempo or
    // phase from: never the clock, never the excluded channel's.
    Syncable* pickNonSyncSyncTarget(EngineChannel* pExcluded) const;
    // Any thread. Whether another synchronised participant plays while the
    // group's own is synchronised.
    bool otherSyncedPlaying(const QString& group) const;

    InternalClock* internalClock() const {
        return m_pInternalClock.get();
    }

    void requestSyncMode(Syncable* pSyncable, SyncMode mode) override;
    void notifyBaseBpmChanged(Syncable* pSyncable, kwelo::Bpm bpm) override;
    void notifyRateChanged(Syncable* pSyncable, kwelo::Bpm bpm) override;
    void requestBpmUpdate(Syncable* pSyncable, kwelo::Bpm bpm) override;
    void notifyInstantaneousBpmChanged(Syncable* pSyncable, kwelo::Bpm bpm) override;
    void notifyScratching(Syncable* pSyncable, bool scratching) override;
    void notifySeek(Syncable* pSyncable, kwelo::audio::FramePos position) override;
    void notifyBeatDistanceChanged(Syncable* pSyncable, double beatDistance) override;
    void notifyPlayingAudible(Syncable* pSyncable, bool playingAudible) override;

  private:
    enum class RequestKind {
        SyncMode,
        BaseBpmChanged,
        RateChanged,
        BpmUpdate,
        InstantaneousBpmChanged,
        Scratching,
        Seek,
        BeatDistanceChanged,
        PlayingAudible,
    };
    struct Request {
        RequestKind kind = RequestKind::SyncMode;
        Syncable* pSyncable = nullptr;
        double value = 0.0;
        SyncMode mode = SyncMode::Invalid;
        bool flag = false;
    };

    // True on the thread that runs the callbacks.
    bool onEngineThread() const;
    // Queues a report of another thread; false when it was not queued.
    bool defer(const Request& request);
    void applyQueuedRequests();
    void apply(const Request& request);

    void doRequestSyncMode(Syncable* pSyncable, SyncMode mode);
    void doNotifyBaseBpmChanged(Syncable* pSyncable, kwelo::Bpm bpm);
    void doNotifyRateChanged(Syncable* pSyncable, kwelo::Bpm bpm);
    void doRequestBpmUpdate(Syncable* pSyncable, kwelo::Bpm bpm);
    void doNotifyInstantaneousBpmChanged(Syncable* pSyncable, kwelo::Bpm bpm);
    void doNotifyScratching(Syncable* pSyncable, bool scratching);
    void doNotifySeek(Syncable* pSyncable);
    void doNotifyBeatDistanceChanged(Syncable* pSyncable, double beatDistance);
    void doNotifyPlayingAudible(Syncable* pSyncable, bool playingAudible);

    void activateLeader(Syncable* pSyncable, SyncMode leaderType);
    void activateFollower(Syncable* pSyncable);
    void deactivateSync(Syncable* pSyncable);
    Syncable* pickLeader(Syncable* pEnablingSyncable, bool enablingIsPlayingAudible);
    Syncable* findBpmMatchTarget(Syncable* pRequester) const;
    void reinitLeaderParams(Syncable* pSource);
    void updateLeaderBpm(Syncable* pSource, kwelo::Bpm bpm);
    void updateLeaderBeatDistance(Syncable* pSource, double beatDistance);
    void updateLeaderInstantaneousBpm(Syncable* pSource, kwelo::Bpm bpm);
    bool isSyncLeader(Syncable* pSyncable) const;

    // The only registered participant that is synchronised and playing.
    Syncable* getUniquePlayingSyncedDeck() const;
    bool anySynchronizedWithValidBaseBpm() const;
    bool otherSynchronizedPlaying(const Syncable* pExcept) const;

    // The registered participants, in registration order. Every loop reads
    // the count once: a registration meanwhile does not disturb it.
    std::size_t syncableCount() const {
        return m_syncableCount.load(std::memory_order_acquire);
    }
    Syncable* syncableAt(std::size_t index) const {
        return m_syncables[index].load(std::memory_order_relaxed);
    }

    const UserSettingsPointer m_pConfig;
    std::unique_ptr<InternalClock> m_pInternalClock;
    std::atomic<Syncable*> m_pLeaderSyncable{nullptr};
    std::array<std::atomic<Syncable*>, kMaxSyncables> m_syncables{};
    std::atomic<std::size_t> m_syncableCount{0};
    QMutex m_registrationMutex;
    std::atomic<int> m_syncLockAlgorithm{SoftLeader};
    std::atomic<std::thread::id> m_engineThread{};
    SyncRequestQueue<Request, kRequestQueueSize> m_requests;
};
