#pragma once

#include <QByteArray>

namespace kwelo {

// The "Serato Markers_" tag of a file. Its payload codec is not built yet: no payload
// parses and the dump is empty, so a file's existing data of this kind is
// never taken apart or rewritten.
class SeratoMarkers final {
  public:
    // Leaves the target unchanged and reports failure.
    static bool parse(SeratoMarkers* pTarget, const QByteArray& data) {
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

    friend bool operator==(const SeratoMarkers& lhs, const SeratoMarkers& rhs) {
        return lhs.dump() == rhs.dump();
    }
};

} // namespace kwelo
