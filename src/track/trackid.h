#pragma once

#include <QList>
#include <QMetaType>
#include <QSet>

#include "util/db/dbid.h"

// The library id of a track.
class TrackId : public DbId {
  public:
    constexpr TrackId() = default;
    constexpr explicit TrackId(DbId::value_type value) :
            DbId(value) {
    }
    constexpr explicit TrackId(DbId id) :
            DbId(id) {
    }
    static TrackId fromVariant(const QVariant& variant) {
        return TrackId(DbId::fromVariant(variant));
    }
};

inline size_t qHash(const TrackId& id, size_t seed = 0) {
    return ::qHash(id.value(), seed);
}

template <>
struct std::hash<TrackId> {
    std::size_t operator()(const TrackId& id) const {
        return DbId::hash_fun()(id);
    }
};

Q_DECLARE_METATYPE(TrackId)
Q_DECLARE_METATYPE(QList<TrackId>)
Q_DECLARE_METATYPE(QSet<TrackId>)
