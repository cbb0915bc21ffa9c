#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <map>

#include "database/librarydbtools.h"
#include "library/librarytestdb.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"

namespace {

using kwelo::test::LibraryTestDb;

// One column as "name|type|notnull|default|pk", the way PRAGMA table_info
// reports it; an absent default is empty.
using Columns = QStringList;

// The layout at revision 40, written out column by column.
const std::map<QString, Columns>& expectedColumns() {
    static const std::map<QString, Columns> kColumns = {
            {"settings",
                    {"name|TEXT|1||0", "value|TEXT|0||0", "locked|INTEGER|0|0|0",
                            "hidden|INTEGER|0|0|0"}},
            {"track_locations",
                    {"id|INTEGER|0||1", "location|varchar(512)|0||0",
                            "filename|varchar(512)|0||0", "directory|varchar(512)|0||0",
                            "filesize|INTEGER|0||0", "fs_deleted|INTEGER|0||0",
                            "needs_verification|INTEGER|0||0"}},
            {"LibraryHashes",
                    {"directory_path|VARCHAR(256)|0||1", "hash|INTEGER|0||0",
                            "directory_deleted|INTEGER|0||0",
                            "needs_verification|INTEGER|0|0|0"}},
            {"library",
                    {"id|INTEGER|0||1", "artist|varchar(64)|0||0", "title|varchar(64)|0||0",
                            "album|varchar(64)|0||0", "year|varchar(16)|0||0",
                            "genre|varchar(64)|0||0", "tracknumber|varchar(3)|0||0",
                            "location|INTEGER|0||0", "comment|varchar(256)|0||0",
                            "url|varchar(256)|0||0", "duration|FLOAT|0||0",
                            "bitrate|INTEGER|0||0", "samplerate|INTEGER|0||0",
                            "cuepoint|INTEGER|0||0", "bpm|FLOAT|0||0",
                            "wavesummaryhex|BLOB|0||0", "channels|INTEGER|0||0",
                            "datetime_added||0|CURRENT_TIMESTAMP|0", "kwelo_deleted|INTEGER|0||0",
                            "played|INTEGER|0||0", "header_parsed|INTEGER|0|0|0",
                            "filetype|varchar(8)|0|'?'|0", "replaygain|FLOAT|0|0|0",
                            "timesplayed|INTEGER|0|0|0", "rating|INTEGER|0|0|0",
                            "key|varchar(8)|0|''|0", "beats|BLOB|0||0", "beats_version|TEXT|0||0",
                            "composer|varchar(64)|0|''|0", "bpm_lock|INTEGER|0|0|0",
                            "beats_sub_version|TEXT|0|''|0", "keys|BLOB|0||0",
                            "keys_version|TEXT|0||0", "keys_sub_version|TEXT|0||0",
                            "key_id|INTEGER|0|0|0", "grouping|TEXT|0|''|0",
                            "album_artist|TEXT|0|''|0", "coverart_source|INTEGER|0|0|0",
                            "coverart_type|INTEGER|0|0|0", "coverart_location|TEXT|0|''|0",
                            "coverart_hash|INTEGER|0|0|0", "replaygain_peak|REAL|0|-1.0|0",
                            "tracktotal|TEXT|0|'//'|0", "color|INTEGER|0||0",
                            "coverart_color|INTEGER|0||0", "coverart_digest|BLOB|0||0",
                            "last_played_at|DATETIME|0|NULL|0",
                            "source_synchronized_ms|INTEGER|0|NULL|0",
                            "tuning_frequency_hz|FLOAT|0|0.0|0"}},
            {"Playlists",
                    {"id|INTEGER|0||1", "name|varchar(48)|0||0", "position|INTEGER|0||0",
                            "hidden|INTEGER|1|0|0", "date_created|datetime|0||0",
                            "date_modified|datetime|0||0", "locked|INTEGER|0|0|0"}},
            {"PlaylistTracks",
                    {"id|INTEGER|0||1", "playlist_id|INTEGER|0||0", "track_id|INTEGER|0||0",
                            "position|INTEGER|0||0", "pl_datetime_added||0||0"}},
            {"cues",
                    {"id|INTEGER|0||1", "track_id|INTEGER|1||0", "type|INTEGER|1|0|0",
                            "position|INTEGER|1|-1|0", "length|INTEGER|1|0|0",
                            "hotcue|INTEGER|1|-1|0", "label|TEXT|1|''|0",
                            "color|INTEGER|1|4294901760|0"}},
            {"crates",
                    {"id|INTEGER|0||1", "name|varchar(48)|1||0", "count|INTEGER|0|0|0",
                            "show|INTEGER|0|1|0", "locked|INTEGER|0|0|0",
                            "autodj_source|INTEGER|0|0|0"}},
            {"crate_tracks", {"crate_id|INTEGER|1||0", "track_id|INTEGER|1||0"}},
            {"itunes_library",
                    {"id|INTEGER|0||1", "artist|varchar(48)|0||0", "title|varchar(48)|0||0",
                            "album|varchar(48)|0||0", "year|varchar(16)|0||0",
                            "genre|varchar(32)|0||0", "tracknumber|varchar(3)|0||0",
                            "location|varchar(512)|0||0", "comment|varchar(60)|0||0",
                            "duration|INTEGER|0||0", "bitrate|INTEGER|0||0", "bpm|INTEGER|0||0",
                            "rating|INTEGER|0||0", "grouping|TEXT|0|''|0",
                            "album_artist|TEXT|0|''|0"}},
            {"itunes_playlists", {"id|INTEGER|0||1", "name|varchar(100)|0||0"}},
            {"itunes_playlist_tracks",
                    {"id|INTEGER|0||1", "playlist_id|INTEGER|0||0", "track_id|INTEGER|0||0",
                            "position|INTEGER|0|0|0"}},
            {"traktor_library",
                    {"id|INTEGER|0||1", "artist|varchar(48)|0||0", "title|varchar(48)|0||0",
                            "album|varchar(48)|0||0", "year|varchar(16)|0||0",
                            "genre|varchar(32)|0||0", "tracknumber|varchar(3)|0||0",
                            "location|varchar(512)|0||0", "comment|varchar(60)|0||0",
                            "duration|INTEGER|0||0", "bitrate|INTEGER|0||0", "bpm|FLOAT|0||0",
                            "key|varchar(6)|0||0", "rating|INTEGER|0||0"}},
            {"traktor_playlists", {"id|INTEGER|0||1", "name|varchar(100)|0||0"}},
            {"traktor_playlist_tracks",
                    {"id|INTEGER|0||1", "playlist_id|INTEGER|0||0", "track_id|INTEGER|0||0",
                            "position|INTEGER|0|0|0"}},
            {"rhythmbox_library",
                    {"id|INTEGER|0||1", "artist|varchar(48)|0||0", "title|varchar(48)|0||0",
                            "album|varchar(48)|0||0", "year|varchar(16)|0||0",
                            "genre|varchar(32)|0||0", "tracknumber|varchar(3)|0||0",
                            "location|varchar(512)|0||0", "comment|varchar(60)|0||0",
                            "duration|INTEGER|0||0", "bitrate|INTEGER|0||0", "bpm|FLOAT|0||0",
                            "key|varchar(6)|0||0", "rating|INTEGER|0||0"}},
            {"rhythmbox_playlists", {"id|INTEGER|0||1", "name|varchar(100)|0||0"}},
            {"rhythmbox_playlist_tracks",
                    {"id|INTEGER|0||1", "playlist_id|INTEGER|0||0", "track_id|INTEGER|0||0",
                            "position|INTEGER|0|0|0"}},
            {"track_analysis",
                    {"id|INTEGER|0||1", "track_id|INTEGER|1||0", "type|varchar(512)|0||0",
                            "description|varchar(1024)|0||0", "version|varchar(512)|0||0",
                            "created||0|CURRENT_TIMESTAMP|0", "data_checksum|varchar(512)|0||0"}},
            {"directories", {"directory|TEXT|0||0"}},
            {"sqlite_sequence", {"name||0||0", "seq||0||0"}},
    };
    return kColumns;
}

// Every index of a table as "name-or-origin|unique|columns"; SQLite's own
// indexes of UNIQUE constraints and text primary keys by their origin.
const std::map<QString, QStringList>& expectedIndexes() {
    static const std::map<QString, QStringList> kIndexes = {
            {"settings", {"u|1|name"}},
            {"track_locations", {"u|1|location"}},
            {"LibraryHashes", {"pk|1|directory_path"}},
            {"PlaylistTracks",
                    {"idx_PlaylistTracks_playlist_id_track_id|0|playlist_id,track_id",
                            "idx_PlaylistTracks_track_id|0|track_id"}},
            {"crates", {"u|1|name"}},
            {"crate_tracks", {"idx_crate_tracks_track_id|0|track_id", "u|1|crate_id,track_id"}},
            {"itunes_playlists", {"u|1|name"}},
            {"traktor_library", {"u|1|location"}},
            {"traktor_playlists", {"u|1|name"}},
            {"rhythmbox_library", {"u|1|location"}},
            {"rhythmbox_playlists", {"u|1|name"}},
            {"track_analysis", {"track_analysis_track_id_index|0|track_id"}},
            {"directories", {"u|1|directory"}},
    };
    return kIndexes;
}

QStringList queryRows(const QSqlDatabase& database, const QString& statement) {
    QSqlQuery query(database);
    EXPECT_TRUE(query.exec(statement)) << statement.toStdString();
    QStringList rows;
    while (query.next()) {
        QStringList fields;
        for (int i = 0; i < query.record().count(); ++i) {
            fields.append(query.value(i).toString());
        }
        rows.append(fields.join(QChar('|')));
    }
    return rows;
}

Columns actualColumns(const QSqlDatabase& database, const QString& table) {
    return queryRows(database,
            QStringLiteral("SELECT name, type, \"notnull\", ifnull(dflt_value, ''), pk "
                           "FROM pragma_table_info('%1')")
                    .arg(table));
}

QStringList actualIndexes(const QSqlDatabase& database, const QString& table) {
    QStringList indexes;
    const QStringList list = queryRows(database,
            QStringLiteral("SELECT name, \"unique\", origin FROM pragma_index_list('%1')")
                    .arg(table));
    for (const QString& entry : list) {
        const QStringList fields = entry.split(QChar('|'));
        const QString columns = queryRows(database,
                QStringLiteral("SELECT name FROM pragma_index_info('%1') ORDER BY seqno")
                        .arg(fields[0]))
                                        .join(QChar(','));
        const QString name = fields[2] == QLatin1String("c") ? fields[0] : fields[2];
        indexes.append(name + QChar('|') + fields[1] + QChar('|') + columns);
    }
    indexes.sort();
    return indexes;
}

QString tableSql(const QSqlDatabase& database, const QString& table) {
    const QStringList rows = queryRows(database,
            QStringLiteral("SELECT sql FROM sqlite_master WHERE type='table' AND name='%1'")
                    .arg(table));
    return rows.value(0);
}

TEST(SchemaTablesTest, NewFileHasTheLayoutOfRevisionForty) {
    const LibraryTestDb db;
    ASSERT_TRUE(db.isValid());

    QStringList expectedTables;
    for (const auto& [table, columns] : expectedColumns()) {
        expectedTables.append(table);
        EXPECT_EQ(actualColumns(db.database(), table), columns) << table.toStdString();
        QStringList indexes = expectedIndexes().count(table) ? expectedIndexes().at(table)
                                                              : QStringList();
        indexes.sort();
        EXPECT_EQ(actualIndexes(db.database(), table), indexes) << table.toStdString();
    }
    QStringList tables = queryRows(db.database(),
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table'"));
    tables.sort();
    expectedTables.sort();
    EXPECT_EQ(tables, expectedTables);
    EXPECT_TRUE(queryRows(db.database(),
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='view' OR type='trigger'"))
                        .isEmpty());
}

TEST(SchemaTablesTest, RebuiltLibraryKeepsTheReferencesToIt) {
    const LibraryTestDb db;
    ASSERT_TRUE(db.isValid());
    for (const QString table : {"cues", "PlaylistTracks", "crate_tracks", "track_analysis"}) {
        const QString sql = tableSql(db.database(), table);
        EXPECT_TRUE(sql.contains(QLatin1String("REFERENCES library(id)"))) << sql.toStdString();
    }
    EXPECT_TRUE(queryRows(db.database(),
            QStringLiteral("SELECT name FROM sqlite_master WHERE sql LIKE '%library_old%'"))
                        .isEmpty());
    // The switch that keeps them is a property of the connection: off again.
    EXPECT_EQ(queryRows(db.database(), QStringLiteral("PRAGMA legacy_alter_table")),
            QStringList{QStringLiteral("0")});
}

TEST(SchemaTablesTest, SchemaRowsAndAnIndependentCheckOfTheFile) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const LibraryTestDb db;
    ASSERT_TRUE(db.isValid());
    EXPECT_EQ(kwelo::test::runSqlite3(db.filePath(),
                      QStringLiteral("SELECT name, value FROM settings ORDER BY name;")),
            QStringLiteral("kwelo.schema.last_used_version|40\n"
                           "kwelo.schema.min_compatible_version|3\n"
                           "kwelo.schema.version|40\n"));
    EXPECT_EQ(kwelo::test::runSqlite3(db.filePath(), QStringLiteral("PRAGMA integrity_check;")),
            QStringLiteral("ok\n"));
}

TEST(SchemaTablesTest, SchemaDocumentIsWellFormedXml) {
    KWELO_REQUIRE_TOOLS("xmllint");
    QProcess xmllint;
    xmllint.start(QStringLiteral("xmllint"),
            {QStringLiteral("--noout"),
                    QDir(kwelo::test::sourceDir()).filePath(QStringLiteral("src/database/schema.xml"))});
    ASSERT_TRUE(xmllint.waitForFinished(30000));
    EXPECT_EQ(xmllint.exitCode(), 0) << xmllint.readAllStandardError().toStdString();
    EXPECT_TRUE(xmllint.readAllStandardError().isEmpty());
}

} // namespace
