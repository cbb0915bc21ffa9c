#pragma once

#include "preferences/upgrade.h"

// The library database steps of the settings upgrade from 1.11: open the
// database of the settings folder, bring its schema to the version this
// build needs and add the legacy library folder as a root music directory
// in one transaction. GUI thread, during start-up.
class LibraryDatabaseUpgrade : public UpgradeLibraryDatabase {
  public:
    // True only when the folder was added now.
    bool addLegacyMusicDirectory(
            const UserSettingsPointer& pConfig, const QString& directory) override;
};
