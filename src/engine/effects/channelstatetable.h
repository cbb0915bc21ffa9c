#pragma once

#include <array>
#include <atomic>
#include <memory>

#include "engine/channelhandle.h"

// Per pair of input and output channel state for the engine side of the
// effects. The rows of input channels are built whole on the GUI thread and
// published with one atomic store; the engine thread only reads and writes
// entries of published rows, so nothing grows or moves under it. Handles of
// kMaxHandles or more are refused.
//
// Threads: publishInput and destruction on the GUI thread (they allocate
// and free); find, forEach on the engine thread (never allocate).
template <typename T>
class ChannelStateTable {
  public:
    static constexpr int kMaxHandles = 256;
    using Row = std::array<T, kMaxHandles>;

    ChannelStateTable() = default;
    ~ChannelStateTable() {
        for (auto& row : m_rows) {
            delete row.load(std::memory_order_relaxed);
        }
    }
    ChannelStateTable(const ChannelStateTable&) = delete;
    ChannelStateTable& operator=(const ChannelStateTable&) = delete;

    static bool isUsable(const ChannelHandle& handle) {
        return handle.valid() && handle.handle() < kMaxHandles;
    }

    // Builds the input's row with every entry initial. False for a refused
    // handle; true when the row exists (already or now).
    bool publishInput(const ChannelHandle& input, const T& initial) {
        if (!isUsable(input)) {
            return false;
        }
        std::atomic<Row*>& slot = m_rows[static_cast<std::size_t>(input.handle())];
        if (slot.load(std::memory_order_acquire) != nullptr) {
            return true;
        }
        auto pRow = std::make_unique<Row>();
        pRow->fill(initial);
        slot.store(pRow.release(), std::memory_order_release);
        return true;
    }
    bool hasInput(const ChannelHandle& input) const {
        return isUsable(input) && row(input.handle()) != nullptr;
    }

    // Null when the input has no row or a handle is refused.
    T* find(const ChannelHandle& input, const ChannelHandle& output) {
        if (!isUsable(input) || !isUsable(output)) {
            return nullptr;
        }
        Row* pRow = row(input.handle());
        return pRow ? &(*pRow)[static_cast<std::size_t>(output.handle())] : nullptr;
    }
    // Every entry of the input's row; false without a row.
    template <typename F>
    bool forEachOfInput(const ChannelHandle& input, F&& function) {
        if (!isUsable(input)) {
            return false;
        }
        Row* pRow = row(input.handle());
        if (pRow == nullptr) {
            return false;
        }
        for (T& entry : *pRow) {
            function(entry);
        }
        return true;
    }
    // Every entry of every published row.
    template <typename F>
    void forEach(F&& function) {
        for (int input = 0; input < kMaxHandles; ++input) {
            if (Row* pRow = row(input)) {
                for (T& entry : *pRow) {
                    function(entry);
                }
            }
        }
    }

  private:
    Row* row(int input) const {
        return m_rows[static_cast<std::size_t>(input)].load(std::memory_order_acquire);
    }

    std::array<std::atomic<Row*>, kMaxHandles> m_rows{};
};
