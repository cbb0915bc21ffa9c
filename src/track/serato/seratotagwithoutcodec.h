#pragma once

#include <QByteArray>

namespace kwelo {

// A Serato tag whose payload codec is not built yet: no payload parses and
// the dump is empty, so a file's existing data of this kind is never taken
// apart or rewritten.
template <typename Tag>
class SeratoTagWithoutCodec {
  public:
    // Leaves the target unchanged and reports failure.
    static bool parse(Tag* pTarget, const QByteArray& data) {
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

    // Equal payloads.
    friend bool operator==(const Tag& lhs, const Tag& rhs) {
        return lhs.dump() == rhs.dump();
    }
};

}  // namespace kwelo
