#pragma once

#include <QString>
#include <memory>

#include "preferences/usersettings.h"

class BroadcastSettings;
class UpgradeLibraryDatabase;

// Prepares the settings directory at start-up, loads and upgrades
// "kwelo.cfg" and owns the settings for the life of the process.
class SettingsManager {
  public:
    explicit SettingsManager(const QString& settingsPath);
    // For tests: the library database steps of the upgrade.
    SettingsManager(const QString& settingsPath,
            std::shared_ptr<UpgradeLibraryDatabase> pLibraryDatabase);
    virtual ~SettingsManager();

    SettingsManager(const SettingsManager&) = delete;
    SettingsManager& operator=(const SettingsManager&) = delete;

    UserSettingsPointer userSettings() const {
        return m_pSettings;
    }
    std::shared_ptr<BroadcastSettings> broadcastSettings() const {
        return m_pBroadcastSettings;
    }
    // Whether the upgrade asked for a library rescan.
    bool shouldRescanLibrary() const {
        return m_bShouldRescanLibrary;
    }

  private:
    UserSettingsPointer m_pSettings;
    bool m_bShouldRescanLibrary;
    std::shared_ptr<BroadcastSettings> m_pBroadcastSettings;
};
