#pragma once

#include <chrono>

#include "util/types.h"

class EngineBuffer;
class EngineWorkerScheduler;

// What the offline drivers (the render tool's and the tests' deck driver)
// share: they run the engine's callbacks faster than real time on the
// calling thread.
namespace kwelo::rendermix {

// Denormal inputs and results become zero while it lives, as on the engine
// thread.
class ScopedFlushDenormals {
  public:
    ScopedFlushDenormals();
    ~ScopedFlushDenormals();
    ScopedFlushDenormals(const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator=(const ScopedFlushDenormals&) = delete;

  private:
    const unsigned int m_saved;
};

// Waits until the deck's cache holds the frames from `framesBefore` before
// its play position (or its queued seek) to `framesAfter` after it, running
// the reader workers meanwhile, so a callback misses no chunk. Returns at
// once for a deck without a track or a position; gives up after `timeout`.
// Not the engine thread: it blocks.
void waitUntilCached(EngineBuffer* pDeck,
        EngineWorkerScheduler* pScheduler,
        SINT framesBefore,
        SINT framesAfter,
        std::chrono::steady_clock::duration timeout);

} // namespace kwelo::rendermix
