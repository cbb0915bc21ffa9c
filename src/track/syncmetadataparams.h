#pragma once

#include "preferences/configobject.h"

// Settings that steer the import of a track's tags and their export.
struct SyncTrackMetadataParams {
    // [Library] "ResetMissingTagMetadataOnImport"
    bool resetMissingTagMetadataOnImport = false;
    // [Library] "SeratoMetadataExport"
    bool syncSeratoMetadata = false;

    // Both default to false. Takes the user settings (or anything with the
    // same typed getValue).
    template <typename Settings>
    static SyncTrackMetadataParams readFromUserSettings(const Settings& userSettings) {
        SyncTrackMetadataParams params;
        params.resetMissingTagMetadataOnImport =
                userSettings.getValue(ConfigKey(QStringLiteral("[Library]"),
                                              QStringLiteral("ResetMissingTagMetadataOnImport")),
                        false);
        params.syncSeratoMetadata = userSettings.getValue(
                ConfigKey(QStringLiteral("[Library]"), QStringLiteral("SeratoMetadataExport")),
                false);
        return params;
    }
};
