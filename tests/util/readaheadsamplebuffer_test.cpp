#include "util/readaheadsamplebuffer.h"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>
#include <vector>

#include "support/logcapture.h"
#include "util/samplebuffer.h"

using kwelo::IndexRange;
using kwelo::ReadAheadSampleBuffer;
using kwelo::SampleBuffer;

namespace {

// Writes 0, 1, 2, ... continuing from `next` into a slice.
void fill(const SampleBuffer::WritableSlice& slice, CSAMPLE& next) {
    for (SINT i = 0; i < slice.length(); ++i) {
        slice[i] = next;
        next += 1.0f;
    }
}

std::vector<CSAMPLE> values(const SampleBuffer::ReadableSlice& slice) {
    return std::vector<CSAMPLE>(slice.data(), slice.data() + slice.length());
}

std::vector<CSAMPLE> sequence(CSAMPLE first, int count) {
    std::vector<CSAMPLE> result(count);
    std::iota(result.begin(), result.end(), first);
    return result;
}

// Capacity 64 with readable range 16 to 40, holding 0 .. 23.
ReadAheadSampleBuffer bufferWithRange16To40() {
    ReadAheadSampleBuffer buffer(64);
    CSAMPLE next = -16.0f;
    fill(buffer.growForWriting(40), next);
    buffer.shrinkForReading(16);
    EXPECT_EQ(buffer.readableRange(), IndexRange(16, 40));
    return buffer;
}

} // namespace

TEST(SampleBufferTest, Storage) {
    EXPECT_EQ(SampleBuffer().size(), 0);
    EXPECT_EQ(SampleBuffer().data(), nullptr);
    EXPECT_EQ(SampleBuffer(0).data(), nullptr);
    EXPECT_EQ(SampleBuffer(-5).size(), 0);
    // Storage that cannot be had leaves an empty buffer.
    EXPECT_EQ(SampleBuffer(std::numeric_limits<SINT>::max()).size(), 0);

    SampleBuffer buffer(8);
    ASSERT_EQ(buffer.size(), 8);
    EXPECT_EQ(buffer.data(8), buffer.data() + 8);
    buffer.clear();
    for (SINT i = 0; i < 8; ++i) {
        EXPECT_EQ(buffer.data()[i], 0.0f);
    }
    SampleBuffer moved(std::move(buffer));
    EXPECT_EQ(moved.size(), 8);
    EXPECT_EQ(buffer.size(), 0);
    EXPECT_EQ(buffer.data(), nullptr);
}

TEST(SampleBufferTest, CopyAndClearStayInsideBothBuffers) {
    SampleBuffer source(4);
    SampleBuffer dest(6);
    for (SINT i = 0; i < 4; ++i) {
        source.data()[i] = 1.0f + i;
    }
    dest.clear();
    dest.copy(source, 3);
    EXPECT_EQ(std::vector<CSAMPLE>(dest.data(), dest.data(6)),
            (std::vector<CSAMPLE>{1, 2, 3, 0, 0, 0}));

    kwelo::test::LogCapture capture;
    dest.copy(source, 6); // more than the source holds: only 4 copied
    source.clear(10);     // more than the buffer holds: only 4 cleared
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(asserts.size(), 2);
    EXPECT_TRUE(asserts[0].text.contains("\"other.size() >= nsamples\""));
    EXPECT_TRUE(asserts[1].text.contains("\"nsamples <= size()\""));
    EXPECT_EQ(std::vector<CSAMPLE>(dest.data(), dest.data(6)),
            (std::vector<CSAMPLE>{1, 2, 3, 4, 0, 0}));
}

