#include "preferences/settingsmanager.h"

#include <QDir>

#include "broadcast/broadcastsettings.h"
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

    // TODO(controls): hand the settings to the control registry for
    // persistent controls: ControlDoublePrivate::setUserConfig(m_pSettings).

    m_pBroadcastSettings = std::make_shared<BroadcastSettings>(m_pSettings);
}

SettingsManager::~SettingsManager() {
    // TODO(controls): ControlDoublePrivate::setUserConfig(UserSettingsPointer()).
    m_pBroadcastSettings.reset();
    m_pSettings.reset();
}
