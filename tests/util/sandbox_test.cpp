#include "util/sandbox.h"

#include <gtest/gtest.h>

#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/fileinfo.h"

namespace {

using kwelo::FileInfo;
using kwelo::test::LogCapture;
using kwelo::test::TempDir;

TEST(SandboxTest, AccessIsDecidedByTheFileSystem) {
    const TempDir tempDir;
    FileInfo missing(tempDir.filePath(QStringLiteral("missing.mp3")));
    FileInfo present(tempDir.writeFile(QStringLiteral("a.mp3"), "x"));
    EXPECT_FALSE(Sandbox::enabled());
    EXPECT_TRUE(Sandbox::askForAccess(&missing));
    EXPECT_FALSE(Sandbox::canAccess(&missing));
    EXPECT_TRUE(Sandbox::canAccess(&present));
    EXPECT_TRUE(Sandbox::canAccessDir(tempDir.dir()));
    EXPECT_FALSE(Sandbox::canAccessDir(QDir(tempDir.filePath(QStringLiteral("nodir")))));
    EXPECT_FALSE(Sandbox::createSecurityToken(&present));
    EXPECT_FALSE(Sandbox::createSecurityToken(present.canonicalLocation(), false));
    EXPECT_EQ(nullptr, Sandbox::openSecurityToken(&present, true));
    EXPECT_EQ(nullptr, Sandbox::openSecurityTokenForDir(tempDir.dir(), true));

    LogCapture capture;
    EXPECT_FALSE(Sandbox::canAccess(nullptr));
    EXPECT_EQ(nullptr, Sandbox::openSecurityToken(nullptr, false));
    EXPECT_EQ(2, capture.debugAsserts().size());
}

TEST(SandboxTest, PermissionsFileIsWrittenBackUnchanged) {
    const TempDir tempDir;
    const QByteArray content("[Permissions]\n/music/a.mp3 abc\n\n[Other]\nx 1\n");
    const QString path = tempDir.writeFile(QStringLiteral("sandbox.cfg"), content);
    Sandbox::setPermissionsFilePath(path);
    FileInfo fileInfo(tempDir.writeFile(QStringLiteral("a.mp3"), "x"));
    EXPECT_FALSE(Sandbox::createSecurityToken(&fileInfo));
    // Changed behind our back: the loaded content wins.
    tempDir.writeFile(QStringLiteral("sandbox.cfg"), "changed");
    Sandbox::shutdown();
    EXPECT_EQ(content, TempDir::readFile(path));
    // Nothing to write after shutdown.
    tempDir.writeFile(QStringLiteral("sandbox.cfg"), "later");
    Sandbox::shutdown();
    EXPECT_EQ(QByteArray("later"), TempDir::readFile(path));
}

TEST(SandboxTest, MissingPermissionsFileIsWrittenEmpty) {
    const TempDir tempDir;
    const QString path = tempDir.filePath(QStringLiteral("sandbox.cfg"));
    Sandbox::setPermissionsFilePath(path);
    Sandbox::shutdown();
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(0, QFileInfo(path).size());
}

TEST(SandboxTest, FailedWriteOfPermissionsFileIsLogged) {
    const TempDir tempDir;
    // A directory where the file should be.
    const QString path = tempDir.filePath(QStringLiteral("sandbox.cfg"));
    ASSERT_TRUE(QDir().mkpath(path));
    LogCapture capture;
    Sandbox::setPermissionsFilePath(path);
    Sandbox::shutdown();
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to write")));
    EXPECT_TRUE(QFileInfo(path).isDir());
}

TEST(SandboxTest, SettingsPathIsCreatedWhenMissing) {
    const TempDir tempDir;
    QString settingsPath = tempDir.filePath(QStringLiteral("a/b/settings/"));
    const QString requested = settingsPath;
    EXPECT_TRUE(Sandbox::ensureSettingsPathAccessible(&settingsPath));
    EXPECT_EQ(requested, settingsPath);
    EXPECT_TRUE(QFileInfo(settingsPath).isDir());
}

TEST(SandboxTest, UnusableSettingsPathIsRefusedWhenNobodyChoosesAnother) {
    const TempDir tempDir;
    // A file in the way of the folder.
    QString settingsPath = tempDir.writeFile(QStringLiteral("file"), "x") + QStringLiteral("/kwelo");
    const QString requested = settingsPath;
    LogCapture capture;
    EXPECT_FALSE(Sandbox::ensureSettingsPathAccessible(&settingsPath));
    EXPECT_EQ(requested, settingsPath);
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("User declined to select an accessible settings folder.")));
}

TEST(SandboxTest, UnusableSettingsPathIsReplacedByTheChosenFolder) {
    const TempDir tempDir;
    kwelo::test::ScriptedDialogPresenter presenter;
    presenter.fileAnswers = {tempDir.filePath(QStringLiteral("chosen"))};
    QString settingsPath = tempDir.writeFile(QStringLiteral("file"), "x") + QStringLiteral("/kwelo");
    LogCapture capture;
    EXPECT_TRUE(Sandbox::ensureSettingsPathAccessible(&settingsPath));
    EXPECT_EQ(tempDir.filePath(QStringLiteral("chosen")), settingsPath);
    EXPECT_EQ(QStringList{QStringLiteral("Kwelo needs access to the settings folder")},
            presenter.fileCaptions);
    EXPECT_TRUE(capture.contains(QtInfoMsg, QStringLiteral("Settings path is not accessible:")));
}

TEST(SandboxTest, DefaultSettingsDirectory) {
    const QString settingsPath = Sandbox::migrateOldSettings();
    EXPECT_FALSE(settingsPath.isEmpty());
    EXPECT_TRUE(QDir::isAbsolutePath(settingsPath));
}

} // namespace
