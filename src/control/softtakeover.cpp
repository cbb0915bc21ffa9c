#include "control/softtakeover.h"

#include <cmath>

#include "control/controlobject.h"
#include "util/time.h"

namespace {

qint64 nowNanos() {
    return kwelo::Time::elapsed().toIntegerNanos();
}

} // namespace

bool SoftTakeover::farOnSameSide(double current, double newParameter) const {
    const double d1 = current - m_prevParameter;
    const double d2 = current - newParameter;
    // Sign bits, so that a difference of zero counts as positive; a NaN
    // fails the distance tests and lets the value through.
    return std::signbit(d1) == std::signbit(d2) && std::fabs(d2) > m_dThreshold &&
            std::fabs(d1) > m_dThreshold;
}

bool SoftTakeover::ignore(const ControlObject* pControl, double newParameter) {
    const qint64 now = nowNanos();
    if (m_time == kNoValue) {
        // Far in the past, so the next value goes through the distance test.
        m_time = kNoValue + kOneMilliNanos;
        m_prevParameter = newParameter;
        return true;
    }
    const bool withinWindow = now < m_time + kOverrideWindowNanos;
    if (!withinWindow && farOnSameSide(pControl->getParameter(), newParameter)) {
        m_prevParameter = newParameter;
        return true;
    }
    m_time = now;
    m_prevParameter = newParameter;
    return false;
}

bool SoftTakeover::willIgnore(
        const ControlObject* pControl, double newParameter, qint64 nowNanos) const {
    if (m_time == kNoValue) {
        return true;
    }
    if (nowNanos < m_time + kOverrideWindowNanos) {
        return false;
    }
    return farOnSameSide(pControl->getParameter(), newParameter);
}
