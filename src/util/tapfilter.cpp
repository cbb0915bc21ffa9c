#include "util/tapfilter.h"

#include <optional>

TapFilter::TapFilter(QObject* pParent, int filterLength, kwelo::Duration maxInterval)
        : TapFilter(pParent, filterLength, maxInterval, [] {
              return std::chrono::steady_clock::now();
          }) {
}

TapFilter::TapFilter(
        QObject* pParent, int filterLength, kwelo::Duration maxInterval, Clock clock)
        : QObject(pParent),
          m_clock(std::move(clock)),
          m_lastTap(m_clock()),
          m_mean(filterLength),
          m_maxInterval(maxInterval) {
}

void TapFilter::tap() {
    std::optional<std::pair<double, int>> result;
    {
        const QMutexLocker locker(&m_mutex);
        const auto now = m_clock();
        const auto elapsed = kwelo::Duration::fromStd(now - m_lastTap);
        m_lastTap = now;
        if (elapsed.toIntegerNanos() > m_maxInterval.toIntegerNanos()) {
            // Only starts a new series.
            m_mean.clear();
            return;
        }
        const double average = m_mean.insert(elapsed.toIntegerNanos() * 0.000001);
        result.emplace(average, m_mean.size());
    }
    // Not under the mutex: a receiver may tap again.
    emit tapped(result->first, result->second);
}
