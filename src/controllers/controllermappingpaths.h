#pragma once

#include <QDir>
#include <QString>

#include "preferences/configobject.h"

// The folder of the user's own controller mappings, ending in "/".
inline QString userMappingsPath(const UserSettingsPointer& pConfig) {
    QString path = QDir(pConfig->settingsPath() + QStringLiteral("/controllers/")).absolutePath();
    if (!path.endsWith(QChar('/'))) {
        path.append(QChar('/'));
    }
    return path;
}
