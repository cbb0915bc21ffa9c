#include "database/kwelodb.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <functional>

#include "database/librarydbtools.h"
#include "database/schemamanager.h"
#include "library/librarytestdb.h"
#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "util/db/dbconnectionpooled.h"
#include "util/db/dbconnectionpooler.h"

namespace {

using kwelo::test::LogCapture;
using kwelo::test::ScriptedDialogPresenter;

UserSettingsPointer settingsIn(const QString& settingsPath) {
    return std::make_shared<UserSettings>(
            QDir(settingsPath).filePath(QStringLiteral("kwelo.cfg")), QString(), settingsPath);
}

bool exec(const QSqlDatabase& database, const QString& statement) {
    QSqlQuery query(database);
    return query.exec(statement);
}

QString queryValue(const QSqlDatabase& database, const QString& statement) {
    QSqlQuery query(database);
    if (!query.exec(statement) || !query.next()) {
        return QStringLiteral("<none>");
    }
    return query.value(0).toString();
}

TEST(KweloDbTest, DatabaseUriEncodesOnlyWhatEndsAPath) {
    const struct {
        const char* settingsPath;
        bool inMemory;
        const char* uri;
    } cases[] = {
            {"/Users/a/Library/Application Support/Kwelo/", false,
                    "file:///Users/a/Library/Application Support/Kwelo/kwelodb.sqlite"},
            {"/Users/a/Library/Application Support/Kwelo/", true,
                    "file:///Users/a/Library/Application "
                    "Support/Kwelo/kwelodb.sqlite?mode=memory&cache=shared"},
            {"/home/dj/50% off?mode=ro#x", false,
                    "file:///home/dj/50%25 off%3Fmode=ro%23x/kwelodb.sqlite"},
            {"/home/dj/Kwélo", false, "file:///home/dj/Kwélo/kwelodb.sqlite"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KweloDb::databaseUri(QString::fromUtf8(c.settingsPath), c.inMemory),
                QString::fromUtf8(c.uri));
    }
}

// The pool's connections reach exactly the file in a settings folder whose
// name holds URI characters, with no user name or password.
TEST(KweloDbTest, PoolOpensTheFileOfAnAwkwardSettingsFolder) {
    const kwelo::test::TempDir dir;
    for (const bool inMemory : {false, true}) {
        SCOPED_TRACE(inMemory);
        const QString settingsPath =
                dir.filePath(inMemory ? QStringLiteral("mem 50%?mode=ro#") : QStringLiteral("50% off?mode=ro#x"));
        ASSERT_TRUE(QDir().mkpath(settingsPath));
        kwelo::DbConnectionPoolPtr pPool = KweloDb(settingsIn(settingsPath), inMemory).connectionPool();
        const kwelo::DbConnectionPooler pooler(pPool);
        const QSqlDatabase database = kwelo::DbConnectionPooled(pPool);
        ASSERT_TRUE(database.isOpen());
        EXPECT_TRUE(database.userName().isEmpty());
        EXPECT_TRUE(database.password().isEmpty());
        ASSERT_TRUE(exec(database, QStringLiteral("CREATE TABLE t (v)")));
        const QStringList files = QDir(settingsPath).entryList(QDir::Files);
        EXPECT_EQ(files, inMemory ? QStringList() : QStringList{QStringLiteral("kwelodb.sqlite")});
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());
    }
}

QString box(const QString& middle) {
    return QStringLiteral("Unable to upgrade your database schema to version 40\n") + middle +
            QStringLiteral("\n\nClick OK to exit.");
}

const QString kHelp = QStringLiteral(
        "For help with database issues consult:\nhttps://kwelo.org/support/library-database");

struct InitCase {
    const char* name;
    const char* prepare; // statements run on the file first (may be null)
    bool missingDocument;
    bool accepted;
    QString boxText; // empty: no box
    const char* sqliteError; // in the box and the log
};

