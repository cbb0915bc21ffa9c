#include "library/dao/trackdao.h"

#include <sqlite3.h>

#include <QMetaType>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlRecord>
#include <QThread>
#include <array>
#include <utility>

#include "library/dao/analysisdao.h"
#include "library/dao/cuedao.h"
#include "library/dao/libraryhashdao.h"
#include "library/dao/playlistdao.h"
#include "library/library_prefs.h"
#include "library/trackschema.h"
#include "sources/soundsourceproxy.h"
#include "track/beats.h"
#include "track/keyfactory.h"
#include "track/syncmetadataparams.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/color/rgbcolor.h"
#include "util/db/fwdsqlquery.h"
#include "util/db/sqlite.h"
#include "util/db/sqlstringformatter.h"
#include "util/db/sqltransaction.h"
#include "util/logger.h"
#include "util/logging.h"
#include "util/timer.h"

namespace {

const kwelo::Logger kLogger("TrackDAO");

// Stored cue positions count samples of an interleaved stereo signal.
constexpr double kFramesPerEngineSample = 0.5;
// An unset main cue is stored as -1, so a set one whose product is exactly
// -1 is moved just below it.
constexpr double kInvalidCuePointValue = -1.0;
constexpr double kMinimumValidCuePointValue = -1.0001;
constexpr double kSecondsPerNano = 1e-9;
constexpr double kNanosPerSecond = 1e9;
constexpr int kNoKey = 0;
constexpr quint32 kLegacyHashMask = 0xFFFF;

const QString kKeysVersion = QStringLiteral("KeyMap-1.0");

const QString kInsertLocationStatement = QStringLiteral(
        "INSERT INTO track_locations (location,directory,filename,filesize,fs_deleted,"
        "needs_verification) VALUES (:location,:directory,:filename,:filesize,:fs_deleted,"
        ":needs_verification)");
const QString kSelectLocationIdStatement =
        QStringLiteral("SELECT id FROM track_locations WHERE location=:location");
const QString kInsertLibraryStatement = QStringLiteral(
        "INSERT INTO library (artist,title,album,album_artist,year,genre,tracknumber,tracktotal,"
        "composer,grouping,filetype,location,color,comment,url,rating,key,key_id,"
        "tuning_frequency_hz,cuepoint,bpm,replaygain,replaygain_peak,wavesummaryhex,timesplayed,"
        "last_played_at,played,kwelo_deleted,header_parsed,source_synchronized_ms,channels,"
        "samplerate,bitrate,duration,beats_version,beats_sub_version,beats,bpm_lock,keys_version,"
        "keys_sub_version,keys,coverart_source,coverart_type,coverart_location,coverart_color,"
        "coverart_digest,coverart_hash,datetime_added) VALUES (:artist,:title,:album,"
        ":album_artist,:year,:genre,:tracknumber,:tracktotal,:composer,:grouping,:filetype,"
        ":location,:color,:comment,:url,:rating,:key,:key_id,:tuning_frequency_hz,:cuepoint,:bpm,"
        ":replaygain,:replaygain_peak,:wavesummaryhex,:timesplayed,:last_played_at,:played,"
        ":kwelo_deleted,:header_parsed,:source_synchronized_ms,:channels,:samplerate,:bitrate,"
        ":duration,:beats_version,:beats_sub_version,:beats,:bpm_lock,:keys_version,"
        ":keys_sub_version,:keys,:coverart_source,:coverart_type,:coverart_location,"
        ":coverart_color,:coverart_digest,:coverart_hash,:datetime_added)");
const QString kUnhideTrackStatement =
        QStringLiteral("UPDATE library SET kwelo_deleted = 0 WHERE id=:id");
const QString kSelectLibraryByLocationStatement =
        QStringLiteral("SELECT location, id, kwelo_deleted from library WHERE location=:location");
const QString kDeleteLocationStatement = QStringLiteral("DELETE FROM track_locations WHERE id=:id");

// `bitrate` is assigned twice with one parameter; SQLite keeps the last.
const QString kUpdateLibraryStatement = QStringLiteral(
        "UPDATE library SET artist=:artist,title=:title,album=:album,album_artist=:album_artist,"
        "year=:year,genre=:genre,composer=:composer,grouping=:grouping,filetype=:filetype,"
        "tracknumber=:tracknumber,tracktotal=:tracktotal,color=:color,comment=:comment,url=:url,"
        "rating=:rating,key=:key,key_id=:key_id,tuning_frequency_hz=:tuning_frequency_hz,"
        "cuepoint=:cuepoint,bpm=:bpm,replaygain=:replaygain,replaygain_peak=:replaygain_peak,"
        "timesplayed=:timesplayed,last_played_at=:last_played_at,played=:played,"
        "header_parsed=:header_parsed,source_synchronized_ms=:source_synchronized_ms,"
        "channels=:channels,bitrate=:bitrate,samplerate=:samplerate,bitrate=:bitrate,"
        "duration=:duration,beats_version=:beats_version,beats_sub_version=:beats_sub_version,"
        "beats=:beats,bpm_lock=:bpm_lock,keys_version=:keys_version,"
        "keys_sub_version=:keys_sub_version,keys=:keys,coverart_source=:coverart_source,"
        "coverart_type=:coverart_type,coverart_location=:coverart_location,"
        "coverart_color=:coverart_color,coverart_digest=:coverart_digest,"
        "coverart_hash=:coverart_hash WHERE id=:track_id");

const QString kLoadTrackStatement = QStringLiteral(
        "SELECT %1 FROM Library INNER JOIN track_locations ON library.location = "
        "track_locations.id WHERE library.id = :id");

const QString kTrackIdByLocationStatement = QStringLiteral(
        "SELECT library.id FROM library INNER JOIN track_locations ON library.location = "
        "track_locations.id WHERE track_locations.location=:location");
const QString kTrackLocationStatement = QStringLiteral(
        "SELECT track_locations.location FROM track_locations INNER JOIN library ON "
        "library.location = track_locations.id WHERE library.id=:id");
const QString kAllTrackLocationsStatement = QStringLiteral(
        "SELECT track_locations.location FROM track_locations INNER JOIN library ON "
        "library.location = track_locations.id");
const QString kAllExistingTrackLocationsStatement = QStringLiteral(
        "SELECT track_locations.location FROM library INNER JOIN track_locations ON "
        "library.location = track_locations.id WHERE fs_deleted=0");
const QString kAllMissingTrackLocationsStatement = QStringLiteral(
        "SELECT track_locations.location FROM library INNER JOIN track_locations ON "
        "library.location = track_locations.id WHERE fs_deleted=1");

const QString kCreateImportTableStatement =
        QStringLiteral("CREATE TEMP TABLE playlist_import (location varchar (512))");
const QString kFillImportTableStatement =
        QStringLiteral("INSERT INTO playlist_import (location) VALUES ");
const QString kMissingImportFilesStatement = QStringLiteral(
        "SELECT location FROM playlist_import WHERE NOT EXISTS (SELECT location FROM "
        "track_locations WHERE playlist_import.location = track_locations.location)");
const QString kResolveImportStatement = QStringLiteral(
        "SELECT library.id FROM playlist_import INNER JOIN track_locations ON "
        "playlist_import.location = track_locations.location INNER JOIN library ON "
        "library.location = track_locations.id ORDER BY playlist_import.ROWID");
const QString kDropImportTableStatement = QStringLiteral("DROP TABLE IF EXISTS playlist_import");

const QString kClearPlayedStatement = QStringLiteral("UPDATE library SET played=0 where played>0");
const QString kMarkDirectoryDeletedStatement =
        QStringLiteral("UPDATE track_locations SET fs_deleted=1 WHERE directory=:directory");

void registerMetaTypes() {
    qRegisterMetaType<TrackId>("TrackId");
    qRegisterMetaType<QSet<TrackId>>("QSet<TrackId>");
    qRegisterMetaType<QList<RelocatedTrack>>("QList<RelocatedTrack>");
}

// ---- track row values ----

QVariant cuePointValue(kwelo::audio::FramePos position) {
    double value = position.toEngineSamplePosMaybeInvalid();
    if (position.isValid() && value == kInvalidCuePointValue) {
        value = kMinimumValidCuePointValue;
    }
    return value;
}

QVariant sourceSynchronizedValue(const QDateTime& sourceSynchronizedAt) {
    if (!sourceSynchronizedAt.isValid()) {
        return QVariant(QMetaType::fromType<qint64>());
    }
    DEBUG_ASSERT(sourceSynchronizedAt.timeSpec() == Qt::UTC);
    return QVariant(static_cast<qint64>(sourceSynchronizedAt.toMSecsSinceEpoch()));
}

QVariant optionalColorValue(const kwelo::RgbColor::optional_t& color) {
    if (!color) {
        return QVariant(QMetaType::fromType<uint>());
    }
    return QVariant(static_cast<uint>(color->code()));
}

double durationSeconds(const kwelo::TrackRecord& record) {
    return static_cast<double>(
                   record.getMetadata().getStreamInfo().getDuration().toIntegerNanos()) *
           kSecondsPerNano;
}

// With beats their average over the track, else the tag; 0 when invalid.
double bpmValue(const kwelo::TrackRecord& record, const BeatsPointer& pBeats) {
    double bpm = 0.0;
    if (pBeats) {
        const auto trackEnd =
                kwelo::audio::FramePos(pBeats->getSampleRate().value() * durationSeconds(record));
        const kwelo::Bpm beatsBpm = pBeats->getBpmInRange(kwelo::audio::FramePos(0), trackEnd);
        bpm = beatsBpm.isValid() ? beatsBpm.value() : 0.0;
    } else {
        const kwelo::Bpm& tagBpm = record.getMetadata().getTrackInfo().getBpm();
        bpm = tagBpm.isValid() ? tagBpm.value() : 0.0;
    }
    return kwelo::Bpm::isValidValue(bpm) ? bpm : 0.0;
}

template <typename Query>
void bindTrackInfoValues(Query* pQuery, const kwelo::TrackRecord& record) {
    const kwelo::TrackInfo& trackInfo = record.getMetadata().getTrackInfo();
    const kwelo::AlbumInfo& albumInfo = record.getMetadata().getAlbumInfo();
    pQuery->bindValue(QStringLiteral(":artist"), trackInfo.getArtist());
    pQuery->bindValue(QStringLiteral(":title"), trackInfo.getTitle());
    pQuery->bindValue(QStringLiteral(":album"), albumInfo.getTitle());
    pQuery->bindValue(QStringLiteral(":album_artist"), albumInfo.getArtist());
    pQuery->bindValue(QStringLiteral(":year"), trackInfo.getYear());
    pQuery->bindValue(QStringLiteral(":genre"), trackInfo.getGenre());
    pQuery->bindValue(QStringLiteral(":composer"), trackInfo.getComposer());
    pQuery->bindValue(QStringLiteral(":grouping"), trackInfo.getGrouping());
    pQuery->bindValue(QStringLiteral(":tracknumber"), trackInfo.getTrackNumber());
    pQuery->bindValue(QStringLiteral(":tracktotal"), trackInfo.getTrackTotal());
    pQuery->bindValue(QStringLiteral(":comment"), trackInfo.getComment());
    pQuery->bindValue(QStringLiteral(":replaygain"), trackInfo.getReplayGain().getRatio());
    pQuery->bindValue(QStringLiteral(":replaygain_peak"), trackInfo.getReplayGain().getPeak());
}

template <typename Query>
void bindStreamInfoValues(Query* pQuery, const kwelo::TrackRecord& record) {
    const kwelo::audio::StreamInfo& streamInfo = record.getMetadata().getStreamInfo();
    const kwelo::audio::SignalInfo& signalInfo = streamInfo.getSignalInfo();
    pQuery->bindValue(
            QStringLiteral(":channels"), static_cast<uint>(signalInfo.getChannelCount().value()));
    pQuery->bindValue(
            QStringLiteral(":samplerate"), static_cast<uint>(signalInfo.getSampleRate().value()));
    pQuery->bindValue(
            QStringLiteral(":bitrate"), static_cast<uint>(streamInfo.getBitrate().value()));
    pQuery->bindValue(QStringLiteral(":duration"), durationSeconds(record));
}

template <typename Query>
void bindPlayCounterValues(Query* pQuery, const PlayCounter& playCounter) {
    pQuery->bindValue(QStringLiteral(":timesplayed"), playCounter.getTimesPlayed());
    pQuery->bindValue(QStringLiteral(":last_played_at"),
            kwelo::sqlite::writeGeneratedTimestamp(playCounter.getLastPlayedAt()));
    pQuery->bindValue(QStringLiteral(":played"), playCounter.isPlayed() ? 1 : 0);
}

template <typename Query>
void bindCoverInfoValues(Query* pQuery, const CoverInfoRelative& coverInfo) {
    pQuery->bindValue(QStringLiteral(":coverart_source"), static_cast<int>(coverInfo.source));
    pQuery->bindValue(QStringLiteral(":coverart_type"), static_cast<int>(coverInfo.type));
    pQuery->bindValue(QStringLiteral(":coverart_location"), coverInfo.coverLocation);
    pQuery->bindValue(QStringLiteral(":coverart_color"), optionalColorValue(coverInfo.color));
    pQuery->bindValue(QStringLiteral(":coverart_digest"), coverInfo.imageDigest);
    pQuery->bindValue(QStringLiteral(":coverart_hash"), static_cast<int>(coverInfo.legacyHash));
}

template <typename Query>
void bindBeatsValues(
        Query* pQuery, const kwelo::TrackRecord& record, const BeatsPointer& pBeats) {
    pQuery->bindValue(QStringLiteral(":bpm"), bpmValue(record, pBeats));
    if (pBeats) {
        pQuery->bindValue(QStringLiteral(":beats_version"), pBeats->getVersion());
        pQuery->bindValue(QStringLiteral(":beats_sub_version"), pBeats->getSubVersion());
        pQuery->bindValue(QStringLiteral(":beats"), pBeats->toByteArray());
    } else {
        pQuery->bindValue(
                QStringLiteral(":beats_version"), QVariant(QMetaType::fromType<QString>()));
        pQuery->bindValue(
                QStringLiteral(":beats_sub_version"), QVariant(QMetaType::fromType<QString>()));
        pQuery->bindValue(QStringLiteral(":beats"), QVariant(QMetaType::fromType<QByteArray>()));
    }
}

template <typename Query>
void bindKeysValues(Query* pQuery, const Keys& keys) {
    pQuery->bindValue(QStringLiteral(":tuning_frequency_hz"), keys.getGlobalTuningFrequencyHz());
    // An empty key map stores zero bytes, never NULL: a null QByteArray
    // would bind NULL.
    QByteArray keysBlob = keys.toByteArray();
    if (keysBlob.isNull()) {
        keysBlob = QByteArray("");
    }
    pQuery->bindValue(QStringLiteral(":keys"), keysBlob);
    pQuery->bindValue(QStringLiteral(":keys_version"), kKeysVersion);
    pQuery->bindValue(QStringLiteral(":keys_sub_version"), keys.getSubVersion());
    const auto globalKey = keys.getGlobalKey();
    pQuery->bindValue(QStringLiteral(":key_id"), static_cast<int>(globalKey));
    pQuery->bindValue(QStringLiteral(":key"), keys.getGlobalKeyText());
}

// The 44 values that come from the track's record and beats, shared by the
// insert (through a kept statement) and the update (through Qt's driver).
template <typename Query>
void bindTrackLibraryValues(
        Query* pQuery, const kwelo::TrackRecord& record, const BeatsPointer& pBeats) {
    bindTrackInfoValues(pQuery, record);
    bindStreamInfoValues(pQuery, record);
    pQuery->bindValue(QStringLiteral(":filetype"), record.getFileType());
    pQuery->bindValue(QStringLiteral(":color"), optionalColorValue(record.getColor()));
    pQuery->bindValue(QStringLiteral(":url"), record.getUrl());
    pQuery->bindValue(QStringLiteral(":rating"), record.getRating());
    pQuery->bindValue(QStringLiteral(":cuepoint"), cuePointValue(record.getMainCuePosition()));
    pQuery->bindValue(QStringLiteral(":bpm_lock"), record.getBpmLocked() ? 1 : 0);
    pQuery->bindValue(QStringLiteral(":header_parsed"), record.isHeaderParsed() ? 1 : 0);
    pQuery->bindValue(QStringLiteral(":source_synchronized_ms"),
            sourceSynchronizedValue(record.getSourceSynchronizedAt()));
    bindPlayCounterValues(pQuery, record.getPlayCounter());
    bindCoverInfoValues(pQuery, record.getCoverInfo());
    bindBeatsValues(pQuery, record, pBeats);
    bindKeysValues(pQuery, record.getKeys());
}

// False when the row could not be written (for a known location, which the
// caller looks up then); else the new row's id goes to *pLocationId.
bool insertTrackLocation(kwelo::dao::ConnectionStatement* pInsert,
        const QSqlDatabase& database,
        const kwelo::FileInfo& fileInfo,
        DbId* pLocationId) {
    kwelo::dao::ConnectionStatement::Run run(*pInsert, database);
    if (!run.statement()) {
        return false;
    }
    kwelo::dao::DriverValueBinder binder(*pInsert, run.statement());
    binder.bindValue(QStringLiteral(":location"), fileInfo.location());
    binder.bindValue(QStringLiteral(":directory"), fileInfo.asQFileInfo().absolutePath());
    binder.bindValue(QStringLiteral(":filename"), fileInfo.fileName());
    binder.bindValue(
            QStringLiteral(":filesize"), static_cast<qint64>(fileInfo.asQFileInfo().size()));
    binder.bindValue(QStringLiteral(":fs_deleted"), 0);
    binder.bindValue(QStringLiteral(":needs_verification"), 0);
    if (!binder.isOk() || sqlite3_step(run.statement()) != SQLITE_DONE) {
        run.fail(QStringLiteral("Skip inserting duplicate track location ") + fileInfo.location());
        return false;
    }
    *pLocationId = kwelo::dao::lastInsertId(run.statement());
    return true;
}

// False when the row could not be written; else the new row's id goes to
// *pTrackId.
bool insertTrackLibrary(kwelo::dao::ConnectionStatement* pInsert,
        const QSqlDatabase& database,
        const kwelo::TrackRecord& record,
        const BeatsPointer& pBeats,
        DbId trackLocationId,
        const kwelo::FileInfo& fileInfo,
        const QDateTime& dateAdded,
        TrackId* pTrackId) {
    kwelo::dao::ConnectionStatement::Run run(*pInsert, database);
    if (!run.statement()) {
        DEBUG_ASSERT(!"Failed query");
        return false;
    }
    kwelo::dao::DriverValueBinder binder(*pInsert, run.statement());
    bindTrackLibraryValues(&binder, record, pBeats);
    if (kwelo::Logging::debugEnabled() && !record.getDateAdded().isNull()) {
        kLogger.debug() << "insertTrackLibrary: Track" << fileInfo << "was added"
                        << record.getDateAdded();
    }
    binder.bindValue(QStringLiteral(":datetime_added"), dateAdded);
    binder.bindValue(QStringLiteral(":location"), trackLocationId.toVariant());
    binder.bindValue(QStringLiteral(":kwelo_deleted"), 0);
    binder.bindValue(
            QStringLiteral(":wavesummaryhex"), QVariant(QMetaType::fromType<QByteArray>()));
    if (!binder.isOk() || sqlite3_step(run.statement()) != SQLITE_DONE) {
        run.fail(QStringLiteral("Failed to insert new track into library: ") + fileInfo.location());
        DEBUG_ASSERT(!"Failed query");
        return false;
    }
    *pTrackId = TrackId(kwelo::dao::lastInsertId(run.statement()));
    return true;
}

// ---- loading ----

constexpr int kLoadColumnCount = 44;

// The values of one loaded row, converted by their stored type.
using LoadRow = std::array<QVariant, kLoadColumnCount>;

using ColumnSetter = void (*)(const LoadRow& record, int column, Track* pTrack);

QString textAt(const LoadRow& record, int column) {
    return record[static_cast<std::size_t>(column)].toString();
}

void setTrackArtist(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setArtist(textAt(record, column));
}
void setTrackTitle(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setTitle(textAt(record, column));
}
void setTrackAlbum(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setAlbum(textAt(record, column));
}
void setTrackAlbumArtist(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setAlbumArtist(textAt(record, column));
}
void setTrackYear(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setYear(textAt(record, column));
}
void setTrackGenre(const LoadRow& record, int column, Track* pTrack) {
    DEBUG_ASSERT(pTrack);
    pTrack->setGenreFromTrackDAO(textAt(record, column));
}
void setTrackComposer(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setComposer(textAt(record, column));
}
void setTrackGrouping(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setGrouping(textAt(record, column));
}
void setTrackNumber(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setTrackNumber(textAt(record, column));
}
void setTrackTotal(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setTrackTotal(textAt(record, column));
}
void setTrackFiletype(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setType(textAt(record, column));
}
void setTrackRating(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setRating(record[static_cast<std::size_t>(column)].toInt());
}
void setTrackColor(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setColor(kwelo::RgbColor::fromQVariant(record[static_cast<std::size_t>(column)]));
}
void setTrackComment(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setComment(textAt(record, column));
}
void setTrackUrl(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setURL(textAt(record, column));
}
void setTrackCuePoint(const LoadRow& record, int column, Track* pTrack) {
    const double value = record[static_cast<std::size_t>(column)].toDouble();
    pTrack->setMainCuePosition(value == kInvalidCuePointValue
                                       ? kwelo::audio::FramePos()
                                       : kwelo::audio::FramePos(value * kFramesPerEngineSample));
}
void setTrackReplayGainRatio(const LoadRow& record, int column, Track* pTrack) {
    kwelo::ReplayGain replayGain = pTrack->getReplayGain();
    replayGain.setRatio(record[static_cast<std::size_t>(column)].toDouble());
    pTrack->setReplayGain(replayGain);
}
void setTrackReplayGainPeak(const LoadRow& record, int column, Track* pTrack) {
    kwelo::ReplayGain replayGain = pTrack->getReplayGain();
    replayGain.setPeak(record[static_cast<std::size_t>(column)].toFloat());
    pTrack->setReplayGain(replayGain);
}
void setTrackTimesPlayed(const LoadRow& record, int column, Track* pTrack) {
    PlayCounter playCounter = pTrack->getPlayCounter();
    playCounter.setTimesPlayed(record[static_cast<std::size_t>(column)].toInt());
    pTrack->setPlayCounter(playCounter);
}
void setTrackLastPlayedAt(const LoadRow& record, int column, Track* pTrack) {
    PlayCounter playCounter = pTrack->getPlayCounter();
    playCounter.setLastPlayedAt(
            kwelo::sqlite::readGeneratedTimestamp(record[static_cast<std::size_t>(column)]));
    pTrack->setPlayCounter(playCounter);
}
void setTrackPlayed(const LoadRow& record, int column, Track* pTrack) {
    PlayCounter playCounter = pTrack->getPlayCounter();
    playCounter.setPlayedFlag(record[static_cast<std::size_t>(column)].toBool());
    pTrack->setPlayCounter(playCounter);
}
void setTrackDateAdded(const LoadRow& record, int column, Track* pTrack) {
    const QVariant data = record[static_cast<std::size_t>(column)];
    DEBUG_ASSERT(data.canConvert<QDateTime>());
    pTrack->setDateAdded(data.toDateTime());
}
void setTrackHeaderParsed(const LoadRow& record, int column, Track* pTrack) {
    DEBUG_ASSERT(pTrack);
    pTrack->setHeaderParsedFromTrackDAO(record[static_cast<std::size_t>(column)].toBool());
}
void setTrackSourceSynchronizedAt(const LoadRow& record, int column, Track* pTrack) {
    const QVariant value = record[static_cast<std::size_t>(column)];
    bool ok = false;
    const qulonglong msecs = value.isNull() ? 0 : value.toULongLong(&ok);
    QDateTime sourceSynchronizedAt;
    if (ok) {
        sourceSynchronizedAt = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs), Qt::UTC);
    }
    pTrack->setSourceSynchronizedAt(sourceSynchronizedAt);
}
// Columns 25 to 28: channels, sample rate, bit rate, duration.
void setTrackAudioProperties(const LoadRow& record, int column, Track* pTrack) {
    const auto channelCount =
            kwelo::audio::ChannelCount::fromInt(record[static_cast<std::size_t>(column)].toInt());
    const auto sampleRate = kwelo::audio::SampleRate(static_cast<kwelo::audio::SampleRate::value_t>(
            record[static_cast<std::size_t>(column + 1)].toInt()));
    const auto bitrate = kwelo::audio::Bitrate(static_cast<kwelo::audio::Bitrate::value_t>(
            record[static_cast<std::size_t>(column + 2)].toInt()));
    const auto duration = kwelo::Duration::fromNanos(static_cast<qint64>(
            record[static_cast<std::size_t>(column + 3)].toDouble() * kNanosPerSecond));
    pTrack->setAudioProperties(channelCount, sampleRate, bitrate, duration);
}
// Columns 29 to 32: bpm, beats version, beats sub-version, beats blob.
void setTrackBeats(const LoadRow& record, int column, Track* pTrack) {
    const double bpm = record[static_cast<std::size_t>(column)].toDouble();
    const QString beatsVersion = textAt(record, column + 1);
    const QString beatsSubVersion = textAt(record, column + 2);
    const QByteArray beatsBlob = record[static_cast<std::size_t>(column + 3)].toByteArray();
    if (beatsVersion.isEmpty()) {
        DEBUG_ASSERT(beatsSubVersion.isEmpty());
        DEBUG_ASSERT(beatsBlob.isEmpty());
        return;
    }
    const auto sampleRate = pTrack->getSampleRate();
    BeatsPointer pBeats =
            kwelo::Beats::fromByteArray(sampleRate, beatsVersion, beatsSubVersion, beatsBlob);
    if (!pBeats && kwelo::Bpm::isValidValue(bpm)) {
        pBeats = kwelo::Beats::fromConstTempo(
                sampleRate, kwelo::audio::FramePos(0), kwelo::Bpm(bpm), QString());
    }
    pTrack->trySetBeats(pBeats);
}
void setTrackBpmLock(const LoadRow& record, int column, Track* pTrack) {
    pTrack->setBpmLocked(record[static_cast<std::size_t>(column)].toBool());
}
// Columns 34 to 37: key text, keys version, keys sub-version, keys blob.
void setTrackKey(const LoadRow& record, int column, Track* pTrack) {
    const QString keyText = textAt(record, column);
    const QString keysVersion = textAt(record, column + 1);
    const QString keysSubVersion = textAt(record, column + 2);
    const QByteArray keysBlob = record[static_cast<std::size_t>(column + 3)].toByteArray();
    if (!keysVersion.isEmpty()) {
        pTrack->setKeys(KeyFactory::loadKeysFromByteArray(keysVersion, keysSubVersion, &keysBlob));
    } else if (!keyText.isEmpty()) {
        pTrack->setKeys(KeyFactory::makeBasicKeysKeepText(keyText, kwelo::track::io::key::USER));
    }
}
// Columns 38 to 43: source, type, location, colour, digest, legacy hash.
void setTrackCoverInfo(const LoadRow& record, int column, Track* pTrack) {
    CoverInfoRelative coverInfo;
    bool ok = false;
    const int source = record[static_cast<std::size_t>(column)].toInt(&ok);
    coverInfo.source = static_cast<CoverInfoRelative::Source>(ok ? source : 0);
    const int type = record[static_cast<std::size_t>(column + 1)].toInt(&ok);
    coverInfo.type = static_cast<CoverInfoRelative::Type>(ok ? type : 0);
    coverInfo.coverLocation = textAt(record, column + 2);
    coverInfo.color = kwelo::RgbColor::fromQVariant(record[static_cast<std::size_t>(column + 3)]);
    coverInfo.imageDigest = record[static_cast<std::size_t>(column + 4)].toByteArray();
    coverInfo.legacyHash = static_cast<quint16>(
            record[static_cast<std::size_t>(column + 5)].toUInt() & kLegacyHashMask);
    pTrack->setCoverInfo(coverInfo);
}

