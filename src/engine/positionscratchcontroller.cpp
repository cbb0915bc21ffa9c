#include "engine/positionscratchcontroller.h"

#include <cmath>

#include "control/controlobject.h"
#include "control/controlproxy.h"

using kwelo::audio::FramePos;

namespace {

// How often the scratch position is sampled.
constexpr double kPositionSampleInterval = 0.016; // s
constexpr double kProportionalGain = 0.3;
constexpr double kDerivativeGain = -0.15;
// Longer callbacks than this are not smoothed by the rate filter.
constexpr double kLongCallbackPeriod = 0.032; // s
constexpr double kShortCallbackFilterFactor = 0.4;
constexpr double kLongCallbackFilterFactor = 1.0;
// A scratch position that has not moved for this long counts as stopped.
constexpr double kStopDelay = 0.04; // s
// Released faster than this, the deck coasts.
constexpr double kInertiaThreshold = 2.5;
constexpr double kInertiaDecayPerThreshold = 0.01;
constexpr double kMinOutputRate = 0.01;
// A fall of the error steeper than this is followed without smoothing.
constexpr double kRateFilterSkipThreshold = -0.1;
constexpr double kEngineSamplesPerFrame = 2.0;

bool isFinite(double value) {
    return std::isfinite(value);
}

} // namespace

double PositionScratchController::VelocityController::observation(double error) {
    const double output = m_p * error + m_d * (error - m_lastOutput);
    m_lastOutput = output;
    return output;
}

double PositionScratchController::RateFilter::filter(double rate) {
    if (std::fabs(rate) - std::fabs(m_lastRate) > kRateFilterSkipThreshold) {
        m_lastRate += (rate - m_lastRate) * m_factor;
    } else {
        m_lastRate = rate;
    }
    return m_lastRate;
}

PositionScratchController::PositionScratchController(const QString& group) :
        m_group(group),
        m_pScratchEnable(std::make_unique<ControlObject>(
                ConfigKey(group, QStringLiteral("scratch_position_enable")))),
        m_pScratchPos(std::make_unique<ControlObject>(
                ConfigKey(group, QStringLiteral("scratch_position")))),
        m_pMainSampleRate(std::make_unique<ControlProxy>(QStringLiteral("[App]"),
                QStringLiteral("samplerate"),
                this,
                ControlFlag::AllowMissingOrInvalid)) {
    m_pMainSampleRate->connectValueChanged(
            this, &PositionScratchController::slotUpdateFilterParameters);
}

PositionScratchController::~PositionScratchController() = default;

// static
PositionScratchController::FilterParameters PositionScratchController::filterParameters(
        double outputSampleRate, std::size_t bufferSize) {
    const double dt = static_cast<double>(bufferSize) / kEngineSamplesPerFrame / outputSampleRate;
    return FilterParameters{dt,
            std::ceil(kPositionSampleInterval / dt),
            dt,
            kProportionalGain,
            kDerivativeGain,
            dt > kLongCallbackPeriod ? kLongCallbackFilterFactor : kShortCallbackFilterFactor};
}

void PositionScratchController::slotUpdateFilterParameters(double outputSampleRate) {
    if (!(outputSampleRate > 0)) {
        // No output yet: keep the last timing rather than divide by zero.
        return;
    }
    const FilterParameters parameters =
            filterParameters(outputSampleRate, m_bufferSize.load(std::memory_order_relaxed));
    m_callbackPeriod.store(parameters.callbackPeriod);
    m_callsPerPositionSample.store(parameters.callsPerPositionSample);
    m_timeScale.store(parameters.timeScale);
    m_p.store(parameters.p);
    m_d.store(parameters.d);
    m_filterFactor.store(parameters.filterFactor);
    m_parameterGeneration.fetch_add(1);
}

void PositionScratchController::applyPendingParameters() {
    const int generation = m_parameterGeneration.load();
    if (generation == m_appliedGeneration) {
        return;
    }
    m_appliedGeneration = generation;
    m_velocityController.setParameters(m_p.load(), m_d.load());
    m_rateFilter.setFactor(m_filterFactor.load());
}

void PositionScratchController::process(double currentSamplePos,
        double releaseRate,
        std::size_t bufferSize,
        double baseSampleRate,
        int wrappedAround,
        FramePos triggerPos,
        FramePos targetPos) {
    if (bufferSize != m_bufferSize.load(std::memory_order_relaxed)) {
        m_bufferSize.store(bufferSize, std::memory_order_relaxed);
        slotUpdateFilterParameters(m_pMainSampleRate->get());
    }
    applyPendingParameters();
    // An invalid play position is not a place to measure from: keep the
    // last valid one.
    const bool positionValid = isFinite(currentSamplePos);
    if (positionValid) {
        steerOneCallback(currentSamplePos,
                releaseRate,
                baseSampleRate * static_cast<double>(bufferSize),
                wrappedAround,
                triggerPos,
                targetPos);
    }
    if (m_seekPos.isValid()) {
        m_prevSamplePos = m_seekPos.toEngineSamplePos();
        m_seekPos = FramePos();
    } else if (positionValid) {
        m_prevSamplePos = currentSamplePos;
    }
}

