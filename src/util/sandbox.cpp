#include "util/sandbox.h"

#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStandardPaths>

#include "util/assert.h"
#include "util/fileinfo.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("Sandbox");

} // namespace

// The permissions file. Nothing adds entries to it, so its content is kept
// as read and written back unchanged.
class SandboxPermissionsFile final {
  public:
    explicit SandboxPermissionsFile(QString filePath)
            : m_filePath(std::move(filePath)) {
        QFile file(m_filePath);
        if (!file.exists()) {
            return;
        }
        if (file.open(QIODevice::ReadOnly)) {
            m_content = file.readAll();
        } else {
            kLogger.warning() << "Failed to read" << m_filePath << ":" << file.errorString();
        }
    }

    // Through a temporary file in the same folder and one rename.
    bool save() const {
        QSaveFile file(m_filePath);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_content) != m_content.size() ||
                !file.commit()) {
            kLogger.warning() << "Failed to write" << m_filePath << ":" << file.errorString();
            return false;
        }
        return true;
    }

  private:
    const QString m_filePath;
    QByteArray m_content;
};

QRecursiveMutex Sandbox::s_mutex;
bool Sandbox::s_bInSandbox = false;
std::shared_ptr<SandboxPermissionsFile> Sandbox::s_pSandboxPermissions;

// static
void Sandbox::setPermissionsFilePath(const QString& permissionsFilePath) {
    const QMutexLocker locker(&s_mutex);
    s_pSandboxPermissions = std::make_shared<SandboxPermissionsFile>(permissionsFilePath);
}

// static
void Sandbox::shutdown() {
    const QMutexLocker locker(&s_mutex);
    const auto pPermissions = std::move(s_pSandboxPermissions);
    if (pPermissions) {
        pPermissions->save();
    }
}

// static
bool Sandbox::createSecurityToken(kwelo::FileInfo* pFileInfo) {
    VERIFY_OR_DEBUG_ASSERT(pFileInfo) {
        return false;
    }
    return false;
}

// static
bool Sandbox::createSecurityToken(const QString& canonicalPath, bool isDirectory) {
    Q_UNUSED(canonicalPath);
    Q_UNUSED(isDirectory);
    return false;
}

// static
SecurityTokenPointer Sandbox::openSecurityToken(kwelo::FileInfo* pFileInfo, bool create) {
    Q_UNUSED(create);
    VERIFY_OR_DEBUG_ASSERT(pFileInfo) {
        return SecurityTokenPointer();
    }
    return SecurityTokenPointer();
}

// static
SecurityTokenPointer Sandbox::openSecurityTokenForDir(const QDir& dir, bool create) {
    Q_UNUSED(dir);
    Q_UNUSED(create);
    return SecurityTokenPointer();
}

// static
bool Sandbox::canAccess(kwelo::FileInfo* pFileInfo) {
    VERIFY_OR_DEBUG_ASSERT(pFileInfo) {
        return false;
    }
    return pFileInfo->isReadable();
}

// static
bool Sandbox::canAccessDir(const QDir& dir) {
    const QString canonicalPath = dir.canonicalPath();
    return !canonicalPath.isEmpty() && QFileInfo(canonicalPath).isReadable();
}

// static
bool Sandbox::askForAccess(kwelo::FileInfo* pFileInfo) {
    Q_UNUSED(pFileInfo);
    return true;
}

// static
QString Sandbox::migrateOldSettings() {
    // Without an application sandbox the settings stay in the platform's
    // application data folder; no older folder needs to move into it.
    const QString home = QDir::homePath();
    if (!QDir(home).exists()) {
        kLogger.critical() << "Home directory does not exist" << home;
        return QString();
    }
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}
