#pragma once

#include <QObject>

#include "audio/signalinfo.h"
#include "audio/types.h"
#include "util/types.h"

// The common base of the playback scalers: each turns the samples of a track,
// pulled from the deck's ReadAheadManager, into exactly one callback of output
// at a given rate. The engine buffer holds one of each and switches between
// them.
//
// Threads: construction and destruction on any thread but the engine thread
// (they allocate). Everything else only on the engine thread of the deck that
// owns the scaler; it never blocks, allocates (except in onSignalChanged when
// the channel count grows beyond what was prepared) or logs above debug.
class EngineBufferScale : public QObject {
    Q_OBJECT
  public:
    EngineBufferScale();
    ~EngineBufferScale() override;

    // Engine thread; never blocks or allocates. Stores the base rate (track
    // to engine sample rate) and the tempo and pitch ratios. A scaler may write back the tempo and pitch ratios it can
    // actually do.
    virtual void setScaleParameters(double baseRate,
            double* pTempoRatio,
            double* pPitchRatio);

    // Engine thread; never blocks or allocates. Forgets all buffered audio
    // and state.
    virtual void clear() = 0;

    // Engine thread; never blocks or allocates. Renders iOutputBufferSize
    // interleaved samples (whole frames) into pOutputBuffer and returns the
    // input frames consumed (may be fractional).
    virtual double scaleBuffer(CSAMPLE* pOutputBuffer, SINT iOutputBufferSize) = 0;

    // Engine thread; never blocks; allocates only when a new channel count
    // needs larger buffers. Called every callback with the engine sample rate
    // and the deck's channel count; calls onSignalChanged once when either
    // differs.
    void setSignal(kwelo::audio::SampleRate sampleRate,
            kwelo::audio::ChannelCount channelCount);

    const kwelo::audio::SignalInfo& getOutputSignal() const {
        return m_signal;
    }
    kwelo::audio::ChannelCount getChannelCount() const {
        return m_signal.getChannelCount();
    }
    kwelo::audio::SampleRate getSampleRate() const {
        return m_signal.getSampleRate();
    }

  protected:
    // Reacts to a new sample rate or channel count.
    virtual void onSignalChanged() = 0;

    kwelo::audio::SignalInfo m_signal;
    double m_dBaseRate;
    double m_dTempoRatio;
    double m_dPitchRatio;
    // The rate at which a subclass reads its input (file frames per output
    // frame).
    double m_effectiveRate;
};
