#pragma once

#include "preferences/configobject.h"

// Settings that steer the import of a track's tags and their export.
struct SyncTrackMetadataParams {
    // [Library] "ResetMissingTagMetadataOnImport"
    bool resetMissingTagMetadataOnImport = false;
    // [Library] "SeratoMetadataExport"
    bool syncSeratoMetadata = false;

    // Both default to false.
    static SyncTrackMetadataParams readFromUserSettings(const UserSettings& userSettings);
};
