#include "library/trackschema.h"

#include <gtest/gtest.h>

#include <QSqlQuery>

#include "library/librarytestdb.h"
#include "support/qtprinters.h"

namespace {

TEST(TrackSchemaTest, TableForColumn) {
    const struct {
        const char* column;
        const char* table;
    } cases[] = {
            {"location", "track_locations"},
            {"fs_deleted", "track_locations"},
            {"directory", "track_locations"},
            {"Location", "library"},
            {"LOCATION", "library"},
            {"Directory", "library"},
            {"filename", "library"},
            {"filesize", "library"},
            {"needs_verification", "library"},
            {"id", "library"},
            {"", "library"},
            {"no_such_column", "library"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kwelo::trackschema::tableForColumn(QString::fromLatin1(c.column)),
                QString::fromLatin1(c.table))
                << c.column;
    }
}

// The constants name columns that a new database really has.
TEST(TrackSchemaTest, ConstantsNameStoredColumns) {
    const kwelo::test::LibraryTestDb db;
    ASSERT_TRUE(db.isValid());
    const struct {
        const char* table;
        QLatin1String column;
    } cases[] = {
            {"library", LIBRARYTABLE_ID}, {"library", LIBRARYTABLE_ARTIST},
            {"library", LIBRARYTABLE_TITLE}, {"library", LIBRARYTABLE_ALBUM},
            {"library", LIBRARYTABLE_ALBUMARTIST}, {"library", LIBRARYTABLE_YEAR},
            {"library", LIBRARYTABLE_GENRE}, {"library", LIBRARYTABLE_COMPOSER},
            {"library", LIBRARYTABLE_GROUPING}, {"library", LIBRARYTABLE_TRACKNUMBER},
            {"library", LIBRARYTABLE_FILETYPE}, {"library", LIBRARYTABLE_LOCATION},
            {"library", LIBRARYTABLE_COMMENT}, {"library", LIBRARYTABLE_DURATION},
            {"library", LIBRARYTABLE_BITRATE}, {"library", LIBRARYTABLE_BPM},
            {"library", LIBRARYTABLE_REPLAYGAIN}, {"library", LIBRARYTABLE_CUEPOINT},
            {"library", LIBRARYTABLE_URL}, {"library", LIBRARYTABLE_SAMPLERATE},
            {"library", LIBRARYTABLE_WAVESUMMARYHEX}, {"library", LIBRARYTABLE_CHANNELS},
            {"library", LIBRARYTABLE_KWELODELETED}, {"library", LIBRARYTABLE_DATETIMEADDED},
            {"library", LIBRARYTABLE_HEADERPARSED}, {"library", LIBRARYTABLE_TIMESPLAYED},
            {"library", LIBRARYTABLE_LAST_PLAYED_AT}, {"library", LIBRARYTABLE_PLAYED},
            {"library", LIBRARYTABLE_RATING}, {"library", LIBRARYTABLE_KEY},
            {"library", LIBRARYTABLE_KEY_ID}, {"library", LIBRARYTABLE_TUNING_FREQUENCY},
            {"library", LIBRARYTABLE_BPM_LOCK}, {"library", LIBRARYTABLE_BEATS_VERSION},
            {"library", LIBRARYTABLE_COLOR}, {"library", LIBRARYTABLE_COVERART_SOURCE},
            {"library", LIBRARYTABLE_COVERART_TYPE}, {"library", LIBRARYTABLE_COVERART_LOCATION},
            {"library", LIBRARYTABLE_COVERART_COLOR}, {"library", LIBRARYTABLE_COVERART_DIGEST},
            {"library", LIBRARYTABLE_COVERART_HASH},
            {"track_locations", TRACKLOCATIONSTABLE_ID},
            {"track_locations", TRACKLOCATIONSTABLE_LOCATION},
            {"track_locations", TRACKLOCATIONSTABLE_FILENAME},
            {"track_locations", TRACKLOCATIONSTABLE_DIRECTORY},
            {"track_locations", TRACKLOCATIONSTABLE_FILESIZE},
            {"track_locations", TRACKLOCATIONSTABLE_FSDELETED},
            {"track_locations", TRACKLOCATIONSTABLE_NEEDSVERIFICATION},
            {"Playlists", PLAYLISTTABLE_ID}, {"Playlists", PLAYLISTTABLE_NAME},
            {"Playlists", PLAYLISTTABLE_POSITION}, {"Playlists", PLAYLISTTABLE_HIDDEN},
            {"Playlists", PLAYLISTTABLE_DATECREATED}, {"Playlists", PLAYLISTTABLE_DATEMODIFIED},
            {"PlaylistTracks", PLAYLISTTRACKSTABLE_TRACKID},
            {"PlaylistTracks", PLAYLISTTRACKSTABLE_POSITION},
            {"PlaylistTracks", PLAYLISTTRACKSTABLE_PLAYLISTID},
            {"PlaylistTracks", PLAYLISTTRACKSTABLE_DATETIMEADDED},
    };
    for (const auto& c : cases) {
        QSqlQuery query(db.database());
        ASSERT_TRUE(query.exec(QStringLiteral("SELECT 1 FROM pragma_table_info('%1') WHERE name='%2'")
                                       .arg(QLatin1String(c.table), c.column)));
        EXPECT_TRUE(query.next()) << c.table << "." << c.column.data();
    }
}

} // namespace