struct LoadColumn {
    const char* name;
    ColumnSetter setter;
};

// The order is meaning: the beats need the sample rate set before them, and
// the BPM lock comes after the beats so that a locked track takes its own.
constexpr std::array<LoadColumn, kLoadColumnCount> kLoadColumns{{
        {"track_locations.location", nullptr},
        {"artist", setTrackArtist},
        {"title", setTrackTitle},
        {"album", setTrackAlbum},
        {"album_artist", setTrackAlbumArtist},
        {"year", setTrackYear},
        {"genre", setTrackGenre},
        {"composer", setTrackComposer},
        {"grouping", setTrackGrouping},
        {"tracknumber", setTrackNumber},
        {"tracktotal", setTrackTotal},
        {"filetype", setTrackFiletype},
        {"rating", setTrackRating},
        {"color", setTrackColor},
        {"comment", setTrackComment},
        {"url", setTrackUrl},
        {"cuepoint", setTrackCuePoint},
        {"replaygain", setTrackReplayGainRatio},
        {"replaygain_peak", setTrackReplayGainPeak},
        {"timesplayed", setTrackTimesPlayed},
        {"last_played_at", setTrackLastPlayedAt},
        {"played", setTrackPlayed},
        {"datetime_added", setTrackDateAdded},
        {"header_parsed", setTrackHeaderParsed},
        {"source_synchronized_ms", setTrackSourceSynchronizedAt},
        {"channels", setTrackAudioProperties},
        {"samplerate", nullptr},
        {"bitrate", nullptr},
        {"duration", nullptr},
        {"bpm", setTrackBeats},
        {"beats_version", nullptr},
        {"beats_sub_version", nullptr},
        {"beats", nullptr},
        {"bpm_lock", setTrackBpmLock},
        {"key", setTrackKey},
        {"keys_version", nullptr},
        {"keys_sub_version", nullptr},
        {"keys", nullptr},
        {"coverart_source", setTrackCoverInfo},
        {"coverart_type", nullptr},
        {"coverart_location", nullptr},
        {"coverart_color", nullptr},
        {"coverart_digest", nullptr},
        {"coverart_hash", nullptr},
}};

