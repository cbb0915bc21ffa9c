#pragma once

#include <QLatin1String>
#include <QString>

// Column names of the library tables (library, track_locations, Playlists,
// PlaylistTracks) and a few view and alias names, used by the statements
// instead of spelled-out names. Columns without a constant are spelled out
// where they are used. Constant, so usable from any thread and in static
// initialisation.

inline constexpr QLatin1String LIBRARYTABLE_ID("id");
inline constexpr QLatin1String LIBRARYTABLE_ARTIST("artist");
inline constexpr QLatin1String LIBRARYTABLE_TITLE("title");
inline constexpr QLatin1String LIBRARYTABLE_ALBUM("album");
inline constexpr QLatin1String LIBRARYTABLE_ALBUMARTIST("album_artist");
inline constexpr QLatin1String LIBRARYTABLE_YEAR("year");
inline constexpr QLatin1String LIBRARYTABLE_GENRE("genre");
inline constexpr QLatin1String LIBRARYTABLE_COMPOSER("composer");
inline constexpr QLatin1String LIBRARYTABLE_GROUPING("grouping");
inline constexpr QLatin1String LIBRARYTABLE_TRACKNUMBER("tracknumber");
inline constexpr QLatin1String LIBRARYTABLE_FILETYPE("filetype");
inline constexpr QLatin1String LIBRARYTABLE_LOCATION("location");
inline constexpr QLatin1String LIBRARYTABLE_COMMENT("comment");
inline constexpr QLatin1String LIBRARYTABLE_DURATION("duration");
inline constexpr QLatin1String LIBRARYTABLE_BITRATE("bitrate");
inline constexpr QLatin1String LIBRARYTABLE_BPM("bpm");
inline constexpr QLatin1String LIBRARYTABLE_REPLAYGAIN("replaygain");
inline constexpr QLatin1String LIBRARYTABLE_CUEPOINT("cuepoint");
inline constexpr QLatin1String LIBRARYTABLE_URL("url");
inline constexpr QLatin1String LIBRARYTABLE_SAMPLERATE("samplerate");
inline constexpr QLatin1String LIBRARYTABLE_WAVESUMMARYHEX("wavesummaryhex");
inline constexpr QLatin1String LIBRARYTABLE_CHANNELS("channels");
inline constexpr QLatin1String LIBRARYTABLE_KWELODELETED("kwelo_deleted");
inline constexpr QLatin1String LIBRARYTABLE_DATETIMEADDED("datetime_added");
inline constexpr QLatin1String LIBRARYTABLE_HEADERPARSED("header_parsed");
inline constexpr QLatin1String LIBRARYTABLE_TIMESPLAYED("timesplayed");
inline constexpr QLatin1String LIBRARYTABLE_LAST_PLAYED_AT("last_played_at");
inline constexpr QLatin1String LIBRARYTABLE_PLAYED("played");
inline constexpr QLatin1String LIBRARYTABLE_RATING("rating");
inline constexpr QLatin1String LIBRARYTABLE_KEY("key");
inline constexpr QLatin1String LIBRARYTABLE_KEY_ID("key_id");
inline constexpr QLatin1String LIBRARYTABLE_TUNING_FREQUENCY("tuning_frequency_hz");
inline constexpr QLatin1String LIBRARYTABLE_BPM_LOCK("bpm_lock");
inline constexpr QLatin1String LIBRARYTABLE_BEATS_VERSION("beats_version");
// the preview column the track table models add to their views as an empty text; not stored.
inline constexpr QLatin1String LIBRARYTABLE_PREVIEW("preview");
inline constexpr QLatin1String LIBRARYTABLE_COLOR("color");
// the cover column of the track table models (coverart_digest in their views); not stored.
inline constexpr QLatin1String LIBRARYTABLE_COVERART("coverart");
inline constexpr QLatin1String LIBRARYTABLE_COVERART_SOURCE("coverart_source");
inline constexpr QLatin1String LIBRARYTABLE_COVERART_TYPE("coverart_type");
inline constexpr QLatin1String LIBRARYTABLE_COVERART_LOCATION("coverart_location");
inline constexpr QLatin1String LIBRARYTABLE_COVERART_COLOR("coverart_color");
inline constexpr QLatin1String LIBRARYTABLE_COVERART_DIGEST("coverart_digest");
inline constexpr QLatin1String LIBRARYTABLE_COVERART_HASH("coverart_hash");
// the crate field of the search; not stored.
inline constexpr QLatin1String LIBRARYTABLE_CRATE("crate");
inline constexpr QLatin1String TRACKLOCATIONSTABLE_ID("id");
inline constexpr QLatin1String TRACKLOCATIONSTABLE_LOCATION("location");
inline constexpr QLatin1String TRACKLOCATIONSTABLE_FILENAME("filename");
inline constexpr QLatin1String TRACKLOCATIONSTABLE_DIRECTORY("directory");
inline constexpr QLatin1String TRACKLOCATIONSTABLE_FILESIZE("filesize");
inline constexpr QLatin1String TRACKLOCATIONSTABLE_FSDELETED("fs_deleted");
inline constexpr QLatin1String TRACKLOCATIONSTABLE_NEEDSVERIFICATION("needs_verification");
// the alias under which queries return a track id.
inline constexpr QLatin1String TRACK_ID("track_id");
// the alias under which queries return a location id.
inline constexpr QLatin1String LOCATION_ID("location_id");
inline constexpr QLatin1String PLAYLISTTABLE_ID("id");
inline constexpr QLatin1String PLAYLISTTABLE_NAME("name");
inline constexpr QLatin1String PLAYLISTTABLE_POSITION("position");
inline constexpr QLatin1String PLAYLISTTABLE_HIDDEN("hidden");
inline constexpr QLatin1String PLAYLISTTABLE_DATECREATED("date_created");
inline constexpr QLatin1String PLAYLISTTABLE_DATEMODIFIED("date_modified");
inline constexpr QLatin1String PLAYLISTTRACKSTABLE_TRACKID("track_id");
inline constexpr QLatin1String PLAYLISTTRACKSTABLE_POSITION("position");
inline constexpr QLatin1String PLAYLISTTRACKSTABLE_PLAYLISTID("playlist_id");
inline constexpr QLatin1String PLAYLISTTRACKSTABLE_DATETIMEADDED("pl_datetime_added");
// a column of the temporary track table of the rekordbox import; not stored.
inline constexpr QLatin1String REKORDBOX_ANALYZE_PATH("analyze_path");

namespace kwelo::trackschema {

// "track_locations" for the columns the joined library view takes from
// track_locations (exactly "fs_deleted", "location", "directory"), else
// "library". Allocates nothing.
QString tableForColumn(const QString& columnName);

} // namespace kwelo::trackschema
