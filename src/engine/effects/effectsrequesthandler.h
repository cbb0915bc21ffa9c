#pragma once

#include "effects/effectsmessenger.h"

// An engine-side object that carries out effects requests.
//
// Threads: processEffectsRequest on the engine thread; never blocks,
// allocates or frees.
class EffectsRequestHandler {
  public:
    // True when this object handles the request's type and has pushed its
    // answer (a full response queue drops it).
    virtual bool processEffectsRequest(
            const EffectsRequest& message, EffectsResponsePipe* pResponsePipe) = 0;
    virtual ~EffectsRequestHandler() = default;
};
