#pragma once

#include <array>
#include <atomic>
#include <vector>

#include "engine/bufferscalers/enginebufferscale.h"
#include "engine/bufferscalers/rubberbandwrapper.h"

class ReadAheadManager;

// The Rubber Band key-lock scaler: tempo and pitch change independently,
// with the faster engine (R2) or the finer one (R3, optionally with the short
// window). The stretchers always see a positive time ratio; reverse play
// reads the track backwards.
//
// Stretchers are built for stereo and for the deck's widest signal when the
// signal becomes valid, so a load that changes the channel count only
// switches between them. Nothing is built before an engine is chosen with
// useEngineFiner or useOptionWindowShort.
//
// Threads: construction and destruction off the engine thread. useEngineFiner
// and useOptionWindowShort on any thread, never blocking: the choice is
// stored and the engine thread rebuilds at its next call (allocating once).
// The rest as EngineBufferScale; with several channel groups, scaleBuffer and
// clear block until the worker pool has run all of them.
class EngineBufferScaleRubberBand : public EngineBufferScale {
    Q_OBJECT
  public:
    // Samples of the interleaved read buffer and of each channel buffer.
    static constexpr SINT kBufferSize = 160000;

    // The read-ahead manager is not owned and must outlive the scaler.
    // maxChannels: the widest signal the deck plays.
    explicit EngineBufferScaleRubberBand(ReadAheadManager* pReadAheadManager,
            kwelo::audio::ChannelCount maxChannels = kwelo::audio::ChannelCount::stereo());
    ~EngineBufferScaleRubberBand() override;

    // The faster engine writes back a tempo of 0 below 1/128.
    void setScaleParameters(double baseRate,
            double* pTempoRatio,
            double* pPitchRatio) override;
    double scaleBuffer(CSAMPLE* pOutputBuffer, SINT iOutputBufferSize) override;
    void clear() override;

    void useEngineFiner(bool enable);
    void useOptionWindowShort(bool enable);
    static bool isEngineFinerAvailable() {
        return true;
    }

    // The stretchers of the current signal (tests and diagnostics).
    const RubberBandWrapper& wrapper() const {
        return *m_pRubberBand;
    }

  protected:
    void onSignalChanged() override;

  private:
    // Bits of the engine choice.
    enum Option : unsigned {
        kChosen = 1,
        kFiner = 2,
        kWindowShort = 4,
    };

    void applyRequestedOptions();
    RubberBand::RubberBandStretcher::Options stretcherOptions() const;
    void growChannelBuffers(int channels);
    void buildStretchers(RubberBandWrapper* pWrapper, kwelo::audio::ChannelCount channels);
    void rebuildAll();
    void selectWrapper();
    void applyRatios();
    void prime();
    void limitInputIncrement(double baseRate, double* pTempoRatio, double* pSpeed);
    SINT retrieveAndDeinterleave(CSAMPLE* pBuffer, SINT frames);
    void deinterleaveAndProcess(const CSAMPLE* pBuffer, SINT frames);
    void feedSilence(SINT frames);
    void giveUp(CSAMPLE* pOutput, SINT samples);

    ReadAheadManager* const m_pReadAheadManager;
    const kwelo::audio::ChannelCount m_maxChannels;
    // Stereo, and the widest signal (or the last other count played).
    std::array<RubberBandWrapper, 2> m_wrappers;
    std::array<kwelo::audio::ChannelCount, 2> m_wrapperChannels;
    RubberBandWrapper* m_pRubberBand;
    kwelo::audio::SampleRate m_builtSampleRate;
    std::vector<std::vector<CSAMPLE>> m_buffers;
    std::vector<float*> m_bufferPtrs;
    std::vector<CSAMPLE> m_interleavedReadBuffer;
    bool m_bBackwards;
    SINT m_remainingPaddingInOutput;
    std::atomic<unsigned> m_requestedOptions;
    // Engine thread only.
    unsigned m_appliedOptions;
    bool m_loggedGiveUp;
};
