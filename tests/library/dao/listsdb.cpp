#include "listsdb.h"

#include <gtest/gtest.h>

#include <QLocale>
#include <QSqlError>

namespace kwelo::test {

namespace {

// The layout of these tables in a library file at the current revision.
const char* const kTables[] = {
        "CREATE TABLE library (id INTEGER PRIMARY KEY AUTOINCREMENT, artist varchar(64))",
        "CREATE TABLE Playlists (id INTEGER PRIMARY KEY, name varchar(48), position INTEGER, "
        "hidden INTEGER DEFAULT 0 NOT NULL, date_created datetime, date_modified datetime, "
        "locked INTEGER DEFAULT 0)",
        "CREATE TABLE PlaylistTracks (id INTEGER PRIMARY KEY, "
        "playlist_id INTEGER REFERENCES Playlists(id), "
        "track_id INTEGER REFERENCES library(id), position INTEGER, pl_datetime_added)",
        "CREATE TABLE track_analysis (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "track_id INTEGER NOT NULL REFERENCES library(id), type varchar(512), "
        "description varchar(1024), version varchar(512), created DEFAULT CURRENT_TIMESTAMP, "
        "data_checksum varchar(512))",
        "CREATE INDEX track_analysis_track_id_index ON track_analysis (track_id)",
        "CREATE INDEX idx_PlaylistTracks_playlist_id_track_id ON PlaylistTracks "
        "(playlist_id, track_id)",
        "CREATE INDEX idx_PlaylistTracks_track_id ON PlaylistTracks (track_id)",
};

} // namespace

ListsDb::ListsDb(const QString& connectionName) {
    DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.connectOptions = QStringLiteral("QSQLITE_BUSY_TIMEOUT=0");
    params.filePath = filePath();
    // The connection's collation follows the default locale: a fixed one
    // keeps the name order the same on every machine.
    const QLocale savedLocale;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    m_connection = std::make_unique<DbConnection>(params, connectionName);
    EXPECT_TRUE(m_connection->open());
    QLocale::setDefault(savedLocale);
    for (const char* statement : kTables) {
        exec(QString::fromLatin1(statement));
    }
}

ListsDb::~ListsDb() {
    m_connection->close();
}

void ListsDb::exec(const QString& statement) const {
    QSqlQuery query(database());
    EXPECT_TRUE(query.exec(statement)) << statement.toStdString() << ": "
                                       << query.lastError().text().toStdString();
}

QStringList ListsDb::column(const QString& statement) const {
    QSqlQuery query(database());
    EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
    QStringList values;
    while (query.next()) {
        values.append(query.value(0).toString());
    }
    return values;
}

QByteArray runTool(const QString& program, const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        ADD_FAILURE() << program.toStdString() << " did not start";
        return QByteArray();
    }
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(-1);
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return QByteArray();
    }
    return process.readAllStandardOutput();
}

} // namespace kwelo::test
