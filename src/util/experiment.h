#pragma once

#include <atomic>

// The global experiment mode: statistics reported in base or experiment mode
// are also filed into separate base and experiment statistics, so that two
// variants of a code path can be compared in one run.
class Experiment {
  public:
    enum Mode {
        OFF = 0,
        BASE = 1,
        EXPERIMENT = 2,
    };

    static Mode mode() {
        return s_mode.load(std::memory_order_relaxed);
    }
    static bool isEnabled() {
        return mode() != OFF;
    }
    static bool isBase() {
        return mode() == BASE;
    }
    static bool isExperiment() {
        return mode() == EXPERIMENT;
    }

    static void setExperiment();
    static void setBase();
    static void disable();

    // Read without a lock by every reporting thread.
    static inline std::atomic<Mode> s_mode{OFF};
};
