#pragma once

#include "preferences/configobject.h"

namespace kwelo::library::prefs {

// The single library folder of old versions.
inline const ConfigKey kLegacyDirectoryConfigKey{
        QStringLiteral("[Playlist]"), QStringLiteral("Directory")};

// "1" asks the library to repair its database at the next start.
inline const ConfigKey kRepairDatabaseOnNextRestartConfigKey{
        QStringLiteral("[TrackCollection]"), QStringLiteral("RepairDatabaseOnNextRestart")};

// Whether tags are exported into the files; loading then re-imports the
// tags of files modified since.
inline const ConfigKey kSyncTrackMetadataConfigKey{
        QStringLiteral("[Library]"), QStringLiteral("SyncTrackMetadataExport")};

} // namespace kwelo::library::prefs
