#pragma once

#include <rubberband/RubberBandStretcher.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "audio/types.h"
#include "util/types.h"

class RubberBandTask;
class RubberBandWorkerPool;

// One Rubber Band stretcher as far as its user can tell, made of one
// stretcher per group of channels. With more than one group the groups run
// in parallel on the RubberBandWorkerPool. Every call feeds the same frames
// to all stretchers and takes the same count from all of them.
//
// Threads: setup and clear allocate and free, on a thread allowed to (the
// engine thread only when a signal change leaves no choice). The other calls
// on the engine thread; process blocks until every channel group has
// consumed the block; nothing else blocks or allocates.
class RubberBandWrapper {
  public:
    RubberBandWrapper();
    ~RubberBandWrapper();
    RubberBandWrapper(RubberBandWrapper&&) noexcept;
    RubberBandWrapper& operator=(RubberBandWrapper&&) noexcept;

    // Channels per stretcher for a signal of chCount channels on the given
    // pool (null: no pool).
    static kwelo::audio::ChannelCount getChannelPerWorker(
            kwelo::audio::ChannelCount chCount, const RubberBandWorkerPool* pPool);

    void setup(kwelo::audio::SampleRate sampleRate,
            kwelo::audio::ChannelCount chCount,
            const RubberBand::RubberBandStretcher::Options& opt);
    void clear();
    void reset();
    void setTimeRatio(double ratio);
    void setPitchScale(double scale);
    // The largest block process is ever given; set once after setup.
    void setMaxProcessSize(std::size_t samples);
    void process(const float* const* pInput, std::size_t samples, bool isFinal);
    std::size_t retrieve(float* const* pOutput, std::size_t samples, SINT channelBufferSize);
    std::size_t getSamplesRequired() const;
    std::size_t getInputIncrement() const;
    std::size_t getPreferredStartPad() const;
    std::size_t getStartDelay() const;
    int getEngineVersion() const;
    bool isValid() const {
        return !m_pInstances.empty();
    }
    // Stretchers (channel groups) in channel order.
    int taskCount() const {
        return static_cast<int>(m_pInstances.size());
    }
    kwelo::audio::ChannelCount channelsPerTask() const {
        return m_channelPerWorker;
    }

  private:
    std::vector<std::unique_ptr<RubberBandTask>> m_pInstances;
    kwelo::audio::ChannelCount m_channelPerWorker;
};
