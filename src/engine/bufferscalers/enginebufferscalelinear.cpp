#include "engine/bufferscalers/enginebufferscalelinear.h"

#include <QtDebug>
#include <algorithm>
#include <cmath>

#include "engine/readaheadmanager.h"
#include "util/assert.h"
#include "util/logging.h"
#include "util/sampleutil.h"

namespace {

// Stem decks have eight channels: the one-frame buffers are prepared for
// them so that loading such a deck does not allocate on the engine thread.
constexpr SINT kPreparedChannelCount = 8;

// In [0, 1): the positions handled here are at least -1.
double fractionalPart(double position) {
    return position - std::floor(position);
}

} // namespace

EngineBufferScaleLinear::EngineBufferScaleLinear(ReadAheadManager* pReadAheadManager) :
        m_pReadAheadManager(pReadAheadManager),
        m_bufferInt(SampleUtil::alloc(kInputBufferSize)),
        m_bufferIntSize(0),
        m_emptyRefills(0),
        m_floorSampleOld(kPreparedChannelCount, CSAMPLE_ZERO),
        m_floorSample(kPreparedChannelCount, CSAMPLE_ZERO),
        m_bClear(false),
        m_dRate(1.0),
        m_dOldRate(1.0),
        m_dCurrentFrame(0.0),
        m_dNextFrame(0.0) {
    SampleUtil::clear(m_bufferInt, kInputBufferSize);
    onSignalChanged();
}

EngineBufferScaleLinear::~EngineBufferScaleLinear() {
    SampleUtil::free(m_bufferInt);
}

void EngineBufferScaleLinear::onSignalChanged() {
    const auto channels = static_cast<std::size_t>(getChannelCount());
    // Grows only: a smaller count uses the front of the buffers.
    if (channels > m_floorSampleOld.size()) {
        m_floorSampleOld.resize(channels);
        m_floorSample.resize(channels);
    }
    std::fill(m_floorSampleOld.begin(), m_floorSampleOld.end(), CSAMPLE_ZERO);
}

void EngineBufferScaleLinear::setScaleParameters(double baseRate,
        double* pTempoRatio,
        double* pPitchRatio) {
    EngineBufferScale::setScaleParameters(baseRate, pTempoRatio, pPitchRatio);
    m_dOldRate = m_dRate;
    m_dRate = baseRate * *pTempoRatio;
}

void EngineBufferScaleLinear::clear() {
    m_bClear = true;
    m_bufferIntSize = 0;
    m_dNextFrame = 0.0;
    onSignalChanged();
}

SINT EngineBufferScaleLinear::inputBufferCapacity() const {
    // Whole frames only: a read never ends inside a frame.
    const SINT channels = getChannelCount();
    return (kInputBufferSize / channels) * channels;
}

bool EngineBufferScaleLinear::inputFrameInside(SINT frame) const {
    const SINT channels = getChannelCount();
    return frame >= 0 && (frame + 1) * channels <= m_bufferIntSize;
}

void EngineBufferScaleLinear::copyInputFrame(CSAMPLE* pDest, SINT frame) const {
    const SINT channels = getChannelCount();
    SampleUtil::copy(pDest, m_bufferInt + frame * channels, channels);
}

