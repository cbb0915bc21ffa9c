#pragma once

#include <array>
#include <vector>

#include "engine/bufferscalers/enginebufferscale.h"

class ReadAheadManager;

// Resamples by linear interpolation: the pitch follows the speed. Used
// without key lock, for scratching and for speeds the key-lock scalers do not
// handle. A change of rate within one buffer ramps linearly; a change of
// direction decelerates to a standstill in the first half of the buffer and
// accelerates the other way in the second.
//
// Threads: as EngineBufferScale.
class EngineBufferScaleLinear : public EngineBufferScale {
    Q_OBJECT
  public:
    // The read-ahead manager is not owned and must outlive the scaler.
    explicit EngineBufferScaleLinear(ReadAheadManager* pReadAheadManager);
    ~EngineBufferScaleLinear() override;

    double scaleBuffer(CSAMPLE* pOutputBuffer, SINT iOutputBufferSize) override;
    void clear() override;

    // The pitch ratio is ignored: the pitch follows the rate.
    void setScaleParameters(double baseRate,
            double* pTempoRatio,
            double* pPitchRatio) override;

  protected:
    void onSignalChanged() override;

  private:
    // The capacity of the input buffer, and so the most one read asks for.
    static constexpr SINT kInputBufferSize = 10240;

    double do_scale(CSAMPLE* buf, SINT buf_size);
    double do_copy(CSAMPLE* buf, SINT buf_size);
    // Reads the next input into the buffer from its start; false after the
    // second read in a row that brought nothing.
    bool refillInputBuffer(double readingRate, SINT framesNeeded, SINT* pFramesReceived);
    // Refills until frame *pFrame + 1 is in the input buffer (frame *pFrame
    // too, or kept as the floor frame), moving the positions with the
    // buffer; false when the reader gave nothing twice.
    bool bringIntoInputBuffer(SINT* pFrame,
            double* pPosition,
            double* pStartPosition,
            SINT* pFramesNeeded,
            double readingRate);
    SINT inputBufferCapacity() const;
    bool inputFrameInside(SINT frame) const;
    void copyInputFrame(CSAMPLE* pDest, SINT frame) const;

    ReadAheadManager* const m_pReadAheadManager;

    CSAMPLE* const m_bufferInt;
    SINT m_bufferIntSize;
    int m_emptyRefills;

    // One frame each, sized for the largest channel count seen: the floor
    // frame of the last output frame, and frame f kept across a refill.
    std::vector<CSAMPLE> m_floorSampleOld;
    std::vector<CSAMPLE> m_floorSample;

    bool m_bClear;
    double m_dRate;
    double m_dOldRate;
    double m_dCurrentFrame;
    double m_dNextFrame;
};
