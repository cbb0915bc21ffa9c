#include "engine/cachingreader/cachingreaderchunk.h"

#include "sources/audiosourcestereoproxy.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/sampleutil.h"

namespace {

const kwelo::Logger kLogger("CachingReaderChunk");

// Odd channel counts (mono among them) are buffered as stereo.
int bufferedChannelCount(int sourceChannelCount) {
    return (sourceChannelCount % 2 == 0) ? sourceChannelCount : 2;
}

} // namespace

// static
SINT CachingReaderChunk::samples2frames(SINT samples, int channelCount) {
    DEBUG_ASSERT(channelCount > 0);
    DEBUG_ASSERT(channelCount > 0 && samples % channelCount == 0);
    return channelCount > 0 ? samples / channelCount : 0;
}

CachingReaderChunk::CachingReaderChunk(kwelo::SampleBuffer::WritableSlice sampleBuffer) :
        m_sampleBuffer(std::move(sampleBuffer)) {
}

CachingReaderChunk::~CachingReaderChunk() = default;

void CachingReaderChunk::init(SINT index) {
    DEBUG_ASSERT(m_index == kInvalidChunkIndex || index == kInvalidChunkIndex);
    m_index = index;
    m_bufferedSampleFrames = kwelo::ReadableSampleFrames();
}

kwelo::IndexRange CachingReaderChunk::frameIndexRange(
        const kwelo::AudioSourcePointer& pAudioSource) const {
    DEBUG_ASSERT(m_index != kInvalidChunkIndex);
    if (!pAudioSource) {
        return kwelo::IndexRange();
    }
    const SINT minFrameIndex = pAudioSource->frameIndexMin() + m_index * kFrames;
    return kwelo::intersect(kwelo::IndexRange::forward(minFrameIndex, kFrames),
            pAudioSource->frameIndexRange());
}

kwelo::IndexRange CachingReaderChunk::bufferSampleFrames(
        const kwelo::AudioSourcePointer& pAudioSource,
        const kwelo::SampleBuffer::WritableSlice& tempOutputBuffer) {
    const kwelo::IndexRange sourceFrameIndexRange = frameIndexRange(pAudioSource);
    if (sourceFrameIndexRange.empty()) {
        m_bufferedSampleFrames = kwelo::ReadableSampleFrames(sourceFrameIndexRange);
        return sourceFrameIndexRange;
    }
    const kwelo::WritableSampleFrames writableSampleFrames(
            sourceFrameIndexRange, m_sampleBuffer);
    const int sourceChannelCount = pAudioSource->getSignalInfo().getChannelCount();
    if (sourceChannelCount % 2 != 0) {
        kwelo::AudioSourceStereoProxy stereoProxy(pAudioSource, tempOutputBuffer);
        DEBUG_ASSERT(stereoProxy.getSignalInfo().getChannelCount() ==
                bufferedChannelCount(sourceChannelCount));
        m_bufferedSampleFrames = stereoProxy.readSampleFrames(writableSampleFrames);
    } else {
        m_bufferedSampleFrames = pAudioSource->readSampleFrames(writableSampleFrames);
    }
    DEBUG_ASSERT(m_bufferedSampleFrames.frameIndexRange().empty() ||
            m_bufferedSampleFrames.frameIndexRange().isSubrangeOf(sourceFrameIndexRange));
    return m_bufferedSampleFrames.frameIndexRange();
}

std::optional<CachingReaderChunk::BufferedCopy> CachingReaderChunk::bufferedCopy(
        int channelCount, const kwelo::IndexRange& frameIndexRange) const {
    DEBUG_ASSERT(m_index != kInvalidChunkIndex);
    const kwelo::IndexRange bufferedFrames = m_bufferedSampleFrames.frameIndexRange();
    const std::optional<kwelo::IndexRange> copyableFrameIndexRange =
            kwelo::intersect2(frameIndexRange, bufferedFrames);
    if (!copyableFrameIndexRange || copyableFrameIndexRange->empty()) {
        return std::nullopt;
    }
    return BufferedCopy{*copyableFrameIndexRange,
            channelCount * (copyableFrameIndexRange->start() - frameIndexRange.start()),
            channelCount * (copyableFrameIndexRange->start() - bufferedFrames.start())};
}

kwelo::IndexRange CachingReaderChunk::readBufferedSampleFrames(CSAMPLE* sampleBuffer,
        int channelCount,
        const kwelo::IndexRange& frameIndexRange) const {
    const std::optional<BufferedCopy> copy = bufferedCopy(channelCount, frameIndexRange);
    if (!copy) {
        return kwelo::IndexRange();
    }
    SampleUtil::copy(sampleBuffer + copy->dstOffset,
            m_bufferedSampleFrames.readableData(copy->srcOffset),
            channelCount * copy->frames.length());
    return copy->frames;
}

