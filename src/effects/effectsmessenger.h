#pragma once

#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QThread>
#include <cstddef>
#include <deque>

#include "effects/defs.h"
#include "util/messagepipe.h"

// The user side's end and the engine side's end of the effects pipe.
typedef MessagePipe<EffectsRequest*, EffectsResponse> EffectsRequestPipe;
typedef MessagePipe<EffectsResponse, EffectsRequest*> EffectsResponsePipe;
typedef MessagePipePair<EffectsRequest*, EffectsResponse> EffectsPipePair;

// Requests (and responses) the pipe holds in each direction.
constexpr std::size_t kEffectsPipeCapacity = 2048;

// The user side's end of the effects pipe: numbers and sends requests, keeps
// every sent request until the engine answered it, then frees it with the
// engine object a removal handed back.
//
// A request that does not fit into the full request queue is never lost: it
// waits in an ordered backlog that is sent before any newer request, on the
// next write or response pass. While waiting, a later chain-parameter,
// effect-enable or parameter-value request for the same target (and
// parameter) only updates the waiting one, unless a request that adds or
// removes chains or effects came in between.
//
// A removal answered with failure does not free the object it carries: the
// engine may still hold it. It is kept until the messenger is destroyed,
// which happens after the engine stopped; the objects of removals still
// unanswered then are freed too.
//
// Threads: everything on the thread that constructed it (the owner of the
// effects model); writeRequest and processEffectsResponses on any other
// thread stop the process. Allocates and frees; never blocks.
class EffectsMessenger {
  public:
    // Both queues must exist; the process stops otherwise.
    explicit EffectsMessenger(EffectsRequestPipe pipe);
    ~EffectsMessenger();
    EffectsMessenger(const EffectsMessenger&) = delete;
    EffectsMessenger& operator=(const EffectsMessenger&) = delete;

    // Takes ownership. True when the request is in the queue now, false when
    // it waits in the backlog (or was merged into a waiting request).
    bool writeRequest(EffectsRequest* pRequest);
    // Takes every arrived response, then sends what the backlog holds.
    void processEffectsResponses();
    // Removals written from now on free their object at once: the engine
    // has stopped and will answer no more.
    void initiateShutdown();

    std::size_t backlogSize() const {
        return m_backlog.size();
    }
    std::size_t activeRequestCount() const {
        return static_cast<std::size_t>(m_activeRequests.size());
    }

  private:
    struct CoalesceKey {
        int type;
        const void* pTarget;
        int parameterIndex;
        friend bool operator==(const CoalesceKey&, const CoalesceKey&) = default;
    };
    friend std::size_t qHash(const CoalesceKey& key, std::size_t seed) {
        return qHashMulti(seed, key.type, key.pTarget, key.parameterIndex);
    }

    static CoalesceKey coalesceKey(const EffectsRequest& request);
    void collectResponses();
    void finishRequest(EffectsRequest* pRequest, const EffectsResponse& response);
    void flushBacklog();
    bool push(EffectsRequest* pRequest);
    void addToBacklog(EffectsRequest* pRequest);
    bool coalesce(EffectsRequest* pRequest);
    void deleteCarriedObject(EffectsRequest* pRequest);

    const QThread* const m_pOwnerThread;
    QHash<qint64, EffectsRequest*> m_activeRequests;
    EffectsRequestPipe m_pipe;
    qint64 m_nextRequestId = 0;
    bool m_shuttingDown = false;

    // Requests the full queue did not take, oldest first.
    std::deque<EffectsRequest*> m_backlog;
    // The waiting requests a newer one of the same key may update.
    QHash<CoalesceKey, EffectsRequest*> m_coalescible;
    // The backlog is growing; warned once until it drains.
    bool m_overflowing = false;

    // Removed objects whose removal the engine refused.
    QList<EngineEffectChain*> m_keptChains;
    QList<EngineEffect*> m_keptEffects;
};

typedef QSharedPointer<EffectsMessenger> EffectsMessengerPointer;
