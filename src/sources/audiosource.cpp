#include "sources/audiosource.h"

#include <exception>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("AudioSource");

} // namespace

AudioSource::AudioSource(QUrl url) :
        UrlResource(std::move(url)) {
}

AudioSource::AudioSource(const AudioSource& inner, const audio::SignalInfo& signalInfo) :
        UrlResource(inner.getUrl()),
        m_signalInfo(signalInfo),
        m_bitrate(inner.m_bitrate),
        m_frameIndexRange(inner.m_frameIndexRange) {
    DEBUG_ASSERT(m_frameIndexRange.orientation() != IndexRange::Orientation::Backward);
}

AudioSource::OpenResult AudioSource::open(OpenMode mode, const OpenParams& params) {
    close();
    DEBUG_ASSERT(!m_signalInfo.isValid());
    OpenResult result;
    try {
        result = tryOpen(mode, params);
    } catch (const std::exception& e) {
        kLogger.warning() << "Caught unexpected exception from SoundSource::tryOpen():"
                          << e.what();
        result = OpenResult::Failed;
    } catch (...) {
        kLogger.warning() << "Caught unknown exception from SoundSource::tryOpen()";
        result = OpenResult::Failed;
    }
    if (result != OpenResult::Succeeded) {
        close();
    }
    return result;
}

bool AudioSource::initChannelCountOnce(audio::ChannelCount channelCount) {
    if (!channelCount.isValid()) {
        kLogger.warning() << "Invalid channel count" << channelCount;
        return false;
    }
    if (m_signalInfo.getChannelCount().isValid() &&
            m_signalInfo.getChannelCount() != channelCount) {
        kLogger.warning() << "Channel count has already been initialized to"
                          << m_signalInfo.getChannelCount() << "which differs from"
                          << channelCount;
        return false;
    }
    m_signalInfo.setChannelCount(channelCount);
    return true;
}

bool AudioSource::initSampleRateOnce(audio::SampleRate sampleRate) {
    if (!sampleRate.isValid()) {
        kLogger.warning() << "Invalid sample rate" << sampleRate;
        return false;
    }
    if (m_signalInfo.getSampleRate().isValid() && m_signalInfo.getSampleRate() != sampleRate) {
        kLogger.warning() << "Sample rate has already been initialized to"
                          << m_signalInfo.getSampleRate() << "which differs from" << sampleRate;
        return false;
    }
    m_signalInfo.setSampleRate(sampleRate);
    return true;
}

bool AudioSource::initBitrateOnce(audio::Bitrate bitrate) {
    VERIFY_OR_DEBUG_ASSERT(m_bitrate == audio::Bitrate() || m_bitrate == bitrate) {
        kLogger.warning() << "Bitrate has already been initialized to" << m_bitrate
                          << "which differs from" << bitrate;
        return false;
    }
    m_bitrate = bitrate;
    return true;
}

bool AudioSource::initFrameIndexRangeOnce(IndexRange frameIndexRange) {
    VERIFY_OR_DEBUG_ASSERT(
            frameIndexRange.orientation() != IndexRange::Orientation::Backward) {
        kLogger.warning() << "Backward frame index range not supported" << frameIndexRange;
        return false;
    }
    if (!m_frameIndexRange.empty() && m_frameIndexRange != frameIndexRange) {
        kLogger.warning() << "Frame index range has already been initialized to"
                          << m_frameIndexRange << "which differs from" << frameIndexRange;
        return false;
    }
    m_frameIndexRange = frameIndexRange;
    return true;
}

double AudioSource::getDuration() const {
    DEBUG_ASSERT(m_signalInfo.getSampleRate().isValid());
    return m_signalInfo.frames2secsFractional(static_cast<double>(m_frameIndexRange.length()));
}

bool AudioSource::verifyReadable() {
    const audio::ChannelCount channelCount = m_signalInfo.getChannelCount();
    const bool validChannelCount = channelCount.isValid();
    if (!validChannelCount) {
        kLogger.warning() << "Invalid number of channels:" << channelCount
                          << "is out of range [" << int{audio::ChannelCount::kValueMin} << ","
                          << int{audio::ChannelCount::kValueMax} << "]";
    }
    if (!m_signalInfo.getSampleRate().isValid()) {
        kLogger.warning() << "Invalid sample rate:" << m_signalInfo.getSampleRate()
                          << "is out of range ["
                          << audio::SampleRate(audio::SampleRate::kValueMin) << ","
                          << audio::SampleRate(audio::SampleRate::kValueMax) << "]";
        return false;
    }
    if (!validChannelCount) {
        return false;
    }
    if (m_frameIndexRange.empty()) {
        kLogger.warning() << "No audio data available, i.e. stream is empty";
        return true;
    }
    SampleBuffer sampleBuffer(m_signalInfo.frames2samples(1));
    const WritableSampleFrames writable(IndexRange::forward(m_frameIndexRange.start(), 1),
            SampleBuffer::WritableSlice(sampleBuffer));
    const ReadableSampleFrames readable = readSampleFrames(writable);
    DEBUG_ASSERT(readable.frameIndexRange().isSubrangeOf(writable.frameIndexRange()));
    if (!readable.frameIndexRange().empty()) {
        return true;
    }
    kLogger.warning() << "Read test failed:"
                      << "expected =" << writable.frameIndexRange()
                      << ", actual =" << readable.frameIndexRange();
    return false;
}

