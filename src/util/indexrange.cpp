#include "util/indexrange.h"

#include <algorithm>

#include "util/assert.h"

namespace kwelo {

// static
IndexRange IndexRange::forward(SINT start, SINT length) {
    DEBUG_ASSERT(length >= 0);
    return IndexRange(start, start + length);
}

// static
IndexRange IndexRange::backward(SINT start, SINT length) {
    DEBUG_ASSERT(length >= 0);
    return IndexRange(start, start - length);
}

bool IndexRange::containsIndex(SINT index) const {
    switch (orientation()) {
    case Orientation::Forward:
        return m_start <= index && index < m_end;
    case Orientation::Backward:
        return m_end < index && index <= m_start;
    case Orientation::Empty:
        break;
    }
    return false;
}

void IndexRange::growFront(SINT frontLength) {
    DEBUG_ASSERT(frontLength >= 0);
    if (orientation() == Orientation::Backward) {
        m_start += frontLength;
    } else {
        m_start -= frontLength;
    }
}

void IndexRange::growBack(SINT backLength) {
    DEBUG_ASSERT(backLength >= 0);
    if (orientation() == Orientation::Backward) {
        m_end -= backLength;
    } else {
        m_end += backLength;
    }
}

void IndexRange::shrinkFront(SINT frontLength) {
    DEBUG_ASSERT(frontLength >= 0);
    DEBUG_ASSERT(frontLength <= length());
    if (orientation() == Orientation::Backward) {
        m_start -= frontLength;
    } else {
        m_start += frontLength;
    }
}

void IndexRange::shrinkBack(SINT backLength) {
    DEBUG_ASSERT(backLength >= 0);
    DEBUG_ASSERT(backLength <= length());
    if (orientation() == Orientation::Backward) {
        m_end += backLength;
    } else {
        m_end -= backLength;
    }
}

IndexRange IndexRange::splitAndShrinkFront(SINT frontLength) {
    DEBUG_ASSERT(frontLength >= 0);
    DEBUG_ASSERT(frontLength <= length());
    IndexRange startRange;
    if (orientation() == Orientation::Backward) {
        startRange = backward(m_start, frontLength);
        m_start -= frontLength;
    } else {
        startRange = forward(m_start, frontLength);
        m_start += frontLength;
    }
    DEBUG_ASSERT(startRange.length() == frontLength);
    DEBUG_ASSERT(start() == startRange.end());
    return startRange;
}

bool IndexRange::isSubrangeOf(IndexRange outerIndexRange) const {
    if (outerIndexRange.orientation() == Orientation::Backward) {
        if (orientation() == Orientation::Forward) {
            DEBUG_ASSERT(!"Cannot compare ranges with different orientations");
            return false;
        }
        return m_start <= outerIndexRange.m_start && outerIndexRange.m_end <= m_end;
    }
    if (orientation() == Orientation::Backward) {
        DEBUG_ASSERT(!"Cannot compare ranges with different orientations");
        return false;
    }
    return outerIndexRange.m_start <= m_start && m_end <= outerIndexRange.m_end;
}

std::optional<IndexRange> intersect2(IndexRange lhs, IndexRange rhs) {
    switch (lhs.orientation()) {
    case IndexRange::Orientation::Forward: {
        if (rhs.orientation() == IndexRange::Orientation::Backward) {
            DEBUG_ASSERT(!"Cannot intersect index ranges with different orientations");
            return std::nullopt;
        }
        const SINT start = std::max(lhs.start(), rhs.start());
        const SINT end = std::min(lhs.end(), rhs.end());
        if (start > end) {
            return std::nullopt;
        }
        return IndexRange(start, end);
    }
    case IndexRange::Orientation::Backward: {
        if (rhs.orientation() == IndexRange::Orientation::Forward) {
            DEBUG_ASSERT(!"Cannot intersect index ranges with different orientations");
            return std::nullopt;
        }
        const SINT start = std::min(lhs.start(), rhs.start());
        const SINT end = std::max(lhs.end(), rhs.end());
        if (start < end) {
            return std::nullopt;
        }
        return IndexRange(start, end);
    }
    case IndexRange::Orientation::Empty:
        break;
    }
    const SINT position = lhs.start();
    if (rhs.orientation() == IndexRange::Orientation::Backward) {
        if (position > rhs.start() || position < rhs.end()) {
            return std::nullopt;
        }
    } else if (position < rhs.start() || position > rhs.end()) {
        return std::nullopt;
    }
    return lhs;
}

IndexRange intersect(IndexRange lhs, IndexRange rhs) {
    return intersect2(lhs, rhs).value_or(IndexRange());
}

QDebug operator<<(QDebug dbg, IndexRange arg) {
    const QDebugStateSaver saver(dbg);
    return dbg.nospace() << '[' << arg.start() << " -> " << arg.end() << ')';
}

} // namespace kwelo
