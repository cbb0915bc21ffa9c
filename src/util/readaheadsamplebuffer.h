#pragma once

#include "util/indexrange.h"
#include "util/samplebuffer.h"

namespace kwelo {

// A first-in first-out store of samples inside one SampleBuffer. A producer
// writes at the back through growForWriting(), a consumer reads from the
// front through shrinkForReading(); neither copies samples. Samples are only
// moved (to the beginning of new storage) when adjustCapacity() really changes
// the capacity.
//
// The readable range never runs backward, lies within the storage, and is
// 0 to 0 when empty, so that writing into an empty buffer starts at index 0.
//
// Threads: one at a time (producer and consumer take turns; it holds no
// lock). Construction, adjustCapacity and destruction allocate or free: never
// on the engine thread. Every other operation never blocks, allocates, frees
// or emits.
class ReadAheadSampleBuffer final {
  public:
    ReadAheadSampleBuffer() = default;
    explicit ReadAheadSampleBuffer(SINT capacity);
    // A buffer of the given capacity holding a copy of that's readable samples
    // at its beginning.
    ReadAheadSampleBuffer(const ReadAheadSampleBuffer& that, SINT capacity);

    ReadAheadSampleBuffer(const ReadAheadSampleBuffer&) = delete;
    ReadAheadSampleBuffer& operator=(const ReadAheadSampleBuffer&) = delete;
    ReadAheadSampleBuffer(ReadAheadSampleBuffer&& that) noexcept;
    ReadAheadSampleBuffer& operator=(ReadAheadSampleBuffer&& that) noexcept;

    void swap(ReadAheadSampleBuffer& that) noexcept;

    SINT capacity() const {
        return m_sampleBuffer.size();
    }
    SINT readableLength() const {
        return m_readableRange.length();
    }
    SINT writableLength() const {
        return m_sampleBuffer.size() - m_readableRange.end();
    }
    bool empty() const {
        return m_readableRange.empty();
    }
    // The readable samples' indices in the storage.
    IndexRange readableRange() const {
        return m_readableRange;
    }

    // Discards every readable sample; storage and capacity stay.
    void clear();

    // Changes the capacity to at least readableLength(), keeping every
    // readable sample. If the new storage cannot be obtained the buffer is
    // left as it was.
    void adjustCapacity(SINT capacity);

    // Up to maxLength samples of the writable tail, now counted as readable.
    // Never enlarges the storage, so the slice may be shorter, even empty.
    SampleBuffer::WritableSlice growForWriting(SINT maxLength);

    // Discards up to maxLength of the most recently written samples; returns
    // how many.
    SINT shrinkAfterWriting(SINT maxLength);

    // Up to maxLength readable samples from the front, now removed. They stay
    // valid until the next write.
    SampleBuffer::ReadableSlice shrinkForReading(SINT maxLength);

  private:
    void checkInvariants() const;

    SampleBuffer m_sampleBuffer;
    IndexRange m_readableRange;
};

} // namespace kwelo
