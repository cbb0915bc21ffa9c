#include "effects/effectsmessenger.h"

#include <QSet>

#include "effects/effectsmodelwritescope.h"
#include "engine/effects/engineeffect.h"
#include "engine/effects/engineeffectchain.h"
#include "util/assert.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("EffectsMessenger");

bool isRemoval(const EffectsRequest& request) {
    return request.type == EffectsRequest::REMOVE_EFFECT_CHAIN ||
            request.type == EffectsRequest::REMOVE_EFFECT_FROM_CHAIN;
}

// Requests that add or remove chains or effects: a later request must not
// be merged into one written before them.
bool isStructural(const EffectsRequest& request) {
    switch (request.type) {
    case EffectsRequest::ADD_EFFECT_CHAIN:
    case EffectsRequest::REMOVE_EFFECT_CHAIN:
    case EffectsRequest::ADD_EFFECT_TO_CHAIN:
    case EffectsRequest::REMOVE_EFFECT_FROM_CHAIN:
    case EffectsRequest::ENABLE_CHAIN_FOR_INPUT:
    case EffectsRequest::DISABLE_CHAIN_FOR_INPUT:
        return true;
    default:
        return false;
    }
}

bool isCoalescible(const EffectsRequest& request) {
    return request.type == EffectsRequest::SET_CHAIN_PARAMETERS ||
            request.type == EffectsRequest::SET_EFFECT_ENABLED ||
            request.type == EffectsRequest::SET_PARAMETER_VALUE;
}

// The chain or effect a request hands over or back; null for the others.
const void* carriedObject(const EffectsRequest& request) {
    switch (request.type) {
    case EffectsRequest::ADD_EFFECT_CHAIN:
    case EffectsRequest::REMOVE_EFFECT_CHAIN:
        return request.pChain;
    case EffectsRequest::ADD_EFFECT_TO_CHAIN:
    case EffectsRequest::REMOVE_EFFECT_FROM_CHAIN:
        return request.pEffect;
    default:
        return nullptr;
    }
}

} // namespace

EffectsMessenger::CoalesceKey EffectsMessenger::coalesceKey(const EffectsRequest& request) {
    const bool perParameter = request.type == EffectsRequest::SET_PARAMETER_VALUE;
    return CoalesceKey{request.type,
            static_cast<const void*>(request.pTargetChain),
            perParameter ? request.parameterIndex : -1};
}

EffectsMessenger::EffectsMessenger(EffectsRequestPipe pipe) :
        m_pOwnerThread(QThread::currentThread()),
        m_pipe(std::move(pipe)) {
    if (!m_pipe.isValid()) {
        qFatal("EffectsMessenger: the effects pipe has no queues");
    }
}

EffectsMessenger::~EffectsMessenger() {
    // Requests that never reached the engine: the objects they carry were
    // never handed over, or the engine that held them has stopped.
    QSet<const void*> deleted;
    for (EffectsRequest* pRequest : m_backlog) {
        const void* pObject = carriedObject(*pRequest);
        if (pObject && !deleted.contains(pObject)) {
            deleted.insert(pObject);
            deleteCarriedObject(pRequest);
        }
        delete pRequest;
    }
    m_backlog.clear();
    // Removals sent but never answered: the engine stopped without taking
    // them back, so nothing holds their objects any more. Objects of
    // unanswered additions stay the engine's (a later removal frees them).
    for (EffectsRequest* pRequest : std::as_const(m_activeRequests)) {
        const void* pObject = carriedObject(*pRequest);
        if (isRemoval(*pRequest) && pObject && !deleted.contains(pObject)) {
            deleted.insert(pObject);
            deleteCarriedObject(pRequest);
        }
    }
    qDeleteAll(m_activeRequests);
    m_activeRequests.clear();
    qDeleteAll(m_keptChains);
    qDeleteAll(m_keptEffects);
    m_pipe.reset();
}

bool EffectsMessenger::writeRequest(EffectsRequest* pRequest) {
    EffectsModelWriteScope scope(m_pOwnerThread);
    if (m_shuttingDown && isRemoval(*pRequest)) {
        deleteCarriedObject(pRequest);
    }
    collectResponses();
    flushBacklog();
    if (m_backlog.empty() && push(pRequest)) {
        return true;
    }
    addToBacklog(pRequest);
    return false;
}

