#include "track/syncmetadataparams.h"

// static
SyncTrackMetadataParams SyncTrackMetadataParams::readFromUserSettings(
        const UserSettings& userSettings) {
    SyncTrackMetadataParams params;
    params.resetMissingTagMetadataOnImport = userSettings.getValue(
            ConfigKey(QStringLiteral("[Library]"), QStringLiteral("ResetMissingTagMetadataOnImport")),
            false);
    params.syncSeratoMetadata = userSettings.getValue(
            ConfigKey(QStringLiteral("[Library]"), QStringLiteral("SeratoMetadataExport")), false);
    return params;
}
