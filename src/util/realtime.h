#pragma once

#include "util/assert.h"

// The engine thread must never block, allocate, free or log above debug.
// A thread marks itself as the engine thread with ScopedEngineThread, and the
// operations that must never run there (blocking waits, settings saves, SQL,
// file commits, the track cache lock) check it with
// DEBUG_ASSERT_NOT_ON_ENGINE_THREAD. The check is a thread-local load and,
// like every DEBUG_ASSERT, active in every build type.

namespace kwelo::realtime {

// True on a thread inside a ScopedEngineThread. Any thread; never blocks.
bool isEngineThread() noexcept;

// Marks the calling thread as the engine thread until destroyed (nests).
// Construct and destroy it on the same thread.
class ScopedEngineThread {
  public:
    ScopedEngineThread() noexcept;
    ~ScopedEngineThread();
    ScopedEngineThread(const ScopedEngineThread&) = delete;
    ScopedEngineThread& operator=(const ScopedEngineThread&) = delete;

  private:
    const bool m_wasEngineThread;
};

} // namespace kwelo::realtime

// Reports a failed debug assertion, naming the calling function, when the
// calling thread is the engine thread.
#define DEBUG_ASSERT_NOT_ON_ENGINE_THREAD() \
    DEBUG_ASSERT(!::kwelo::realtime::isEngineThread())