QString loadColumnList() {
    QStringList names;
    names.reserve(static_cast<int>(kLoadColumns.size()));
    for (const LoadColumn& column : kLoadColumns) {
        names.append(QLatin1String(column.name));
    }
    return names.join(QLatin1Char(','));
}

void applyTrackRow(const LoadRow& record, int columnCount, Track* pTrack) {
    if (columnCount != kLoadColumnCount) {
        DEBUG_ASSERT(!"Failed query");
        columnCount = std::min(columnCount, kLoadColumnCount);
    }
    for (int column = 0; column < columnCount; ++column) {
        const ColumnSetter setter = kLoadColumns[static_cast<std::size_t>(column)].setter;
        if (setter) {
            setter(record, column, pTrack);
        }
    }
}

QVariant columnValue(sqlite3_stmt* pStatement, int column) {
    switch (sqlite3_column_type(pStatement, column)) {
        case SQLITE_INTEGER:
            return QVariant(static_cast<qlonglong>(sqlite3_column_int64(pStatement, column)));
        case SQLITE_FLOAT:
            return QVariant(sqlite3_column_double(pStatement, column));
        case SQLITE_TEXT:
            return QVariant(QString::fromUtf8(
                    reinterpret_cast<const char*>(sqlite3_column_text(pStatement, column)),
                    sqlite3_column_bytes(pStatement, column)));
        case SQLITE_BLOB: {
            const void* const pBlob = sqlite3_column_blob(pStatement, column);
            return QVariant(QByteArray(static_cast<const char*>(pBlob),
                    pBlob ? sqlite3_column_bytes(pStatement, column) : 0));
        }
        default:
            return QVariant();
    }
}

