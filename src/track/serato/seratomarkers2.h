#pragma once

#include <QByteArray>

namespace kwelo {

// The "Serato Markers2" tag of a file. Its payload codec is not built yet: no payload
// parses and the dump is empty, so a file's existing data of this kind is
// never taken apart or rewritten.
class SeratoMarkers2 final {
  public:
    // Leaves the target unchanged and reports failure.
    static bool parse(SeratoMarkers2* pTarget, const QByteArray& data) {
        Q_UNUSED(pTarget);
        Q_UNUSED(data);
        return false;
    }

    QByteArray dump() const {
        return QByteArray();
    }

    bool isEmpty() const {
        return true;
    }

    friend bool operator==(const SeratoMarkers2& lhs, const SeratoMarkers2& rhs) {
        return lhs.dump() == rhs.dump();
    }
};

} // namespace kwelo
