#pragma once

#include <optional>

#include "sources/audiosource.h"
#include "util/indexrange.h"
#include "util/samplebuffer.h"

// A window of kFrames sample frames of a track, buffered in a slice of the
// caching reader's preallocated sample memory. This part is what the reader's
// worker sees: it fills the chunk from the audio source while it owns the
// chunk (READ_PENDING), and the reader copies frames out of it afterwards.
//
// Threads: bufferSampleFrames on the reader's worker thread; the copying
// operations on the engine thread, never blocking, allocating, freeing or
// emitting. Ownership (see CachingReaderChunkForOwner) decides which thread
// may touch a chunk; the chunk has no lock.
class CachingReaderChunk {
  public:
    static constexpr SINT kInvalidChunkIndex = -1;
    static constexpr SINT kFrames = 8192;

    // Samples to frames; the sample count must be a multiple of the channel
    // count.
    static SINT samples2frames(SINT samples, int channelCount);

    explicit CachingReaderChunk(kwelo::SampleBuffer::WritableSlice sampleBuffer);
    virtual ~CachingReaderChunk();

    CachingReaderChunk(const CachingReaderChunk&) = delete;
    CachingReaderChunk& operator=(const CachingReaderChunk&) = delete;

    SINT getIndex() const {
        return m_index;
    }

    // The chunk's frame window in the source, cut to the source's range;
    // empty at 0 without a source or outside it.
    kwelo::IndexRange frameIndexRange(const kwelo::AudioSourcePointer& pAudioSource) const;

    // Reads the frame window into the chunk's memory (odd channel counts
    // through a stereo proxy that uses tempOutputBuffer) and returns the
    // buffered range. Worker thread; may block on the decoder.
    kwelo::IndexRange bufferSampleFrames(const kwelo::AudioSourcePointer& pAudioSource,
            const kwelo::SampleBuffer::WritableSlice& tempOutputBuffer);

    // Copies the buffered frames that lie in frameIndexRange to
    // sampleBuffer, at their position within the range; returns the copied
    // range.
    kwelo::IndexRange readBufferedSampleFrames(CSAMPLE* sampleBuffer,
            int channelCount,
            const kwelo::IndexRange& frameIndexRange) const;
    // The same frames in reverse order, filling backwards from
    // reverseSampleBuffer (one past the end of the output region).
    kwelo::IndexRange readBufferedSampleFramesReverse(CSAMPLE* reverseSampleBuffer,
            int channelCount,
            const kwelo::IndexRange& frameIndexRange) const;

  protected:
    void init(SINT index);

  private:
    // Where the buffered frames that lie in a requested range go: the range
    // itself and the sample offsets into the output and the chunk.
    struct BufferedCopy {
        kwelo::IndexRange frames;
        SINT dstOffset;
        SINT srcOffset;
    };
    // Nothing when no buffered frame lies in frameIndexRange.
    std::optional<BufferedCopy> bufferedCopy(int channelCount,
            const kwelo::IndexRange& frameIndexRange) const;

    SINT m_index = kInvalidChunkIndex;
    const kwelo::SampleBuffer::WritableSlice m_sampleBuffer;
    kwelo::ReadableSampleFrames m_bufferedSampleFrames;
};

// The owner's (the reader's) side of a chunk: its state and its links in the
// reader's recently used list of cached chunks.
//
// Threads: the engine thread only (the reader), and only while the chunk is
// FREE or READY; never blocks, allocates, frees or emits.
class CachingReaderChunkForOwner : public CachingReaderChunk {
  public:
    enum State {
        FREE = 0,
        READY = 1,
        READ_PENDING = 2,
    };

    explicit CachingReaderChunkForOwner(kwelo::SampleBuffer::WritableSlice sampleBuffer);
    ~CachingReaderChunkForOwner() override;

    State getState() const {
        return m_state;
    }

    // FREE (or READY) → READY with the index.
    void init(SINT index);
    // → FREE without an index.
    void free();

    // READY → READ_PENDING, when a read request is sent.
    void giveToWorker();
    // READ_PENDING → READY, when its status update arrived.
    void takeFromWorker();

    // Links this chunk in before pBefore, or at the tail when pBefore is
    // null. The list runs from the head (most recently used) along m_pNext
    // to the tail.
    void insertIntoListBefore(CachingReaderChunkForOwner** ppHead,
            CachingReaderChunkForOwner** ppTail,
            CachingReaderChunkForOwner* pBefore);
    void removeFromList(CachingReaderChunkForOwner** ppHead,
            CachingReaderChunkForOwner** ppTail);

    bool isLinked() const {
        return m_pPrev != nullptr || m_pNext != nullptr;
    }
    CachingReaderChunkForOwner* next() const {
        return m_pNext;
    }

  private:
    // Reports a chunk that is linked or still with the worker.
    void assertUnlinkedAndNotPending() const;

    State m_state = FREE;
    CachingReaderChunkForOwner* m_pPrev = nullptr;
    CachingReaderChunkForOwner* m_pNext = nullptr;
};
