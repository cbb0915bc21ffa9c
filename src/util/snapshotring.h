#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace kwelo {

// A lock-free snapshot of a whole value of any copyable type. A writer takes
// a free slot, fills it and makes it the newest; a reader marks the newest
// slot as read while it copies it, and falls back to the slot before when a
// writer holds that one. Neither side ever waits for the other, so a reader
// gets the newest value or one published just before it, never a mix.
//
// Several writers may publish at once: each claims its slot by exchanging
// the slot's state, so no two fill the same slot; the last to make its slot
// the newest wins. A read-change-publish sequence is not atomic as a whole.
//
// Threads: publish and read from any thread. Neither blocks, allocates or
// emits (as long as copying T does not).
template<typename T, std::int64_t kSlotCount = 8>
class SnapshotRing {
  public:
    explicit SnapshotRing(const T& initial = T()) {
        for (auto& slot : m_slots) {
            slot.value = initial;
        }
    }

    void publish(const T& value) {
        for (;;) {
            const std::int64_t slotIndex = slotOf(m_writeIndex.fetch_add(1));
            Slot& slot = m_slots[slotIndex];
            std::int64_t expected = kFree;
            if (!slot.state.compare_exchange_strong(expected, kWriting)) {
                // A reader holds it; take the next one.
                continue;
            }
            slot.value = value;
            slot.state.store(kFree);
            m_readIndex.exchange(slotIndex);
            return;
        }
    }

    T read() const {
        std::int64_t readIndex = m_readIndex.load();
        std::int64_t slotIndex = slotOf(readIndex);
        for (;;) {
            const Slot& slot = m_slots[slotIndex];
            // Join the readers only while the writer does not hold the slot:
            // a plain decrement would let a second reader in while the first
            // one's decrement made the held slot look free.
            std::int64_t state = slot.state.load();
            while (state != kWriting &&
                    !slot.state.compare_exchange_weak(state, state - 1)) {
            }
            if (state == kWriting) {
                // The writer fills this one: a newer slot is complete when
                // the read index moved, else the one published before.
                const std::int64_t newReadIndex = m_readIndex.load();
                slotIndex = newReadIndex != readIndex
                        ? slotOf(newReadIndex)
                        : (slotIndex + kSlotCount - 1) % kSlotCount;
                readIndex = newReadIndex;
                continue;
            }
            const T value = slot.value;
            slot.state.fetch_add(1);
            return value;
        }
    }

  private:
    // Slot states: free, held by the writer, or below free by the number
    // of readers copying it.
    static constexpr std::int64_t kFree = -1;
    static constexpr std::int64_t kWriting = 0;

    struct Slot {
        T value;
        mutable std::atomic<std::int64_t> state{kFree};
    };

    static std::int64_t slotOf(std::int64_t index) {
        return index % kSlotCount;
    }

    std::array<Slot, kSlotCount> m_slots;
    std::atomic<std::int64_t> m_readIndex{0};
    std::atomic<std::int64_t> m_writeIndex{1};
};

} // namespace kwelo
