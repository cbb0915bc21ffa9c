#include "sources/audiosource.h"

#include <gtest/gtest.h>

#include <vector>

#include "sources/testaudiosource.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace kwelo {
namespace {

using test::TestAudioSource;
using test::testSample;

constexpr CSAMPLE kUntouched = -1.0f;

struct ClampCase {
    const char* name;
    IndexRange request;
    IndexRange expected;
};

// A stereo source readable from frame 100 to 200.
TEST(AudioSourceTest, readSampleFramesClampsToTheReadableRange) {
    const ClampCase cases[] = {
            {"inside", IndexRange(120, 130), IndexRange(120, 130)},
            {"whole range", IndexRange(100, 200), IndexRange(100, 200)},
            {"around the range", IndexRange(90, 210), IndexRange(100, 200)},
            {"overlapping the start", IndexRange(95, 105), IndexRange(100, 105)},
            {"overlapping the end", IndexRange(195, 205), IndexRange(195, 200)},
            {"after the end", IndexRange(300, 310), IndexRange(300, 300)},
            {"before the start", IndexRange(10, 20), IndexRange(10, 10)},
            {"touching the end", IndexRange(200, 210), IndexRange(200, 200)},
            {"touching the start", IndexRange(90, 100), IndexRange(100, 100)},
            {"empty inside", IndexRange(150, 150), IndexRange(150, 150)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pSource = TestAudioSource::opened(2, IndexRange(100, 200));
        std::vector<CSAMPLE> buffer(c.request.length() * 2, kUntouched);
        const ReadableSampleFrames result = pSource->readSampleFrames(WritableSampleFrames(
                c.request, SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        EXPECT_EQ(c.expected, result.frameIndexRange());
        EXPECT_EQ(c.expected.length() * 2, result.readableLength());
        EXPECT_EQ(c.expected.empty() ? 0 : 1, pSource->readCount);
        for (SINT frame = c.request.start(); frame < c.request.end(); ++frame) {
            const SINT slot = (frame - c.request.start()) * 2;
            for (int ch = 0; ch < 2; ++ch) {
                const CSAMPLE expected = c.expected.containsIndex(frame)
                        ? testSample(frame, ch)
                        : kUntouched;
                ASSERT_EQ(expected, buffer[slot + ch]) << "frame " << frame;
            }
        }
        if (!c.expected.empty()) {
            // The samples are exactly those in the caller's slice.
            EXPECT_EQ(buffer.data() + (c.expected.start() - c.request.start()) * 2,
                    result.readableData());
        }
        EXPECT_EQ(IndexRange(100, 200), pSource->frameIndexRange());
    }
}

TEST(AudioSourceTest, tooSmallBufferIsReducedToTheFramesThatFit) {
    auto pSource = TestAudioSource::opened(2, IndexRange(100, 200));
    std::vector<CSAMPLE> buffer(30, kUntouched); // 15 frames for a request of 20
    test::LogCapture capture;
    const ReadableSampleFrames result = pSource->readSampleFrames(WritableSampleFrames(
            IndexRange(95, 115), SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
    EXPECT_EQ(IndexRange(100, 110), result.frameIndexRange());
    EXPECT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.contains(QtCriticalMsg, "Capacity of output buffer is too small"));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Reduced writable sample frames"));
    EXPECT_EQ(kUntouched, buffer[9]);
    EXPECT_EQ(testSample(100, 0), buffer[10]);
    EXPECT_EQ(testSample(109, 1), buffer[29]);
    // Nothing was short: the range stays.
    EXPECT_EQ(IndexRange(100, 200), pSource->frameIndexRange());
}

TEST(AudioSourceTest, bufferTooSmallToReachTheRangeReadsNothing) {
    auto pSource = TestAudioSource::opened(2, IndexRange(100, 200));
    std::vector<CSAMPLE> buffer(4, kUntouched); // 2 frames, the range starts 10 in
    test::LogCapture capture;
    const ReadableSampleFrames result = pSource->readSampleFrames(WritableSampleFrames(
            IndexRange(90, 110), SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
    EXPECT_TRUE(result.frameIndexRange().empty());
    EXPECT_EQ(0, pSource->readCount);
    EXPECT_EQ(std::vector<CSAMPLE>(4, kUntouched), buffer);
    EXPECT_EQ(IndexRange(100, 200), pSource->frameIndexRange());
}

struct ShortReadCase {
    const char* name;
    IndexRange request;
    std::function<IndexRange(IndexRange)> delivered;
    IndexRange rangeAfter;
};

TEST(AudioSourceTest, shortReadsShrinkTheReadableRange) {
    const ShortReadCase cases[] = {
            {"nothing in the middle",
                    IndexRange(150, 160),
                    [](IndexRange r) { return IndexRange(r.start(), r.start()); },
                    IndexRange(100, 150)},
            {"tail missing",
                    IndexRange(150, 160),
                    [](IndexRange r) { return IndexRange(r.start(), r.start() + 4); },
                    IndexRange(100, 154)},
            {"front missing",
                    IndexRange(100, 110),
                    [](IndexRange r) { return IndexRange(r.start() + 3, r.end()); },
                    IndexRange(103, 200)},
            {"both ends missing",
                    IndexRange(100, 110),
                    [](IndexRange r) { return IndexRange(r.start() + 3, r.end() - 2); },
                    IndexRange(103, 108)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto pSource = TestAudioSource::opened(1, IndexRange(100, 200));
        pSource->readLimit = c.delivered;
        std::vector<CSAMPLE> buffer(c.request.length(), kUntouched);
        test::LogCapture capture;
        const ReadableSampleFrames result = pSource->readSampleFrames(WritableSampleFrames(
                c.request, SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
        EXPECT_EQ(c.delivered(c.request), result.frameIndexRange());
        EXPECT_EQ(c.rangeAfter, pSource->frameIndexRange());
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Failed to read sample frames:"));
        EXPECT_TRUE(capture.contains(QtInfoMsg, "Shrinking readable frame index range:"));
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

TEST(AudioSourceTest, readsBeyondAFailedReadGetNothing) {
    auto pSource = TestAudioSource::opened(1, IndexRange(0, 1000));
    pSource->readLimit = [](IndexRange r) { return IndexRange(r.start(), r.start()); };
    std::vector<CSAMPLE> buffer(100, kUntouched);
    {
        test::LogCapture capture;
        pSource->readSampleFrames(WritableSampleFrames(
                IndexRange(500, 600), SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
    }
    EXPECT_EQ(IndexRange(0, 500), pSource->frameIndexRange());
    pSource->readLimit = nullptr;
    const int readsBefore = pSource->readCount;
    const ReadableSampleFrames result = pSource->readSampleFrames(WritableSampleFrames(
            IndexRange(600, 700), SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
    EXPECT_TRUE(result.frameIndexRange().empty());
    EXPECT_EQ(readsBefore, pSource->readCount);
    // Reads before the failure still work and are clamped before it.
    const ReadableSampleFrames before = pSource->readSampleFrames(WritableSampleFrames(
            IndexRange(450, 550), SampleBuffer::WritableSlice(buffer.data(), buffer.size())));
    EXPECT_EQ(IndexRange(450, 500), before.frameIndexRange());
}

TEST(AudioSourceTest, verifyReadable) {
    {
        SCOPED_TRACE("readable");
        auto pSource = TestAudioSource::opened(2, IndexRange(0, 10));
        EXPECT_TRUE(pSource->verifyReadable());
        EXPECT_EQ(IndexRange(0, 1), pSource->lastClampedRange);
    }
    {
        SCOPED_TRACE("empty stream");
        auto pSource = TestAudioSource::opened(2, IndexRange(0, 0));
        test::LogCapture capture;
        EXPECT_TRUE(pSource->verifyReadable());
        EXPECT_TRUE(capture.contains(
                QtWarningMsg, "No audio data available, i.e. stream is empty"));
        EXPECT_EQ(0, pSource->readCount);
    }
    {
        SCOPED_TRACE("invalid sample rate");
        TestAudioSource source(2, IndexRange(0, 10), 4000);
        test::LogCapture capture;
        source.open(AudioSource::OpenMode::Strict);
        EXPECT_FALSE(source.verifyReadable());
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                "Invalid sample rate: 0 Hz is out of range [ 8000 Hz , 192000 Hz ]"));
        EXPECT_EQ(0, source.readCount);
    }
    {
        SCOPED_TRACE("invalid channel count");
        TestAudioSource source(0, IndexRange(0, 10));
        test::LogCapture capture;
        source.open(AudioSource::OpenMode::Strict);
        EXPECT_FALSE(source.verifyReadable());
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                "Invalid number of channels: 0 is out of range [ 1 , 255 ]"));
        EXPECT_EQ(0, source.readCount);
    }
    {
        SCOPED_TRACE("first read fails");
        auto pSource = TestAudioSource::opened(2, IndexRange(0, 10));
        pSource->readLimit = [](IndexRange r) { return IndexRange(r.start(), r.start()); };
        test::LogCapture capture;
        EXPECT_FALSE(pSource->verifyReadable());
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Read test failed:"));
    }
}

TEST(AudioSourceTest, initOnce) {
    TestAudioSource source(2, IndexRange(0, 10));
    test::LogCapture capture;
    EXPECT_FALSE(source.initChannelCountOnce(0));
    EXPECT_FALSE(source.initChannelCountOnce(256));
    EXPECT_TRUE(source.initChannelCountOnce(2));
    EXPECT_TRUE(source.initChannelCountOnce(2));
    EXPECT_FALSE(source.initChannelCountOnce(1));
    EXPECT_EQ(2, source.getSignalInfo().getChannelCount());

    EXPECT_FALSE(source.initSampleRateOnce(SINT{7999}));
    EXPECT_FALSE(source.initSampleRateOnce(SINT{192001}));
    EXPECT_FALSE(source.initSampleRateOnce(SINT{1} << 33)); // not truncated into range
    EXPECT_TRUE(source.initSampleRateOnce(SINT{8000}));
    EXPECT_TRUE(source.initSampleRateOnce(SINT{8000}));
    EXPECT_FALSE(source.initSampleRateOnce(SINT{44100}));
    EXPECT_EQ(8000u, source.getSignalInfo().getSampleRate().value());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Sample rate has already been initialized to"));

    EXPECT_TRUE(source.initBitrateOnce(audio::Bitrate(128)));
    EXPECT_TRUE(source.initBitrateOnce(audio::Bitrate(128)));
    EXPECT_FALSE(source.initBitrateOnce(audio::Bitrate(256)));
    EXPECT_EQ(128u, source.getBitrate().value());

    EXPECT_TRUE(source.initFrameIndexRangeOnce(IndexRange(5, 10)));
    EXPECT_TRUE(source.initFrameIndexRangeOnce(IndexRange(5, 10)));
    EXPECT_FALSE(source.initFrameIndexRangeOnce(IndexRange(5, 11)));
    EXPECT_FALSE(source.initFrameIndexRangeOnce(IndexRange(10, 5)));
    EXPECT_EQ(IndexRange(5, 10), source.frameIndexRange());
    // Bitrate conflict, backward range and the channel count above 255.
    EXPECT_EQ(3, capture.debugAsserts().size());
}

TEST(AudioSourceTest, initBitrateAcceptsAnyWhileUnset) {
    TestAudioSource source(2, IndexRange(0, 10));
    EXPECT_TRUE(source.initBitrateOnce(audio::Bitrate(0)));
    EXPECT_TRUE(source.initBitrateOnce(audio::Bitrate(96)));
}

TEST(AudioSourceTest, openTurnsExceptionsIntoFailedAndCloses) {
    for (const bool nonStandard : {false, true}) {
        TestAudioSource source(2, IndexRange(0, 10));
        source.throwOnOpen = true;
        source.throwNonStandard = nonStandard;
        test::LogCapture capture;
        EXPECT_EQ(AudioSource::OpenResult::Failed, source.open(AudioSource::OpenMode::Strict));
        EXPECT_EQ(2, source.closeCount);
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                nonStandard ? "Caught unknown exception from SoundSource::tryOpen()"
                            : "Caught unexpected exception from SoundSource::tryOpen(): "
                              "broken file"));
    }
}

TEST(AudioSourceTest, openResults) {
    const AudioSource::OpenResult results[] = {AudioSource::OpenResult::Succeeded,
            AudioSource::OpenResult::Aborted,
            AudioSource::OpenResult::Failed};
    for (const auto result : results) {
        TestAudioSource source(2, IndexRange(0, 10));
        source.openResult = result;
        EXPECT_EQ(result, source.open(AudioSource::OpenMode::Permissive));
        EXPECT_EQ(result == AudioSource::OpenResult::Succeeded ? 1 : 2, source.closeCount);
    }
}

TEST(AudioSourceTest, durationAndAccessors) {
    auto pSource = TestAudioSource::opened(2, IndexRange(44100, 44100 * 3));
    EXPECT_DOUBLE_EQ(2.0, pSource->getDuration());
    EXPECT_EQ(44100, pSource->frameIndexMin());
    EXPECT_EQ(44100 * 3, pSource->frameIndexMax());
    EXPECT_EQ(320u, pSource->getBitrate().value());
}

TEST(AudioSourceTest, openModeDebugText) {
    QString text;
    QDebug(&text) << AudioSource::OpenMode::Strict << AudioSource::OpenMode::Permissive;
    EXPECT_EQ(QStringLiteral("Strict Permissive "), text);
    test::LogCapture capture;
    text.clear();
    QDebug(&text).noquote() << static_cast<AudioSource::OpenMode>(7);
    EXPECT_EQ(QStringLiteral("Unknown "), text);
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST(AudioSourceTest, stemMaskLimit) {
    AudioSource::OpenParams params(audio::ChannelCount::stereo(),
            StemChannelSelection(StemChannel::First | StemChannel::Third));
    EXPECT_EQ(5, params.stemMask().toInt());
    test::LogCapture capture;
    params.setStemMask(StemChannelSelection::fromInt(64));
    EXPECT_EQ(1, capture.debugAsserts().size());
}

} // namespace
} // namespace kwelo
