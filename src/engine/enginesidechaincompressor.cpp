#include "engine/enginesidechaincompressor.h"

#include <QtDebug>
#include <algorithm>

#include "util/assert.h"

EngineSideChainCompressor::EngineSideChainCompressor(const QString& group) {
    Q_UNUSED(group);
}

void EngineSideChainCompressor::setParameters(
        CSAMPLE threshold, CSAMPLE strength, unsigned int attackTime, unsigned int decayTime) {
    m_threshold.store(threshold, std::memory_order_relaxed);
    m_strength.store(strength, std::memory_order_relaxed);
    m_attackTime.store(attackTime, std::memory_order_relaxed);
    m_decayTime.store(decayTime, std::memory_order_relaxed);
    calculateRates();
}

namespace {

// The ratio moves by the whole strength over time frames; an instant
// change (time 0) moves by the strength itself.
CSAMPLE ratePerFrame(CSAMPLE strength, unsigned int time) {
    const CSAMPLE rate = time == 0 ? strength : strength / static_cast<CSAMPLE>(time);
    return rate > 0 ? rate : EngineSideChainCompressor::kMinRatePerFrame;
}

}  // namespace

void EngineSideChainCompressor::calculateRates() {
    const CSAMPLE strength = m_strength.load(std::memory_order_relaxed);
    m_attackPerFrame.store(ratePerFrame(strength, m_attackTime.load(std::memory_order_relaxed)),
            std::memory_order_relaxed);
    m_decayPerFrame.store(ratePerFrame(strength, m_decayTime.load(std::memory_order_relaxed)),
            std::memory_order_relaxed);
}

void EngineSideChainCompressor::processKey(const CSAMPLE* pIn, const std::size_t bufferSize) {
    m_bAboveThreshold = false;
    const CSAMPLE threshold = m_threshold.load(std::memory_order_relaxed);
    for (std::size_t i = 0; i + 1 < bufferSize; i += 2) {
        // The signed mean of the frame, not its magnitude.
        if ((pIn[i] + pIn[i + 1]) / 2 > threshold) {
            m_bAboveThreshold = true;
            return;
        }
    }
}

double EngineSideChainCompressor::calculateCompressedGain(int frames) {
    const CSAMPLE strength = m_strength.load(std::memory_order_relaxed);
    const CSAMPLE decay = m_decayPerFrame.load(std::memory_order_relaxed);
    if (m_bAboveThreshold) {
        if (m_compressRatio > strength) {
            m_compressRatio -=
                    m_attackPerFrame.load(std::memory_order_relaxed) * static_cast<CSAMPLE>(frames);
            m_compressRatio = std::max(m_compressRatio, strength);
        } else if (m_compressRatio < strength) {
            // An overshoot is pulled back at the attack rate next time.
            m_compressRatio += decay * static_cast<CSAMPLE>(frames);
        }
    } else {
        VERIFY_OR_DEBUG_ASSERT(m_compressRatio >= 0) {
            qDebug() << "Programming error, below-zero compression detected.";
        }
        if (m_compressRatio < 1) {
            m_compressRatio =
                    std::min(m_compressRatio + decay * static_cast<CSAMPLE>(frames), CSAMPLE_ONE);
        }
    }
    return m_compressRatio;
}
