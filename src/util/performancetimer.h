#pragma once

#include <chrono>
#include <cstdint>

// A point in time on the monotonic clock, taken when the timer is started.
// A default-made timer is invalid until its first start.
//
// Threads: any; a timer is a plain value, owned by one thread at a time.
// Never blocks, allocates or emits.
class PerformanceTimer {
  public:
    using Clock = std::chrono::steady_clock;

    void start() {
        m_start = Clock::now();
    }
    // Starts the timer at a given time (for callers that read the clock
    // once for several uses).
    void start(Clock::time_point time) {
        m_start = time;
    }
    bool isValid() const {
        return m_start != Clock::time_point();
    }
    Clock::time_point startTime() const {
        return m_start;
    }
    // Nanoseconds since the start.
    std::int64_t elapsedNs() const {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - m_start).count();
    }

  private:
    Clock::time_point m_start;
};
