#pragma once

#include <functional>
#include <stdexcept>

#include "sources/audiosource.h"

namespace kwelo::test {

// Samples that identify their frame and channel; never 0.
inline CSAMPLE testSample(SINT frameIndex, int channel) {
    return static_cast<CSAMPLE>(frameIndex * 10 + channel + 1);
}

// A decoder of generated samples. readLimit, when set, decides which part of
// a clamped request the "decoder" manages to deliver.
class TestAudioSource : public AudioSource {
  public:
    TestAudioSource(int channelCount, IndexRange frameIndexRange, SINT sampleRate = 44100) :
            AudioSource(QUrl::fromLocalFile(QStringLiteral("/test.wav"))),
            m_channelCount(channelCount),
            m_sampleRate(sampleRate),
            m_range(frameIndexRange) {
    }

    // An already opened source.
    static std::shared_ptr<TestAudioSource> opened(int channelCount, IndexRange range) {
        auto pSource = std::make_shared<TestAudioSource>(channelCount, range);
        pSource->open(OpenMode::Strict);
        return pSource;
    }

    void close() override {
        ++closeCount;
    }

    using AudioSource::adjustFrameIndexRange;
    using AudioSource::initBitrateOnce;
    using AudioSource::initChannelCountOnce;
    using AudioSource::initFrameIndexRangeOnce;
    using AudioSource::initSampleRateOnce;

    std::function<IndexRange(IndexRange)> readLimit;
    bool throwOnOpen = false;
    bool throwNonStandard = false;
    OpenResult openResult = OpenResult::Succeeded;
    int closeCount = 0;
    int readCount = 0;
    IndexRange lastClampedRange;

  protected:
    OpenResult tryOpen(OpenMode, const OpenParams&) override {
        if (throwOnOpen) {
            if (throwNonStandard) {
                throw 42;
            }
            throw std::runtime_error("broken file");
        }
        initChannelCountOnce(m_channelCount);
        initSampleRateOnce(m_sampleRate);
        initBitrateOnce(audio::Bitrate(320));
        initFrameIndexRangeOnce(m_range);
        return openResult;
    }

    ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) override {
        ++readCount;
        lastClampedRange = sampleFrames.frameIndexRange();
        const IndexRange requested = sampleFrames.frameIndexRange();
        const IndexRange delivered = readLimit ? readLimit(requested) : requested;
        const SINT offset = getSignalInfo().frames2samples(delivered.start() - requested.start());
        CSAMPLE* pOut = sampleFrames.writableData(offset);
        for (SINT frame = delivered.start(); frame < delivered.end(); ++frame) {
            for (int ch = 0; ch < m_channelCount; ++ch) {
                *pOut++ = testSample(frame, ch);
            }
        }
        return ReadableSampleFrames(delivered,
                SampleBuffer::ReadableSlice(sampleFrames.writableData(offset),
                        getSignalInfo().frames2samples(delivered.length())));
    }

  private:
    int m_channelCount;
    SINT m_sampleRate;
    IndexRange m_range;
};

} // namespace kwelo::test
