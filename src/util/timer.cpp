#include "util/timer.h"

#include "util/assert.h"
#include "util/time.h"

namespace {

int experimentModeOf(Stat::ComputeFlags compute) {
    if (compute & Stat::EXPERIMENT) {
        return Experiment::EXPERIMENT;
    }
    if (compute & Stat::BASE) {
        return Experiment::BASE;
    }
    return Experiment::OFF;
}

}  // namespace

Timer::Timer(QString key, Stat::ComputeFlags compute) :
        m_key(std::move(key)),
        m_compute(Stat::experimentFlags(compute)),
        m_start(kNotStarted) {
}

void Timer::start() {
    m_start = kwelo::Time::monotonicNanos();
}

kwelo::Duration Timer::elapsed(bool report) {
    // An unstarted timer has no start to measure from.
    VERIFY_OR_DEBUG_ASSERT(m_start != kNotStarted) {
        return kwelo::Duration();
    }
    const qint64 elapsedNanos = kwelo::Time::monotonicNanos() - m_start;
    if (report && experimentModeOf(m_compute) == Experiment::mode()) {
        Stat::track(m_key, Stat::DURATION_NANOSEC, m_compute, static_cast<double>(elapsedNanos));
    }
    return kwelo::Duration::fromNanos(elapsedNanos);
}

void ScopedTimer::initialize(Stat::ComputeFlags compute, const QString& key, const QString* pArg) {
    DEBUG_ASSERT(key.capacity() == 0);
    if (pArg) {
        m_timer.emplace(key.arg(*pArg), compute);
    } else {
        m_timer.emplace(key, compute);
    }
    m_timer->start();
}
