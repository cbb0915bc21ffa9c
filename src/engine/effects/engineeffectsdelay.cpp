#include "engine/effects/engineeffectsdelay.h"

#include <algorithm>

#include "util/assert.h"

EngineEffectsDelay::EngineEffectsDelay() :
        m_pDelayLine(std::make_unique<CSAMPLE[]>(kDelayLineSamples)) {
}

EngineEffectsDelay::~EngineEffectsDelay() = default;

void EngineEffectsDelay::setDelayFrames(SINT delayFrames) {
    VERIFY_OR_DEBUG_ASSERT(delayFrames >= 0) {
        delayFrames = 0;
    }
    VERIFY_OR_DEBUG_ASSERT(delayFrames <= kMaxDelayFrames) {
        delayFrames = kMaxDelayFrames;
    }
    m_currentDelaySamples = delayFrames * 2;
}

void EngineEffectsDelay::process(CSAMPLE* pInOut, const std::size_t bufferSize) {
    const auto count = static_cast<SINT>(bufferSize);
    CSAMPLE* const pLine = m_pDelayLine.get();
    if (m_currentDelaySamples == 0 && m_previousDelaySamples == 0) {
        // The line only records the input, in at most two pieces.
        for (SINT done = 0; done < count;) {
            const SINT piece = std::min(count - done, kDelayLineSamples - m_writePosition);
            std::copy_n(pInOut + done, piece, pLine + m_writePosition);
            m_writePosition = wrap(m_writePosition + piece);
            done += piece;
        }
        return;
    }
    SINT readPosition = wrap(m_writePosition + kDelayLineSamples - m_currentDelaySamples);
    if (m_currentDelaySamples == m_previousDelaySamples) {
        for (SINT j = 0; j < count; ++j) {
            pLine[m_writePosition] = pInOut[j];
            pInOut[j] = pLine[readPosition];
            m_writePosition = wrap(m_writePosition + 1);
            readPosition = wrap(readPosition + 1);
        }
        return;
    }
    SINT oldReadPosition = wrap(m_writePosition + kDelayLineSamples - m_previousDelaySamples);
    const float step = count > 0 ? 1.0f / static_cast<float>(static_cast<int>(count)) : 0.0f;
    for (SINT j = 0; j < count; ++j) {
        pLine[m_writePosition] = pInOut[j];
        const float x = static_cast<float>(j) * step;
        pInOut[j] = (1.0f - x) * pLine[oldReadPosition] + x * pLine[readPosition];
        m_writePosition = wrap(m_writePosition + 1);
        readPosition = wrap(readPosition + 1);
        oldReadPosition = wrap(oldReadPosition + 1);
    }
    m_previousDelaySamples = m_currentDelaySamples;
}
