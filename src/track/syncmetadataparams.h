#pragma once

// Settings that steer the import of a track's tags and their export.
struct SyncTrackMetadataParams {
    // [Library] "ResetMissingTagMetadataOnImport"
    bool resetMissingTagMetadataOnImport = false;
    // [Library] "SeratoMetadataExport"
    bool syncSeratoMetadata = false;
};