void PositionScratchController::steerOneCallback(double currentSamplePos,
        double releaseRate,
        double samplesPerBufferAtNormalSpeed,
        int wrappedAround,
        FramePos triggerPos,
        FramePos targetPos) {
    const bool enabled = m_pScratchEnable->get() > 0;
    const bool scratching = m_scratching.load(std::memory_order_relaxed);
    if (scratching && m_coasting.load(std::memory_order_relaxed)) {
        decayInertia(releaseRate, enabled);
    } else if (!scratching && enabled) {
        startScratching(releaseRate);
    } else if (scratching && !enabled) {
        if (std::fabs(m_outputRate.load(std::memory_order_relaxed)) > kInertiaThreshold) {
            m_coasting.store(true, std::memory_order_relaxed);
        } else {
            m_scratching.store(false, std::memory_order_relaxed);
        }
    } else if (scratching && enabled) {
        double targetDelta = 0;
        if (measureAndSample(currentSamplePos,
                    samplesPerBufferAtNormalSpeed,
                    wrappedAround,
                    triggerPos,
                    targetPos,
                    &targetDelta)) {
            steer(targetDelta);
        }
    }
}

void PositionScratchController::decayInertia(double releaseRate, bool enabled) {
    const double threshold = std::max(std::fabs(releaseRate), kMinOutputRate);
    const double rate = m_outputRate.load(std::memory_order_relaxed) *
            std::pow(kInertiaDecayPerThreshold * threshold, m_timeScale.load());
    m_outputRate.store(rate, std::memory_order_relaxed);
    if (std::fabs(rate) < threshold || enabled) {
        m_scratching.store(false, std::memory_order_relaxed);
        m_coasting.store(false, std::memory_order_relaxed);
    }
}

void PositionScratchController::startScratching(double releaseRate) {
    m_scratching.store(true, std::memory_order_relaxed);
    m_coasting.store(false, std::memory_order_relaxed);
    m_moveDelay = 0;
    m_outputRate.store(releaseRate, std::memory_order_relaxed);
    // Start the filters where the deck already goes, so it does not jerk.
    const double startOutput = releaseRate * m_callsPerPositionSample.load() / m_p.load();
    m_samplePosDelta = -startOutput;
    m_velocityController.reset(startOutput);
    m_rateFilter.reset(startOutput);
    m_scratchStartPos = m_pScratchPos->get();
    m_positionSampleTime = 0;
}

bool PositionScratchController::measureAndSample(double currentSamplePos,
        double samplesPerBufferAtNormalSpeed,
        int wrappedAround,
        FramePos triggerPos,
        FramePos targetPos,
        double* pTargetDelta) {
    m_coasting.store(false, std::memory_order_relaxed);
    if (!(samplesPerBufferAtNormalSpeed > 0)) {
        return false;
    }
    double deckMovement = currentSamplePos - m_prevSamplePos;
    if (wrappedAround > 0 && triggerPos.isValid() && targetPos.isValid()) {
        // A loop or cue jump is no movement of the deck.
        deckMovement += wrappedAround *
                (triggerPos.toEngineSamplePos() - targetPos.toEngineSamplePos());
    }
    m_samplePosDelta += deckMovement / samplesPerBufferAtNormalSpeed;

    m_positionSampleTime += m_callbackPeriod.load();
    if (m_positionSampleTime < kPositionSampleInterval) {
        return false;
    }
    m_positionSampleTime = 0;
    const double targetDelta =
            (m_pScratchPos->get() - m_scratchStartPos) / samplesPerBufferAtNormalSpeed;
    if (targetDelta == m_lastTargetDelta) {
        m_moveDelay += m_callsPerPositionSample.load() * m_callbackPeriod.load();
        if (m_moveDelay < kStopDelay) {
            return false;
        }
        // Stopped: no damping of a movement that is not there, and a
        // scratch back at its start holds the deck still.
        m_velocityController.setDerivativeGain(0);
        if (targetDelta == 0) {
            m_velocityController.reset(0);
            m_rateFilter.reset(0);
            m_samplePosDelta = 0;
        }
    } else {
        m_moveDelay = 0;
        m_lastTargetDelta = targetDelta;
    }
    *pTargetDelta = targetDelta;
    return true;
}

void PositionScratchController::steer(double targetDelta) {
    const double error = targetDelta - m_samplePosDelta;
    const double filtered = m_rateFilter.filter(error);
    const double output = m_velocityController.observation(filtered);
    double rate = output / m_callsPerPositionSample.load();
    if (std::fabs(rate) < kMinOutputRate) {
        rate = 0;
    }
    m_outputRate.store(rate, std::memory_order_relaxed);
}

void PositionScratchController::notifySeek(FramePos position) {
    // An invalid seek would make the next movement NaN: measure from the
    // last valid position instead.
    if (position.isValid()) {
        m_seekPos = position;
    }
}

void PositionScratchController::reset() {
    m_pScratchEnable->set(0);
    m_scratching.store(false, std::memory_order_relaxed);
    m_coasting.store(false, std::memory_order_relaxed);
    m_outputRate.store(0, std::memory_order_relaxed);
}
