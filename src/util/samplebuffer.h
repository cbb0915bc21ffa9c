#pragma once

#include <type_traits>
#include <utility>

#include "util/assert.h"
#include "util/types.h"

namespace kwelo {

// One owned block of samples. Offsets and lengths of its accessors and slices
// are checked against its size. Move-only: samples are copied only by copy().
//
// Threads: one at a time. Construction, destruction and assignment allocate
// or free: never on the engine thread. swap, accessors, slices, clear and copy
// never block, allocate, free or emit, so the engine thread may call them.
class SampleBuffer final {
  public:
    SampleBuffer() = default;
    // No storage for a size of 0 or less, or when the storage cannot be
    // obtained; the size is then 0.
    explicit SampleBuffer(SINT size);
    ~SampleBuffer();

    SampleBuffer(const SampleBuffer&) = delete;
    SampleBuffer& operator=(const SampleBuffer&) = delete;
    SampleBuffer(SampleBuffer&& that) noexcept :
            m_data(std::exchange(that.m_data, nullptr)),
            m_size(std::exchange(that.m_size, 0)) {
    }
    SampleBuffer& operator=(SampleBuffer&& that) noexcept {
        SampleBuffer moved(std::move(that));
        swap(moved);
        return *this;
    }

    void swap(SampleBuffer& that) noexcept {
        std::swap(m_data, that.m_data);
        std::swap(m_size, that.m_size);
    }

    SINT size() const {
        return m_size;
    }

    // Offset = size is allowed (one past the end).
    const CSAMPLE* data(SINT offset = 0) const {
        DEBUG_ASSERT((m_data != nullptr) || (offset == 0));
        DEBUG_ASSERT(0 <= offset);
        DEBUG_ASSERT(m_size >= offset);
        return m_data ? m_data + offset : nullptr;
    }
    CSAMPLE* data(SINT offset = 0) {
        DEBUG_ASSERT((m_data != nullptr) || (offset == 0));
        DEBUG_ASSERT(0 <= offset);
        DEBUG_ASSERT(m_size >= offset);
        return m_data ? m_data + offset : nullptr;
    }

    // Sets the first nsamples samples to 0.0 (never more than size()).
    void clear(SINT nsamples);
    void clear() {
        clear(size());
    }

    // Copies the first nsamples samples of that over the first nsamples of
    // this buffer (never more than either buffer holds).
    void copy(const SampleBuffer& other, SINT nsamples);

    // A view of samples of a buffer; valid while that storage is neither
    // released nor overwritten. Sample is const CSAMPLE for reading.
    template<typename Sample>
    class Slice final {
      public:
        typedef std::conditional_t<std::is_const_v<Sample>, const SampleBuffer, SampleBuffer>
                Buffer;

        Slice() = default;
        Slice(Sample* data, SINT length) :
                m_data(data),
                m_length(length) {
            DEBUG_ASSERT((m_length == 0) || (m_data != nullptr));
        }
        Slice(Buffer& buffer, SINT offset, SINT length) :
                m_data(buffer.data(offset)),
                m_length(length) {
            DEBUG_ASSERT((buffer.size() - offset) >= length);
        }
        explicit Slice(Buffer& buffer) :
                Slice(buffer, 0, buffer.size()) {
        }

        Sample* data(SINT offset = 0) const {
            DEBUG_ASSERT((m_data != nullptr) || (offset == 0));
            DEBUG_ASSERT(0 <= offset);
            DEBUG_ASSERT(m_length >= offset);
            return m_data ? m_data + offset : nullptr;
        }
        SINT length(SINT offset = 0) const {
            DEBUG_ASSERT(0 <= offset);
            DEBUG_ASSERT(m_length >= offset);
            return m_length - offset;
        }
        bool empty() const {
            return m_length <= 0;
        }
        Sample& operator[](SINT index) const {
            return *data(index);
        }

      private:
        Sample* m_data = nullptr;
        SINT m_length = 0;
    };
    typedef Slice<const CSAMPLE> ReadableSlice;
    typedef Slice<CSAMPLE> WritableSlice;

  private:
    CSAMPLE* m_data = nullptr;
    SINT m_size = 0;
};

} // namespace kwelo