QSet<QString> collectTrackLocations(FwdSqlQuery& query) {
    const DbFieldIndex locationColumn = query.fieldIndex(QStringLiteral("location"));
    QSet<QString> locations;
    while (query.next()) {
        locations.insert(query.fieldValue(locationColumn).toString());
    }
    return locations;
}

}  // namespace

TrackDAO::TrackDAO(CueDAO& cueDao,
        PlaylistDAO& playlistDao,
        AnalysisDao& analysisDao,
        LibraryHashDAO& libraryHashDao,
        UserSettingsPointer pConfig) :
        m_cueDao(cueDao),
        m_playlistDao(playlistDao),
        m_analysisDao(analysisDao),
        m_libraryHashDao(libraryHashDao),
        m_pConfig(std::move(pConfig)),
        m_loadTrackStatement(kLoadTrackStatement.arg(loadColumnList()).toUtf8()),
        m_insertLocationStatement(kInsertLocationStatement.toUtf8()),
        m_insertLibraryStatement(kInsertLibraryStatement.toUtf8()) {
    registerMetaTypes();
    connect(&m_playlistDao, &PlaylistDAO::tracksRemovedFromPlayedHistory, this,
            [this](const QSet<TrackId>& playedTrackIds) {
                if (playedTrackIds.isEmpty()) {
                    return;
                }
                VERIFY_OR_DEBUG_ASSERT(updatePlayCounterFromPlayedHistory(playedTrackIds)) {
                }
            });
}

