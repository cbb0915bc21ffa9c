#include "track/trackref.h"

#include "util/assert.h"

TrackRef TrackRef::fromFileInfo(kwelo::FileInfo fileInfo, TrackId id) {
    QString location = fileInfo.location();
    QString canonicalLocation = fileInfo.resolveCanonicalLocation();
    return TrackRef(std::move(location), std::move(canonicalLocation), id);
}

bool TrackRef::verifyConsistency() const {
    VERIFY_OR_DEBUG_ASSERT(!hasCanonicalLocation() || hasLocation()) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(!hasId() || hasLocation()) {
        return false;
    }
    return true;
}

QDebug operator<<(QDebug debug, const TrackRef& trackRef) {
    const QDebugStateSaver saver(debug);
    debug.nospace() << "TrackRef{" << trackRef.getLocation() << ','
                    << trackRef.getCanonicalLocation() << ',' << trackRef.getId() << '}';
    return debug;
}
