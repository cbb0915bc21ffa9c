#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>

#include "audio/frame.h"

class ControlObject;
class ControlProxy;

// Turns a scratch position given from outside (a dragged waveform, a
// controller's platter) into a playback rate, so the deck follows it the way
// a turntable would: a filtered proportional-derivative controller compares
// how far the deck moved with how far the scratch position moved. Released
// at a high rate, the deck coasts and slows down exponentially.
//
// Threads: construction and destruction on the deck's owner thread
// (allocates). process, notifySeek and reset run on the engine thread and
// never block, allocate or emit. slotUpdateFilterParameters runs on the
// owner thread; it publishes each parameter as one atomic value.
class PositionScratchController : public QObject {
    Q_OBJECT
  public:
    explicit PositionScratchController(const QString& group);
    ~PositionScratchController() override;

    // Engine thread. currentSamplePos is the play position x 2; releaseRate
    // is the deck's speed without position scratching; baseSampleRate is the
    // track sample rate over the output sample rate; wrappedAround counts
    // the loop or cue jumps since the last call, the last one going from
    // triggerPos to targetPos.
    void process(double currentSamplePos,
            double releaseRate,
            std::size_t bufferSize,
            double baseSampleRate,
            int wrappedAround,
            kwelo::audio::FramePos triggerPos,
            kwelo::audio::FramePos targetPos);

    // Engine thread.
    bool isEnabled() const {
        return m_scratching.load(std::memory_order_relaxed);
    }
    double getRate() const {
        return m_outputRate.load(std::memory_order_relaxed);
    }

    // Engine thread. The next deck movement is measured from here.
    void notifySeek(kwelo::audio::FramePos position);
    // Engine thread, or the loading thread around a track change.
    void reset();

    // The filter parameters for a buffer size at an output sample rate, as
    // process uses them; exposed so callers can check the timing.
    struct FilterParameters {
        double callbackPeriod; // seconds per callback
        double callsPerPositionSample;
        double timeScale;
        double p;
        double d;
        double filterFactor;
    };
    static FilterParameters filterParameters(double outputSampleRate, std::size_t bufferSize);

  public slots:
    // Owner thread.
    void slotUpdateFilterParameters(double outputSampleRate);

  private:
    // Proportional-derivative steering towards the scratch position.
    class VelocityController {
      public:
        void setParameters(double p, double d) {
            m_p = p;
            m_d = d;
        }
        void setDerivativeGain(double d) {
            m_d = d;
        }
        void reset(double lastOutput) {
            m_lastOutput = lastOutput;
        }
        double observation(double error);

      private:
        double m_lastOutput = 0;
        double m_p = 0;
        double m_d = 0;
    };

    class RateFilter {
      public:
        void setFactor(double factor) {
            m_factor = factor;
        }
        void reset(double lastRate) {
            m_lastRate = lastRate;
        }
        double filter(double rate);

      private:
        double m_factor = 1.0;
        double m_lastRate = 0;
    };

    void applyPendingParameters();
    void steerOneCallback(double currentSamplePos,
            double releaseRate,
            double samplesPerBufferAtNormalSpeed,
            int wrappedAround,
            kwelo::audio::FramePos triggerPos,
            kwelo::audio::FramePos targetPos);
    void startScratching(double releaseRate);
    void decayInertia(double releaseRate, bool enabled);
    // Steps 5 and 6 of a scratching call: measure, sample the target and
    // steer; false when this call leaves the rate as it is.
    bool measureAndSample(double currentSamplePos,
            double samplesPerBufferAtNormalSpeed,
            int wrappedAround,
            kwelo::audio::FramePos triggerPos,
            kwelo::audio::FramePos targetPos,
            double* pTargetDelta);
    void steer(double targetDelta);

    const QString m_group;
    std::unique_ptr<ControlObject> m_pScratchEnable;
    std::unique_ptr<ControlObject> m_pScratchPos;
    std::unique_ptr<ControlProxy> m_pMainSampleRate;
    VelocityController m_velocityController;
    RateFilter m_rateFilter;
    // Atomic because the loading thread resets them around a track change.
    std::atomic<bool> m_scratching{false};
    std::atomic<bool> m_coasting{false};
    double m_prevSamplePos = 0;
    kwelo::audio::FramePos m_seekPos;
    double m_samplePosDelta = 0;
    double m_lastTargetDelta = 0;
    double m_scratchStartPos = 0;
    std::atomic<double> m_outputRate{0};
    double m_moveDelay = 0;
    double m_positionSampleTime = 0;
    // Written by the engine thread, read by the owner thread's update.
    std::atomic<std::size_t> m_bufferSize{static_cast<std::size_t>(-1)};

    // Written by the owner thread when the output sample rate changes, read
    // by the engine thread.
    std::atomic<double> m_callbackPeriod{1.0};
    std::atomic<double> m_callsPerPositionSample{1.0};
    std::atomic<double> m_timeScale{1.0};
    std::atomic<double> m_p{1.0};
    std::atomic<double> m_d{1.0};
    std::atomic<double> m_filterFactor{0.4};
    // Raised after each new set of parameters; the engine thread hands them
    // to its filters when it sees a new one.
    std::atomic<int> m_parameterGeneration{0};
    int m_appliedGeneration = -1;
};