TEST(KweloDbTest, InitDatabaseSchemaDecidesAndTellsTheUser) {
    const std::vector<InitCase> cases = {
            {"new file", nullptr, false, true, {}, nullptr},
            {"up to date", "", false, true, {}, nullptr},
            {"newer, compatible",
                    "UPDATE settings SET value='41' WHERE name='kwelo.schema.version'", false, true,
                    {}, nullptr},
            {"newer, incompatible",
                    "UPDATE settings SET value='41' WHERE name LIKE 'kwelo.schema.%'", false,
                    false,
                    box("Your kwelodb.sqlite file was created by a newer version of Kwelo and is "
                        "incompatible."),
                    nullptr},
            {"schema document missing", nullptr, true, false,
                    box("The database schema file is invalid.\n" + kHelp), nullptr},
            {"revision fails",
                    "UPDATE settings SET value='39' WHERE name LIKE 'kwelo.schema.%ver%'; "
                    "DROP TABLE library; "
                    "CREATE VIEW library AS SELECT 1 AS filetype",
                    false, false,
                    box("Your kwelodb.sqlite file may be corrupt.\nTry renaming it and restarting "
                        "Kwelo.\n" +
                            kHelp),
                    "Cannot add a column to a view"},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        const kwelo::test::TempDir dir;
        const auto pConnection =
                kwelo::test::openLibraryTestConnection(dir.filePath(QStringLiteral("kwelodb.sqlite")));
        ASSERT_TRUE(pConnection);
        const QSqlDatabase database = pConnection->database();
        if (c.prepare) {
            ASSERT_EQ(SchemaManager(database).upgradeToSchemaVersion(40, KweloDb::kDefaultSchemaFile),
                    SchemaManager::Upgraded);
            for (const QString& statement : QString::fromLatin1(c.prepare).split(QChar(';'), Qt::SkipEmptyParts)) {
                ASSERT_TRUE(exec(database, statement)) << statement.toStdString();
            }
        }
        ScriptedDialogPresenter presenter;
        const LogCapture log;
        EXPECT_EQ(KweloDb::initDatabaseSchema(database,
                          KweloDb::kRequiredSchemaVersion,
                          c.missingDocument ? dir.filePath(QStringLiteral("none.xml"))
                                            : KweloDb::kDefaultSchemaFile),
                c.accepted);
        if (c.boxText.isEmpty()) {
            EXPECT_TRUE(presenter.shown().isEmpty());
            // The look-up index of cues by track, beside the revisions.
            EXPECT_EQ(queryValue(database,
                              QStringLiteral("SELECT group_concat(name) FROM pragma_index_info("
                                             "'idx_cues_track_id')")),
                    QStringLiteral("track_id"));
            EXPECT_NE(queryValue(database,
                              QStringLiteral("SELECT value FROM settings WHERE "
                                             "name='kwelo.schema.version'")),
                    QStringLiteral("<none>"));
            continue;
        }
        ASSERT_EQ(presenter.shown().size(), 1);
        const auto& request = presenter.shown().front().request;
        EXPECT_EQ(request.icon, QMessageBox::Warning);
        EXPECT_EQ(request.title, QStringLiteral("Cannot upgrade database schema"));
        EXPECT_EQ(request.text, c.boxText);
        EXPECT_EQ(request.buttons, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        EXPECT_TRUE(request.modal);
        EXPECT_EQ(request.parent, nullptr);
        if (c.sqliteError) {
            EXPECT_TRUE(request.infoText.contains(QLatin1String(c.sqliteError)))
                    << request.infoText.toStdString();
            EXPECT_TRUE(log.contains(QtWarningMsg, QString::fromLatin1(c.sqliteError)));
        }
    }
}

// A user's file that cannot be used is refused with SQLite's reason and
// left byte for byte as it was.
struct DamagedCase {
    const char* name;
    std::function<void(const QString& file)> damage;
    const char* uriOptions; // appended to "file:PATH" (null: the plain path)
    const char* holdStatements; // run by a sqlite3 process kept open
    const char* sqliteError;
};

void truncateToHalf(const QString& file) {
    QFile f(file);
    ASSERT_TRUE(f.resize(f.size() / 2));
}

void scramblePages(const QString& file) {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    QByteArray bytes = f.readAll();
    QRandomGenerator random(12345);
    // Keep the 100-byte file header; everything after it is noise.
    for (qsizetype i = 100; i < bytes.size(); ++i) {
        bytes[i] = static_cast<char>(random.bounded(256));
    }
    ASSERT_TRUE(f.seek(0));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

void makeOlder(const QString& file) {
    ASSERT_FALSE(kwelo::test::runSqlite3(file,
            QStringLiteral("UPDATE settings SET value='39' WHERE name IN "
                           "('kwelo.schema.version', 'kwelo.schema.last_used_version');"))
                         .isNull());
}

void makeNewerIncompatible(const QString& file) {
    ASSERT_FALSE(kwelo::test::runSqlite3(file,
            QStringLiteral("UPDATE settings SET value='41' WHERE name LIKE 'kwelo.schema.%';"))
                         .isNull());
}

TEST(KweloDbTest, DamagedLockedReadOnlyOrNewerFilesAreRefusedAndKept) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const std::vector<DamagedCase> cases = {
            {"truncated", truncateToHalf, nullptr, nullptr, "database disk image is malformed"},
            {"random bytes in its pages", scramblePages, nullptr, nullptr, "malformed"},
            {"read-only and older", makeOlder, "?mode=ro", nullptr,
                    "attempt to write a readonly database"},
            {"held in BEGIN EXCLUSIVE", {}, nullptr, "BEGIN EXCLUSIVE;", "database is locked"},
            {"newer and incompatible", makeNewerIncompatible, nullptr, nullptr, nullptr},
    };
    for (const DamagedCase& c : cases) {
        SCOPED_TRACE(c.name);
        const kwelo::test::TempDir dir;
        const QString file = dir.filePath(QStringLiteral("kwelodb.sqlite"));
        {
            // A used library: rows in several tables, then the usual start.
            const kwelo::test::LibraryTestDb seed;
            ASSERT_TRUE(seed.isValid());
            ASSERT_TRUE(exec(seed.database(),
                    QStringLiteral("INSERT INTO library (id, title) VALUES (1, 'a'), (2, 'b')")));
            ASSERT_TRUE(exec(seed.database(),
                    QStringLiteral("INSERT INTO cues (track_id, label) VALUES (1, 'x'), (2, 'y')")));
            ASSERT_TRUE(KweloDb::initDatabaseSchema(seed.database()));
            ASSERT_TRUE(QFile::copy(seed.filePath(), file));
        }
        if (c.damage) {
            c.damage(file);
        }
        const QByteArray sha256 = kwelo::test::sha256OfFile(file);
        std::unique_ptr<kwelo::test::Sqlite3Session> pHolder;
        if (c.holdStatements) {
            pHolder = std::make_unique<kwelo::test::Sqlite3Session>(
                    file, QString::fromLatin1(c.holdStatements));
            ASSERT_TRUE(pHolder->isReady());
        }
        {
            const auto pConnection = c.uriOptions
                    ? kwelo::test::openLibraryTestConnection(
                              QStringLiteral("file:") + file + QString::fromLatin1(c.uriOptions),
                              QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=100"))
                    : kwelo::test::openLibraryTestConnection(
                              file, QStringLiteral("QSQLITE_BUSY_TIMEOUT=100"));
            ASSERT_TRUE(pConnection);
            ScriptedDialogPresenter presenter;
            const LogCapture log;
            EXPECT_FALSE(KweloDb::initDatabaseSchema(pConnection->database()));
            EXPECT_EQ(presenter.shown().size(), 1);
            if (c.sqliteError) {
                EXPECT_TRUE(log.contains(QtWarningMsg, QString::fromLatin1(c.sqliteError)));
            }
        }
        pHolder.reset();
        EXPECT_EQ(kwelo::test::sha256OfFile(file), sha256);
        EXPECT_FALSE(QFile::exists(file + QStringLiteral("-journal")));
    }
}

} // namespace
