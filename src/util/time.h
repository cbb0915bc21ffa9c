#pragma once

#include <QtGlobal>
#include <atomic>
#include <chrono>
#include <limits>

#include "util/duration.h"

namespace kwelo {

// The process clock of the statistics and of everything that needs "time
// since start-up": the monotonic clock measured from the moment the core
// services start it. Tests can freeze it at a value of their own.
class Time {
  public:
    static constexpr qint64 kUnset = std::numeric_limits<qint64>::min();

    // The monotonic clock in nanoseconds.
    static qint64 monotonicNanos() {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch())
                .count();
    }

    // Sets the time base to now.
    static void start() {
        s_timer.store(monotonicNanos(), std::memory_order_relaxed);
    }

    // The time since start(), or the test value in test mode. Before start()
    // the plain monotonic clock reading is returned.
    static Duration elapsed() {
        if (s_testMode.load(std::memory_order_relaxed)) {
            return Duration::fromNanos(s_testElapsed.load(std::memory_order_relaxed));
        }
        const qint64 now = monotonicNanos();
        const qint64 base = s_timer.load(std::memory_order_relaxed);
        return Duration::fromNanos(base == kUnset ? now : now - base);
    }

    static void setTestMode(bool testMode) {
        s_testMode.store(testMode, std::memory_order_relaxed);
    }
    static void setTestElapsedTime(Duration elapsed) {
        s_testElapsed.store(elapsed.toIntegerNanos(), std::memory_order_relaxed);
    }

    // Relaxed atomics: written at start-up (or by tests), read by any
    // thread, including the audio callback.
    static inline std::atomic<qint64> s_timer{kUnset};
    static inline std::atomic<bool> s_testMode{false};
    static inline std::atomic<qint64> s_testElapsed{0};
};

}  // namespace kwelo
