#include "sources/readaheadframebuffer.h"

#include <gtest/gtest.h>

#include <vector>

#include "sources/testaudiosource.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace kwelo {
namespace {

using test::testSample;
using FrameIndex = ReadAheadFrameBuffer::FrameIndex;

constexpr int kChannels = 2;
constexpr CSAMPLE kUntouched = -1.0f;
const audio::SignalInfo kSignalInfo(audio::ChannelCount::stereo(), audio::SampleRate(44100));

// The decoded samples of a block.
std::vector<CSAMPLE> decoded(IndexRange range) {
    std::vector<CSAMPLE> samples;
    for (SINT frame = range.start(); frame < range.end(); ++frame) {
        for (int ch = 0; ch < kChannels; ++ch) {
            samples.push_back(testSample(frame, ch));
        }
    }
    return samples;
}

// Caller memory for the frames [first, end), marked untouched.
class Output {
  public:
    Output(FrameIndex first, FrameIndex end) :
            m_first(first),
            m_samples((end - first) * kChannels, kUntouched) {
    }

    WritableSampleFrames frames(IndexRange range) {
        return WritableSampleFrames(range,
                SampleBuffer::WritableSlice(
                        m_samples.data() + (range.start() - m_first) * kChannels,
                        range.length() * kChannels));
    }

    CSAMPLE at(FrameIndex frame, int ch) const {
        return m_samples[(frame - m_first) * kChannels + ch];
    }

    // Expected: silence in silentRange, else decoded frames in decodedRange,
    // untouched elsewhere.
    void expect(IndexRange decodedRange, IndexRange silentRange = IndexRange()) const {
        for (SINT i = 0; i < static_cast<SINT>(m_samples.size()); ++i) {
            const FrameIndex frame = m_first + i / kChannels;
            const int ch = static_cast<int>(i % kChannels);
            CSAMPLE expected = kUntouched;
            if (silentRange.containsIndex(frame)) {
                expected = 0.0f;
            } else if (decodedRange.containsIndex(frame)) {
                expected = testSample(frame, ch);
            }
            ASSERT_EQ(expected, m_samples[i]) << "frame " << frame << " channel " << ch;
        }
    }

