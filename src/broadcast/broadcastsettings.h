#pragma once

#include <QDir>
#include <QObject>
#include <QString>

#include "preferences/configobject.h"

// Settings of live broadcasting, built on the user settings; its profiles
// live in the folder "broadcast_profiles" of the settings directory.
class BroadcastSettings : public QObject {
  public:
    explicit BroadcastSettings(UserSettingsPointer pConfig, QObject* parent = nullptr)
            : QObject(parent),
              m_pConfig(std::move(pConfig)) {
    }

    UserSettingsPointer userSettings() const {
        return m_pConfig;
    }

    QString profilesLocation() const {
        return QDir(m_pConfig->settingsPath())
                .absoluteFilePath(QStringLiteral("broadcast_profiles"));
    }

  private:
    UserSettingsPointer m_pConfig;
};
