#include "preferences/settingsmanager.h"

#include <QDir>

#include "broadcast/broadcastsettings.h"
#include "control/control.h"
#include "preferences/upgrade.h"

SettingsManager::SettingsManager(const QString& settingsPath)
        : SettingsManager(settingsPath, UpgradeLibraryDatabase::createDefault()) {
}

SettingsManager::SettingsManager(const QString& settingsPath,
        std::shared_ptr<UpgradeLibraryDatabase> pLibraryDatabase)
        : m_bShouldRescanLibrary(false) {
    const QDir settingsDir(settingsPath);
    if (!settingsDir.exists()) {
        settingsDir.mkpath(QStringLiteral("."));
    }

    Upgrade upgrader(std::move(pLibraryDatabase));
    m_pSettings = upgrader.versionUpgrade(settingsPath);
    m_bShouldRescanLibrary = upgrader.rescanLibrary();

    // Persistent controls load from and store into these settings.
    ControlDoublePrivate::setUserConfig(m_pSettings);

    m_pBroadcastSettings = std::make_shared<BroadcastSettings>(m_pSettings);
}

SettingsManager::~SettingsManager() {
    ControlDoublePrivate::setUserConfig(UserSettingsPointer());
    m_pBroadcastSettings.reset();
    m_pSettings.reset();
}