  private:
    FrameIndex m_first;
    std::vector<CSAMPLE> m_samples;
};

WritableSampleFrames consume(ReadAheadFrameBuffer& buffer,
        IndexRange blockRange,
        const WritableSampleFrames& output,
        FrameIndex minOutputIndex) {
    const std::vector<CSAMPLE> block = decoded(blockRange);
    return buffer.consumeAndFillBuffer(ReadableSampleFrames(blockRange,
                                               SampleBuffer::ReadableSlice(
                                                       block.data(), block.size())),
            output,
            minOutputIndex);
}

bool anyWarning(const test::LogCapture& capture) {
    for (const auto& message : capture.messages()) {
        if (message.type == QtWarningMsg) {
            return true;
        }
    }
    return false;
}

TEST(ReadAheadFrameBufferTest, typicalSequenceAfterSeek) {
    ReadAheadFrameBuffer buffer(kSignalInfo, 1024);
    EXPECT_FALSE(buffer.isReady());
    Output output(1000, 1200);
    test::LogCapture capture;

    WritableSampleFrames rest = buffer.drainBuffer(output.frames(IndexRange(1000, 1100)));
    EXPECT_EQ(IndexRange(1000, 1100), rest.frameIndexRange());
    rest = consume(buffer, IndexRange(900, 1052), rest, 1000);
    EXPECT_EQ(IndexRange(1052, 1100), rest.frameIndexRange());
    EXPECT_TRUE(buffer.isEmpty());
    rest = consume(buffer, IndexRange(1052, 1204), rest, 1000);
    EXPECT_TRUE(rest.frameIndexRange().empty());
    EXPECT_EQ(0, rest.writableLength());
    EXPECT_EQ(1100, buffer.readIndex());
    EXPECT_EQ(1204, buffer.writeIndex());
    output.expect(IndexRange(1000, 1100));

    rest = buffer.drainBuffer(output.frames(IndexRange(1100, 1200)));
    EXPECT_TRUE(rest.frameIndexRange().empty());
    output.expect(IndexRange(1000, 1200));
    EXPECT_EQ(1200, buffer.readIndex());
    EXPECT_EQ(4, buffer.bufferedLength());
    EXPECT_FALSE(anyWarning(capture));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST(ReadAheadFrameBufferTest, drainOutsideTheBufferedFramesLeavesThemAlone) {
    const struct {
        const char* name;
        IndexRange output;
    } cases[] = {
            {"before the read index", IndexRange(90, 110)},
            {"at the write index", IndexRange(150, 160)},
            {"after the write index", IndexRange(170, 180)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadAheadFrameBuffer buffer(kSignalInfo, 100);
        Output scratch(0, 1);
        consume(buffer, IndexRange(100, 150), scratch.frames(IndexRange(0, 0)), 0);
        ASSERT_EQ(IndexRange(100, 150), buffer.bufferedRange());

        Output output(c.output.start(), c.output.end());
        const WritableSampleFrames rest = buffer.drainBuffer(output.frames(c.output));
        EXPECT_EQ(c.output, rest.frameIndexRange());
        output.expect(IndexRange());
        EXPECT_EQ(IndexRange(100, 150), buffer.bufferedRange());
    }
}

TEST(ReadAheadFrameBufferTest, drainSkipsFramesBeforeTheOutput) {
    ReadAheadFrameBuffer buffer(kSignalInfo, 100);
    Output scratch(0, 1);
    consume(buffer, IndexRange(100, 150), scratch.frames(IndexRange(0, 0)), 0);
    Output output(120, 170);
    const WritableSampleFrames rest = buffer.drainBuffer(output.frames(IndexRange(120, 170)));
    EXPECT_EQ(IndexRange(150, 170), rest.frameIndexRange());
    EXPECT_EQ(20 * kChannels, rest.writableLength());
    output.expect(IndexRange(120, 150));
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(150, buffer.readIndex());
}

TEST(ReadAheadFrameBufferTest, tryContinueReadingFrom) {
    const struct {
        const char* name;
        FrameIndex from;
        bool expected;
        IndexRange bufferedAfter;
    } cases[] = {
            {"read index", 100, true, IndexRange(100, 150)},
            {"inside", 120, true, IndexRange(120, 150)},
            {"write index", 150, true, IndexRange(150, 150)},
            {"write index + 1", 151, false, IndexRange(100, 150)},
            {"read index - 1", 99, false, IndexRange(100, 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadAheadFrameBuffer buffer(kSignalInfo, 100);
        Output scratch(0, 1);
        consume(buffer, IndexRange(100, 150), scratch.frames(IndexRange(0, 0)), 0);
        EXPECT_EQ(c.expected, buffer.tryContinueReadingFrom(c.from));
        EXPECT_EQ(c.bufferedAfter, buffer.bufferedRange());
    }
}

TEST(ReadAheadFrameBufferTest, tryContinueReadingFromUnknownOrInvalidPosition) {
    ReadAheadFrameBuffer buffer(kSignalInfo, 100);
    EXPECT_FALSE(buffer.tryContinueReadingFrom(0));
    EXPECT_FALSE(buffer.tryContinueReadingFrom(ReadAheadFrameBuffer::kUnknownFrameIndex));
    buffer.reset(10);
    EXPECT_TRUE(buffer.tryContinueReadingFrom(10));
    buffer.invalidate();
    EXPECT_FALSE(buffer.isValid());
    EXPECT_FALSE(buffer.tryContinueReadingFrom(10));
    buffer.reset();
    EXPECT_TRUE(buffer.isValid());
    EXPECT_FALSE(buffer.isReady());
}

TEST(ReadAheadFrameBufferTest, blockBeforeTheOutputIsDroppedSilently) {
    ReadAheadFrameBuffer buffer(kSignalInfo, 100);
    Output output(100, 120);
    test::LogCapture capture;
    const WritableSampleFrames rest =
            consume(buffer, IndexRange(50, 80), output.frames(IndexRange(100, 120)), 100);
    EXPECT_EQ(IndexRange(100, 120), rest.frameIndexRange());
    output.expect(IndexRange());
    EXPECT_TRUE(buffer.isReady());
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(80, buffer.readIndex());
    EXPECT_FALSE(anyWarning(capture));
}

TEST(ReadAheadFrameBufferTest, blockAfterTheOutputFillsItWithSilence) {
    ReadAheadFrameBuffer buffer(kSignalInfo, 100);
    Output output(100, 120);
    test::LogCapture capture;
    const WritableSampleFrames rest =
            consume(buffer, IndexRange(130, 160), output.frames(IndexRange(100, 120)), 100);
    EXPECT_TRUE(rest.frameIndexRange().empty());
    output.expect(IndexRange(), IndexRange(100, 120));
    EXPECT_EQ(IndexRange(130, 160), buffer.bufferedRange());
    EXPECT_EQ(1, capture.messages().count());
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            "Missing range [100 -> 120) between output buffer [100 -> 120) and input buffer "
            "[130 -> 160)"));
    // The buffered block is delivered whole later.
    Output later(130, 160);
    EXPECT_TRUE(buffer.drainBuffer(later.frames(IndexRange(130, 160))).frameIndexRange().empty());
    later.expect(IndexRange(130, 160));
}

TEST(ReadAheadFrameBufferTest, gapInsideTheOutputIsSilence) {
    ReadAheadFrameBuffer buffer(kSignalInfo, 100);
    Output output(100, 120);
    test::LogCapture capture;
    const WritableSampleFrames rest =
            consume(buffer, IndexRange(110, 115), output.frames(IndexRange(100, 120)), 100);
    EXPECT_EQ(IndexRange(115, 120), rest.frameIndexRange());
    output.expect(IndexRange(110, 115), IndexRange(100, 110));
    EXPECT_TRUE(buffer.isEmpty());
    EXPECT_EQ(115, buffer.readIndex());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Missing range [100 -> 110)"));
}

TEST(ReadAheadFrameBufferTest, blockBeforeTheOutputStart) {
    const struct {
        const char* name;
        FrameIndex minOutputIndex;
        IndexRange decodedInOutput;
        bool warning;
    } cases[] = {
            {"earlier slots writable", 96, IndexRange(96, 110), true},
            {"no earlier slots", 100, IndexRange(100, 110), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadAheadFrameBuffer buffer(kSignalInfo, 100);
        Output output(90, 110);
        test::LogCapture capture;
        const WritableSampleFrames rest = consume(
                buffer, IndexRange(90, 130), output.frames(IndexRange(100, 110)), c.minOutputIndex);
        EXPECT_TRUE(rest.frameIndexRange().empty());
        output.expect(c.decodedInOutput);
        EXPECT_EQ(IndexRange(110, 130), buffer.bufferedRange());
        EXPECT_EQ(c.warning,
                capture.contains(QtWarningMsg,
                        "Overlapping range [96 -> 100) in output buffer [100 -> 110) with "
                        "input buffer [90 -> 130)"));
        EXPECT_EQ(c.warning, anyWarning(capture));
    }
}

TEST(ReadAheadFrameBufferTest, growsWhenABlockDoesNotFit) {
    ReadAheadFrameBuffer buffer(kSignalInfo, 2048);
    EXPECT_EQ(2048, buffer.capacity());
    Output scratch(0, 1);
    test::LogCapture capture;
    consume(buffer, IndexRange(0, 3000), scratch.frames(IndexRange(0, 0)), 0);
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, "Increasing capacity by reallocation: 2048 -> 3000"));
    EXPECT_EQ(3000, buffer.capacity());
    Output output(0, 3000);
    EXPECT_TRUE(buffer.drainBuffer(output.frames(IndexRange(0, 3000))).frameIndexRange().empty());
    output.expect(IndexRange(0, 3000));
}

TEST(ReadAheadFrameBufferTest, negativeCapacityBecomesEmpty) {
    std::unique_ptr<ReadAheadFrameBuffer> pBuffer;
    {
        test::LogCapture capture;
        pBuffer = std::make_unique<ReadAheadFrameBuffer>(kSignalInfo, -5);
        EXPECT_EQ(1, capture.debugAsserts().size());
    }
    EXPECT_EQ(ReadAheadFrameBuffer::kEmptyCapacity, pBuffer->capacity());
    Output scratch(0, 1);
    test::LogCapture capture;
    consume(*pBuffer, IndexRange(10, 20), scratch.frames(IndexRange(0, 0)), 0);
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Increasing capacity by reallocation: 0 -> 10"));
    EXPECT_EQ(IndexRange(10, 20), pBuffer->bufferedRange());
}

TEST(ReadAheadFrameBufferTest, appendingAfterDrainingFromTheFrontKeepsEveryFrame) {
    // The total capacity suffices but not the room behind the buffered frames.
    ReadAheadFrameBuffer buffer(kSignalInfo, 100);
    Output scratch(0, 1);
    consume(buffer, IndexRange(0, 100), scratch.frames(IndexRange(0, 0)), 0);
    ASSERT_TRUE(buffer.tryContinueReadingFrom(60));
    test::LogCapture capture;
    Output empty(100, 101);
    consume(buffer, IndexRange(100, 150), empty.frames(IndexRange(100, 100)), 100);
    EXPECT_FALSE(anyWarning(capture));
    EXPECT_EQ(100, buffer.capacity());
    Output output(60, 150);
    EXPECT_TRUE(buffer.drainBuffer(output.frames(IndexRange(60, 150))).frameIndexRange().empty());
    output.expect(IndexRange(60, 150));
}

TEST(ReadAheadFrameBufferTest, repairsBlocksThatDoNotFollowTheBufferedFrames) {
    const struct {
        const char* name;
        IndexRange block;
        IndexRange buffered;
        IndexRange silent;
        const char* warning;
        int debugAsserts; // the broken precondition, and the write index after it
    } cases[] = {
            {"gap", IndexRange(60, 70), IndexRange(0, 70), IndexRange(50, 60),
                    "Missing range [50 -> 60) between internal buffer [0 -> 50) and input "
                    "buffer [60 -> 70)",
                    2},
            {"overlap", IndexRange(40, 70), IndexRange(0, 70), IndexRange(),
                    "Overlapping range [40 -> 50) in internal buffer [0 -> 50) with input "
                    "buffer [40 -> 70)",
                    1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReadAheadFrameBuffer buffer(kSignalInfo, 100);
        Output scratch(0, 1);
        consume(buffer, IndexRange(0, 50), scratch.frames(IndexRange(0, 0)), 0);
        test::LogCapture capture;
        consume(buffer, c.block, scratch.frames(IndexRange(0, 0)), 0);
        EXPECT_TRUE(capture.contains(QtWarningMsg, c.warning));
        EXPECT_EQ(c.debugAsserts, capture.debugAsserts().size());
        EXPECT_EQ(c.buffered, buffer.bufferedRange());
        Output output(c.buffered.start(), c.buffered.end());
        buffer.drainBuffer(output.frames(c.buffered));
        output.expect(c.buffered, c.silent);
    }
}

} // namespace
} // namespace kwelo