kwelo::IndexRange CachingReaderChunk::readBufferedSampleFramesReverse(
        CSAMPLE* reverseSampleBuffer,
        int channelCount,
        const kwelo::IndexRange& frameIndexRange) const {
    const std::optional<BufferedCopy> copy = bufferedCopy(channelCount, frameIndexRange);
    if (!copy) {
        return kwelo::IndexRange();
    }
    const SINT numSamples = channelCount * copy->frames.length();
    SampleUtil::copyReverse(reverseSampleBuffer - copy->dstOffset - numSamples,
            m_bufferedSampleFrames.readableData(copy->srcOffset),
            numSamples,
            channelCount);
    return copy->frames;
}

CachingReaderChunkForOwner::CachingReaderChunkForOwner(
        kwelo::SampleBuffer::WritableSlice sampleBuffer) :
        CachingReaderChunk(std::move(sampleBuffer)) {
}

CachingReaderChunkForOwner::~CachingReaderChunkForOwner() = default;

void CachingReaderChunkForOwner::init(SINT index) {
    assertUnlinkedAndNotPending();
    CachingReaderChunk::init(index);
    m_state = READY;
}

void CachingReaderChunkForOwner::free() {
    assertUnlinkedAndNotPending();
    CachingReaderChunk::init(kInvalidChunkIndex);
    m_state = FREE;
}

void CachingReaderChunkForOwner::assertUnlinkedAndNotPending() const {
    DEBUG_ASSERT(m_state != READ_PENDING);
    DEBUG_ASSERT(!m_pNext);
    DEBUG_ASSERT(!m_pPrev);
}

void CachingReaderChunkForOwner::giveToWorker() {
    DEBUG_ASSERT(!m_pPrev);
    DEBUG_ASSERT(!m_pNext);
    DEBUG_ASSERT(m_state == READY);
    m_state = READ_PENDING;
}

void CachingReaderChunkForOwner::takeFromWorker() {
    DEBUG_ASSERT(!m_pPrev);
    DEBUG_ASSERT(!m_pNext);
    DEBUG_ASSERT(m_state == READ_PENDING);
    m_state = READY;
}

void CachingReaderChunkForOwner::insertIntoListBefore(CachingReaderChunkForOwner** ppHead,
        CachingReaderChunkForOwner** ppTail,
        CachingReaderChunkForOwner* pBefore) {
    DEBUG_ASSERT(m_state == READY);
    VERIFY_OR_DEBUG_ASSERT(ppHead) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(ppTail) {
        return;
    }
    DEBUG_ASSERT(this != pBefore);
    DEBUG_ASSERT(this != *ppHead);
    DEBUG_ASSERT(this != *ppTail);
    DEBUG_ASSERT(!m_pNext);
    DEBUG_ASSERT(!m_pPrev);
    // Head and tail are both set or both empty; inserting before a chunk
    // needs a list to insert into.
    if (pBefore || *ppTail) {
        DEBUG_ASSERT(*ppHead);
    }
    if (pBefore || *ppHead) {
        DEBUG_ASSERT(*ppTail);
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "insertIntoListBefore()" << this << *ppHead << *ppTail << pBefore;
    }
    if (pBefore) {
        m_pPrev = pBefore->m_pPrev;
        if (m_pPrev) {
            m_pPrev->m_pNext = this;
        }
        pBefore->m_pPrev = this;
        m_pNext = pBefore;
        if (*ppHead == pBefore) {
            *ppHead = this;
        }
    } else {
        m_pPrev = *ppTail;
        if (m_pPrev) {
            m_pPrev->m_pNext = this;
        }
        *ppTail = this;
        if (!*ppHead) {
            *ppHead = this;
        }
    }
}

void CachingReaderChunkForOwner::removeFromList(CachingReaderChunkForOwner** ppHead,
        CachingReaderChunkForOwner** ppTail) {
    DEBUG_ASSERT(m_state == READY);
    VERIFY_OR_DEBUG_ASSERT(ppHead) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(ppTail) {
        return;
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "removeFromList()" << this << *ppHead << *ppTail;
    }
    CachingReaderChunkForOwner* const pPrev = std::exchange(m_pPrev, nullptr);
    CachingReaderChunkForOwner* const pNext = std::exchange(m_pNext, nullptr);
    if (*ppHead == this) {
        // The head has no predecessor.
        DEBUG_ASSERT(!pPrev);
        *ppHead = pNext;
    }
    if (*ppTail == this) {
        *ppTail = pPrev;
    }
    if (pPrev) {
        DEBUG_ASSERT(this == pPrev->m_pNext);
        pPrev->m_pNext = pNext;
    }
    if (pNext) {
        DEBUG_ASSERT(this == pNext->m_pPrev);
        pNext->m_pPrev = pPrev;
    }
}
