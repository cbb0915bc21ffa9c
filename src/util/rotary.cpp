#include "util/rotary.h"

#include <numeric>

#include "util/assert.h"

namespace {

std::size_t checkedFilterLength(qint64 filterLength) {
    VERIFY_OR_DEBUG_ASSERT(filterLength > 0) {
        return 1;
    }
    return static_cast<std::size_t>(filterLength);
}

} // namespace

Rotary::Rotary(qint64 filterLength)
        : m_ring(checkedFilterLength(filterLength), 0.0),
          m_headPos(0) {
}

double Rotary::filter(double value) {
    m_headPos = (m_headPos + 1) % m_ring.size();
    m_ring[m_headPos] = value;
    return std::accumulate(m_ring.cbegin(), m_ring.cend(), 0.0) / m_ring.size();
}
