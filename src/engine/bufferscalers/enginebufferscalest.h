#pragma once

#include <array>
#include <memory>

#include "engine/bufferscalers/enginebufferscale.h"

class ReadAheadManager;

namespace soundtouch {
class SoundTouch;
} // namespace soundtouch

// The SoundTouch key-lock scaler: tempo and pitch change independently. The
// library always sees a positive tempo; reverse play reads the input
// backwards. One library instance serves stereo and one the deck's widest
// signal, both prepared up front, so that a load changing the channel count
// allocates nothing on the engine thread.
//
// Threads: as EngineBufferScale.
class EngineBufferScaleST : public EngineBufferScale {
    Q_OBJECT
  public:
    // The read-ahead manager is not owned and must outlive the scaler.
    // maxChannels: the widest signal the deck plays.
    explicit EngineBufferScaleST(ReadAheadManager* pReadAheadManager,
            kwelo::audio::ChannelCount maxChannels = kwelo::audio::ChannelCount::stereo());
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
    void selectInstance();
    void warmUp(soundtouch::SoundTouch* pSoundTouch, kwelo::audio::ChannelCount channels);

    ReadAheadManager* const m_pReadAheadManager;
    // Stereo, and the widest signal (or the last other count played).
    std::array<std::unique_ptr<soundtouch::SoundTouch>, 2> m_instances;
    std::array<kwelo::audio::ChannelCount, 2> m_instanceChannels;
    std::array<kwelo::audio::SampleRate, 2> m_instanceSampleRates;
    soundtouch::SoundTouch* m_pSoundTouch;
    // Input for the library, read 512 frames at a time.
    CSAMPLE* m_bufferBack;
    SINT m_bufferBackSize;
    bool m_bBackwards;
};
