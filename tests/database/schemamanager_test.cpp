#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <optional>

#include "database/kwelodb.h"
#include "database/librarydbtools.h"
#include "database/schemamanager.h"
#include "library/librarytestdb.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"

namespace {

using kwelo::test::LogCapture;

// The three schema rows; nullopt: no such row (or no settings table).
struct SchemaRows {
    std::optional<QString> version;
    std::optional<QString> lastUsed;
    std::optional<QString> minCompatible;

    bool operator==(const SchemaRows&) const = default;
};

std::ostream& operator<<(std::ostream& os, const SchemaRows& rows) {
    for (const auto& row : {rows.version, rows.lastUsed, rows.minCompatible}) {
        os << (row ? row->toStdString() : std::string("-")) << " ";
    }
    return os;
}


std::optional<QString> readRow(const QSqlDatabase& database, const QString& name) {
    QSqlQuery query(database);
    query.prepare(QStringLiteral("SELECT value FROM settings WHERE name=?"));
    query.addBindValue(name);
    if (!query.exec() || !query.next()) {
        return std::nullopt;
    }
    return query.value(0).toString();
}

SchemaRows readRows(const QSqlDatabase& database) {
    return {readRow(database, SchemaManager::SETTINGS_VERSION_KEY),
            readRow(database, SchemaManager::SETTINGS_LASTUSED_VERSION_KEY),
            readRow(database, SchemaManager::SETTINGS_MINCOMPATIBLE_KEY)};
}

void writeRow(const QSqlDatabase& database, const QString& name, const std::optional<QString>& value) {
    QSqlQuery query(database);
    if (value) {
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO settings (name, value) VALUES (?, ?)"));
        query.addBindValue(name);
        query.addBindValue(*value);
    } else {
        query.prepare(QStringLiteral("DELETE FROM settings WHERE name=?"));
        query.addBindValue(name);
    }
    ASSERT_TRUE(query.exec()) << query.lastError().text().toStdString();
}

bool exec(const QSqlDatabase& database, const QString& statement) {
    QSqlQuery query(database);
    return query.exec(statement);
}

bool hasColumn(const QSqlDatabase& database, const QString& table, const QString& column) {
    QSqlQuery query(database);
    query.exec(QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name='%2'")
                       .arg(table, column));
    return query.next();
}

enum class Document {
    Default,
    WithoutRevision40,
    Revision40SecondStatementFails,
    Missing,
    CommentBetweenRevisions,
};

QString defaultDocumentText() {
    QFile file(QDir(kwelo::test::sourceDir()).filePath(QStringLiteral("src/database/schema.xml")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

QString writeDocument(const kwelo::test::TempDir& dir, Document document) {
    QString text = defaultDocumentText();
    const int revision40 = text.indexOf(QStringLiteral("<revision version=\"40\""));
    const int schemaEnd = text.indexOf(QStringLiteral("</schema>"));
    switch (document) {
    case Document::Default:
        return KweloDb::kDefaultSchemaFile;
    case Document::Missing:
        return dir.filePath(QStringLiteral("no-such-schema.xml"));
    case Document::WithoutRevision40:
        text.remove(revision40, schemaEnd - revision40);
        break;
    case Document::Revision40SecondStatementFails:
        text.replace(QStringLiteral("tuning_frequency_hz FLOAT DEFAULT 0.0;"),
                QStringLiteral("tuning_frequency_hz FLOAT DEFAULT 0.0;\n"
                               "INSERT INTO no_such_table VALUES (1);"));
        break;
    case Document::CommentBetweenRevisions:
        text.insert(revision40, QStringLiteral("<!-- a comment -->\n"));
        break;
    }
    return dir.writeFile(QStringLiteral("schema.xml"), text.toUtf8());
}

enum class Base {
    Empty,
    SettingsOnly,
    Revision, // brought to baseRevision by the manager and the document
};

struct ManagerCase {
    const char* name;
    Base base;
    int baseRevision;
    SchemaRows rowsBefore; // written over the base (nullopt: deleted)
    int target;
    Document document;
    SchemaManager::Result result;
    SchemaRows rowsAfter;
    int debugAsserts;
    QStringList logged;
    QStringList notLogged;
};

const SchemaRows k40{"40", "40", "3"};

const std::vector<ManagerCase>& managerCases() {
    static const std::vector<ManagerCase> kCases = {
            {"new file", Base::Empty, 0, {}, 40, Document::Default, SchemaManager::Upgraded, k40, 0,
                    {"Upgrading database schema from version 0 to version 40"}, {}},
            {"up to date", Base::Revision, 40, k40, 40, Document::Default, SchemaManager::UpToDate,
                    k40, 0, {"Database schema is up-to-date at version 40"},
                    {"Upgrading database schema", "Loading database schema"}},
            {"used by a program of 38", Base::Revision, 40, {"40", "38", "3"}, 40,
                    Document::Default, SchemaManager::Upgraded, k40, 0,
                    {"Reapplying database schema migration to version 39",
                            "Reapplied database schema migration to version 39",
                            "Reapplied database schema migration to version 40",
                            "Safely ignoring failed statement"},
                    {"Reapplying database schema migration to version 40",
                            "Upgraded database schema to version"}},
            {"used by a program of 30", Base::Revision, 40, {"40", "30", "3"}, 40,
                    Document::Default, SchemaManager::Upgraded, k40, 0,
                    {"Migration to version 31 cannot be reapplied",
                            "Migration to version 34 cannot be reapplied",
                            "Reapplying database schema migration to version 35"},
                    {"Migration to version 35 cannot be reapplied",
                            "Upgrading database schema to version 34"}},
            {"newer, compatible", Base::Revision, 40, k40, 38, Document::Default,
                    SchemaManager::NewerCompatible, {"40", "38", "3"}, 0,
                    {"Current database schema is newer at version 40 and backwards compatible "
                     "with version 38"},
                    {"Upgrading database schema to version"}},
            {"newer, incompatible", Base::Revision, 40, {"41", "41", "41"}, 40, Document::Default,
                    SchemaManager::NewerIncompatible, {"41", "41", "41"}, 0,
                    {"Current database schema is newer at version 41 and incompatible with "
                     "version 40"},
                    {}},
            {"8 without a minimum, target 3", Base::SettingsOnly, 0, {"8", "8", std::nullopt}, 3,
                    Document::Default, SchemaManager::NewerIncompatible,
                    {"8", "8", std::nullopt}, 0, {}, {}},
            {"7 without a minimum, target 3", Base::SettingsOnly, 0, {"7", "7", std::nullopt}, 3,
                    Document::Default, SchemaManager::NewerCompatible, {"7", "3", std::nullopt}, 0,
                    {}, {}},
            {"2 without a minimum, target 1", Base::SettingsOnly, 0, {"2", "2", std::nullopt}, 1,
                    Document::Default, SchemaManager::NewerIncompatible,
                    {"2", "2", std::nullopt}, 0, {}, {}},
            {"unreadable version on a file with tables", Base::Revision, 40,
                    {"abc", std::nullopt, "3"}, 40, Document::Default,
                    SchemaManager::MigrationFailed, {"abc", std::nullopt, "3"}, 1,
                    {"Invalid database schema version \"abc\"",
                            "Failed to upgrade database schema from version 0 to version 1"},
                    {}},
            {"last used above the version", Base::Revision, 30, {"30", "45", "3"}, 40,
                    Document::Default, SchemaManager::Upgraded, k40, 1,
                    {"Upgraded database schema to version 31"}, {}},
            {"needed revision missing", Base::Revision, 38, {}, 40, Document::WithoutRevision40,
                    SchemaManager::SchemaInvalid, {"39", "39", "3"}, 1,
                    {"Migration path for upgrading database schema from version 39 to version 40 "
                     "is missing"},
                    {}},
            {"second statement fails", Base::Revision, 39, {}, 40,
                    Document::Revision40SecondStatementFails, SchemaManager::MigrationFailed,
                    {"39", "39", "3"}, 0,
                    {"Failed to upgrade database schema from version 39 to version 40"}, {}},
            {"document missing", Base::Empty, 0, {}, 40, Document::Missing,
                    SchemaManager::SchemaInvalid, {}, 0,
                    {"Failed to load database schema migrations from"}, {}},
            {"comment between revisions", Base::Revision, 39, {}, 40,
                    Document::CommentBetweenRevisions, SchemaManager::SchemaInvalid,
                    {"39", "39", "3"}, 1, {"Failed to parse database schema migrations from"}, {}},
    };
    return kCases;
}

void prepareBase(const QSqlDatabase& database, const ManagerCase& testCase) {
    switch (testCase.base) {
    case Base::Empty:
        return;
    case Base::SettingsOnly:
        ASSERT_TRUE(exec(database,
                QStringLiteral("CREATE TABLE settings (name TEXT UNIQUE NOT NULL, value TEXT, "
                               "locked INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0)")));
        break;
    case Base::Revision: {
        SchemaManager schemaManager(database);
        ASSERT_EQ(schemaManager.upgradeToSchemaVersion(
                          testCase.baseRevision, KweloDb::kDefaultSchemaFile),
                SchemaManager::Upgraded);
        if (testCase.rowsBefore == SchemaRows{}) {
            return;
        }
        break;
    }
    }
    writeRow(database, SchemaManager::SETTINGS_VERSION_KEY, testCase.rowsBefore.version);
    writeRow(database, SchemaManager::SETTINGS_LASTUSED_VERSION_KEY, testCase.rowsBefore.lastUsed);
    writeRow(database, SchemaManager::SETTINGS_MINCOMPATIBLE_KEY, testCase.rowsBefore.minCompatible);
}

TEST(SchemaManagerTest, Cases) {
    for (const ManagerCase& testCase : managerCases()) {
        SCOPED_TRACE(testCase.name);
        const kwelo::test::TempDir dir;
        const auto pConnection = kwelo::test::openLibraryTestConnection(
                dir.filePath(QStringLiteral("kwelodb.sqlite")));
        ASSERT_TRUE(pConnection);
        const QSqlDatabase database = pConnection->database();
        prepareBase(database, testCase);
        const QString document = writeDocument(dir, testCase.document);

        const LogCapture log;
        SchemaManager schemaManager(database);
        EXPECT_EQ(schemaManager.upgradeToSchemaVersion(testCase.target, document),
                testCase.result);
        EXPECT_EQ(readRows(database), testCase.rowsAfter);
        EXPECT_EQ(log.debugAsserts().size(), testCase.debugAsserts);
        for (const QString& line : testCase.logged) {
            EXPECT_TRUE(log.contains(QtDebugMsg, line) || log.contains(QtInfoMsg, line) ||
                    log.contains(QtWarningMsg, line) || log.contains(QtCriticalMsg, line))
                    << line.toStdString();
        }
        for (const QString& line : testCase.notLogged) {
            for (const auto& message : log.messages()) {
                EXPECT_FALSE(message.text.contains(line)) << message.text.toStdString();
            }
        }
        if (testCase.document == Document::Revision40SecondStatementFails) {
            // The first statement of the failed revision is rolled back too.
            EXPECT_FALSE(hasColumn(database, "library", "tuning_frequency_hz"));
        }
        EXPECT_EQ(readRow(database, QStringLiteral("kwelo.schema.version")).value_or(""),
                testCase.rowsAfter.version.value_or(""));
    }
}

// A library file brought to revision 39 by the schema document, so that a
// test can watch revision 40 (one new column) go wrong.
struct Revision39File {
    explicit Revision39File(const QString& connectOptions = QString()) :
            file(dir.filePath(QStringLiteral("kwelodb.sqlite"))),
            pConnection(kwelo::test::openLibraryTestConnection(file, connectOptions)),
            upgraded(pConnection &&
                     SchemaManager(pConnection->database())
                                     .upgradeToSchemaVersion(39, KweloDb::kDefaultSchemaFile) ==
                             SchemaManager::Upgraded) {
    }
    QSqlDatabase database() const {
        return pConnection->database();
    }

    const kwelo::test::TempDir dir;
    const QString file;
    const std::unique_ptr<kwelo::DbConnection> pConnection;
    const bool upgraded;
};

// A trigger refuses to write the version rows: the revision's statements
// are rolled back with them.
TEST(SchemaManagerTest, VersionRowsThatCannotBeWrittenRollTheRevisionBack) {
    const Revision39File revision39;
    ASSERT_TRUE(revision39.upgraded);
    const QSqlDatabase database = revision39.database();
    ASSERT_TRUE(exec(database,
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON settings "
                           "BEGIN SELECT RAISE(ABORT, 'settings are read-only'); END")));

    const LogCapture log;
    SchemaManager schemaManager(database);
    EXPECT_EQ(schemaManager.upgradeToSchemaVersion(40, KweloDb::kDefaultSchemaFile),
            SchemaManager::MigrationFailed);
    EXPECT_TRUE(schemaManager.lastError().contains(QLatin1String("settings are read-only")));
    EXPECT_FALSE(hasColumn(database, "library", "tuning_frequency_hz"));
    EXPECT_EQ(readRows(database), (SchemaRows{"39", "39", "3"}));
    QSqlQuery legacy(database);
    ASSERT_TRUE(legacy.exec(QStringLiteral("PRAGMA legacy_alter_table")) && legacy.next());
    EXPECT_EQ(legacy.value(0).toInt(), 0);
}

// A connection that already holds a transaction cannot begin the
// revision's own: nothing runs inside the caller's transaction.
TEST(SchemaManagerTest, RevisionWhoseTransactionCannotBeginFails) {
    const Revision39File revision39;
    ASSERT_TRUE(revision39.upgraded);
    const QSqlDatabase database = revision39.database();
    ASSERT_TRUE(exec(database, QStringLiteral("BEGIN")));

    const LogCapture log;
    EXPECT_EQ(SchemaManager(database).upgradeToSchemaVersion(40, KweloDb::kDefaultSchemaFile),
            SchemaManager::MigrationFailed);
    EXPECT_FALSE(hasColumn(database, "library", "tuning_frequency_hz"));
    ASSERT_TRUE(exec(database, QStringLiteral("ROLLBACK")));
    EXPECT_EQ(readRows(database), (SchemaRows{"39", "39", "3"}));
}

// A reader of another process keeps the COMMIT busy: the revision is rolled
// back at once, and the next run, after the reader left, succeeds.
TEST(SchemaManagerTest, BusyCommitRollsTheRevisionBack) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const Revision39File revision39(QStringLiteral("QSQLITE_BUSY_TIMEOUT=50"));
    ASSERT_TRUE(revision39.upgraded);
    const QSqlDatabase database = revision39.database();
    const QString& file = revision39.file;

    kwelo::test::Sqlite3Session reader(file, QStringLiteral("BEGIN; SELECT count(*) FROM library;"));
    ASSERT_TRUE(reader.isReady());
    {
        const LogCapture log;
        SchemaManager schemaManager(database);
        EXPECT_EQ(schemaManager.upgradeToSchemaVersion(40, KweloDb::kDefaultSchemaFile),
                SchemaManager::MigrationFailed);
        EXPECT_TRUE(schemaManager.lastError().contains(QLatin1String("locked")))
                << schemaManager.lastError().toStdString();
    }
    reader.finish();
    EXPECT_FALSE(hasColumn(database, "library", "tuning_frequency_hz"));
    EXPECT_EQ(readRows(database), (SchemaRows{"39", "39", "3"}));

    EXPECT_EQ(SchemaManager(database).upgradeToSchemaVersion(40, KweloDb::kDefaultSchemaFile),
            SchemaManager::Upgraded);
    EXPECT_TRUE(hasColumn(database, "library", "tuning_frequency_hz"));
    EXPECT_EQ(kwelo::test::runSqlite3(file, QStringLiteral("SELECT value FROM settings WHERE "
                                                           "name='kwelo.schema.version';")),
            QStringLiteral("40\n"));
}

} // namespace
