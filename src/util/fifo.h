#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>

#include "util/assert.h"

namespace kwelo {

// A lock-free queue of fixed-size elements between exactly one producer
// thread and one consumer thread, over a ring of a power-of-two number of
// elements. The whole ring is usable: free-running counters tell a full ring
// from an empty one.
//
// Elements are copied bytewise, so they must be trivially copyable. Two
// regions describe a reservation because it may wrap around the end of the
// ring; an element never straddles the wrap.
//
// Threads: construction and destruction allocate and free (never on the
// engine thread). Producer side (write, writeAvailable, reserveWrite,
// commitWrite) on one thread, consumer side (read, readAvailable,
// reserveRead, releaseRead, skip) on one other thread at a time; both sides
// never block, allocate, free or emit.
template<typename DataType>
class FIFO final {
    static_assert(std::is_trivially_copyable_v<DataType>,
            "FIFO copies its elements bytewise");

  public:
    // Up to two contiguous runs of elements; the second is empty unless the
    // reservation wraps around the end of the ring.
    template<typename Pointer>
    struct Regions {
        Pointer first = nullptr;
        int firstCount = 0;
        Pointer second = nullptr;
        int secondCount = 0;

        int count() const {
            return firstCount + secondCount;
        }
    };
    typedef Regions<DataType*> WriteRegions;
    typedef Regions<const DataType*> ReadRegions;

    // size must be a power of two (a failed check otherwise, and the ring
    // takes the next power of two).
    explicit FIFO(int size) :
            m_size(roundedSize(size)),
            m_mask(m_size - 1),
            m_data(std::make_unique<DataType[]>(static_cast<std::size_t>(m_size))) {
    }

    FIFO(const FIFO&) = delete;
    FIFO& operator=(const FIFO&) = delete;

    // The number of elements the ring holds at most.
    int size() const {
        return static_cast<int>(m_size);
    }

    // Elements waiting to be read. Consumer side (a snapshot on any other).
    int readAvailable() const {
        const std::uint64_t written = m_writeCount.load(std::memory_order_acquire);
        const std::uint64_t read = m_readCount.load(std::memory_order_relaxed);
        return static_cast<int>(written - read);
    }

    // Room for elements to be written. Producer side.
    int writeAvailable() const {
        const std::uint64_t read = m_readCount.load(std::memory_order_acquire);
        const std::uint64_t written = m_writeCount.load(std::memory_order_relaxed);
        return static_cast<int>(m_size - (written - read));
    }

    // Copies up to count elements in; returns how many were written.
    int write(const DataType* pData, int count) {
        const WriteRegions regions = reserveWrite(count);
        copyElements(regions.first, pData, regions.firstCount);
        copyElements(regions.second, pData + regions.firstCount, regions.secondCount);
        commitWrite(regions.count());
        return regions.count();
    }

    // Copies up to count elements out; returns how many were read.
    int read(DataType* pData, int count) {
        const ReadRegions regions = reserveRead(count);
        copyElements(pData, regions.first, regions.firstCount);
        copyElements(pData + regions.firstCount, regions.second, regions.secondCount);
        releaseRead(regions.count());
        return regions.count();
    }

    // Room for up to count elements to be filled in place; they become
    // readable with commitWrite.
    WriteRegions reserveWrite(int count) {
        const std::uint64_t written = m_writeCount.load(std::memory_order_relaxed);
        const int granted = std::clamp(count, 0, writeAvailable());
        WriteRegions regions;
        split(written, granted, &regions);
        return regions;
    }

    // Publishes count elements written in place (at most what the last
    // reservation granted).
    void commitWrite(int count) {
        VERIFY_OR_DEBUG_ASSERT(count >= 0 && count <= writeAvailable()) {
            return;
        }
        m_writeCount.store(m_writeCount.load(std::memory_order_relaxed) + count,
                std::memory_order_release);
    }

    // Up to count readable elements in place; they stay in the ring until
    // releaseRead.
    ReadRegions reserveRead(int count) const {
        const std::uint64_t read = m_readCount.load(std::memory_order_relaxed);
        const int granted = std::clamp(count, 0, readAvailable());
        WriteRegions regions;
        split(read, granted, &regions);
        return ReadRegions{regions.first, regions.firstCount, regions.second, regions.secondCount};
    }

    // Frees count elements that were read in place.
    void releaseRead(int count) {
        VERIFY_OR_DEBUG_ASSERT(count >= 0 && count <= readAvailable()) {
            return;
        }
        m_readCount.store(m_readCount.load(std::memory_order_relaxed) + count,
                std::memory_order_release);
    }

    // Drops up to count elements unread; returns how many were dropped.
    int skip(int count) {
        const int dropped = std::clamp(count, 0, readAvailable());
        releaseRead(dropped);
        return dropped;
    }

  private:
    static std::uint64_t roundedSize(int size) {
        VERIFY_OR_DEBUG_ASSERT(size > 0 && std::has_single_bit(static_cast<unsigned>(size))) {
            return std::bit_ceil(static_cast<std::uint64_t>(std::max(size, 1)));
        }
        return static_cast<std::uint64_t>(size);
    }

    static void copyElements(DataType* pDest, const DataType* pSrc, int count) {
        if (count > 0) {
            std::memcpy(pDest, pSrc, sizeof(DataType) * static_cast<std::size_t>(count));
        }
    }

    void split(std::uint64_t counter, int count, WriteRegions* pRegions) const {
        const std::uint64_t start = counter & m_mask;
        const int untilWrap = static_cast<int>(m_size - start);
        pRegions->first = m_data.get() + start;
        pRegions->firstCount = std::min(count, untilWrap);
        pRegions->secondCount = count - pRegions->firstCount;
        pRegions->second = pRegions->secondCount > 0 ? m_data.get() : nullptr;
    }

    // The producer's and the consumer's counter on their own cache lines, so
    // that neither side's stores slow down the other's loads.
    static constexpr std::size_t kCacheLine = 64;

    const std::uint64_t m_size;
    const std::uint64_t m_mask;
    const std::unique_ptr<DataType[]> m_data;
    alignas(kCacheLine) std::atomic<std::uint64_t> m_writeCount{0};
    alignas(kCacheLine) std::atomic<std::uint64_t> m_readCount{0};
};

} // namespace kwelo
