#include "engine/readaheadmanager.h"

#include <QtDebug>
#include <algorithm>
#include <cmath>

#include "engine/controls/cuecontrol.h"
#include "engine/controls/loopingcontrol.h"
#include "engine/controls/ratecontrol.h"
#include "util/assert.h"
#include "util/logging.h"
#include "util/sampleutil.h"

namespace {

// A trigger or target position that does not exist.
constexpr double kNoTrigger = -1.0;

bool debugEnabled() {
    return kwelo::Logging::debugEnabled();
}

// The distance up to a trigger rounded up to whole frames.
SINT preReadSamples(double distance, SINT channels) {
    return channels * static_cast<SINT>(std::ceil(distance / static_cast<double>(channels)));
}

// The sample position of a frame position, kNoTrigger when it is invalid.
double toSamplePosition(kwelo::audio::FramePos position, kwelo::audio::ChannelCount channels) {
    return position.isValid() ? position.value() * channels : kNoTrigger;
}

kwelo::audio::FramePos toFramePosition(double samplePosition, kwelo::audio::ChannelCount channels) {
    if (samplePosition == kNoTrigger) {
        return kwelo::audio::FramePos();
    }
    return kwelo::audio::FramePos(samplePosition / channels);
}

// A sample position on the frame nearest to it (halves away from zero).
SINT nearestFrameStart(double samplePosition, SINT channels) {
    return channels * static_cast<SINT>(std::round(samplePosition / static_cast<double>(channels)));
}

} // namespace

double ReadAheadManager::ReadLogEntry::length() const {
    return std::fabs(endPosition - startPosition);
}

double ReadAheadManager::ReadLogEntry::consume(double numSamples) {
    if (numSamples >= length()) {
        startPosition = endPosition;
    } else if (direction()) {
        startPosition += numSamples;
    } else {
        startPosition -= numSamples;
    }
    return startPosition;
}

bool ReadAheadManager::ReadLogEntry::merge(const ReadLogEntry& other) {
    // Only a range that continues this one exactly, in the same direction
    // (or an empty one), extends it.
    if (endPosition != other.startPosition) {
        return false;
    }
    if (other.length() != 0.0 && direction() != other.direction()) {
        return false;
    }
    endPosition = other.endPosition;
    return true;
}

ReadAheadManager::ReadAheadManager() :
        m_pLoopingControl(nullptr),
        m_pCueControl(nullptr),
        m_pRateControl(nullptr),
        m_readLog{},
        m_readLogFront(0),
        m_readLogSize(0),
        m_readPosition(0.0),
        m_pReader(nullptr),
        m_crossfadeBuffer(nullptr),
        m_cacheMissCount(0),
        m_cacheMissesExpected(false) {
}

ReadAheadManager::ReadAheadManager(CachingReader* pReader,
        LoopingControl* pLoopingControl,
        CueControl* pCueControl) :
        ReadAheadManager() {
    m_pLoopingControl = pLoopingControl;
    m_pCueControl = pCueControl;
    m_pReader = pReader;
    m_crossfadeBuffer = SampleUtil::alloc(kCrossfadeBufferSize);
    SampleUtil::clear(m_crossfadeBuffer, kCrossfadeBufferSize);
    DEBUG_ASSERT(m_pLoopingControl != nullptr);
    DEBUG_ASSERT(m_pCueControl != nullptr);
    DEBUG_ASSERT(m_pReader != nullptr);
}

ReadAheadManager::~ReadAheadManager() {
    SampleUtil::free(m_crossfadeBuffer);
}

SINT ReadAheadManager::getNextSamples(double dRate,
        CSAMPLE* pOutput,
        SINT requestedSamples,
        kwelo::audio::ChannelCount channelCount) {
    const SINT channels = channelCount;
    if (requestedSamples % channels != 0) {
        if (debugEnabled()) {
            qDebug() << "ERROR: Non-aligned requested_samples to "
                        "ReadAheadManager::getNextSamples";
        }
        requestedSamples -= requestedSamples % channels;
    }

    const bool reverse = dRate < 0.0;
    const ReadPlan plan = planRead(reverse, requestedSamples, channelCount);
    const SINT samplesFromReader = plan.samplesToRead;
    VERIFY_OR_DEBUG_ASSERT(samplesFromReader >= 0) {
        if (debugEnabled()) {
            qDebug() << "Need negative samples in ReadAheadManager::getNextSamples. "
                        "Ignoring read";
        }
        return 0;
    }
    readFromCache(pOutput, samplesFromReader, reverse, channelCount);

    const double startPosition = m_readPosition;
    m_readPosition += reverse ? -static_cast<double>(samplesFromReader)
                              : static_cast<double>(samplesFromReader);
    addReadLogEntry(startPosition, m_readPosition);

    if (!plan.reachedTrigger) {
        return samplesFromReader;
    }
    const Jump& jump = plan.jump;
    // A trigger without a place to go is reported and then read through.
    VERIFY_OR_DEBUG_ASSERT(jump.target != kNoTrigger) {
        return samplesFromReader;
    }
    if (m_pRateControl) {
        m_pRateControl->notifyWrapAround(toFramePosition(jump.trigger, channelCount),
                toFramePosition(jump.target, channelCount));
    }
    // The part of the last frame read beyond the trigger carries over; it
    // is added in both directions.
    const double overshoot = jump.preRead > 0
            ? static_cast<double>(jump.preRead) - jump.distance
            : 0.0;
    m_readPosition = jump.target + overshoot;
    crossfadeIntoTarget(pOutput, samplesFromReader, jump.preRead, reverse, channelCount);
    return samplesFromReader;
}