TrackDAO::~TrackDAO() {
    kLogger.debug() << "~TrackDAO()";
    addTracksFinish(true);
}

void TrackDAO::initialize(const QSqlDatabase& database) {
    resetStatements();
    DAO::initialize(database);
}

void TrackDAO::disconnectDatabase() {
    addTracksFinish(true);
    m_lastAddedToHistoryQuery = QSqlQuery();
    resetStatements();
    DAO::disconnectDatabase();
}

void TrackDAO::resetStatements() {
    m_loadTrackStatement.reset();
    m_insertLocationStatement.reset();
    m_insertLibraryStatement.reset();
}

void TrackDAO::finish() {
    kLogger.debug() << "finish()";
    kLogger.debug() << "Clearing played information for this session";
    QSqlQuery clearPlayed(m_database);
    if (!clearPlayed.exec(kClearPlayedStatement)) {
        KWELO_LOG_FAILED_QUERY(clearPlayed, QStringLiteral("Error clearing played value"));
    }

    kLogger.debug() << "Cleaning LibraryHashes/track_locations tables.";
    SqlTransaction transaction(m_database);
    const QStringList deletedDirectories = m_libraryHashDao.getDeletedDirectories();
    m_libraryHashDao.removeDeletedDirectoryHashes();
    for (const QString& directory : deletedDirectories) {
        QSqlQuery query(m_database);
        query.prepare(kMarkDirectoryDeletedStatement);
        query.bindValue(QStringLiteral(":directory"), directory);
        if (!query.exec()) {
            KWELO_LOG_FAILED_QUERY(query, QStringLiteral("Couldn't mark tracks in ") + directory +
                                                  QStringLiteral(" as deleted."));
            DEBUG_ASSERT(!"Failed query");
        }
    }
    transaction.commit();
}

void TrackDAO::slotDatabaseTracksChanged(const QSet<TrackId>& changedTrackIds) {
    if (!changedTrackIds.isEmpty()) {
        emit tracksChanged(changedTrackIds);
    }
}

void TrackDAO::slotDatabaseTracksRelocated(const QList<RelocatedTrack>& relocatedTracks) {
    QSet<TrackId> removedTrackIds;
    QSet<TrackId> changedTrackIds;
    for (const RelocatedTrack& relocatedTrack : relocatedTracks) {
        const TrackId changedTrackId = relocatedTrack.updatedTrackRef().getId();
        DEBUG_ASSERT(changedTrackId.isValid());
        DEBUG_ASSERT(!removedTrackIds.contains(changedTrackId));
        changedTrackIds.insert(changedTrackId);
        const TrackId removedTrackId = relocatedTrack.addedTrackRef().getId();
        if (removedTrackId.isValid()) {
            DEBUG_ASSERT(!changedTrackIds.contains(removedTrackId));
            removedTrackIds.insert(removedTrackId);
        }
    }
    DEBUG_ASSERT(removedTrackIds.size() <= changedTrackIds.size());
    DEBUG_ASSERT(!removedTrackIds.intersects(changedTrackIds));
    if (!removedTrackIds.isEmpty()) {
        emit tracksRemoved(removedTrackIds);
    }
    if (!changedTrackIds.isEmpty()) {
        emit tracksChanged(changedTrackIds);
    }
}

// ---- locations and ids ----

TrackId TrackDAO::getTrackIdByLocation(const QString& location) const {
    if (location.isEmpty()) {
        return TrackId();
    }
    QSqlQuery query(m_database);
    query.prepare(kTrackIdByLocationStatement);
    query.bindValue(QStringLiteral(":location"), location);
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        DEBUG_ASSERT(!"Failed query");
        return TrackId();
    }
    if (!query.next()) {
        kLogger.debug() << "getTrackId(): Track location not found in library:" << location;
        return TrackId();
    }
    const TrackId trackId =
            TrackId::fromVariant(query.value(query.record().indexOf(QStringLiteral("id"))));
    DEBUG_ASSERT(trackId.isValid());
    return trackId;
}

QList<TrackId> TrackDAO::resolveTrackIds(const QList<QUrl>& urls, ResolveTrackIdFlags flags) {
    QStringList valueTuples;
    valueTuples.reserve(urls.size());
    for (const QUrl& url : urls) {
        const QString text = url.isLocalFile() ? url.toLocalFile() : url.toString();
        valueTuples.append(
                QLatin1Char('(') + SqlStringFormatter::format(m_database, text) + QLatin1Char(')'));
    }
    return resolveTrackIds(valueTuples, flags);
}

QList<TrackId> TrackDAO::resolveTrackIds(
        const QList<kwelo::FileInfo>& fileInfos, ResolveTrackIdFlags flags) {
    QStringList valueTuples;
    valueTuples.reserve(fileInfos.size());
    for (const kwelo::FileInfo& fileInfo : fileInfos) {
        DEBUG_ASSERT(fileInfo.hasLocation());
        valueTuples.append(QLatin1Char('(') +
                           SqlStringFormatter::format(m_database, fileInfo.location()) +
                           QLatin1Char(')'));
    }
    return resolveTrackIds(valueTuples, flags);
}

void TrackDAO::insertMissingFilesOfImport() {
    addTracksPrepare();
    QSqlQuery query(m_database);
    if (!query.exec(kMissingImportFilesStatement)) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        DEBUG_ASSERT(!"Failed query");
    } else {
        const int locationColumn = query.record().indexOf(QStringLiteral("location"));
        while (query.next()) {
            addTracksAddFile(query.value(locationColumn).toString(), true);
        }
    }
    addTracksFinish(false);
}

QList<TrackId> TrackDAO::resolveTrackIds(
        const QStringList& valueTuples, ResolveTrackIdFlags flags) {
    QList<TrackId> trackIds;
    if (valueTuples.isEmpty()) {
        return trackIds;
    }
    QSqlQuery query(m_database);
    if (!query.exec(kCreateImportTableStatement)) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        DEBUG_ASSERT(!"Failed query");
        return trackIds;
    }
    if (!query.exec(kFillImportTableStatement + valueTuples.join(QLatin1Char(',')))) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        DEBUG_ASSERT(!"Failed query");
    }
    if (flags.testFlag(ResolveTrackIdFlag::InsertMissingFiles)) {
        insertMissingFilesOfImport();
    }
    if (query.exec(kResolveImportStatement)) {
        const int idColumn = query.record().indexOf(QStringLiteral("id"));
        while (query.next()) {
            trackIds.append(TrackId::fromVariant(query.value(idColumn)));
        }
        if (trackIds.size() > valueTuples.size()) {
            DEBUG_ASSERT(trackIds.size() <= valueTuples.size());
        } else if (trackIds.size() < valueTuples.size()) {
            kLogger.debug() << "getTrackIds(): Found only" << trackIds.size() << "of"
                            << valueTuples.size() << "tracks in library";
        }
    } else {
        KWELO_LOG_FAILED_QUERY(query, QString());
    }
    if (!query.exec(kDropImportTableStatement)) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        DEBUG_ASSERT(!"Failed query");
    }
    return trackIds;
}

