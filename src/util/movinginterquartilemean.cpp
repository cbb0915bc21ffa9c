#include "util/movinginterquartilemean.h"

#include <algorithm>

#include "util/assert.h"

namespace {

int checkedWindowLength(int windowLength) {
    VERIFY_OR_DEBUG_ASSERT(windowLength > 0) {
        return 1;
    }
    return windowLength;
}

} // namespace

MovingInterquartileMean::MovingInterquartileMean(int windowLength)
        : m_windowLength(checkedWindowLength(windowLength)) {
    m_list.reserve(m_windowLength);
}

double MovingInterquartileMean::insert(double value) {
    if (size() == m_windowLength) {
        const double oldest = m_queue.front();
        m_queue.pop_front();
        const auto pos = std::lower_bound(m_list.begin(), m_list.end(), oldest);
        DEBUG_ASSERT(pos != m_list.end());
        if (pos != m_list.end()) {
            m_list.erase(pos);
        }
    }
    m_list.insert(std::lower_bound(m_list.begin(), m_list.end(), value), value);
    m_queue.push_back(value);
    DEBUG_ASSERT(std::is_sorted(m_list.cbegin(), m_list.cend()));
    return interquartileMean();
}

void MovingInterquartileMean::clear() {
    m_list.clear();
    m_queue.clear();
}

double MovingInterquartileMean::interquartileMean() const {
    const int n = size();
    if (n <= 4) {
        double sum = 0.0;
        for (double value : m_list) {
            sum += value;
        }
        return sum / n;
    }
    if (n % 4 == 0) {
        double sum = 0.0;
        for (int i = n / 4; i < n - n / 4; ++i) {
            sum += m_list[i];
        }
        return sum / (n / 2);
    }
    // The two values at the quartile borders count in part, so that
    // exactly half of the window is averaged.
    const int q = n / 4;
    const int m = n - 2 * q - 2;
    const double half = n / 2.0;
    const double borderWeight = (half - m) / 2.0;
    double sum = borderWeight * (m_list[q] + m_list[n - q - 1]);
    for (int i = q + 1; i <= q + m; ++i) {
        sum += m_list[i];
    }
    return sum / half;
}
