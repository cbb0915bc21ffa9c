#pragma once

#include <QString>
#include <memory>

#include "preferences/configobject.h"

// The library database steps of the upgrade from 1.11: bring the library
// database of the settings to the schema this build needs and add the one
// library folder of old versions as a music directory.
class UpgradeLibraryDatabase {
  public:
    virtual ~UpgradeLibraryDatabase() = default;

    // True when the folder was added.
    virtual bool addLegacyMusicDirectory(
            const UserSettingsPointer& pConfig, const QString& directory) = 0;

    // What the settings manager uses.
    static std::shared_ptr<UpgradeLibraryDatabase> createDefault();
};

// Loads the settings file of a settings directory and brings it, and the
// files that older versions left behind, up to the running version.
class Upgrade {
  public:
    explicit Upgrade(std::shared_ptr<UpgradeLibraryDatabase> pLibraryDatabase =
                             UpgradeLibraryDatabase::createDefault());

    // Never null. Changes reach the file only when the settings are saved.
    UserSettingsPointer versionUpgrade(const QString& settingsPath);

    // Whether the upgrade asked for a library rescan.
    bool rescanLibrary() const {
        return m_bRescanLibrary;
    }

    // The questions put to the user; true for "Generate New Beatgrids" and
    // for "Scan".
    static bool askReanalyzeBeats();
    static bool askReScanLibrary();

  private:
    void moveFilesOfOldVersions(const QString& settingsPath);
    void moveOldSettingsFolder(const QString& settingsPath);
    bool copyControllerMappings(const UserSettingsPointer& pConfig);
    bool upgradeLibrary(const UserSettingsPointer& pConfig);

    std::shared_ptr<UpgradeLibraryDatabase> m_pLibraryDatabase;
    bool m_bRescanLibrary = false;
};

// The folder of the user's controller mappings of old versions, ending in "/".
QString legacyUserMappingsPath(const UserSettingsPointer& pConfig);
