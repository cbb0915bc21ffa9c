#pragma once

#include <memory>

#include "engine/bufferscalers/enginebufferscale.h"

class ReadAheadManager;

namespace soundtouch {
class SoundTouch;
} // namespace soundtouch

// The SoundTouch key-lock scaler: tempo and pitch change independently. The
// library always sees a positive tempo; reverse play reads the input
// backwards.
//
// Threads: as EngineBufferScale.
class EngineBufferScaleST : public EngineBufferScale {
    Q_OBJECT
  public:
    // The read-ahead manager is not owned and must outlive the scaler.
    explicit EngineBufferScaleST(ReadAheadManager* pReadAheadManager);
    ~EngineBufferScaleST() override;

    // Tempi above 100 are clamped to 100, below 0.01 to 0 (silence); the
    // clamped tempo is written back with its sign.
    void setScaleParameters(double baseRate,
            double* pTempoRatio,
            double* pPitchRatio) override;

    double scaleBuffer(CSAMPLE* pOutputBuffer, SINT iOutputBufferSize) override;
    void clear() override;

  protected:
    void onSignalChanged() override;

  private:
    ReadAheadManager* const m_pReadAheadManager;
    const std::unique_ptr<soundtouch::SoundTouch> m_pSoundTouch;
    // Input for the library, read 512 frames at a time.
    CSAMPLE* m_bufferBack;
    SINT m_bufferBackSize;
    bool m_bBackwards;
};
