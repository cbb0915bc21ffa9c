#pragma once

#include <QDebug>
#include <optional>

#include "util/types.h"

namespace kwelo {

// A half-open run of indices from start toward end, end excluded, with an
// orientation: forward (start < end) covers start .. end - 1, backward
// (start > end) covers start .. end + 1. The front is the start side, the
// back the end side; an empty range grows and shrinks as a forward one.
class IndexRange final {
  public:
    enum class Orientation {
        Empty,
        Forward,
        Backward,
    };

    // start to start + length
    static IndexRange forward(SINT start, SINT length);
    // start to start - length
    static IndexRange backward(SINT start, SINT length);

    constexpr IndexRange() = default;
    constexpr IndexRange(SINT start, SINT end) :
            m_start(start),
            m_end(end) {
    }

    constexpr SINT start() const {
        return m_start;
    }
    constexpr SINT end() const {
        return m_end;
    }

    constexpr SINT length() const {
        return m_start <= m_end ? m_end - m_start : m_start - m_end;
    }
    constexpr bool empty() const {
        return m_start == m_end;
    }

    constexpr Orientation orientation() const {
        if (m_start < m_end) {
            return Orientation::Forward;
        }
        if (m_start > m_end) {
            return Orientation::Backward;
        }
        return Orientation::Empty;
    }

    bool containsIndex(SINT index) const;

    // Move the front away from (grow) or toward (shrink) the back, and the
    // back away from or toward the front.
    void growFront(SINT frontLength);
    void growBack(SINT backLength);
    void shrinkFront(SINT frontLength);
    void shrinkBack(SINT backLength);

    // Removes frontLength indices from the front and returns them; the
    // returned range ends where this one now starts.
    IndexRange splitAndShrinkFront(SINT frontLength);

    // Ranges of opposite orientations are reported and never contain
    // each other.
    bool isSubrangeOf(IndexRange outerIndexRange) const;

    friend constexpr bool operator==(IndexRange lhs, IndexRange rhs) = default;

  private:
    SINT m_start = 0;
    SINT m_end = 0;
};

// The common indices, or none. Ranges that only touch intersect in an empty
// range; ranges of opposite orientations are reported and give none.
std::optional<IndexRange> intersect2(IndexRange lhs, IndexRange rhs);

// intersect2, or the range 0 to 0 when there is none.
IndexRange intersect(IndexRange lhs, IndexRange rhs);

// "[start -> end)"
QDebug operator<<(QDebug dbg, IndexRange arg);

} // namespace kwelo