namespace {

QSet<QString> queryTrackLocations(const QSqlDatabase& database, const QString& statement) {
    FwdSqlQuery query(database, statement);
    VERIFY_OR_DEBUG_ASSERT(!query.hasError() && query.execPrepared()) {
        return {};
    }
    return collectTrackLocations(query);
}

}  // namespace

QSet<QString> TrackDAO::getAllTrackLocations() const {
    return queryTrackLocations(m_database, kAllTrackLocationsStatement);
}

QSet<QString> TrackDAO::getAllExistingTrackLocations() const {
    return queryTrackLocations(m_database, kAllExistingTrackLocationsStatement);
}

QSet<QString> TrackDAO::getAllMissingTrackLocations() const {
    return queryTrackLocations(m_database, kAllMissingTrackLocationsStatement);
}

QString TrackDAO::getTrackLocation(TrackId trackId) const {
    if (kwelo::Logging::debugEnabled()) {
        kLogger.debug() << "getTrackLocation" << QThread::currentThread()
                        << m_database.connectionName();
    }
    QSqlQuery query(m_database);
    query.prepare(kTrackLocationStatement);
    query.bindValue(QStringLiteral(":id"), trackId.toVariant());
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QString());
        DEBUG_ASSERT(!"Failed query");
        return QString();
    }
    QString location;
    const int locationColumn = query.record().indexOf(QStringLiteral("location"));
    while (query.next()) {
        location = query.value(locationColumn).toString();
    }
    return location;
}

// ---- loading ----

TrackPointer TrackDAO::getTrackById(TrackId trackId) const {
    if (!trackId.isValid()) {
        return TrackPointer();
    }
    {
        GlobalTrackCacheLocker cacheLocker;
        TrackPointer pTrack = cacheLocker.lookupTrackById(trackId);
        if (pTrack) {
            return pTrack;
        }
    }
    ScopedTimer timer(Stat::kDefaultComputeFlags, QStringLiteral("TrackDAO::getTrackById"));
    return loadTrackRow(trackId);
}

TrackPointer TrackDAO::loadTrackRow(TrackId trackId) const {
    LoadRow queryRecord;
    int rowColumnCount = 0;
    QList<CuePointer> cues;
    {
        kwelo::dao::ConnectionStatement::Run run(m_loadTrackStatement, m_database);
        sqlite3_stmt* const pStatement = run.statement();
        if (!pStatement) {
            DEBUG_ASSERT(!"Failed query");
            return TrackPointer();
        }
        sqlite3_bind_int64(pStatement, 1, trackId.value());
        const int result = sqlite3_step(pStatement);
        if (result == SQLITE_DONE) {
            kLogger.debug() << "Track with id =" << trackId << "not found";
            return TrackPointer();
        }
        if (result != SQLITE_ROW) {
            run.fail(QStringLiteral("getTrack(%1)").arg(trackId.toString()));
            DEBUG_ASSERT(!"Failed query");
            return TrackPointer();
        }
        rowColumnCount = sqlite3_column_count(pStatement);
        const int columnCount = std::min(rowColumnCount, kLoadColumnCount);
        for (int column = 0; column < columnCount; ++column) {
            queryRecord[static_cast<std::size_t>(column)] = columnValue(pStatement, column);
        }
        DEBUG_ASSERT(columnCount > 0);
        // Read while the row's statement is still open: the cues come from
        // the same snapshot as the row, and one read transaction (one file
        // lock) serves both.
        cues = m_cueDao.getCuesForTrack(trackId);
        DEBUG_ASSERT(sqlite3_step(pStatement) == SQLITE_DONE);
    }
    const QString trackLocation = queryRecord[0].toString();
    const kwelo::FileInfo fileInfo(trackLocation);
    const kwelo::FileAccess fileAccess(fileInfo);

    TrackPointer pTrack;
    {
        GlobalTrackCacheResolver cacheResolver(fileAccess, trackId);
        pTrack = cacheResolver.getTrack();
        switch (cacheResolver.getLookupResult()) {
            case GlobalTrackCacheLookupResult::Hit:
                DEBUG_ASSERT(pTrack);
                DEBUG_ASSERT(pTrack && trackId == pTrack->getId());
                return pTrack;
            case GlobalTrackCacheLookupResult::Miss:
                DEBUG_ASSERT(pTrack);
                DEBUG_ASSERT(pTrack && trackId == pTrack->getId());
                DEBUG_ASSERT(pTrack && fileInfo == pTrack->getFileInfo());
                break;
            case GlobalTrackCacheLookupResult::Conflict: {
                const TrackRef& conflictRef = cacheResolver.getTrackRef();
                DEBUG_ASSERT(!pTrack);
                DEBUG_ASSERT(!conflictRef.hasId() || trackId != conflictRef.getId());
                DEBUG_ASSERT(conflictRef.hasCanonicalLocation());
                kLogger.warning() << "Failed to load track" << trackLocation << "with id" << trackId
                                  << "because track" << conflictRef.getLocation() << "with id"
                                  << conflictRef.getId() << "referencing the same file at"
                                  << conflictRef.getCanonicalLocation() << "is already loaded.";
                return TrackPointer();
            }
            default:
                DEBUG_ASSERT(!"unreachable");
                return TrackPointer();
        }
    }

    applyTrackRow(queryRecord, rowColumnCount, pTrack.get());
    pTrack->setCuePoints(cues);
    pTrack->markClean();
    if (m_updateTrackFromSourceOnLoad) {
        updateLoadedTrackFromSource(pTrack);
    }
    connectLoadedTrack(pTrack);
    if (pTrack->isDirty()) {
        emit const_cast<TrackDAO*>(this)->trackDirty(trackId);
    } else {
        emit const_cast<TrackDAO*>(this)->trackClean(trackId);
    }
    return pTrack;
}

void TrackDAO::updateLoadedTrackFromSource(const TrackPointer& pTrack) const {
    using Mode = kwelo::SoundSourceProxy::UpdateTrackFromSourceMode;
    const bool syncExport =
            m_pConfig &&
            m_pConfig->getValue(kwelo::library::prefs::kSyncTrackMetadataConfigKey, false);
    const Mode mode = syncExport ? Mode::Newer : Mode::Once;
    DEBUG_ASSERT(!pTrack->isDirty());
    const QDateTime before = pTrack->getSourceSynchronizedAt();
    const SyncTrackMetadataParams syncParams =
            m_pConfig ? SyncTrackMetadataParams::readFromUserSettings(*m_pConfig)
                      : SyncTrackMetadataParams();
    const auto result = kwelo::SoundSourceProxy(pTrack).updateTrackFromSource(mode, syncParams);
    if (result !=
            kwelo::SoundSourceProxy::UpdateTrackFromSourceResult::MetadataImportedAndUpdated) {
        return;
    }
    const QDateTime after = pTrack->getSourceSynchronizedAt();
    DEBUG_ASSERT(pTrack->isDirty());
    DEBUG_ASSERT(after.isValid());
    if (!before.isValid()) {
        return;
    }
    DEBUG_ASSERT(mode == Mode::Newer);
    DEBUG_ASSERT(before < after);
    kLogger.info() << "Re-imported and updated outdated track metadata in library ("
                   << before.toString(Qt::ISODateWithMs) << ") with tags from modified file ("
                   << after.toString(Qt::ISODateWithMs) << "):" << pTrack->getMetadata();
}

void TrackDAO::connectLoadedTrack(const TrackPointer& pTrack) const {
    auto* const pThis = const_cast<TrackDAO*>(this);
    connect(pTrack.get(), &Track::dirty, pThis, &TrackDAO::trackDirty, Qt::DirectConnection);
    connect(pTrack.get(), &Track::clean, pThis, &TrackDAO::trackClean, Qt::DirectConnection);
    connect(pTrack.get(), &Track::changed, pThis,
            [pThis](TrackId trackId) { emit pThis->tracksChanged(QSet<TrackId>{trackId}); });
    const TrackId trackId = pTrack->getId();
    connect(pTrack.get(), &Track::waveformSummaryUpdated, pThis,
            [pThis, trackId]() { emit pThis->waveformSummaryUpdated(trackId); });
}