TEST(SampleBufferTest, Slices) {
    SampleBuffer buffer(10);
    const SampleBuffer::WritableSlice writable(buffer, 2, 5);
    EXPECT_EQ(writable.data(), buffer.data(2));
    EXPECT_EQ(writable.length(), 5);
    EXPECT_EQ(writable.length(3), 2);
    EXPECT_EQ(writable.data(5), buffer.data(7));
    const SampleBuffer::ReadableSlice readable(buffer, 10, 0);
    EXPECT_TRUE(readable.empty());

    kwelo::test::LogCapture capture;
    SampleBuffer::ReadableSlice(buffer, 8, 3);
    SampleBuffer::ReadableSlice(nullptr, 3);
    writable.length(6);
    buffer.data(11);
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(asserts.size(), 4);
    EXPECT_TRUE(asserts[0].text.contains("\"(buffer.size() - offset) >= length\""));
    EXPECT_TRUE(asserts[1].text.contains("\"(m_length == 0) || (m_data != nullptr)\""));
    EXPECT_TRUE(asserts[2].text.contains("\"m_length >= offset\""));
    EXPECT_TRUE(asserts[3].text.contains("\"m_size >= offset\""));
}

TEST(ReadAheadSampleBufferTest, ZeroCapacity) {
    ReadAheadSampleBuffer buffer(0);
    EXPECT_EQ(buffer.capacity(), 0);
    const auto slice = buffer.growForWriting(100);
    EXPECT_TRUE(slice.empty());
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.readableRange(), IndexRange(0, 0));
    EXPECT_EQ(buffer.shrinkForReading(10).length(), 0);
    EXPECT_EQ(buffer.shrinkAfterWriting(10), 0);
}

TEST(ReadAheadSampleBufferTest, GrowForWritingIsLimitedByTheTail) {
    ReadAheadSampleBuffer buffer = bufferWithRange16To40();
    const auto slice = buffer.growForWriting(100);
    EXPECT_EQ(slice.length(), 24);
    EXPECT_EQ(buffer.readableRange(), IndexRange(16, 64));
    EXPECT_EQ(buffer.writableLength(), 0);
    EXPECT_TRUE(buffer.growForWriting(1).empty());

    EXPECT_EQ(buffer.shrinkAfterWriting(30), 30);
    EXPECT_EQ(buffer.readableRange(), IndexRange(16, 34));
    EXPECT_EQ(values(buffer.shrinkForReading(100)), sequence(0, 18));
}

TEST(ReadAheadSampleBufferTest, FifoOrderAcrossWritesAndReads) {
    ReadAheadSampleBuffer buffer(16);
    CSAMPLE next = 0.0f;
    fill(buffer.growForWriting(6), next);
    fill(buffer.growForWriting(4), next);
    EXPECT_EQ(values(buffer.shrinkForReading(3)), sequence(0, 3));
    fill(buffer.growForWriting(100), next); // the remaining 6 of the tail
    EXPECT_EQ(buffer.readableLength(), 13);
    EXPECT_EQ(values(buffer.shrinkForReading(5)), sequence(3, 5));
    EXPECT_EQ(values(buffer.shrinkForReading(100)), sequence(8, 8));
    EXPECT_TRUE(buffer.empty());
}

TEST(ReadAheadSampleBufferTest, EmptiedBufferWritesFromTheStart) {
    ReadAheadSampleBuffer buffer = bufferWithRange16To40();
    const auto all = buffer.shrinkForReading(24);
    EXPECT_EQ(values(all), sequence(0, 24));
    EXPECT_EQ(buffer.readableRange(), IndexRange(0, 0));
    const auto slice = buffer.growForWriting(8);
    EXPECT_EQ(slice.length(), 8);
    // The same storage as a moment ago, from index 0.
    EXPECT_EQ(slice.data(), all.data() - 16);

    EXPECT_EQ(buffer.shrinkAfterWriting(100), 8);
    EXPECT_EQ(buffer.readableRange(), IndexRange(0, 0));
    EXPECT_EQ(buffer.writableLength(), 64);
}