ReadAheadManager::ReadPlan ReadAheadManager::planRead(bool reverse,
        SINT requestedSamples,
        kwelo::audio::ChannelCount channelCount) const {
    const SINT channels = channelCount;
    const auto currentFrame = m_readPosition == kNoTrigger
            ? kwelo::audio::FramePos()
            : kwelo::audio::FramePos(m_readPosition / channels);
    ReadPlan plan{Jump{kNoTrigger, kNoTrigger, 0.0, 0}, false, requestedSamples};

    // The loop trigger counts only when it lies ahead.
    kwelo::audio::FramePos loopTargetFrame;
    const double loopTrigger = toSamplePosition(
            m_pLoopingControl->nextTrigger(reverse, currentFrame, &loopTargetFrame), channelCount);
    const double loopTarget = toSamplePosition(loopTargetFrame, channelCount);
    bool loopAhead = false;
    if (loopTrigger != kNoTrigger) {
        const double distance = reverse ? m_readPosition - loopTrigger : loopTrigger - m_readPosition;
        if (distance >= 0.0) {
            loopAhead = true;
            plan.jump = Jump{loopTrigger, loopTarget, distance, preReadSamples(distance, channels)};
            plan.reachedTrigger = plan.jump.preRead <= requestedSamples;
            plan.samplesToRead = std::min(plan.jump.preRead, requestedSamples);
        }
    }

    // A jump cue that is reached wins unless a loop trigger ahead is as near.
    kwelo::audio::FramePos cueTargetFrame;
    const double cueTrigger = toSamplePosition(
            m_pCueControl->nextTrigger(reverse,
                    currentFrame,
                    &cueTargetFrame,
                    static_cast<double>(requestedSamples / channels)),
            channelCount);
    const double cueTarget = toSamplePosition(cueTargetFrame, channelCount);
    const bool cueIsLoopReversed = loopTrigger != kNoTrigger &&
            cueTrigger == loopTarget && loopTrigger == cueTarget;
    if (cueTrigger == kNoTrigger || cueIsLoopReversed) {
        return plan;
    }
    const double distance = reverse ? m_readPosition - cueTrigger : cueTrigger - m_readPosition;
    if (distance < 0.0) {
        return plan;
    }
    const SINT preRead = preReadSamples(distance, channels);
    if (preRead <= requestedSamples && (!loopAhead || preRead < plan.jump.preRead)) {
        plan = ReadPlan{Jump{cueTrigger, cueTarget, distance, preRead}, true, preRead};
    }
    return plan;
}

void ReadAheadManager::readFromCache(CSAMPLE* pOutput,
        SINT numSamples,
        bool reverse,
        kwelo::audio::ChannelCount channelCount) {
    const SINT startSample = nearestFrameStart(m_readPosition, channelCount);
    const auto result = m_pReader->read(startSample, numSamples, reverse, pOutput, channelCount);
    if (result == CachingReader::ReadResult::UNAVAILABLE) {
        SampleUtil::clear(pOutput, numSamples);
        ++m_cacheMissCount;
        return;
    }
    if (m_cacheMissCount > 0) {
        // Back after silence: fade in instead of starting with a click.
        SampleUtil::applyRampingGain(pOutput, 0.0, 1.0, numSamples);
        if (!m_cacheMissesExpected && debugEnabled()) {
            qDebug() << "ReadAheadManager: continue after number cache misses:"
                     << m_cacheMissCount;
        }
        m_cacheMissCount = 0;
        m_cacheMissesExpected = false;
    }
}

