#pragma once

#include <QList>
#include <QMetaType>
#include <memory>

class Track;

typedef std::shared_ptr<Track> TrackPointer;
typedef std::weak_ptr<Track> TrackWeakPointer;
typedef QList<TrackPointer> TrackPointerList;

Q_DECLARE_METATYPE(TrackPointer)