TEST(ReadAheadSampleBufferTest, ClearKeepsTheCapacity) {
    ReadAheadSampleBuffer buffer = bufferWithRange16To40();
    buffer.clear();
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(buffer.readableRange(), IndexRange(0, 0));
    EXPECT_EQ(buffer.capacity(), 64);
}

TEST(ReadAheadSampleBufferTest, AdjustCapacity) {
    {
        ReadAheadSampleBuffer buffer = bufferWithRange16To40();
        buffer.adjustCapacity(64);
        EXPECT_EQ(buffer.readableRange(), IndexRange(16, 40));
    }
    {
        ReadAheadSampleBuffer buffer = bufferWithRange16To40();
        buffer.adjustCapacity(10);
        EXPECT_EQ(buffer.capacity(), 24);
        EXPECT_EQ(buffer.readableRange(), IndexRange(0, 24));
        EXPECT_EQ(buffer.writableLength(), 0);
        EXPECT_EQ(values(buffer.shrinkForReading(100)), sequence(0, 24));
    }
    {
        ReadAheadSampleBuffer buffer = bufferWithRange16To40();
        buffer.adjustCapacity(100);
        EXPECT_EQ(buffer.capacity(), 100);
        EXPECT_EQ(buffer.readableRange(), IndexRange(0, 24));
        EXPECT_EQ(buffer.growForWriting(1000).length(), 76);
        EXPECT_EQ(values(buffer.shrinkForReading(24)), sequence(0, 24));
    }
}

TEST(ReadAheadSampleBufferTest, AdjustCapacityKeepsSamplesWithoutStorage) {
    ReadAheadSampleBuffer buffer = bufferWithRange16To40();
    kwelo::test::LogCapture capture;
    buffer.adjustCapacity(std::numeric_limits<SINT>::max());
    EXPECT_EQ(buffer.capacity(), 64);
    EXPECT_EQ(buffer.readableRange(), IndexRange(16, 40));
    EXPECT_EQ(values(buffer.shrinkForReading(100)), sequence(0, 24));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to allocate")));
}

TEST(ReadAheadSampleBufferTest, CopyConstruction) {
    const ReadAheadSampleBuffer source = bufferWithRange16To40();
    const ReadAheadSampleBuffer copy(source, 30);
    EXPECT_EQ(copy.capacity(), 30);
    EXPECT_EQ(copy.readableRange(), IndexRange(0, 24));
    EXPECT_EQ(source.readableRange(), IndexRange(16, 40));

    const ReadAheadSampleBuffer emptyCopy(ReadAheadSampleBuffer(8), 4);
    EXPECT_TRUE(emptyCopy.empty());
    EXPECT_EQ(emptyCopy.capacity(), 4);

    // Too small: reported, and only what fits is copied.
    kwelo::test::LogCapture capture;
    ReadAheadSampleBuffer truncated(source, 10);
    EXPECT_EQ(truncated.readableRange(), IndexRange(0, 10));
    EXPECT_EQ(values(truncated.shrinkForReading(100)), sequence(0, 10));
    ASSERT_EQ(capture.debugAsserts().size(), 1);
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains("\"that.readableLength() <= capacity\""));
}

TEST(ReadAheadSampleBufferTest, Swap) {
    ReadAheadSampleBuffer first = bufferWithRange16To40();
    ReadAheadSampleBuffer second(8);
    first.swap(second);
    EXPECT_EQ(first.capacity(), 8);
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(second.readableRange(), IndexRange(16, 40));
}

TEST(ReadAheadSampleBufferTest, NegativeLengthsHandOutNothing) {
    ReadAheadSampleBuffer buffer = bufferWithRange16To40();
    EXPECT_TRUE(buffer.growForWriting(-5).empty());
    EXPECT_EQ(buffer.shrinkAfterWriting(-5), 0);
    EXPECT_TRUE(buffer.shrinkForReading(-5).empty());
    EXPECT_EQ(buffer.readableRange(), IndexRange(16, 40));
}
