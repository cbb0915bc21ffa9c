#pragma once

#include <QDir>
#include <QRecursiveMutex>
#include <QString>
#include <memory>

namespace kwelo {
class FileInfo;
} // namespace kwelo

// An open access grant to one location inside an application sandbox.
// This system runs outside any such sandbox, so none is ever created.
class SandboxSecurityToken final {
  private:
    SandboxSecurityToken() = default;
};

// Null in this system: access goes through the file system's permissions.
using SecurityTokenPointer = std::shared_ptr<SandboxSecurityToken>;

class SandboxPermissionsFile;

// Access to user-chosen files and folders, the permissions file
// "sandbox.cfg", and the settings folder before any settings exist.
class Sandbox final {
  public:
    Sandbox() = delete;

    static bool enabled() {
        return s_bInSandbox;
    }

    // Loads the permissions file; replaces the current one without saving
    // it.
    static void setPermissionsFilePath(const QString& permissionsFilePath);
    // Writes the permissions file back and drops it.
    static void shutdown();

    static bool createSecurityToken(kwelo::FileInfo* pFileInfo);
    static bool createSecurityToken(const QString& canonicalPath, bool isDirectory);
    static SecurityTokenPointer openSecurityToken(kwelo::FileInfo* pFileInfo, bool create);
    static SecurityTokenPointer openSecurityTokenForDir(const QDir& dir, bool create);

    static bool canAccess(kwelo::FileInfo* pFileInfo);
    static bool canAccessDir(const QDir& dir);
    // Never asks: the file system decides.
    static bool askForAccess(kwelo::FileInfo* pFileInfo);

    // The default settings directory; empty when there is no home
    // directory.
    static QString migrateOldSettings();
    // Creates the settings folder when missing; true when it is usable
    // (possibly after the user chose another folder, stored in place).
    // Asks through a dialog, so it is built with the desktop services.
    static bool ensureSettingsPathAccessible(QString* pSettingsPath);

  private:
    static QRecursiveMutex s_mutex;
    static bool s_bInSandbox;
    static std::shared_ptr<SandboxPermissionsFile> s_pSandboxPermissions;
};
