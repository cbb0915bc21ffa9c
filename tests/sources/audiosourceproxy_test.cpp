#include "sources/audiosourceproxy.h"

#include <gtest/gtest.h>

#include <vector>

#include "sources/audiosourcestereoproxy.h"
#include "sources/testaudiosource.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace kwelo {
namespace {

using test::TestAudioSource;
using test::testSample;

constexpr CSAMPLE kUntouched = -1.0f;

ReadableSampleFrames readInto(AudioSource& source, IndexRange range, std::vector<CSAMPLE>& out) {
    out.assign(range.length() * 2, kUntouched);
    return source.readSampleFrames(
            WritableSampleFrames(range, SampleBuffer::WritableSlice(out.data(), out.size())));
}

TEST(AudioSourceProxyTest, forwardsFactsAndReads) {
    auto pSource = TestAudioSource::opened(2, IndexRange(10, 50));
    AudioSourceProxy proxy(pSource);
    EXPECT_EQ(pSource->getSignalInfo(), proxy.getSignalInfo());
    EXPECT_EQ(pSource->getBitrate(), proxy.getBitrate());
    EXPECT_EQ(pSource->frameIndexRange(), proxy.frameIndexRange());
    EXPECT_EQ(pSource->getUrl(), proxy.getUrl());
    std::vector<CSAMPLE> out;
    EXPECT_EQ(IndexRange(10, 20), readInto(proxy, IndexRange(5, 20), out).frameIndexRange());
    EXPECT_EQ(testSample(10, 0), out[10]);
    proxy.close();
    EXPECT_EQ(2, pSource->closeCount);
}

TEST(AudioSourceProxyTest, opensTheWrappedSource) {
    auto pSource = std::make_shared<TestAudioSource>(2, IndexRange(0, 10));
    AudioSourceProxy proxy(pSource);
    EXPECT_EQ(AudioSource::OpenResult::Succeeded, proxy.open(AudioSource::OpenMode::Strict));
    EXPECT_EQ(IndexRange(0, 10), pSource->frameIndexRange());
}

TEST(AudioSourceProxyTest, shortReadShrinksBothRanges) {
    auto pSource = TestAudioSource::opened(2, IndexRange(0, 100));
    AudioSourceProxy proxy(pSource);
    pSource->readLimit = [](IndexRange r) { return IndexRange(r.start(), r.start() + 5); };
    std::vector<CSAMPLE> out;
    test::LogCapture capture;
    EXPECT_EQ(IndexRange(40, 45), readInto(proxy, IndexRange(40, 60), out).frameIndexRange());
    EXPECT_EQ(IndexRange(0, 45), proxy.frameIndexRange());
    EXPECT_EQ(IndexRange(0, 45), pSource->frameIndexRange());
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST(AudioSourceStereoProxyTest, stereoSourceIsReadWithoutCopy) {
    auto pSource = TestAudioSource::opened(2, IndexRange(0, 100));
    AudioSourceStereoProxy proxy(pSource, 1000);
    std::vector<CSAMPLE> out;
    const ReadableSampleFrames result = readInto(proxy, IndexRange(0, 10), out);
    EXPECT_EQ(out.data(), result.readableData());
    EXPECT_EQ(testSample(9, 1), out[19]);
    // No scratch memory: reads still work from an overlapping slice.
    EXPECT_EQ(2, proxy.getSignalInfo().getChannelCount());
}

struct ConvertCase {
    const char* name;
    int channels;
};

TEST(AudioSourceStereoProxyTest, convertsToStereo) {
    const ConvertCase cases[] = {{"mono", 1}, {"three", 3}, {"six", 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pSource = TestAudioSource::opened(c.channels, IndexRange(0, 100));
        AudioSourceStereoProxy proxy(pSource, 64);
        EXPECT_EQ(2, proxy.getSignalInfo().getChannelCount());
        EXPECT_EQ(pSource->getSignalInfo().getSampleRate(),
                proxy.getSignalInfo().getSampleRate());
        std::vector<CSAMPLE> out;
        const ReadableSampleFrames result = readInto(proxy, IndexRange(90, 110), out);
        ASSERT_EQ(IndexRange(90, 100), result.frameIndexRange());
        EXPECT_EQ(20, result.readableLength());
        EXPECT_EQ(out.data(), result.readableData());
        for (SINT frame = 90; frame < 100; ++frame) {
            const SINT slot = (frame - 90) * 2;
            EXPECT_EQ(testSample(frame, 0), out[slot]);
            EXPECT_EQ(testSample(frame, c.channels == 1 ? 0 : 1), out[slot + 1]);
        }
        EXPECT_EQ(kUntouched, out[20]);
        EXPECT_EQ(kUntouched, out[39]);
    }
}

TEST(AudioSourceStereoProxyTest, monoServedFromThirdFrameLandsAtOutputFrameTwo) {
    auto pSource = TestAudioSource::opened(1, IndexRange(0, 100));
    pSource->readLimit = [](IndexRange r) { return IndexRange(r.start() + 2, r.end()); };
    AudioSourceStereoProxy proxy(pSource, 64);
    std::vector<CSAMPLE> out;
    test::LogCapture capture;
    const ReadableSampleFrames result = readInto(proxy, IndexRange(0, 10), out);
    EXPECT_EQ(IndexRange(2, 10), result.frameIndexRange());
    EXPECT_EQ(out.data() + 4, result.readableData());
    EXPECT_EQ(kUntouched, out[3]);
    EXPECT_EQ(testSample(2, 0), out[4]);
    EXPECT_EQ(testSample(2, 0), out[5]);
    EXPECT_EQ(testSample(9, 0), out[19]);
    EXPECT_EQ(IndexRange(2, 100), pSource->frameIndexRange());
    EXPECT_EQ(IndexRange(2, 100), proxy.frameIndexRange());
}

TEST(AudioSourceStereoProxyTest, lentScratchCapacity) {
    std::vector<CSAMPLE> scratch(1000);
    {
        SCOPED_TRACE("mono, 600 frames fit");
        auto pSource = TestAudioSource::opened(1, IndexRange(0, 1000));
        AudioSourceStereoProxy proxy(
                pSource, SampleBuffer::WritableSlice(scratch.data(), scratch.size()));
        std::vector<CSAMPLE> out;
        EXPECT_EQ(IndexRange(0, 600), readInto(proxy, IndexRange(0, 600), out).frameIndexRange());
        EXPECT_EQ(testSample(599, 0), out[1199]);
    }
    {
        SCOPED_TRACE("three channels, 1800 samples needed");
        auto pSource = TestAudioSource::opened(3, IndexRange(0, 1000));
        AudioSourceStereoProxy proxy(
                pSource, SampleBuffer::WritableSlice(scratch.data(), scratch.size()));
        std::vector<CSAMPLE> out;
        test::LogCapture capture;
        EXPECT_TRUE(readInto(proxy, IndexRange(0, 600), out).frameIndexRange().empty());
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                "Insufficient temporary sample buffer capacity 1000 < 1800 for reading frames"));
        EXPECT_EQ(1, capture.debugAsserts().size());
        EXPECT_EQ(0, pSource->readCount);
        EXPECT_EQ(kUntouched, out[0]);
        // The empty read is a short read: the readable range ends before it.
        EXPECT_EQ(IndexRange(0, 0), proxy.frameIndexRange());
    }
}

TEST(AudioSourceStereoProxyTest, overlappingScratchIsRefused) {
    std::vector<CSAMPLE> memory(400, kUntouched);
    const struct {
        const char* name;
        SINT outputOffset;
        SINT scratchOffset;
    } cases[] = {
            {"same start", 0, 0},
            {"scratch inside output", 0, 10},
            {"output inside scratch", 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pSource = TestAudioSource::opened(1, IndexRange(0, 100));
        AudioSourceStereoProxy proxy(
                pSource, SampleBuffer::WritableSlice(memory.data() + c.scratchOffset, 100));
        test::LogCapture capture;
        const ReadableSampleFrames result = proxy.readSampleFrames(WritableSampleFrames(
                IndexRange(0, 50),
                SampleBuffer::WritableSlice(memory.data() + c.outputOffset, 100)));
        EXPECT_TRUE(result.frameIndexRange().empty());
        EXPECT_TRUE(capture.contains(
                QtWarningMsg, "Overlap between output and temporary sample buffer detected"));
        EXPECT_EQ(0, pSource->readCount);
    }
    EXPECT_EQ(std::vector<CSAMPLE>(400, kUntouched), memory);
}

TEST(AudioSourceStereoProxyTest, adjacentScratchIsAccepted) {
    std::vector<CSAMPLE> memory(300, kUntouched);
    auto pSource = TestAudioSource::opened(1, IndexRange(0, 100));
    AudioSourceStereoProxy proxy(pSource, SampleBuffer::WritableSlice(memory.data() + 100, 100));
    const ReadableSampleFrames result = proxy.readSampleFrames(WritableSampleFrames(
            IndexRange(0, 50), SampleBuffer::WritableSlice(memory.data(), 100)));
    EXPECT_EQ(IndexRange(0, 50), result.frameIndexRange());
}

} // namespace
} // namespace kwelo

namespace kwelo {
namespace {

TEST(AudioSourceStereoProxyTest, noOwnedScratchForNonPositiveSize) {
    for (const SINT maxFrames : {SINT{0}, SINT{-1}}) {
        auto pSource = test::TestAudioSource::opened(1, IndexRange(0, 100));
        AudioSourceStereoProxy proxy(pSource, maxFrames);
        std::vector<CSAMPLE> out(20, -1.0f);
        test::LogCapture capture;
        const ReadableSampleFrames result = proxy.readSampleFrames(WritableSampleFrames(
                IndexRange(0, 10), SampleBuffer::WritableSlice(out.data(), out.size())));
        EXPECT_TRUE(result.frameIndexRange().empty());
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Insufficient temporary sample buffer capacity"));
    }
}

} // namespace
} // namespace kwelo
