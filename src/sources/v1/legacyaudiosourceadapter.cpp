#include "sources/v1/legacyaudiosourceadapter.h"

#include <algorithm>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("LegacyAudioSourceAdapter");

}  // namespace

LegacyAudioSourceAdapter::LegacyAudioSourceAdapter(AudioSource* pOwner, LegacyAudioSource* pImpl) :
        m_pOwner(pOwner),
        m_pImpl(pImpl) {
}

ReadableSampleFrames LegacyAudioSourceAdapter::readSampleFramesClamped(
        const WritableSampleFrames& writableSampleFrames) {
    const SINT firstFrameIndex = writableSampleFrames.frameIndexRange().start();
    const SINT seekFrameIndex = m_pImpl->seekSampleFrame(firstFrameIndex);

    if (seekFrameIndex < firstFrameIndex) {
        const IndexRange precedingFrames(seekFrameIndex, firstFrameIndex);
        kLogger.info() << "Skipping preceding frames" << precedingFrames;
        if (m_pImpl->readSampleFrames(precedingFrames.length(), nullptr) !=
                precedingFrames.length()) {
            kLogger.warning() << "Failed to skip preceding frames" << precedingFrames;
            return ReadableSampleFrames(IndexRange(firstFrameIndex, firstFrameIndex));
        }
    }

    IndexRange frameIndexRange = writableSampleFrames.frameIndexRange();
    SINT sampleOffset = 0;
    if (seekFrameIndex > firstFrameIndex) {
        const SINT unreadableFrames = seekFrameIndex - firstFrameIndex;
        kLogger.warning() << "Dropping" << unreadableFrames << "unreadable frames";
        if (frameIndexRange.containsIndex(seekFrameIndex)) {
            frameIndexRange = IndexRange(seekFrameIndex, frameIndexRange.end());
            sampleOffset = m_pOwner->getSignalInfo().frames2samples(unreadableFrames);
        } else {
            frameIndexRange = IndexRange(frameIndexRange.end(), frameIndexRange.end());
            sampleOffset = writableSampleFrames.writableLength();
        }
    }

    // Without a buffer the frames are only skipped.
    CSAMPLE* pSampleBuffer = writableSampleFrames.writableData()
                                     ? writableSampleFrames.writableData(sampleOffset)
                                     : nullptr;
    const SINT numberOfFramesRead =
            std::max<SINT>(0, m_pImpl->readSampleFrames(frameIndexRange.length(), pSampleBuffer));
    DEBUG_ASSERT(numberOfFramesRead <= frameIndexRange.length());
    return ReadableSampleFrames(IndexRange::forward(frameIndexRange.start(), numberOfFramesRead),
            SampleBuffer::ReadableSlice(pSampleBuffer,
                    pSampleBuffer ? m_pOwner->getSignalInfo().frames2samples(numberOfFramesRead)
                                  : 0));
}

}  // namespace kwelo
