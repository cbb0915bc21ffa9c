#pragma once

#include <limits>

#include "audio/signalinfo.h"
#include "sources/audiosource.h"
#include "util/readaheadsamplebuffer.h"

namespace kwelo {

// Fits the decoded blocks of a packet decoder to the frame ranges that
// readers ask for: copies what falls into a request, drops what lies before
// it, fills holes with silence and keeps the surplus as read-ahead, always
// knowing the absolute position of every buffered frame.
//
// Threads: one at a time, the decoder's reader thread. Construction, a growing
// capacity and destruction allocate or free; buffering a block may grow the
// capacity. It is never used on the engine thread.
class ReadAheadFrameBuffer final {
  public:
    typedef SINT FrameIndex;
    typedef SINT FrameCount;

    // The position is not known yet (initially and after a seek).
    static constexpr FrameIndex kUnknownFrameIndex = std::numeric_limits<FrameIndex>::max();
    // The owner lost the stream position; only a reset recovers.
    static constexpr FrameIndex kInvalidFrameIndex = std::numeric_limits<FrameIndex>::min();

    static constexpr FrameCount kEmptyCapacity = 0;

    ReadAheadFrameBuffer();
    ReadAheadFrameBuffer(const audio::SignalInfo& signalInfo, FrameCount initialCapacity);

    ReadAheadFrameBuffer(const ReadAheadFrameBuffer&) = delete;
    ReadAheadFrameBuffer& operator=(const ReadAheadFrameBuffer&) = delete;
    ReadAheadFrameBuffer(ReadAheadFrameBuffer&&) = default;
    ReadAheadFrameBuffer& operator=(ReadAheadFrameBuffer&&) = default;

    const audio::SignalInfo& signalInfo() const {
        return m_signalInfo;
    }

    bool isValid() const {
        return m_readIndex != kInvalidFrameIndex;
    }
    bool isReady() const {
        return m_readIndex != kUnknownFrameIndex && m_readIndex != kInvalidFrameIndex;
    }
    bool isEmpty() const {
        return m_sampleBuffer.empty();
    }
    FrameCount bufferedLength() const {
        return m_signalInfo.samples2frames(m_sampleBuffer.readableLength());
    }
    FrameCount capacity() const {
        return m_signalInfo.samples2frames(m_sampleBuffer.capacity());
    }

    FrameIndex readIndex() const {
        DEBUG_ASSERT(isValid());
        return m_readIndex;
    }
    // Where the next block must begin to follow the buffered frames.
    FrameIndex writeIndex() const {
        return readIndex() + bufferedLength();
    }
    IndexRange bufferedRange() const {
        return IndexRange::forward(readIndex(), bufferedLength());
    }

    // Empties the buffer and sets the position; kUnknownFrameIndex after a
    // seek.
    void reset(FrameIndex readIndex = kUnknownFrameIndex);

    // The owner lost the stream position.
    void invalidate() {
        m_readIndex = kInvalidFrameIndex;
    }

    // Whether reading may go on from the given frame without a seek; if so
    // the buffered frames before it are dropped.
    bool tryContinueReadingFrom(FrameIndex readIndex);

    // Copies buffered frames to the front of the output and returns the part
    // still to be filled.
    WritableSampleFrames drainBuffer(const WritableSampleFrames& outputBuffer);

    // Takes one decoded block: writes what belongs into the output, buffers
    // the rest and returns the part of the output still to be filled. Slots
    // of frames from minOutputIndex up to the output's start lie directly
    // before the output's data and may be overwritten.
    WritableSampleFrames consumeAndFillBuffer(const ReadableSampleFrames& inputBuffer,
            const WritableSampleFrames& outputBuffer,
            FrameIndex minOutputIndex);

  private:
    bool fillBuffer(const ReadableSampleFrames& inputBuffer);
    FrameCount discardFirstBufferedFrames(FrameCount frameCount);
    void discardLastBufferedFrames(FrameCount frameCount);
    void adjustCapacityBeforeBuffering(FrameCount frameCount);

    audio::SignalInfo m_signalInfo;
    ReadAheadSampleBuffer m_sampleBuffer;
    FrameIndex m_readIndex;
};

} // namespace kwelo
