#include "util/readaheadsamplebuffer.h"

#include <algorithm>

#include "util/logger.h"
#include "util/sampleutil.h"

namespace kwelo {

namespace {

const Logger kLogger("ReadAheadSampleBuffer");

} // namespace

ReadAheadSampleBuffer::ReadAheadSampleBuffer(SINT capacity) :
        m_sampleBuffer(capacity) {
    checkInvariants();
}

ReadAheadSampleBuffer::ReadAheadSampleBuffer(const ReadAheadSampleBuffer& that, SINT capacity) :
        m_sampleBuffer(capacity) {
    DEBUG_ASSERT(that.readableLength() <= capacity);
    // Never more than the new storage holds (also when it could not be had).
    const SINT copyLength = std::min(that.readableLength(), m_sampleBuffer.size());
    if (copyLength > 0) {
        SampleUtil::copy(m_sampleBuffer.data(),
                that.m_sampleBuffer.data(that.m_readableRange.start()),
                copyLength);
    }
    m_readableRange.growBack(copyLength);
    checkInvariants();
}

ReadAheadSampleBuffer::ReadAheadSampleBuffer(ReadAheadSampleBuffer&& that) noexcept :
        m_sampleBuffer(std::move(that.m_sampleBuffer)),
        m_readableRange(std::exchange(that.m_readableRange, IndexRange())) {
}

ReadAheadSampleBuffer& ReadAheadSampleBuffer::operator=(ReadAheadSampleBuffer&& that) noexcept {
    ReadAheadSampleBuffer moved(std::move(that));
    swap(moved);
    return *this;
}

void ReadAheadSampleBuffer::swap(ReadAheadSampleBuffer& that) noexcept {
    m_sampleBuffer.swap(that.m_sampleBuffer);
    std::swap(m_readableRange, that.m_readableRange);
}

void ReadAheadSampleBuffer::checkInvariants() const {
    DEBUG_ASSERT(m_readableRange.orientation() != IndexRange::Orientation::Backward);
    DEBUG_ASSERT(0 <= m_readableRange.start());
    DEBUG_ASSERT(m_readableRange.end() <= m_sampleBuffer.size());
    DEBUG_ASSERT(!empty() || (0 == m_readableRange.start()));
    DEBUG_ASSERT(!empty() || (0 == m_readableRange.end()));
}

void ReadAheadSampleBuffer::clear() {
    checkInvariants();
    m_readableRange = IndexRange();
    checkInvariants();
}

void ReadAheadSampleBuffer::adjustCapacity(SINT capacity) {
    checkInvariants();
    const SINT newCapacity = std::max(capacity, readableLength());
    if (newCapacity != m_sampleBuffer.size()) {
        ReadAheadSampleBuffer copy(*this, newCapacity);
        if (copy.m_sampleBuffer.size() == newCapacity) {
            swap(copy);
        } else {
            // Losing the readable samples would be worse than keeping the
            // old capacity.
            kLogger.warning() << "Failed to allocate" << newCapacity
                              << "samples; keeping the capacity of"
                              << m_sampleBuffer.size();
        }
    }
    checkInvariants();
}

SampleBuffer::WritableSlice ReadAheadSampleBuffer::growForWriting(SINT maxLength) {
    checkInvariants();
    // A negative length hands out nothing.
    const SINT length = std::max(SINT{0}, std::min(maxLength, writableLength()));
    const SampleBuffer::WritableSlice slice(m_sampleBuffer, m_readableRange.end(), length);
    m_readableRange.growBack(length);
    checkInvariants();
    return slice;
}

SINT ReadAheadSampleBuffer::shrinkAfterWriting(SINT maxLength) {
    checkInvariants();
    const SINT length = std::max(SINT{0}, std::min(maxLength, readableLength()));
    m_readableRange.shrinkBack(length);
    if (m_readableRange.empty()) {
        m_readableRange = IndexRange();
    }
    checkInvariants();
    return length;
}

SampleBuffer::ReadableSlice ReadAheadSampleBuffer::shrinkForReading(SINT maxLength) {
    checkInvariants();
    const SINT length = std::max(SINT{0}, std::min(maxLength, readableLength()));
    const SampleBuffer::ReadableSlice slice(m_sampleBuffer, m_readableRange.start(), length);
    m_readableRange.shrinkFront(length);
    if (m_readableRange.empty()) {
        m_readableRange = IndexRange();
    }
    checkInvariants();
    return slice;
}

} // namespace kwelo
