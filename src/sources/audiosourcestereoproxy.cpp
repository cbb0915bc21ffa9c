#include "sources/audiosourcestereoproxy.h"

#include <cstdint>

#include "util/logger.h"
#include "util/sampleutil.h"

namespace kwelo {

namespace {

const Logger kLogger("AudioSourceStereoProxy");

audio::SignalInfo stereoSignalInfo(const AudioSourcePointer& pAudioSource) {
    DEBUG_ASSERT(pAudioSource->getSignalInfo().isValid());
    return audio::SignalInfo(
            audio::ChannelCount::stereo(), pAudioSource->getSignalInfo().getSampleRate());
}

bool isStereo(const AudioSourcePointer& pAudioSource) {
    return pAudioSource->getSignalInfo().getChannelCount() == audio::ChannelCount::stereo();
}

// Starting at the same address counts as overlap even for empty slices.
bool overlap(const CSAMPLE* lhs, SINT lhsLength, const CSAMPLE* rhs, SINT rhsLength) {
    if (lhs == rhs) {
        return true;
    }
    if (lhsLength <= 0 || rhsLength <= 0) {
        return false;
    }
    // Compared as integers: the slices need not belong to one array.
    const auto l = reinterpret_cast<std::uintptr_t>(lhs);
    const auto r = reinterpret_cast<std::uintptr_t>(rhs);
    const auto lEnd = l + static_cast<std::uintptr_t>(lhsLength) * sizeof(CSAMPLE);
    const auto rEnd = r + static_cast<std::uintptr_t>(rhsLength) * sizeof(CSAMPLE);
    return (l < r && r < lEnd) || (r < l && l < rEnd);
}

} // namespace

AudioSourceStereoProxy::AudioSourceStereoProxy(
        AudioSourcePointer pAudioSource, SINT maxReadableFrames) :
        AudioSourceProxy(pAudioSource, stereoSignalInfo(pAudioSource)),
        m_tempSampleBuffer((isStereo(pAudioSource) || maxReadableFrames <= 0)
                        ? 0
                        : pAudioSource->getSignalInfo().frames2samples(maxReadableFrames)),
        m_tempWritableSlice(m_tempSampleBuffer) {
}

AudioSourceStereoProxy::AudioSourceStereoProxy(
        AudioSourcePointer pAudioSource, SampleBuffer::WritableSlice tempWritableSlice) :
        AudioSourceProxy(pAudioSource, stereoSignalInfo(pAudioSource)),
        m_tempWritableSlice(tempWritableSlice) {
}

ReadableSampleFrames AudioSourceStereoProxy::readSampleFramesClamped(
        const WritableSampleFrames& sampleFrames) {
    if (isStereo(m_pAudioSource)) {
        return readWrappedClamped(sampleFrames);
    }
    const bool overlapping = overlap(sampleFrames.writableData(),
            sampleFrames.writableLength(),
            m_tempWritableSlice.data(),
            m_tempWritableSlice.length());
    VERIFY_OR_DEBUG_ASSERT(!overlapping) {
        kLogger.warning() << "Overlap between output and temporary sample buffer detected";
        return ReadableSampleFrames();
    }
    const IndexRange requested = sampleFrames.frameIndexRange();
    const SINT numberOfSamplesToRead =
            m_pAudioSource->getSignalInfo().frames2samples(requested.length());
    VERIFY_OR_DEBUG_ASSERT(m_tempWritableSlice.length() >= numberOfSamplesToRead) {
        kLogger.warning() << "Insufficient temporary sample buffer capacity"
                          << m_tempWritableSlice.length() << "<" << numberOfSamplesToRead
                          << "for reading frames" << requested;
        return ReadableSampleFrames();
    }
    const ReadableSampleFrames readable =
            readWrappedClamped(WritableSampleFrames(requested, m_tempWritableSlice));
    const IndexRange readRange = readable.frameIndexRange();
    if (readRange.empty()) {
        return readable;
    }
    DEBUG_ASSERT(readRange.isSubrangeOf(requested));
    DEBUG_ASSERT(readRange.start() >= requested.start());
    CSAMPLE* const pOutput = sampleFrames.writableData(
            getSignalInfo().frames2samples(readRange.start() - requested.start()));
    const audio::ChannelCount channelCount = m_pAudioSource->getSignalInfo().getChannelCount();
    if (channelCount == audio::ChannelCount::mono()) {
        SampleUtil::copyMonoToDualMono(pOutput, readable.readableData(), readRange.length());
    } else {
        SampleUtil::copyOneStereoFromMulti(
                pOutput, readable.readableData(), readRange.length(), channelCount, 0);
    }
    return ReadableSampleFrames(readRange,
            SampleBuffer::ReadableSlice(pOutput, getSignalInfo().frames2samples(readRange.length())));
}

} // namespace kwelo
