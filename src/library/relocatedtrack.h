#pragma once

#include <QList>
#include <QMetaType>

#include "track/trackref.h"
#include "util/assert.h"

// A track file that moved: the reference the library knew and the file that
// replaces it. Travels by value in queued signals.
class RelocatedTrack final {
  public:
    RelocatedTrack() = default;
    RelocatedTrack(TrackRef missingTrackRef, TrackRef addedTrackRef) :
            m_missingTrackRef(std::move(missingTrackRef)),
            m_addedTrackRef(std::move(addedTrackRef)) {
        DEBUG_ASSERT(m_missingTrackRef.isValid());
        DEBUG_ASSERT(m_missingTrackRef.hasId());
        DEBUG_ASSERT(m_missingTrackRef.hasLocation());
        DEBUG_ASSERT(m_addedTrackRef.hasLocation());
        DEBUG_ASSERT(updatedTrackRef().isValid());
        DEBUG_ASSERT(updatedTrackRef().hasId());
        DEBUG_ASSERT(updatedTrackRef().hasLocation());
    }

    const TrackRef& missingTrackRef() const {
        return m_missingTrackRef;
    }
    const TrackRef& addedTrackRef() const {
        return m_addedTrackRef;
    }
    // The added file under the id of the track it replaces.
    TrackRef updatedTrackRef() const {
        return TrackRef(m_addedTrackRef, m_missingTrackRef.getId());
    }

  private:
    TrackRef m_missingTrackRef;
    TrackRef m_addedTrackRef;
};

Q_DECLARE_METATYPE(RelocatedTrack)
Q_DECLARE_METATYPE(QList<RelocatedTrack>)