double EngineBufferScaleLinear::scaleBuffer(CSAMPLE* pOutputBuffer, SINT iOutputBufferSize) {
    DEBUG_ASSERT(getChannelCount().isValid());
    DEBUG_ASSERT(0 == (iOutputBufferSize % getChannelCount()));
    if (iOutputBufferSize == 0 || !getChannelCount().isValid()) {
        return 0.0;
    }
    if (m_bClear) {
        // A fresh start: no ramp from the rate before the clear.
        m_dOldRate = m_dRate;
        m_bClear = false;
        return do_scale(pOutputBuffer, iOutputBufferSize);
    }
    if (m_dOldRate * m_dRate >= 0.0) {
        return do_scale(pOutputBuffer, iOutputBufferSize);
    }

    // A change of direction: decelerate to a standstill in the first half,
    // then accelerate the other way in the second.
    const SINT channels = getChannelCount();
    const double savedRate = m_dRate;
    m_dRate = 0.0;
    const SINT firstHalfSamples = (iOutputBufferSize / channels / 2) * channels;
    double framesConsumed = do_scale(pOutputBuffer, firstHalfSamples);

    const auto standstillFrame = static_cast<SINT>(std::ceil(m_dNextFrame));
    if (inputFrameInside(standstillFrame)) {
        copyInputFrame(m_floorSampleOld.data(), standstillFrame);
    } else {
        SampleUtil::clear(m_floorSampleOld.data(), channels);
    }

    // Give back what was fetched ahead in the old direction: reading it in
    // the new direction moves the reader back to where we stand.
    const SINT unusedSamples = m_bufferIntSize -
            (static_cast<SINT>(std::ceil(m_dCurrentFrame)) + 1) * channels;
    if (unusedSamples > 0) {
        const SINT unusedFrames = (unusedSamples + channels - 1) / channels;
        const SINT samplesRead = m_pReadAheadManager->getNextSamples(
                savedRate, m_bufferInt, unusedFrames * channels, getChannelCount());
        framesConsumed += static_cast<double>(samplesRead / channels);
    }
    m_bufferIntSize = 0;

    // The new input starts with the frame the reader was moved back to
    // (current frame rounded up) and runs the other way: the standstill lies
    // that far from it. Usually 1 - fraction of the standstill; measured
    // from the frame itself so a standstill on a whole frame, or just past
    // the next one, does not slip by a frame.
    m_dNextFrame = std::ceil(m_dCurrentFrame) - m_dNextFrame;
    m_dCurrentFrame = -fractionalPart(m_dCurrentFrame);

    m_dOldRate = 0.0;
    m_dRate = savedRate;
    framesConsumed += do_scale(pOutputBuffer + firstHalfSamples,
            iOutputBufferSize - firstHalfSamples);
    return framesConsumed;
}

bool EngineBufferScaleLinear::refillInputBuffer(
        double readingRate, SINT framesNeeded, SINT* pFramesReceived) {
    const SINT channels = getChannelCount();
    const SINT requested = std::min(
            std::max<SINT>(1, framesNeeded) * channels, inputBufferCapacity());
    const SINT samplesRead = m_pReadAheadManager->getNextSamples(
            readingRate, m_bufferInt, requested, getChannelCount());
    DEBUG_ASSERT(0 == (samplesRead % channels));
    *pFramesReceived = std::max<SINT>(0, samplesRead) / channels;
    m_bufferIntSize = *pFramesReceived * channels;
    if (*pFramesReceived > 0) {
        m_emptyRefills = 0;
        return true;
    }
    // A reader with nothing to give twice in a row would otherwise keep this
    // loop, and the audio thread, busy for ever.
    return ++m_emptyRefills < 2;
}

bool EngineBufferScaleLinear::bringIntoInputBuffer(SINT* pFrame,
        double* pPosition,
        double* pStartPosition,
        SINT* pFramesNeeded,
        double readingRate) {
    const SINT channels = getChannelCount();
    while (!inputFrameInside(*pFrame + 1)) {
        if (inputFrameInside(*pFrame)) {
            copyInputFrame(m_floorSample.data(), *pFrame);
        }
        // The refill replaces the buffer from its start: positions move back
        // by the frames it held.
        const SINT framesBefore = m_bufferIntSize / channels;
        SINT framesReceived = 0;
        const bool reading = refillInputBuffer(readingRate, *pFramesNeeded, &framesReceived);
        m_dCurrentFrame -= static_cast<double>(framesBefore);
        *pPosition -= static_cast<double>(framesBefore);
        *pStartPosition -= static_cast<double>(framesBefore);
        *pFrame -= framesBefore;
        *pFramesNeeded -= framesReceived;
        if (!reading) {
            return false;
        }
    }
    return true;
}