void ReadAheadManager::crossfadeIntoTarget(CSAMPLE* pOutput,
        SINT samplesRead,
        SINT preRead,
        bool reverse,
        kwelo::audio::ChannelCount channelCount) {
    const SINT channels = channelCount;
    // Where the span leading into the target starts: its lowest sample
    // forward, one past its highest backward.
    const auto crossfadePosition = static_cast<std::int32_t>(nearestFrameStart(
            reverse ? m_readPosition + static_cast<double>(preRead)
                    : m_readPosition - static_cast<double>(preRead),
            channels));
    // The part of the span outside the track is not read.
    SINT crossfadeStart = 0;
    if (crossfadePosition < 0) {
        crossfadeStart = -crossfadePosition;
    } else {
        const kwelo::audio::FramePos trackEnd = m_pLoopingControl->getTrackFrame();
        if (trackEnd.isValid()) {
            const auto trackSamples = static_cast<std::int32_t>(trackEnd.value() * channels);
            if (crossfadePosition > trackSamples) {
                crossfadeStart = crossfadePosition - trackSamples;
            }
        }
    }
    SINT crossfadeSamples = samplesRead - crossfadeStart;
    if (crossfadeSamples <= 0) {
        SampleUtil::applyRampingGain(pOutput, 1.0, 0.0, samplesRead);
        return;
    }
    // The crossfade buffer holds only so much: fade over the part nearest
    // the target, where the output must meet it.
    VERIFY_OR_DEBUG_ASSERT(crossfadeSamples <= kCrossfadeBufferSize) {
        const SINT excess = crossfadeSamples - (kCrossfadeBufferSize / channels) * channels;
        crossfadeStart += excess;
        crossfadeSamples -= excess;
    }

    const SINT readStart = reverse ? crossfadePosition - crossfadeStart
                                   : crossfadePosition + crossfadeStart;
    const auto result = m_pReader->read(
            readStart, crossfadeSamples, reverse, m_crossfadeBuffer, channelCount);
    if (result == CachingReader::ReadResult::UNAVAILABLE) {
        if (debugEnabled()) {
            qDebug() << "ERROR: Couldn't get all needed samples for crossfade.";
        }
        SampleUtil::clear(m_crossfadeBuffer, crossfadeSamples);
        ++m_cacheMissCount;
    }
    if (samplesRead == 0) {
        return;
    }
    const SINT fadeStart = channels * ((crossfadeStart + channels - 1) / channels);
    const SINT fadeSamples = std::min(crossfadeSamples, samplesRead - fadeStart);
    if (fadeSamples > 0) {
        SampleUtil::linearCrossfadeBuffersOut(
                pOutput + fadeStart, m_crossfadeBuffer, fadeSamples, channels);
    }
}

void ReadAheadManager::notifySeek(double seekPosition) {
    m_readPosition = seekPosition;
    m_cacheMissCount = 0;
    m_cacheMissesExpected = true;
    m_readLogFront = 0;
    m_readLogSize = 0;
}

void ReadAheadManager::hintReader(double dRate,
        HintVector* pHintList,
        kwelo::audio::ChannelCount channelCount) {
    const double frame = m_readPosition / channelCount;
    const SINT firstFrame = dRate >= 0.0
            ? static_cast<SINT>(std::floor(frame))
            : static_cast<SINT>(std::ceil(frame)) - kReadAheadHintFrames;
    if (firstFrame < -kReadAheadHintFrames) {
        return;
    }
    pHintList->append(Hint{firstFrame, kReadAheadHintFrames, Hint::Type::ReadAhead});
}

void ReadAheadManager::addReadLogEntry(
        double virtualPlaypositionStart, double virtualPlaypositionEnd) {
    const ReadLogEntry newEntry{virtualPlaypositionStart, virtualPlaypositionEnd};
    if (m_readLogSize > 0) {
        ReadLogEntry& last = m_readLog[(m_readLogFront + m_readLogSize - 1) % kReadLogCapacity];
        if (last.merge(newEntry)) {
            return;
        }
    }
    if (m_readLogSize == kReadLogCapacity) {
        // Not consumed for a long time: the oldest range goes.
        if (debugEnabled()) {
            qDebug() << "ReadAheadManager: read log full, dropping its oldest entry";
        }
        m_readLogFront = (m_readLogFront + 1) % kReadLogCapacity;
        --m_readLogSize;
    }
    m_readLog[(m_readLogFront + m_readLogSize) % kReadLogCapacity] = newEntry;
    ++m_readLogSize;
}

double ReadAheadManager::getFilePlaypositionFromLog(
        double currentFilePlayposition, double numConsumedSamples) {
    if (numConsumedSamples == 0.0) {
        return currentFilePlayposition;
    }
    if (m_readLogSize == 0) {
        if (debugEnabled()) {
            qDebug() << this
                     << "No read ahead log entries to read from. Case not currently handled.";
        }
        return currentFilePlayposition;
    }
    double filePlayposition = currentFilePlayposition;
    while (m_readLogSize > 0 && numConsumedSamples > 0.0) {
        ReadLogEntry& entry = m_readLog[m_readLogFront];
        const double step = std::min(entry.length(), numConsumedSamples);
        filePlayposition = entry.consume(step);
        if (entry.startPosition == entry.endPosition) {
            m_readLogFront = (m_readLogFront + 1) % kReadLogCapacity;
            --m_readLogSize;
        }
        numConsumedSamples -= step;
    }
    return filePlayposition;
}

kwelo::audio::FramePos ReadAheadManager::getFilePlaypositionFromLog(
        kwelo::audio::FramePos currentPosition,
        double numConsumedFrames,
        kwelo::audio::ChannelCount channelCount) {
    const double samplePosition = getFilePlaypositionFromLog(
            currentPosition.toSamplePos(channelCount), numConsumedFrames * channelCount);
    return kwelo::audio::FramePos(samplePosition / channelCount);
}