void EffectsMessenger::processEffectsResponses() {
    EffectsModelWriteScope scope(m_pOwnerThread);
    collectResponses();
    flushBacklog();
}

void EffectsMessenger::initiateShutdown() {
    EffectsModelWriteScope scope(m_pOwnerThread);
    m_shuttingDown = true;
}

void EffectsMessenger::collectResponses() {
    while (const std::optional<EffectsResponse> response = m_pipe.readMessage()) {
        const auto it = m_activeRequests.constFind(response->request_id);
        VERIFY_OR_DEBUG_ASSERT(it != m_activeRequests.constEnd()) {
            kLogger.warning() << "WARNING: EffectsResponse with an inactive request_id:"
                              << response->request_id;
            continue;
        }
        EffectsRequest* pRequest = it.value();
        m_activeRequests.erase(it);
        finishRequest(pRequest, *response);
    }
}

void EffectsMessenger::finishRequest(EffectsRequest* pRequest, const EffectsResponse& response) {
    if (isRemoval(*pRequest)) {
        if (response.success) {
            deleteCarriedObject(pRequest);
        } else if (pRequest->pChain || pRequest->pEffect) {
            // The engine may still point at it: keep it until the end.
            kLogger.warning() << "The engine refused removal request" << pRequest->request_id
                              << "of type" << pRequest->type << "with status"
                              << response.status << "; its object is kept";
            if (pRequest->type == EffectsRequest::REMOVE_EFFECT_CHAIN) {
                m_keptChains.append(pRequest->pChain);
            } else {
                m_keptEffects.append(pRequest->pEffect);
            }
        }
    }
    delete pRequest;
}

void EffectsMessenger::flushBacklog() {
    while (!m_backlog.empty()) {
        EffectsRequest* pRequest = m_backlog.front();
        if (!push(pRequest)) {
            return;
        }
        m_backlog.pop_front();
        const auto it = m_coalescible.constFind(coalesceKey(*pRequest));
        if (it != m_coalescible.constEnd() && it.value() == pRequest) {
            m_coalescible.erase(it);
        }
    }
    m_coalescible.clear();
    if (m_overflowing) {
        kLogger.info() << "The effects request backlog is sent";
        m_overflowing = false;
    }
}

bool EffectsMessenger::push(EffectsRequest* pRequest) {
    pRequest->request_id = m_nextRequestId;
    if (!m_pipe.writeMessage(pRequest)) {
        pRequest->request_id = -1;
        return false;
    }
    ++m_nextRequestId;
    m_activeRequests.insert(pRequest->request_id, pRequest);
    return true;
}

void EffectsMessenger::addToBacklog(EffectsRequest* pRequest) {
    if (!m_overflowing) {
        m_overflowing = true;
        kLogger.warning() << "The effects request queue is full; requests wait until the "
                             "engine takes them";
    }
    if (coalesce(pRequest)) {
        return;
    }
    if (isStructural(*pRequest)) {
        // Nothing written later may move before it.
        m_coalescible.clear();
    } else if (isCoalescible(*pRequest)) {
        m_coalescible.insert(coalesceKey(*pRequest), pRequest);
    }
    m_backlog.push_back(pRequest);
}

bool EffectsMessenger::coalesce(EffectsRequest* pRequest) {
    if (!isCoalescible(*pRequest)) {
        return false;
    }
    const auto it = m_coalescible.constFind(coalesceKey(*pRequest));
    if (it == m_coalescible.constEnd()) {
        return false;
    }
    EffectsRequest* pWaiting = it.value();
    pWaiting->enabled = pRequest->enabled;
    pWaiting->mixMode = pRequest->mixMode;
    pWaiting->mix = pRequest->mix;
    pWaiting->value = pRequest->value;
    delete pRequest;
    return true;
}

void EffectsMessenger::deleteCarriedObject(EffectsRequest* pRequest) {
    if (pRequest->type == EffectsRequest::REMOVE_EFFECT_CHAIN ||
            pRequest->type == EffectsRequest::ADD_EFFECT_CHAIN) {
        delete pRequest->pChain;
        pRequest->pChain = nullptr;
    } else if (pRequest->type == EffectsRequest::REMOVE_EFFECT_FROM_CHAIN ||
            pRequest->type == EffectsRequest::ADD_EFFECT_TO_CHAIN) {
        delete pRequest->pEffect;
        pRequest->pEffect = nullptr;
    }
}
