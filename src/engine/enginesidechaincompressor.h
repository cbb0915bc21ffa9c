#pragma once

#include <QString>
#include <atomic>
#include <cstddef>

#include "util/types.h"

// A minimal gain computer driven by a key signal: while the key is above the
// threshold the gain ratio falls towards the strength, otherwise it recovers
// towards 1.
//
// Threads: setParameters and calculateRates may run on any one thread at a
// time (each parameter is exchanged as one atomic value, no lock);
// setAboveThreshold, processKey and calculateCompressedGain run on the engine
// thread and never block, allocate, free or emit.
class EngineSideChainCompressor {
  public:
    // The smallest ratio change per frame, also used when a rate comes out
    // as 0 (a strength of 0).
    static constexpr CSAMPLE kMinRatePerFrame = 0.005f;

    explicit EngineSideChainCompressor(const QString& group);
    virtual ~EngineSideChainCompressor() = default;

    // Assigns all four together and recomputes the rates.
    void setParameters(
            CSAMPLE threshold, CSAMPLE strength, unsigned int attackTime, unsigned int decayTime);

    // Ratio change per frame from the strength and the attack and decay
    // times (in frames).
    void calculateRates();

    void setAboveThreshold(bool value) {
        m_bAboveThreshold = value;
    }

    // The key is above the threshold when the signed mean of left and right
    // of any stereo frame of the key exceeds it.
    void processKey(const CSAMPLE* pIn, const std::size_t bufferSize);

    // Advances the ratio by frames and returns it.
    double calculateCompressedGain(int frames);

  protected:
    CSAMPLE strength() const {
        return m_strength.load(std::memory_order_relaxed);
    }

  private:
    // Engine thread only.
    CSAMPLE m_compressRatio = 1.0f;
    bool m_bAboveThreshold = false;

    // Written by setParameters, read by the engine thread.
    std::atomic<CSAMPLE> m_threshold{1.0f};
    std::atomic<CSAMPLE> m_strength{1.0f};
    std::atomic<unsigned int> m_attackTime{0};
    std::atomic<unsigned int> m_decayTime{0};
    std::atomic<CSAMPLE> m_attackPerFrame{0.0f};
    std::atomic<CSAMPLE> m_decayPerFrame{0.0f};
};
