#pragma once

#include <QTemporaryDir>
#include <memory>

#include "control/control.h"
#include "preferences/usersettings.h"

namespace kwelo::test {

// Settings in a temporary folder that persistent controls load from and save
// to while it lives (a deck's persistent controls need them).
class ScopedControlSettings {
  public:
    ScopedControlSettings() :
            m_pConfig(std::make_shared<UserSettings>(
                    m_dir.filePath(QStringLiteral("kwelo.cfg")), m_dir.path(), m_dir.path())) {
        ControlDoublePrivate::setUserConfig(m_pConfig);
    }
    ~ScopedControlSettings() {
        ControlDoublePrivate::setUserConfig(UserSettingsPointer());
    }
    ScopedControlSettings(const ScopedControlSettings&) = delete;
    ScopedControlSettings& operator=(const ScopedControlSettings&) = delete;

    const UserSettingsPointer& config() const {
        return m_pConfig;
    }

  private:
    QTemporaryDir m_dir;
    UserSettingsPointer m_pConfig;
};

} // namespace kwelo::test
