#include "util/sandbox.h"

#include <QDir>
#include <QFileInfo>

#include "util/dialogpresenter.h"
#include "util/logger.h"

// Apart from the rest of the sandbox: it asks the user through a dialog, so it
// is built with the desktop services, not with the file access the readers
// use.

namespace {

const kwelo::Logger kLogger("Sandbox");

const QString kSettingsFolderCaption =
        QStringLiteral("Kwelo needs access to the settings folder");

} // namespace

// static
bool Sandbox::ensureSettingsPathAccessible(QString* pSettingsPath) {
    const QString absolutePath = QDir(*pSettingsPath).absolutePath();
    if (!QFileInfo::exists(absolutePath)) {
        QDir().mkpath(absolutePath);
    }
    const QFileInfo settingsDir(absolutePath);
    if (settingsDir.isDir() && settingsDir.isWritable()) {
        return true;
    }
    kLogger.info() << "Sandbox::ensureSettingsPathAccessible:"
                   << "Settings path is not accessible:" << absolutePath;
    const QString chosen = kwelo::DialogPresenter::instance().getExistingDirectory(
            nullptr, kSettingsFolderCaption, absolutePath);
    if (chosen.isEmpty()) {
        kLogger.warning() << "Sandbox::ensureSettingsPathAccessible:"
                          << "User declined to select an accessible settings folder.";
        return false;
    }
    *pSettingsPath = chosen;
    return true;
}