TrackPointer TrackDAO::getTrackByRef(const TrackRef& trackRef) const {
    if (!trackRef.hasId() && !trackRef.hasCanonicalLocation()) {
        return TrackPointer();
    }
    {
        GlobalTrackCacheLocker cacheLocker;
        TrackPointer pTrack = cacheLocker.lookupTrackByRef(trackRef);
        if (pTrack) {
            return pTrack;
        }
    }
    TrackId trackId = trackRef.getId();
    if (!trackId.isValid()) {
        trackId = getTrackIdByLocation(trackRef.getLocation());
    }
    if (!trackId.isValid()) {
        kLogger.debug() << "Track not found:" << trackRef;
        return TrackPointer();
    }
    return getTrackById(trackId);
}

TrackPointer TrackDAO::getOrAddTrack(const TrackRef& trackRef, bool* pAlreadyInLibrary) {
    DEBUG_ASSERT(!trackRef.hasId());
    VERIFY_OR_DEBUG_ASSERT(trackRef.hasLocation()) {
        return TrackPointer();
    }
    TrackPointer pTrack;
    {
        GlobalTrackCacheLocker cacheLocker;
        pTrack = cacheLocker.lookupTrackByRef(trackRef);
    }
    if (!pTrack) {
        const TrackId trackId = getTrackIdByLocation(trackRef.getLocation());
        if (trackId.isValid()) {
            pTrack = getTrackById(trackId);
        }
    }
    if (pTrack && pTrack->getId().isValid()) {
        DEBUG_ASSERT(pTrack->getDateAdded().isValid());
        if (pAlreadyInLibrary) {
            *pAlreadyInLibrary = true;
        }
        return pTrack;
    }

    addTracksPrepare();
    const TrackPointer pAddedTrack = addTracksAddFile(trackRef.getLocation(), true);
    addTracksFinish(!pAddedTrack);
    if (!pAddedTrack || !pAddedTrack->getId().isValid()) {
        // A failed commit has taken the new id back.
        return TrackPointer();
    }
    if (pAlreadyInLibrary) {
        *pAlreadyInLibrary = false;
    }
    DEBUG_ASSERT(pAddedTrack->getDateAdded().isValid());
    DEBUG_ASSERT(!pTrack || pTrack == pAddedTrack);
    // The cover guess of a newly added track without cover belongs to the
    // cover-art references, which hook in here.
    return pAddedTrack;
}

kwelo::FileAccess TrackDAO::relocateCachedTrack(TrackId trackId) {
    const QString location = getTrackLocation(trackId);
    if (location.isEmpty()) {
        return kwelo::FileAccess(kwelo::FileInfo());
    }
    return kwelo::FileAccess(kwelo::FileInfo(location));
}

// ---- the insertion batch ----

bool TrackDAO::isAddBatchOpen() const {
    return m_pSelectLocationIdQuery || m_pUnhideTrackQuery || m_pSelectLibraryByLocationQuery || m_pAddTransaction;
}

namespace {

std::unique_ptr<QSqlQuery> prepareBatchQuery(
        const QSqlDatabase& database, const QString& statement) {
    auto pQuery = std::make_unique<QSqlQuery>(database);
    // A statement that failed to prepare fails when it is executed.
    pQuery->prepare(statement);
    return pQuery;
}

}  // namespace

void TrackDAO::addTracksPrepare() {
    if (isAddBatchOpen()) {
        kLogger.debug() << "addTracksPrepare: PROGRAMMING ERROR"
                        << "old queries have been left open, rolling back.";
        addTracksFinish(true);
    }
    m_pAddTransaction = std::make_unique<SqlTransaction>(m_database);
    m_pSelectLocationIdQuery = prepareBatchQuery(m_database, kSelectLocationIdStatement);
    m_pUnhideTrackQuery = prepareBatchQuery(m_database, kUnhideTrackStatement);
    m_pSelectLibraryByLocationQuery =
            prepareBatchQuery(m_database, kSelectLibraryByLocationStatement);
}

void TrackDAO::releaseAddBatch() {
    m_pSelectLocationIdQuery.reset();
    m_pUnhideTrackQuery.reset();
    m_pSelectLibraryByLocationQuery.reset();
    m_pAddTransaction.reset();
}

void TrackDAO::revokeAddedTrackIds() {
    if (m_tracksAddedSet.isEmpty()) {
        m_tracksAddedObjects.clear();
        return;
    }
    kLogger.info() << "Revoking" << m_tracksAddedSet.size()
                   << "track ids of a batch that was not committed";
    {
        GlobalTrackCacheLocker cacheLocker;
        for (const TrackId& trackId : std::as_const(m_tracksAddedSet)) {
            cacheLocker.purgeTrackId(trackId);
        }
    }
    // Tracks that were never cached keep their id otherwise.
    for (const TrackWeakPointer& weakTrack : std::as_const(m_tracksAddedObjects)) {
        const TrackPointer pTrack = weakTrack.lock();
        if (pTrack && m_tracksAddedSet.contains(pTrack->getId())) {
            pTrack->resetId();
        }
    }
    m_tracksAddedObjects.clear();
    m_tracksAddedSet.clear();
}

void TrackDAO::addTracksFinish(bool rollback) {
    if (m_pAddTransaction) {
        bool committed = false;
        if (rollback) {
            m_pAddTransaction->rollback();
        } else {
            committed = m_pAddTransaction->commit();
        }
        if (!committed) {
            // The transaction object rolls a failed commit back when it
            // goes, and SQLite then hands the same ids out again.
            releaseAddBatch();
            revokeAddedTrackIds();
        }
    }
    releaseAddBatch();
    m_tracksAddedObjects.clear();
    const QSet<TrackId> tracksAddedSet = std::exchange(m_tracksAddedSet, QSet<TrackId>());
    emit tracksAdded(tracksAddedSet);
}

TrackPointer TrackDAO::addTracksAddFile(const QString& filePath, bool unremove) {
    const kwelo::FileAccess fileAccess{kwelo::FileInfo(filePath)};
    const kwelo::FileInfo& fileInfo = fileAccess.info();
    if (!kwelo::SoundSourceProxy::isFileSupported(fileInfo)) {
        kLogger.warning() << "addTracksAddFile:"
                          << "Unsupported file type" << fileInfo.location();
        return TrackPointer();
    }
    GlobalTrackCacheResolver cacheResolver(fileAccess);
    TrackPointer pTrack = cacheResolver.getTrack();
    switch (cacheResolver.getLookupResult()) {
        case GlobalTrackCacheLookupResult::Hit:
            if (!pTrack) {
                DEBUG_ASSERT(pTrack);
                kLogger.warning() << "addTracksAddFile:"
                                  << "pTrack is null" << fileInfo.location();
                return TrackPointer();
            }
            if (pTrack->getId().isValid()) {
                kLogger.debug() << "addTracksAddFile:"
                                << "Track has already been added to the database"
                                << pTrack->getId();
                DEBUG_ASSERT(pTrack->getDateAdded().isValid());
                return pTrack;
            }
            break;
        case GlobalTrackCacheLookupResult::Miss:
            DEBUG_ASSERT(pTrack && !pTrack->getId().isValid());
            break;
        case GlobalTrackCacheLookupResult::Conflict: {
            const TrackRef& conflictRef = cacheResolver.getTrackRef();
            DEBUG_ASSERT(!pTrack);
            DEBUG_ASSERT(conflictRef.getCanonicalLocation() == fileInfo.canonicalLocation());
            kLogger.warning() << "Failed to add track" << fileInfo.location() << "because track"
                              << conflictRef.getLocation() << "with id" << conflictRef.getId()
                              << "referencing the same file at"
                              << conflictRef.getCanonicalLocation() << "is already loaded.";
            return TrackPointer();
        }
        default:
            DEBUG_ASSERT(!"unreachable");
            return TrackPointer();
    }

    const SyncTrackMetadataParams syncParams =
            m_pConfig ? SyncTrackMetadataParams::readFromUserSettings(*m_pConfig)
                      : SyncTrackMetadataParams();
    kwelo::SoundSourceProxy(pTrack).updateTrackFromSource(
            kwelo::SoundSourceProxy::UpdateTrackFromSourceMode::Once, syncParams);
    if (!pTrack->checkSourceSynchronized()) {
        kLogger.warning() << "addTracksAddFile:"
                          << "Failed to parse track metadata from file" << pTrack->getLocation();
    }

    const TrackId newTrackId = addTracksAddTrack(pTrack, unremove);
    if (!newTrackId.isValid()) {
        kLogger.warning() << "addTracksAddTrack:"
                          << "Failed to add track to database" << pTrack->getLocation();
        return TrackPointer();
    }
    DEBUG_ASSERT(pTrack->getId() == newTrackId);
    cacheResolver.initTrackIdAndUnlockCache(newTrackId);
    if (m_tracksAddedSet.contains(newTrackId)) {
        // The new row already holds everything the track holds.
        pTrack->markClean();
    }
    return pTrack;
}