std::optional<WritableSampleFrames> AudioSource::clampWritableSampleFrames(
        const WritableSampleFrames& sampleFrames) const {
    const IndexRange requested = sampleFrames.frameIndexRange();
    const auto readable = intersect2(requested, m_frameIndexRange);
    if (!readable) {
        return std::nullopt;
    }
    DEBUG_ASSERT(requested.start() <= readable->end());
    const SINT channels = m_signalInfo.getChannelCount();
    IndexRange writable(requested.start(), readable->end());
    const SINT minCapacity = m_signalInfo.frames2samples(writable.length());
    VERIFY_OR_DEBUG_ASSERT(sampleFrames.writableLength() >= minCapacity) {
        kLogger.critical() << "Capacity of output buffer is too small"
                           << sampleFrames.writableLength() << "<" << minCapacity
                           << "to store all readable sample frames" << *readable
                           << "into writable sample frames" << writable;
        const SINT fittingFrames = channels > 0 ? sampleFrames.writableLength() / channels : 0;
        writable = IndexRange::forward(writable.start(), fittingFrames);
        kLogger.warning() << "Reduced writable sample frames" << writable;
        if (writable.end() < readable->start()) {
            // Not even the first readable frame fits.
            return WritableSampleFrames(IndexRange(readable->start(), readable->start()));
        }
    }
    const SINT skippedFrames = readable->start() - writable.start();
    DEBUG_ASSERT(skippedFrames >= 0);
    writable = IndexRange(readable->start(), writable.end());
    return WritableSampleFrames(writable,
            SampleBuffer::WritableSlice(
                    sampleFrames.writableData(m_signalInfo.frames2samples(skippedFrames)),
                    m_signalInfo.frames2samples(writable.length())));
}

ReadableSampleFrames AudioSource::readSampleFrames(const WritableSampleFrames& sampleFrames) {
    const auto clamped = clampWritableSampleFrames(sampleFrames);
    if (!clamped) {
        return ReadableSampleFrames(IndexRange(sampleFrames.frameIndexRange().start(),
                sampleFrames.frameIndexRange().start()));
    }
    const IndexRange clampedRange = clamped->frameIndexRange();
    if (clampedRange.empty()) {
        return ReadableSampleFrames(IndexRange(clampedRange.start(), clampedRange.start()));
    }
    const ReadableSampleFrames result = readSampleFramesClamped(*clamped);
    const IndexRange resultRange = result.frameIndexRange();
    DEBUG_ASSERT(resultRange.empty() || resultRange.isSubrangeOf(clampedRange));
    if (resultRange == clampedRange) {
        return result;
    }
    kLogger.warning() << "Failed to read sample frames:"
                      << "expected =" << clampedRange << ", actual =" << resultRange;
    IndexRange shrunk = m_frameIndexRange;
    if (resultRange.empty()) {
        shrunk = IndexRange(shrunk.start(), clampedRange.start());
    } else {
        if (resultRange.start() > clampedRange.start()) {
            shrunk = IndexRange(resultRange.start(), shrunk.end());
        }
        if (resultRange.end() < clampedRange.end()) {
            shrunk = IndexRange(shrunk.start(), resultRange.end());
        }
    }
    DEBUG_ASSERT(shrunk.isSubrangeOf(m_frameIndexRange));
    DEBUG_ASSERT(shrunk.length() < m_frameIndexRange.length());
    kLogger.info() << "Shrinking readable frame index range:"
                   << "before =" << m_frameIndexRange << ", after =" << shrunk;
    adjustFrameIndexRange(shrunk);
    return result;
}

void AudioSource::adjustFrameIndexRange(IndexRange frameIndexRange) {
    DEBUG_ASSERT(frameIndexRange.isSubrangeOf(m_frameIndexRange));
    m_frameIndexRange = frameIndexRange;
}

QDebug operator<<(QDebug dbg, AudioSource::OpenMode mode) {
    switch (mode) {
    case AudioSource::OpenMode::Strict:
        return dbg << "Strict";
    case AudioSource::OpenMode::Permissive:
        return dbg << "Permissive";
    }
    DEBUG_ASSERT(!"unknown open mode");
    return dbg << "Unknown";
}

QDebug operator<<(QDebug dbg, AudioSource::OpenResult result) {
    switch (result) {
    case AudioSource::OpenResult::Succeeded:
        return dbg << "Succeeded";
    case AudioSource::OpenResult::Aborted:
        return dbg << "Aborted";
    case AudioSource::OpenResult::Failed:
        return dbg << "Failed";
    }
    return dbg << "Unknown";
}

} // namespace kwelo