double EngineBufferScaleLinear::do_scale(CSAMPLE* buf, SINT buf_size) {
    const SINT channels = getChannelCount();
    double startRate = m_dOldRate;
    const double newRate = m_dRate;
    m_dOldRate = m_dRate;
    if (startRate * newRate < 0.0) {
        if (kwelo::Logging::debugEnabled()) {
            qDebug() << "EBSL::do_scale() can't change direction";
        }
        startRate = 0.0;
    }
    if (newRate == startRate && (newRate == 1.0 || newRate == -1.0)) {
        return do_copy(buf, buf_size);
    }

    const SINT frames = buf_size / channels;
    if (frames == 0) {
        SampleUtil::clear(buf, buf_size);
        return 0.0;
    }
    const double rateStep = (newRate - startRate) / static_cast<double>(frames);
    // Frame -1, before the input buffer: the previous block's last floor
    // frame until a refill keeps the frame it moves out.
    SampleUtil::copy(m_floorSample.data(), m_floorSampleOld.data(), channels);

    // The distance covered while the rate ramps linearly.
    const auto framesInBuffer = static_cast<double>(frames);
    SINT framesNeeded = static_cast<SINT>(fractionalPart(m_dNextFrame) +
            std::fabs(framesInBuffer * startRate +
                    rateStep * 0.5 * framesInBuffer * (framesInBuffer - 1.0)));
    const double readingRate = newRate != 0.0 ? newRate : startRate;

    double startPosition = m_dNextFrame;
    double position = m_dNextFrame;
    double step = std::fabs(startRate);
    const double stepChange = (startRate < 0.0 || newRate < 0.0) ? -rateStep : rateStep;
    m_emptyRefills = 0;

    const CSAMPLE* pFloor = m_floorSample.data();
    for (SINT i = 0; i < frames; ++i) {
        m_dCurrentFrame = position;
        SINT f = std::max<SINT>(-1, static_cast<SINT>(std::floor(position)));
        if (!bringIntoInputBuffer(&f, &position, &startPosition, &framesNeeded, readingRate)) {
            // Nothing more to read: the rest of this buffer is silence.
            SampleUtil::copy(m_floorSampleOld.data(), m_floorSample.data(), channels);
            SampleUtil::clear(buf + i * channels, buf_size - i * channels);
            m_dNextFrame = position;
            return m_dNextFrame - startPosition;
        }
        // Frame f is the copy made before a refill (or the previous frame)
        // when it lies before the input buffer.
        pFloor = f >= 0 ? m_bufferInt + f * channels : m_floorSample.data();
        const CSAMPLE* const pCeil = m_bufferInt + (f + 1) * channels;

        const auto fraction = static_cast<CSAMPLE>(m_dCurrentFrame - static_cast<double>(f));
        CSAMPLE* const pFrame = buf + i * channels;
        for (SINT c = 0; c < channels; ++c) {
            pFrame[c] = pFloor[c] + (pCeil[c] - pFloor[c]) * fraction;
        }

        position += step;
        m_dNextFrame = position;
        step += stepChange;
    }
    // The floor frame of the last output frame is where the next block
    // starts interpolating from.
    SampleUtil::copy(m_floorSampleOld.data(), pFloor, channels);
    SampleUtil::clear(buf + frames * channels, buf_size - frames * channels);
    return m_dNextFrame - startPosition;
}

double EngineBufferScaleLinear::do_copy(CSAMPLE* buf, SINT buf_size) {
    const SINT channels = getChannelCount();
    const SINT wanted = (buf_size / channels) * channels;
    SINT written = 0;

    const SINT nextFrame = std::max<SINT>(0, static_cast<SINT>(std::ceil(m_dNextFrame)));
    const SINT buffered = std::min(m_bufferIntSize - nextFrame * channels, wanted);
    if (buffered > 0) {
        SampleUtil::copy(buf, m_bufferInt + nextFrame * channels, buffered);
        written = buffered;
    }

    // One empty read is tolerated; after the second the rest stays silent.
    int emptyReads = 0;
    while (written < wanted && emptyReads < 2) {
        const SINT samplesRead = m_pReadAheadManager->getNextSamples(
                m_dRate, buf + written, wanted - written, getChannelCount());
        if (samplesRead <= 0) {
            ++emptyReads;
            continue;
        }
        written += samplesRead;
    }
    SampleUtil::clear(buf + written, buf_size - written);
    m_bufferIntSize = 0;
    m_dNextFrame = 0.0;
    if (written >= channels) {
        const SINT lastFrameStart = (written / channels - 1) * channels;
        SampleUtil::copy(m_floorSampleOld.data(), buf + lastFrameStart, channels);
    }
    return static_cast<double>(written / channels);
}