TrackId TrackDAO::addTracksAddTrack(const TrackPointer& pTrack, bool unremove) {
    VERIFY_OR_DEBUG_ASSERT(pTrack) {
        return TrackId();
    }
    const kwelo::FileInfo fileInfo = pTrack->getFileInfo();
    if (!m_pAddTransaction || !m_pSelectLocationIdQuery || !m_pUnhideTrackQuery ||
            !m_pSelectLibraryByLocationQuery) {
        kLogger.debug() << "addTracksAddTrack: needed SqlQuerys have not been prepared. "
                           "Skipping track"
                        << fileInfo.location();
        return TrackId();
    }
    if (kwelo::Logging::debugEnabled()) {
        kLogger.debug() << "Adding track" << fileInfo.location();
    }
    DbId trackLocationId;
    if (insertTrackLocation(&m_insertLocationStatement, m_database, fileInfo, &trackLocationId)) {
        const TrackId trackId = addNewTrackRows(pTrack.get(), trackLocationId, fileInfo);
        if (trackId.isValid()) {
            m_tracksAddedObjects.append(pTrack);
        }
        return trackId;
    }
    return findExistingTrackRows(pTrack.get(), fileInfo, unremove);
}

bool TrackDAO::deleteLocationRow(DbId locationId) {
    QSqlQuery query(m_database);
    query.prepare(kDeleteLocationStatement);
    query.bindValue(QStringLiteral(":id"), locationId.toVariant());
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(query, QStringLiteral("Failed to delete new track location"));
        return false;
    }
    return true;
}

TrackId TrackDAO::addNewTrackRows(
        Track* pTrack, DbId trackLocationId, const kwelo::FileInfo& fileInfo) {
    VERIFY_OR_DEBUG_ASSERT(trackLocationId.isValid()) {
        return TrackId();
    }
    const QDateTime dateAdded = QDateTime::currentDateTimeUtc();
    const kwelo::TrackRecord record = pTrack->getRecord();
    const BeatsPointer pBeats = pTrack->getBeats();
    TrackId trackId;
    if (!insertTrackLibrary(&m_insertLibraryStatement, m_database, record, pBeats,
                trackLocationId, fileInfo, dateAdded, &trackId)) {
        // A location without a library row would make the file impossible
        // to add ever after.
        deleteLocationRow(trackLocationId);
        return TrackId();
    }
    VERIFY_OR_DEBUG_ASSERT(trackId.isValid()) {
        return TrackId();
    }
    pTrack->initId(trackId);
    pTrack->setDateAdded(dateAdded);
    m_analysisDao.saveTrackAnalyses(trackId, pTrack->getWaveform(), pTrack->getWaveformSummary());
    m_cueDao.saveTrackCues(trackId, pTrack->getCuePoints());
    DEBUG_ASSERT(!m_tracksAddedSet.contains(trackId));
    m_tracksAddedSet.insert(trackId);
    return trackId;
}

TrackId TrackDAO::findExistingTrackRows(
        Track* pTrack, const kwelo::FileInfo& fileInfo, bool unremove) {
    // A fresh object of a known file arrives here without a date added: an
    // ordinary path, not a fault.
    m_pSelectLocationIdQuery->bindValue(QStringLiteral(":location"), fileInfo.location());
    if (!m_pSelectLocationIdQuery->exec()) {
        KWELO_LOG_FAILED_QUERY(*m_pSelectLocationIdQuery,
                QStringLiteral("Can't find track location ID after failing to insert. "
                               "Something is wrong."));
        return TrackId();
    }
    if (m_locationIdColumn == -2) {
        m_locationIdColumn = m_pSelectLocationIdQuery->record().indexOf(QStringLiteral("id"));
    }
    DbId trackLocationId;
    while (m_pSelectLocationIdQuery->next()) {
        DEBUG_ASSERT(!trackLocationId.isValid());
        trackLocationId = DbId::fromVariant(m_pSelectLocationIdQuery->value(m_locationIdColumn));
        DEBUG_ASSERT(trackLocationId.isValid());
    }

    m_pSelectLibraryByLocationQuery->bindValue(
            QStringLiteral(":location"), trackLocationId.toVariant());
    if (!m_pSelectLibraryByLocationQuery->exec()) {
        KWELO_LOG_FAILED_QUERY(*m_pSelectLibraryByLocationQuery,
                QStringLiteral("Failed to query existing track: ") + fileInfo.location());
        return TrackId();
    }
    if (m_libraryIdColumn == -2) {
        const QSqlRecord record = m_pSelectLibraryByLocationQuery->record();
        m_libraryIdColumn = record.indexOf(QStringLiteral("id"));
        m_libraryDeletedColumn = record.indexOf(QStringLiteral("kwelo_deleted"));
    }
    TrackId trackId;
    bool hidden = false;
    while (m_pSelectLibraryByLocationQuery->next()) {
        DEBUG_ASSERT(!trackId.isValid());
        trackId = TrackId::fromVariant(m_pSelectLibraryByLocationQuery->value(m_libraryIdColumn));
        hidden = m_pSelectLibraryByLocationQuery->value(m_libraryDeletedColumn).toBool();
        DEBUG_ASSERT(trackId.isValid());
    }
    VERIFY_OR_DEBUG_ASSERT(trackId.isValid()) {
        return TrackId();
    }
    pTrack->initId(trackId);
    if (unremove && hidden) {
        m_pUnhideTrackQuery->bindValue(QStringLiteral(":id"), trackId.toVariant());
        if (!m_pUnhideTrackQuery->exec()) {
            KWELO_LOG_FAILED_QUERY(*m_pUnhideTrackQuery,
                    QStringLiteral("Failed to unremove existing track: ") + fileInfo.location());
            return TrackId();
        }
    }
    return trackId;
}

// ---- saving ----

bool TrackDAO::saveTrack(Track* pTrack) const {
    VERIFY_OR_DEBUG_ASSERT(pTrack) {
        return false;
    }
    const TrackId trackId = pTrack->getId();
    DEBUG_ASSERT(pTrack->isDirty());
    DEBUG_ASSERT(trackId.isValid());
    if (kwelo::Logging::debugEnabled()) {
        kLogger.debug() << "Saving track" << trackId << pTrack->getLocation();
    }
    if (!updateTrack(*pTrack)) {
        return false;
    }
    pTrack->markClean();
    emit const_cast<TrackDAO*>(this)->trackClean(trackId);
    return true;
}

bool TrackDAO::updateTrack(const Track& track) const {
    const TrackId trackId = track.getId();
    DEBUG_ASSERT(trackId.isValid());
    if (kwelo::Logging::debugEnabled()) {
        kLogger.debug() << "Updating track in database" << trackId << track.getLocation();
    }
    SqlTransaction transaction(m_database);
    QSqlQuery query(m_database);
    query.prepare(kUpdateLibraryStatement);
    query.bindValue(QStringLiteral(":track_id"), trackId.toVariant());
    bindTrackLibraryValues(&query, track.getRecord(), track.getBeats());
    if (!query.exec()) {
        KWELO_LOG_FAILED_QUERY(
                query, QStringLiteral("Failed to update track ") + trackId.toString());
        DEBUG_ASSERT(!"Failed query");
        return false;
    }
    if (query.numRowsAffected() == 0) {
        kLogger.warning() << "updateTrack had no effect: trackId" << trackId << "invalid";
        return false;
    }
    m_analysisDao.saveTrackAnalyses(trackId, track.getWaveform(), track.getWaveformSummary());
    m_cueDao.saveTrackCues(trackId, track.getCuePoints());
    // Marked clean after a commit that failed, the track's changes would be
    // lost with its next eviction.
    return transaction.commit();
}
