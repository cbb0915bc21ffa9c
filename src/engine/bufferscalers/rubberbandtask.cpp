#include "engine/bufferscalers/rubberbandtask.h"

#include <chrono>

#include "util/assert.h"

namespace {

std::atomic<RubberBandTask::WaitObserver> s_waitObserver{nullptr};

constexpr double kInitialTimeRatio = 1.0;
constexpr double kInitialPitchScale = 1.0;

} // namespace

RubberBandTask::RubberBandTask(std::size_t sampleRate, std::size_t channels, int options) :
        RubberBand::RubberBandStretcher(sampleRate,
                channels,
                static_cast<RubberBand::RubberBandStretcher::Options>(options),
                kInitialTimeRatio,
                kInitialPitchScale) {
    setAutoDelete(false);
}

RubberBandTask::~RubberBandTask() = default;

void RubberBandTask::set(const float* const* pInput, std::size_t samples, bool isFinal) {
    // A permit left over means a finished block was never waited for.
    DEBUG_ASSERT(m_completedSema.available() == 0);
    m_input = pInput;
    m_samples = samples;
    m_isFinal = isFinal;
}

void RubberBandTask::run() {
    runAndMarkIdle(nullptr);
}

void RubberBandTask::runAndMarkIdle(std::atomic<bool>* pIdle) {
    VERIFY_OR_DEBUG_ASSERT(m_completedSema.available() == 0 && m_input && m_samples) {
        if (pIdle) {
            pIdle->store(true, std::memory_order_release);
        }
        return;
    }
    processBlock(m_input, m_samples, m_isFinal);
    if (pIdle) {
        pIdle->store(true, std::memory_order_release);
    }
    m_completedSema.release();
}

void RubberBandTask::waitReady() {
    VERIFY_OR_DEBUG_ASSERT(m_input && m_samples) {
        return;
    }
    const WaitObserver observer = s_waitObserver.load(std::memory_order_relaxed);
    if (!observer) {
        m_completedSema.acquire();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    m_completedSema.acquire();
    observer(std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::steady_clock::now() - start)
                    .count());
}

void RubberBandTask::setWaitObserver(WaitObserver observer) {
    s_waitObserver.store(observer);
}

void RubberBandTask::processBlock(const float* const* pInput, std::size_t samples, bool isFinal) {
    process(pInput, samples, isFinal);
}
