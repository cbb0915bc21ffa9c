#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <type_traits>

// A bounded lock-free queue of small requests from any number of threads to
// one consumer: each slot carries a sequence number telling whose turn it is
// (producers claim slots with one compare-exchange of the write counter).
//
// Threads: push on any thread, pop on one thread at a time; neither blocks,
// allocates or frees.
template<typename T, std::size_t Capacity>
class SyncRequestQueue {
    static_assert((Capacity & (Capacity - 1)) == 0, "the capacity is a power of two");
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    SyncRequestQueue() {
        for (std::size_t i = 0; i < Capacity; ++i) {
            m_slots[i].sequence.store(i, std::memory_order_relaxed);
        }
    }

    // False when the queue is full.
    bool push(const T& value) {
        std::size_t position = m_writeIndex.load(std::memory_order_relaxed);
        for (;;) {
            Slot& slot = m_slots[position & kMask];
            const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
            const auto difference = static_cast<std::ptrdiff_t>(sequence) -
                    static_cast<std::ptrdiff_t>(position);
            if (difference == 0) {
                if (m_writeIndex.compare_exchange_weak(
                            position, position + 1, std::memory_order_relaxed)) {
                    slot.value = value;
                    slot.sequence.store(position + 1, std::memory_order_release);
                    return true;
                }
            } else if (difference < 0) {
                return false;
            } else {
                position = m_writeIndex.load(std::memory_order_relaxed);
            }
        }
    }

    // False when nothing is queued.
    bool pop(T* pValue) {
        Slot& slot = m_slots[m_readIndex & kMask];
        const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
        if (sequence != m_readIndex + 1) {
            return false;
        }
        *pValue = slot.value;
        slot.sequence.store(m_readIndex + Capacity, std::memory_order_release);
        ++m_readIndex;
        return true;
    }

  private:
    static constexpr std::size_t kMask = Capacity - 1;
    struct Slot {
        std::atomic<std::size_t> sequence{0};
        T value{};
    };

    std::array<Slot, Capacity> m_slots;
    alignas(64) std::atomic<std::size_t> m_writeIndex{0};
    alignas(64) std::size_t m_readIndex = 0;
};
