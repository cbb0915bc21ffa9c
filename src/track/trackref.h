#pragma once

#include <QDebug>
#include <QString>

#include "track/trackid.h"
#include "util/fileinfo.h"

// Names a track file by its location, its canonical location and, when the
// library knows it, its id.
class TrackRef final {
  public:
    TrackRef() {
        verifyConsistency();
    }
    TrackRef(const TrackRef& other, TrackId id) :
            m_location(other.m_location),
            m_canonicalLocation(other.m_canonicalLocation),
            m_id(id) {
        verifyConsistency();
    }
    TrackRef(const TrackRef&) = default;
    TrackRef(TrackRef&&) = default;
    TrackRef& operator=(const TrackRef&) = default;
    TrackRef& operator=(TrackRef&&) = default;

    // Resolves (and caches in the file info) the canonical location.
    static TrackRef fromFileInfo(kwelo::FileInfo fileInfo, TrackId id = TrackId());

    const QString& getLocation() const {
        return m_location;
    }
    bool hasLocation() const {
        return !m_location.isEmpty();
    }
    const QString& getCanonicalLocation() const {
        return m_canonicalLocation;
    }
    bool hasCanonicalLocation() const {
        return !m_canonicalLocation.isEmpty();
    }
    const TrackId& getId() const {
        return m_id;
    }
    bool hasId() const {
        return m_id.isValid();
    }
    bool isValid() const {
        return hasId() || hasCanonicalLocation();
    }

    bool verifyConsistency() const;

    friend bool operator==(const TrackRef& lhs, const TrackRef& rhs) {
        return lhs.m_location == rhs.m_location &&
               lhs.m_canonicalLocation == rhs.m_canonicalLocation && lhs.m_id == rhs.m_id;
    }
    friend bool operator!=(const TrackRef& lhs, const TrackRef& rhs) {
        return !(lhs == rhs);
    }

  private:
    TrackRef(QString location, QString canonicalLocation, TrackId id) :
            m_location(std::move(location)),
            m_canonicalLocation(std::move(canonicalLocation)),
            m_id(id) {
        verifyConsistency();
    }

    QString m_location;
    QString m_canonicalLocation;
    TrackId m_id;
};

// "TrackRef{location,canonicalLocation,id}"
QDebug operator<<(QDebug debug, const TrackRef& trackRef);
