#include "library/librarydatabaseupgrade.h"

#include <gtest/gtest.h>

#include <QDir>

#include "database/librarydbtools.h"
#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"

namespace {

using kwelo::test::runSqlite3;

struct LegacyFolderCase {
    const char* name;
    bool folderExists;
    const char* prepare; // run on the database by the sqlite3 tool first (may be null)
    bool added;
    int boxes;
    const char* directories; // what the sqlite3 tool finds afterwards
};

// The upgrade from 1.11 opens the settings folder's database through the
// library layer and adds the former library folder; the file is checked
// by the sqlite3 tool.
TEST(LibraryDatabaseUpgradeTest, AddsTheLegacyFolderToTheSettingsDatabase) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const std::vector<LegacyFolderCase> cases = {
            {"new database", true, nullptr, true, 0, "FOLDER\n"},
            {"folder missing", false, nullptr, false, 0, ""},
            {"newer incompatible database", true,
                    "CREATE TABLE settings (name TEXT UNIQUE NOT NULL, value TEXT, "
                    "locked INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0);"
                    "CREATE TABLE directories (directory TEXT UNIQUE);"
                    "INSERT INTO settings (name, value) VALUES ('kwelo.schema.version', '41'), "
                    "('kwelo.schema.min_compatible_version', '41');",
                    false, 1, ""},
    };
    for (const LegacyFolderCase& c : cases) {
        SCOPED_TRACE(c.name);
        const kwelo::test::TempDir dir;
        const QString settingsPath = dir.filePath(QStringLiteral("settings dir"));
        const QString folder = dir.filePath(QStringLiteral("Müsic 'n' more"));
        ASSERT_TRUE(QDir().mkpath(settingsPath));
        if (c.folderExists) {
            ASSERT_TRUE(QDir().mkpath(folder));
        }
        const QString file = QDir(settingsPath).filePath(QStringLiteral("kwelodb.sqlite"));
        if (c.prepare) {
            ASSERT_FALSE(runSqlite3(file, QString::fromLatin1(c.prepare)).isNull());
        }
        const auto pConfig = std::make_shared<UserSettings>(
                QDir(settingsPath).filePath(QStringLiteral("kwelo.cfg")), QString(), settingsPath);
        kwelo::test::ScriptedDialogPresenter presenter;
        const kwelo::test::LogCapture log;

        EXPECT_EQ(UpgradeLibraryDatabase::createDefault()->addLegacyMusicDirectory(pConfig, folder),
                c.added);
        EXPECT_EQ(presenter.shown().size(), c.boxes);
        EXPECT_EQ(runSqlite3(file, QStringLiteral("SELECT directory FROM directories;")),
                QString::fromUtf8(c.directories).replace(QStringLiteral("FOLDER"), folder));
        if (c.added) {
            EXPECT_EQ(runSqlite3(file,
                              QStringLiteral("SELECT value FROM settings WHERE "
                                             "name='kwelo.schema.version';")),
                    QStringLiteral("40\n"));
        }
    }
}

} // namespace
