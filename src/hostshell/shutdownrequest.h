#pragma once

#include <atomic>

namespace kwelo::hostshell {

// Set from signal handlers: the render loop notices it and shuts down in
// order. Lock-free so that setting it is async-signal-safe.
class ShutdownRequest {
  public:
    static void request() noexcept {
        s_requested.store(true, std::memory_order_relaxed);
    }
    static bool isRequested() noexcept {
        return s_requested.load(std::memory_order_relaxed);
    }
    static void reset() noexcept {
        s_requested.store(false, std::memory_order_relaxed);
    }

    // SIGTERM and SIGINT only request an orderly shutdown. A SIGINT raised
    // after a failed debug assertion under "--debug-assert-break" therefore
    // also requests shutdown when no debugger catches it.
    static void installSignalHandlers();

  private:
    static_assert(std::atomic<bool>::is_always_lock_free);
    static std::atomic<bool> s_requested;
};

} // namespace kwelo::hostshell
