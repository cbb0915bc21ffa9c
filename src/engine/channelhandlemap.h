#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "engine/channelhandle.h"
#include "util/assert.h"

// A table indexed by channel handle. The first kInlineSize entries live inside
// the object, so channels with handles below that never make it allocate;
// addressing a valid handle beyond the size grows it to handle + 1 with
// default entries. An invalid handle addresses one spare entry.
//
// Threads: no lock. Growing allocates; the engine thread only reads handles
// below size() (check with contains()).
template <typename T, std::size_t kInlineSize = 256>
class ChannelHandleMap {
  public:
    std::size_t size() const {
        return m_size;
    }
    // Addressable without growing: an invalid handle (the spare entry) or one
    // below the size.
    bool contains(const ChannelHandle& handle) const {
        return !handle.valid() || static_cast<std::size_t>(handle.handle()) < m_size;
    }

    // Grows the table when a valid handle lies beyond it.
    T& operator[](const ChannelHandle& handle) {
        if (!handle.valid()) {
            return m_spare;
        }
        const auto index = static_cast<std::size_t>(handle.handle());
        if (index >= m_size) {
            grow(index + 1);
        }
        return entry(index);
    }
    // The handle must be contained.
    const T& at(const ChannelHandle& handle) const {
        if (!handle.valid()) {
            return m_spare;
        }
        return entry(static_cast<std::size_t>(handle.handle()));
    }
    T& at(const ChannelHandle& handle) {
        if (!handle.valid()) {
            return m_spare;
        }
        return entry(static_cast<std::size_t>(handle.handle()));
    }

    // The entry of handle number index (< size()).
    T& entry(std::size_t index) {
        return index < kInlineSize ? m_inline[index] : m_overflow[index - kInlineSize];
    }
    const T& entry(std::size_t index) const {
        return index < kInlineSize ? m_inline[index] : m_overflow[index - kInlineSize];
    }
    T& spare() {
        return m_spare;
    }

  private:
    void grow(std::size_t newSize) {
        if (newSize > kInlineSize) {
            m_overflow.resize(newSize - kInlineSize);
        }
        m_size = newSize;
    }

    std::size_t m_size = 0;
    std::array<T, kInlineSize> m_inline{};
    std::vector<T> m_overflow;
    T m_spare{};
};
