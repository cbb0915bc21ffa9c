#include "sources/readaheadframebuffer.h"

#include <algorithm>

#include "util/logger.h"
#include "util/sampleutil.h"

namespace kwelo {

namespace {

const Logger kLogger("ReadAheadFrameBuffer");

ReadAheadFrameBuffer::FrameCount validateCapacity(ReadAheadFrameBuffer::FrameCount capacity) {
    VERIFY_OR_DEBUG_ASSERT(capacity >= ReadAheadFrameBuffer::kEmptyCapacity) {
        return ReadAheadFrameBuffer::kEmptyCapacity;
    }
    return capacity;
}

} // namespace

ReadAheadFrameBuffer::ReadAheadFrameBuffer() :
        ReadAheadFrameBuffer(audio::SignalInfo(), kEmptyCapacity) {
}

ReadAheadFrameBuffer::ReadAheadFrameBuffer(
        const audio::SignalInfo& signalInfo, FrameCount initialCapacity) :
        m_signalInfo(signalInfo),
        m_sampleBuffer(signalInfo.isValid()
                        ? signalInfo.frames2samples(validateCapacity(initialCapacity))
                        : 0),
        m_readIndex(kUnknownFrameIndex) {
}

void ReadAheadFrameBuffer::reset(FrameIndex readIndex) {
    m_readIndex = readIndex;
    DEBUG_ASSERT(isValid());
    m_sampleBuffer.clear();
}

bool ReadAheadFrameBuffer::tryContinueReadingFrom(FrameIndex readIndex) {
    if (!isReady()) {
        return false;
    }
    const FrameIndex clamped = std::clamp(readIndex, m_readIndex, writeIndex());
    if (clamped != readIndex) {
        return false;
    }
    discardFirstBufferedFrames(readIndex - m_readIndex);
    return true;
}

ReadAheadFrameBuffer::FrameCount ReadAheadFrameBuffer::discardFirstBufferedFrames(
        FrameCount frameCount) {
    DEBUG_ASSERT(isReady());
    DEBUG_ASSERT(frameCount >= 0);
    DEBUG_ASSERT(frameCount <= bufferedLength());
    const SINT discardedSamples =
            m_sampleBuffer.shrinkForReading(m_signalInfo.frames2samples(frameCount)).length();
    const FrameCount discardedFrames = m_signalInfo.samples2frames(discardedSamples);
    m_readIndex += discardedFrames;
    return discardedFrames;
}

void ReadAheadFrameBuffer::discardLastBufferedFrames(FrameCount frameCount) {
    DEBUG_ASSERT(isReady());
    DEBUG_ASSERT(frameCount >= 0);
    DEBUG_ASSERT(frameCount <= bufferedLength());
    m_sampleBuffer.shrinkAfterWriting(m_signalInfo.frames2samples(frameCount));
}

void ReadAheadFrameBuffer::adjustCapacityBeforeBuffering(FrameCount frameCount) {
    DEBUG_ASSERT(frameCount >= 0);
    const FrameCount needed = bufferedLength() + frameCount;
    const FrameCount oldCapacity = capacity();
    if (oldCapacity < needed) {
        kLogger.warning() << "Increasing capacity by reallocation:" << oldCapacity << "->"
                          << needed;
        m_sampleBuffer.adjustCapacity(m_signalInfo.frames2samples(needed));
    } else if (m_sampleBuffer.writableLength() < m_signalInfo.frames2samples(frameCount)) {
        // The total suffices but not the room behind the buffered frames:
        // move them to the front.
        m_sampleBuffer = ReadAheadSampleBuffer(m_sampleBuffer, m_sampleBuffer.capacity());
    }
    DEBUG_ASSERT(m_signalInfo.frames2samples(frameCount) <= m_sampleBuffer.writableLength());
}

bool ReadAheadFrameBuffer::fillBuffer(const ReadableSampleFrames& inputBuffer) {
    DEBUG_ASSERT(isValid());
    const IndexRange inputRange = inputBuffer.frameIndexRange();
    VERIFY_OR_DEBUG_ASSERT(inputRange.orientation() != IndexRange::Orientation::Backward) {
        return false;
    }
    const CSAMPLE* const pInputSamples = inputBuffer.readableData();
    VERIFY_OR_DEBUG_ASSERT(pInputSamples) {
        return false;
    }
    if (!isReady()) {
        DEBUG_ASSERT(isEmpty());
        reset(inputRange.start());
    }
    DEBUG_ASSERT(!isReady() || writeIndex() <= inputRange.start());
    if (writeIndex() < inputRange.start()) {
        const FrameCount gapLength = inputRange.start() - writeIndex();
        kLogger.warning() << "Missing range" << IndexRange(writeIndex(), inputRange.start())
                          << "between internal buffer" << bufferedRange()
                          << "and input buffer" << inputRange;
        adjustCapacityBeforeBuffering(gapLength);
        const SampleBuffer::WritableSlice gap =
                m_sampleBuffer.growForWriting(m_signalInfo.frames2samples(gapLength));
        SampleUtil::clear(gap.data(), gap.length());
    }
    if (inputRange.empty()) {
        return true;
    }
    const SINT inputSamples = m_signalInfo.frames2samples(inputRange.length());
    adjustCapacityBeforeBuffering(inputRange.length());
    const SampleBuffer::WritableSlice slice = m_sampleBuffer.growForWriting(inputSamples);
    DEBUG_ASSERT(slice.length() == inputSamples);
    SampleUtil::copy(slice.data(), pInputSamples, slice.length());
    return true;
}

WritableSampleFrames ReadAheadFrameBuffer::drainBuffer(const WritableSampleFrames& outputBuffer) {
    if (isEmpty() || !outputBuffer.writableData() || outputBuffer.writableLength() <= 0) {
        return outputBuffer;
    }
    DEBUG_ASSERT(isReady());
    IndexRange outputRange = outputBuffer.frameIndexRange();
    if (outputRange.start() < m_readIndex) {
        return outputBuffer;
    }
    const auto consumableRange = intersect2(bufferedRange(), outputRange);
    if (!consumableRange || consumableRange->empty()) {
        return outputBuffer;
    }
    DEBUG_ASSERT(consumableRange->start() == outputRange.start());
    discardFirstBufferedFrames(consumableRange->start() - m_readIndex);
    const SampleBuffer::ReadableSlice readable = m_sampleBuffer.shrinkForReading(
            m_signalInfo.frames2samples(consumableRange->length()));
    DEBUG_ASSERT(readable.length() == m_signalInfo.frames2samples(consumableRange->length()));
    CSAMPLE* pOutput = outputBuffer.writableData();
    SampleUtil::copy(pOutput, readable.data(), readable.length());
    const FrameCount copiedFrames = m_signalInfo.samples2frames(readable.length());
    m_readIndex += copiedFrames;
    outputRange = IndexRange(outputRange.start() + copiedFrames, outputRange.end());
    DEBUG_ASSERT(outputRange.empty() || isEmpty());
    return WritableSampleFrames(outputRange,
            SampleBuffer::WritableSlice(pOutput + readable.length(),
                    m_signalInfo.frames2samples(outputRange.length())));
}

WritableSampleFrames ReadAheadFrameBuffer::consumeAndFillBuffer(
        const ReadableSampleFrames& inputBuffer,
        const WritableSampleFrames& outputBuffer,
        FrameIndex minOutputIndex) {
    const CSAMPLE* pInputSampleData = inputBuffer.readableData();
    DEBUG_ASSERT(inputBuffer.readableLength() >= 0);
    DEBUG_ASSERT(pInputSampleData);
    IndexRange inputRange = inputBuffer.frameIndexRange();
    DEBUG_ASSERT(inputRange.orientation() != IndexRange::Orientation::Backward);
    CSAMPLE* pOutputSampleData = outputBuffer.writableData();
    DEBUG_ASSERT(pOutputSampleData);
    IndexRange outputRange = outputBuffer.frameIndexRange();
    DEBUG_ASSERT(outputRange.orientation() != IndexRange::Orientation::Backward);
    DEBUG_ASSERT(minOutputIndex <= outputRange.start());
    DEBUG_ASSERT(isEmpty() || writeIndex() == inputRange.start());
    DEBUG_ASSERT(isEmpty() || outputRange.empty());

    // The block covers output slots that were written before: decoded frames
    // replace them.
    if (inputRange.start() < outputRange.start() && minOutputIndex < outputRange.start()) {
        const FrameIndex overlapStart = std::max(minOutputIndex, inputRange.start());
        kLogger.warning() << "Overlapping range" << IndexRange(overlapStart, outputRange.start())
                          << "in output buffer" << outputRange << "with input buffer"
                          << inputRange;
        pOutputSampleData -= m_signalInfo.frames2samples(outputRange.start() - overlapStart);
        outputRange = IndexRange(overlapStart, outputRange.end());
    }

    // Repair a block that starts inside the buffered frames: newer data wins.
    if (!isEmpty() && inputRange.start() < writeIndex()) {
        const FrameIndex overlapStart = std::max(m_readIndex, inputRange.start());
        if (overlapStart < writeIndex()) {
            kLogger.warning() << "Overlapping range" << IndexRange(overlapStart, writeIndex())
                              << "in internal buffer" << bufferedRange()
                              << "with input buffer" << inputRange;
            discardLastBufferedFrames(writeIndex() - overlapStart);
        }
    }

    // Frames before the output are dropped.
    if (inputRange.start() < outputRange.start()) {
        const FrameIndex dropEnd = std::min(inputRange.end(), outputRange.start());
        pInputSampleData += m_signalInfo.frames2samples(dropEnd - inputRange.start());
        inputRange = IndexRange(dropEnd, inputRange.end());
    }

    if (!inputRange.empty() && !outputRange.empty()) {
        DEBUG_ASSERT(outputRange.start() <= inputRange.start());
        if (outputRange.start() < inputRange.start()) {
            const FrameIndex gapEnd = std::min(outputRange.end(), inputRange.start());
            kLogger.warning() << "Missing range" << IndexRange(outputRange.start(), gapEnd)
                              << "between output buffer" << outputRange
                              << "and input buffer" << inputRange;
            const SINT gapSamples = m_signalInfo.frames2samples(gapEnd - outputRange.start());
            SampleUtil::clear(pOutputSampleData, gapSamples);
            pOutputSampleData += gapSamples;
            outputRange = IndexRange(gapEnd, outputRange.end());
        }
        const FrameIndex copyEnd = std::min(outputRange.end(), inputRange.end());
        if (outputRange.start() < copyEnd) {
            DEBUG_ASSERT(outputRange.start() == inputRange.start());
            const SINT copySamples = m_signalInfo.frames2samples(copyEnd - outputRange.start());
            SampleUtil::copy(pOutputSampleData, pInputSampleData, copySamples);
            pOutputSampleData += copySamples;
            pInputSampleData += copySamples;
            outputRange = IndexRange(copyEnd, outputRange.end());
            inputRange = IndexRange(copyEnd, inputRange.end());
        }
    }

    if (isEmpty()) {
        reset(inputRange.start());
    }
    DEBUG_ASSERT(isReady());
    DEBUG_ASSERT(writeIndex() == inputRange.start());

    if (!inputRange.empty()) {
        const bool success = fillBuffer(ReadableSampleFrames(inputRange,
                SampleBuffer::ReadableSlice(
                        pInputSampleData, m_signalInfo.frames2samples(inputRange.length()))));
        DEBUG_ASSERT(success);
    }

    return WritableSampleFrames(outputRange,
            SampleBuffer::WritableSlice(
                    pOutputSampleData, m_signalInfo.frames2samples(outputRange.length())));
}

} // namespace kwelo
