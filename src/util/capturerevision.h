#pragma once

#include <QtGlobal>
#include <atomic>
#include <optional>

// Process-wide change counters that writers bump and the project capture
// reads to refuse a snapshot that raced with a change. Each is a triple:
// a sequence number, a count of writers currently inside a change, and a
// flag set for good when a counter wrapped around to zero.

namespace kwelo {

namespace capture {

// Entering a change: writers + 1, then sequence + 1.
inline void enterWriter(std::atomic<quint64>& writers,
        std::atomic<quint64>& sequence,
        std::atomic<bool>& exhausted) {
    if (writers.fetch_add(1, std::memory_order_acq_rel) + 1 == 0) {
        exhausted.exchange(true, std::memory_order_acq_rel);
    }
    if (sequence.fetch_add(1, std::memory_order_acq_rel) + 1 == 0) {
        exhausted.exchange(true, std::memory_order_acq_rel);
    }
}

// Leaving a change: sequence + 1, then writers - 1.
inline void leaveWriter(std::atomic<quint64>& writers,
        std::atomic<quint64>& sequence,
        std::atomic<bool>& exhausted) {
    if (sequence.fetch_add(1, std::memory_order_acq_rel) + 1 == 0) {
        exhausted.exchange(true, std::memory_order_acq_rel);
    }
    writers.fetch_sub(1, std::memory_order_acq_rel);
}

// The sequence number when no writer is inside, nothing wrapped and the
// sequence did not move while it was read; nothing otherwise.
inline std::optional<quint64> stableSequence(const std::atomic<quint64>& writers,
        const std::atomic<quint64>& sequence,
        const std::atomic<bool>& exhausted) {
    const quint64 first = sequence.load(std::memory_order_acquire);
    if (writers.load(std::memory_order_acquire) != 0 ||
            exhausted.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    if (sequence.load(std::memory_order_acquire) != first) {
        return std::nullopt;
    }
    return first;
}

} // namespace capture

// One change record of a capture domain.
struct ProjectCaptureActivity {
    std::atomic<quint64> sequence{0};
    std::atomic<quint64> writers{0};
    std::atomic<bool> exhausted{false};

    void enterWriter() {
        capture::enterWriter(writers, sequence, exhausted);
    }
    void leaveWriter() {
        capture::leaveWriter(writers, sequence, exhausted);
    }
    std::optional<quint64> stableSequence() const {
        return capture::stableSequence(writers, sequence, exhausted);
    }
};

struct ProjectPerformanceSettingsTag {};
struct ProjectPlayerIdentityTag {};
struct ProjectTrackCacheIdentityTag {};
struct ProjectEffectsModelTag {};
struct ProjectControlRegistryTag {};

template<typename Tag>
struct ProjectCaptureDomain {
    static inline ProjectCaptureActivity activity;
};

// Library writes (playlists, crates, history and scanner clean-up, every
// SQL transaction).
struct ProjectPlaylistCaptureRevision {
    static inline std::atomic<quint64> writers{0};
    static inline std::atomic<quint64> sequence{0};
    static inline std::atomic<bool> exhausted{false};

    static void enterWriter() {
        capture::enterWriter(writers, sequence, exhausted);
    }
    static void leaveWriter() {
        capture::leaveWriter(writers, sequence, exhausted);
    }
    static std::optional<quint64> stableSequence() {
        return capture::stableSequence(writers, sequence, exhausted);
    }
};

} // namespace kwelo
