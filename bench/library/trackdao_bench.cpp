// TrackDAO against the same rows through prepared sqlite3 statements, on
// library files made by the schema manager (with the per-track cue index):
// 100,000 in-memory tracks with 4 cues each added through one insertion
// batch, all of them loaded by id into an empty track cache and released
// again, and one load and one save by id.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QLoggingCategory>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <random>
#include <variant>
#include <vector>

#include "database/kwelodb.h"
#include "library/dao/analysisdao.h"
#include "library/dao/cuedao.h"
#include "library/dao/libraryhashdao.h"
#include "library/dao/playlistdao.h"
#include "library/dao/trackdao.h"
#include "librarybench.h"
#include "track/beats.h"
#include "track/keyfactory.h"
#include "track/track.h"

namespace {

constexpr int kTracks = 100'000;
constexpr int kCuesPerTrack = 4;
constexpr int kSampleRate = 44100;
constexpr double kCueSpacingFrames = 44100.0 * 8;

const char kInsertLocation[] =
        "INSERT INTO track_locations (location,directory,filename,filesize,fs_deleted,"
        "needs_verification) VALUES (?,?,?,0,0,0)";
// The columns the batch writes, bound in this order.
const char kInsertLibrary[] =
        "INSERT INTO library (artist,title,album,genre,filetype,location,rating,key,key_id,"
        "tuning_frequency_hz,cuepoint,bpm,replaygain,replaygain_peak,timesplayed,played,"
        "kwelo_deleted,header_parsed,channels,samplerate,bitrate,duration,beats_version,"
        "beats_sub_version,beats,bpm_lock,keys_version,keys_sub_version,keys,coverart_source,"
        "coverart_type,coverart_hash,datetime_added,album_artist,year,composer,grouping,"
        "tracknumber,tracktotal,comment,url,coverart_location,coverart_digest) VALUES "
        "(?,?,?,?,'wav',?,0,?,?,0,-1,?,0,-1,0,0,0,0,2,44100,1411,?,?,'',?,0,'KeyMap-1.0','',?,0,"
        "0,0,?,'','','','','','','','','',X'')";
const char kInsertCue[] =
        "INSERT INTO cues (track_id, type, position, length, hotcue, label, color) "
        "VALUES (?, 1, ?, 0, ?, '', 16711680)";
// What the DAO reads for one track, by a statement prepared once.
const char kLoadTrack[] =
        "SELECT track_locations.location,artist,title,album,album_artist,year,genre,composer,"
        "grouping,tracknumber,tracktotal,filetype,rating,color,comment,url,cuepoint,replaygain,"
        "replaygain_peak,timesplayed,last_played_at,played,datetime_added,header_parsed,"
        "source_synchronized_ms,channels,samplerate,bitrate,duration,bpm,beats_version,"
        "beats_sub_version,beats,bpm_lock,key,keys_version,keys_sub_version,keys,"
        "coverart_source,coverart_type,coverart_location,coverart_color,coverart_digest,"
        "coverart_hash FROM library INNER JOIN track_locations ON library.location = "
        "track_locations.id WHERE library.id = ?";
const char kLoadCues[] = "SELECT * FROM cues WHERE track_id=? ORDER BY id";
const char kUpdateTrack[] =
        "UPDATE library SET artist=?,title=?,album=?,album_artist=?,year=?,genre=?,composer=?,"
        "grouping=?,filetype=?,tracknumber=?,tracktotal=?,color=?,comment=?,url=?,rating=?,"
        "key=?,key_id=?,tuning_frequency_hz=?,cuepoint=?,bpm=?,replaygain=?,replaygain_peak=?,"
        "timesplayed=?,last_played_at=?,played=?,header_parsed=?,source_synchronized_ms=?,"
        "channels=?,bitrate=?,samplerate=?,duration=?,beats_version=?,beats_sub_version=?,"
        "beats=?,bpm_lock=?,keys_version=?,keys_sub_version=?,keys=?,coverart_source=?,"
        "coverart_type=?,coverart_location=?,coverart_color=?,coverart_digest=?,"
        "coverart_hash=? WHERE id=?";
const char kDeleteOtherCues[] = "DELETE FROM cues WHERE track_id=? AND id NOT IN (%1)";

// One track as both sides write it.
struct TrackSpec {
    QString location;
    QString directory;
    QString fileName;
    QString artist;
    QString title;
    QString album;
    QString genre;
    double bpm;
    double seconds;
    QByteArray beats;
    QByteArray keys;
    QString keyText;
    int keyId;
};

std::vector<TrackSpec> makeSpecs() {
    std::vector<TrackSpec> specs;
    specs.reserve(kTracks);
    std::mt19937 engine(7);
    std::uniform_real_distribution<double> bpms(80.0, 170.0);
    std::uniform_int_distribution<int> keyIds(1, 24);
    for (int i = 0; i < kTracks; ++i) {
        TrackSpec spec;
        spec.directory = QStringLiteral("/music/artist %1").arg(i / 10);
        spec.fileName = QStringLiteral("track %1.wav").arg(i);
        spec.location = spec.directory + QLatin1Char('/') + spec.fileName;
        spec.artist = QStringLiteral("Artist %1").arg(i / 10);
        spec.title = QStringLiteral("Title %1").arg(i);
        spec.album = QStringLiteral("Album %1").arg(i / 10);
        spec.genre = QStringLiteral("House");
        spec.bpm = bpms(engine);
        spec.seconds = 180.0 + i % 120;
        const auto pBeats = kwelo::Beats::fromConstTempo(kwelo::audio::SampleRate(kSampleRate),
                kwelo::audio::FramePos(0), kwelo::Bpm(spec.bpm));
        spec.beats = pBeats->toByteArray();
        spec.bpm = pBeats->getBpmInRange(kwelo::audio::FramePos(0),
                                 kwelo::audio::FramePos(kSampleRate * spec.seconds))
                           .value();
        const auto key = static_cast<kwelo::track::io::key::ChromaticKey>(keyIds(engine));
        const Keys keys = KeyFactory::makeBasicKeys(key, kwelo::track::io::key::ANALYZER);
        spec.keys = keys.toByteArray();
        spec.keyText = keys.getGlobalKeyText();
        spec.keyId = static_cast<int>(key);
        specs.push_back(std::move(spec));
    }
    return specs;
}

const std::vector<TrackSpec>& specs() {
    static const std::vector<TrackSpec> s = makeSpecs();
    return s;
}

TrackPointer makeTrack(const TrackSpec& spec) {
    TrackPointer pTrack = Track::newTemporary(spec.location);
    pTrack->setArtist(spec.artist);
    pTrack->setTitle(spec.title);
    pTrack->setAlbum(spec.album);
    pTrack->setType(QStringLiteral("wav"));
    pTrack->setAudioProperties(kwelo::audio::ChannelCount(2), kwelo::audio::SampleRate(kSampleRate),
            kwelo::audio::Bitrate(1411), kwelo::Duration::fromSecondsDouble(spec.seconds));
    pTrack->trySetBeats(kwelo::Beats::fromConstTempo(kwelo::audio::SampleRate(kSampleRate),
            kwelo::audio::FramePos(0), kwelo::Bpm(spec.bpm)));
    pTrack->setKeys(
            KeyFactory::makeBasicKeys(static_cast<kwelo::track::io::key::ChromaticKey>(spec.keyId),
                    kwelo::track::io::key::ANALYZER));
    for (int cue = 0; cue < kCuesPerTrack; ++cue) {
        const kwelo::audio::FramePos position(kCueSpacingFrames * (cue + 1));
        pTrack->createAndAddCue(kwelo::CueType::HotCue, cue, position, kwelo::audio::FramePos());
    }
    return pTrack;
}

// Evicted tracks are clean here; a dirty one would be saved by the DAO.
class BenchSaver : public GlobalTrackCacheSaver {
  public:
    void saveEvictedTrack(Track* pTrack) noexcept override {
        if (m_pDao && pTrack->isDirty() && pTrack->getId().isValid()) {
            m_pDao->saveTrack(pTrack);
        }
    }
    TrackDAO* m_pDao = nullptr;
};

BenchSaver& saver() {
    static BenchSaver s;
    return s;
}

// The DAOs of one connection, as the collection holds them.
class DaoSet {
  public:
    explicit DaoSet(const QString& path, const QString& name) :
            m_pConnection(kwelo::bench::openSqliteConnection(path, name)),
            m_pConfig(std::make_shared<UserSettings>(QString(), QString(), m_dir.path())),
            m_analysisDao(m_pConfig),
            m_trackDao(m_cueDao, m_playlistDao, m_analysisDao, m_hashDao, m_pConfig) {
        const QSqlDatabase database = m_pConnection->database();
        m_cueDao.initialize(database);
        m_playlistDao.initialize(database);
        m_analysisDao.initialize(database);
        m_hashDao.initialize(database);
        m_trackDao.initialize(database);
        m_trackDao.m_updateTrackFromSourceOnLoad = false;
        saver().m_pDao = &m_trackDao;
    }
    ~DaoSet() {
        saver().m_pDao = nullptr;
        m_trackDao.disconnectDatabase();
        m_cueDao.disconnectDatabase();
    }
    TrackDAO& trackDao() {
        return m_trackDao;
    }
    bool isValid() const {
        return m_pConnection != nullptr;
    }

  private:
    QTemporaryDir m_dir;
    std::unique_ptr<kwelo::DbConnection> m_pConnection;
    UserSettingsPointer m_pConfig;
    CueDAO m_cueDao;
    PlaylistDAO m_playlistDao;
    AnalysisDao m_analysisDao;
    LibraryHashDAO m_hashDao;
    TrackDAO m_trackDao;
};

// A new library file with the current schema and indexes.
QString newLibraryFile(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    const auto pConnection =
            kwelo::bench::openSqliteConnection(path, name + QStringLiteral("Schema"));
    if (!pConnection || !KweloDb::initDatabaseSchema(pConnection->database())) {
        return QString();
    }
    return path;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Inserts every spec through the batch, the tracks made beforehand; the
// seconds the batch took, negative on failure.
double insertThroughDao(const QString& path, const QString& name) {
    std::vector<TrackPointer> tracks;
    tracks.reserve(kTracks);
    for (const TrackSpec& spec : specs()) {
        tracks.push_back(makeTrack(spec));
    }
    DaoSet daos(path, name);
    if (!daos.isValid()) {
        return -1;
    }
    const auto start = Clock::now();
    TrackDAO& dao = daos.trackDao();
    dao.addTracksPrepare();
    int added = 0;
    for (const TrackPointer& pTrack : tracks) {
        added += dao.addTracksAddTrack(pTrack, false).isValid() ? 1 : 0;
    }
    dao.addTracksFinish(false);
    const double seconds = secondsSince(start);
    return added == kTracks ? seconds : -1;
}

struct SharedFile {
    QTemporaryDir dir;
    QString path;
};

SharedFile& sharedFile() {
    static SharedFile file;
    return file;
}

void BM_TrackDaoBatchInsert(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = newLibraryFile(dir, QStringLiteral("DaoInsert"));
        const double seconds =
                path.isEmpty() ? -1 : insertThroughDao(path, QStringLiteral("DaoInsert"));
        if (seconds < 0) {
            state.SkipWithError("batch insert failed");
            break;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_TrackDaoBatchInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void bindText(sqlite3_stmt* pStatement, int index, const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    sqlite3_bind_text(
            pStatement, index, utf8.constData(), static_cast<int>(utf8.size()), SQLITE_TRANSIENT);
}

void bindBlob(sqlite3_stmt* pStatement, int index, const QByteArray& bytes) {
    sqlite3_bind_blob(
            pStatement, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

bool insertRawTrack(sqlite3* pDb,
        sqlite3_stmt* pLocation,
        sqlite3_stmt* pLibrary,
        sqlite3_stmt* pCue,
        const TrackSpec& spec,
        const QString& dateAdded) {
    bindText(pLocation, 1, spec.location);
    bindText(pLocation, 2, spec.directory);
    bindText(pLocation, 3, spec.fileName);
    bool ok = sqlite3_step(pLocation) == SQLITE_DONE;
    sqlite3_reset(pLocation);
    const sqlite3_int64 locationId = sqlite3_last_insert_rowid(pDb);
    int i = 0;
    bindText(pLibrary, ++i, spec.artist);
    bindText(pLibrary, ++i, spec.title);
    bindText(pLibrary, ++i, spec.album);
    bindText(pLibrary, ++i, spec.genre);
    sqlite3_bind_int64(pLibrary, ++i, locationId);
    bindText(pLibrary, ++i, spec.keyText);
    sqlite3_bind_int(pLibrary, ++i, spec.keyId);
    sqlite3_bind_double(pLibrary, ++i, spec.bpm);
    sqlite3_bind_double(pLibrary, ++i, spec.seconds);
    bindText(pLibrary, ++i, QStringLiteral("BeatGrid-2.0"));
    bindBlob(pLibrary, ++i, spec.beats);
    bindBlob(pLibrary, ++i, spec.keys);
    bindText(pLibrary, ++i, dateAdded);
    ok = ok && sqlite3_step(pLibrary) == SQLITE_DONE;
    sqlite3_reset(pLibrary);
    const sqlite3_int64 trackId = sqlite3_last_insert_rowid(pDb);
    for (int cue = 0; cue < kCuesPerTrack; ++cue) {
        sqlite3_bind_int64(pCue, 1, trackId);
        sqlite3_bind_double(pCue, 2, 2 * kCueSpacingFrames * (cue + 1));
        sqlite3_bind_int(pCue, 3, cue);
        ok = ok && sqlite3_step(pCue) == SQLITE_DONE;
        sqlite3_reset(pCue);
    }
    return ok;
}

void BM_RawBatchInsert(benchmark::State& state) {
    for (auto _ : state) {
        QTemporaryDir dir;
        const QString path = newLibraryFile(dir, QStringLiteral("RawInsert"));
        sqlite3* pDb = nullptr;
        sqlite3_open(path.toUtf8().constData(), &pDb);
        const auto start = Clock::now();
        sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* pLocation = nullptr;
        sqlite3_stmt* pLibrary = nullptr;
        sqlite3_stmt* pCue = nullptr;
        sqlite3_prepare_v2(pDb, kInsertLocation, -1, &pLocation, nullptr);
        sqlite3_prepare_v2(pDb, kInsertLibrary, -1, &pLibrary, nullptr);
        sqlite3_prepare_v2(pDb, kInsertCue, -1, &pCue, nullptr);
        bool ok = pLocation && pLibrary && pCue;
        for (const TrackSpec& spec : specs()) {
            const QString dateAdded = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
            ok = ok && insertRawTrack(pDb, pLocation, pLibrary, pCue, spec, dateAdded);
        }
        sqlite3_finalize(pLocation);
        sqlite3_finalize(pLibrary);
        sqlite3_finalize(pCue);
        ok = ok && sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        state.SetIterationTime(secondsSince(start));
        sqlite3_close(pDb);
        if (!ok) {
            state.SkipWithError("raw insert failed");
            break;
        }
    }
    state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_RawBatchInsert)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// ---- loading ----

// What a row becomes without the track objects: every column converted as
// the DAO converts it.
struct RawTrack {
    QString texts[16];
    double numbers[14];
    QByteArray blobs[3];
    std::vector<std::pair<double, int>> cues;
};

void readRawTrack(sqlite3_stmt* pTrack, sqlite3_stmt* pCues, int trackId, RawTrack* pRaw) {
    sqlite3_bind_int(pTrack, 1, trackId);
    if (sqlite3_step(pTrack) == SQLITE_ROW) {
        int text = 0;
        int number = 0;
        int blob = 0;
        const int columns = sqlite3_column_count(pTrack);
        for (int column = 0; column < columns; ++column) {
            switch (sqlite3_column_type(pTrack, column)) {
                case SQLITE_TEXT:
                    if (text < 16) {
                        pRaw->texts[text++] = QString::fromUtf8(
                                reinterpret_cast<const char*>(sqlite3_column_text(pTrack, column)),
                                sqlite3_column_bytes(pTrack, column));
                    }
                    break;
                case SQLITE_BLOB:
                    if (blob < 3) {
                        pRaw->blobs[blob++] = QByteArray(
                                static_cast<const char*>(sqlite3_column_blob(pTrack, column)),
                                sqlite3_column_bytes(pTrack, column));
                    }
                    break;
                default:
                    if (number < 14) {
                        pRaw->numbers[number++] = sqlite3_column_double(pTrack, column);
                    }
                    break;
            }
        }
    }
    sqlite3_reset(pTrack);
    pRaw->cues.clear();
    sqlite3_bind_int(pCues, 1, trackId);
    while (sqlite3_step(pCues) == SQLITE_ROW) {
        pRaw->cues.emplace_back(
                sqlite3_column_double(pCues, 3) * 0.5, sqlite3_column_int(pCues, 5));
    }
    sqlite3_reset(pCues);
}

void releaseTracks(std::vector<TrackPointer>* pTracks) {
    pTracks->clear();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

sqlite3* openShared(benchmark::State& state, sqlite3_stmt** ppTrack, sqlite3_stmt** ppCues) {
    sqlite3* pDb = kwelo::bench::openSqliteReadOnly(sharedFile().path);
    if (!pDb) {
        state.SkipWithError("cannot open the file");
        return nullptr;
    }
    sqlite3_prepare_v2(pDb, kLoadTrack, -1, ppTrack, nullptr);
    sqlite3_prepare_v2(pDb, kLoadCues, -1, ppCues, nullptr);
    return pDb;
}

// One track by id into an empty cache.
void BM_TrackDaoLoadOne(benchmark::State& state) {
    DaoSet daos(sharedFile().path, QStringLiteral("DaoLoadOne"));
    std::mt19937 engine(3);
    std::uniform_int_distribution<int> ids(1, kTracks);
    std::vector<TrackPointer> tracks;
    for (auto _ : state) {
        tracks.push_back(daos.trackDao().getTrackById(TrackId(ids(engine))));
        state.PauseTiming();
        releaseTracks(&tracks);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_TrackDaoLoadOne)->Unit(benchmark::kMicrosecond);

void BM_RawLoadOne(benchmark::State& state) {
    sqlite3_stmt* pTrack = nullptr;
    sqlite3_stmt* pCues = nullptr;
    sqlite3* pDb = openShared(state, &pTrack, &pCues);
    if (!pDb) {
        return;
    }
    std::mt19937 engine(3);
    std::uniform_int_distribution<int> ids(1, kTracks);
    RawTrack raw;
    for (auto _ : state) {
        readRawTrack(pTrack, pCues, ids(engine), &raw);
        benchmark::DoNotOptimize(&raw);
    }
    sqlite3_finalize(pTrack);
    sqlite3_finalize(pCues);
    sqlite3_close(pDb);
}
BENCHMARK(BM_RawLoadOne)->Unit(benchmark::kMicrosecond);

// ---- saving ----

void BM_TrackDaoSaveOne(benchmark::State& state) {
    DaoSet daos(sharedFile().path, QStringLiteral("DaoSaveOne"));
    std::mt19937 engine(5);
    std::uniform_int_distribution<int> ids(1, kTracks);
    int saved = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TrackPointer pTrack = daos.trackDao().getTrackById(TrackId(ids(engine)));
        pTrack->setComment(QStringLiteral("saved %1").arg(saved));
        state.ResumeTiming();
        saved += daos.trackDao().saveTrack(pTrack.get()) ? 1 : 0;
    }
    if (saved != state.iterations()) {
        state.SkipWithError("a save failed");
    }
}
BENCHMARK(BM_TrackDaoSaveOne)->Unit(benchmark::kMicrosecond);

// The same update with every column bound, then the clean-up of the cues,
// in one transaction.
void BM_RawSaveOne(benchmark::State& state) {
    sqlite3* pDb = nullptr;
    sqlite3_open(sharedFile().path.toUtf8().constData(), &pDb);
    sqlite3_stmt* pUpdate = nullptr;
    sqlite3_prepare_v2(pDb, kUpdateTrack, -1, &pUpdate, nullptr);
    std::mt19937 engine(5);
    std::uniform_int_distribution<int> ids(1, kTracks);
    int saved = 0;
    for (auto _ : state) {
        const int id = ids(engine);
        const TrackSpec& spec = specs()[static_cast<std::size_t>(id - 1)];
        sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr);
        const int parameters = sqlite3_bind_parameter_count(pUpdate);
        for (int i = 1; i < parameters; ++i) {
            sqlite3_bind_int(pUpdate, i, 0);
        }
        bindText(pUpdate, 1, spec.artist);
        bindText(pUpdate, 2, spec.title);
        bindText(pUpdate, 3, spec.album);
        bindText(pUpdate, 13, QStringLiteral("saved %1").arg(saved));
        bindBlob(pUpdate, 34, spec.beats);
        bindBlob(pUpdate, 38, spec.keys);
        sqlite3_bind_int(pUpdate, parameters, id);
        const bool updated = sqlite3_step(pUpdate) == SQLITE_DONE;
        sqlite3_reset(pUpdate);
        // The DAO builds this statement per save around the kept cue ids.
        const QByteArray deleteCues =
                QByteArray(kDeleteOtherCues)
                        .replace("%1", QByteArray::number(4 * id - 3) + ',' +
                                               QByteArray::number(4 * id - 2) + ',' +
                                               QByteArray::number(4 * id - 1) + ',' +
                                               QByteArray::number(4 * id));
        sqlite3_stmt* pDelete = nullptr;
        sqlite3_prepare_v2(pDb, deleteCues.constData(), -1, &pDelete, nullptr);
        sqlite3_bind_int(pDelete, 1, id);
        sqlite3_step(pDelete);
        sqlite3_finalize(pDelete);
        saved += updated && sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    sqlite3_finalize(pUpdate);
    sqlite3_close(pDb);
    if (saved != state.iterations()) {
        state.SkipWithError("a save failed");
    }
}
BENCHMARK(BM_RawSaveOne)->Unit(benchmark::kMicrosecond);

// Every track by id into an empty cache, released again afterwards.
void BM_TrackDaoLoadAll(benchmark::State& state) {
    DaoSet daos(sharedFile().path, QStringLiteral("DaoLoadAll"));
    std::vector<TrackPointer> tracks;
    tracks.reserve(kTracks);
    qsizetype cues = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int id = 1; id <= kTracks; ++id) {
            tracks.push_back(daos.trackDao().getTrackById(TrackId(id)));
        }
        state.SetIterationTime(secondsSince(start));
        for (const TrackPointer& pTrack : tracks) {
            cues += pTrack ? pTrack->getCuePoints().size() : 0;
        }
        releaseTracks(&tracks);
    }
    if (cues != static_cast<qsizetype>(kTracks) * kCuesPerTrack) {
        state.SkipWithError("not every track or cue was loaded");
    }
    state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_TrackDaoLoadAll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// Every track released from the cache at once: each is evicted, checked for
// changes to save and deleted.
void BM_TrackDaoReleaseAll(benchmark::State& state) {
    DaoSet daos(sharedFile().path, QStringLiteral("DaoReleaseAll"));
    std::vector<TrackPointer> tracks;
    tracks.reserve(kTracks);
    for (auto _ : state) {
        for (int id = 1; id <= kTracks; ++id) {
            tracks.push_back(daos.trackDao().getTrackById(TrackId(id)));
        }
        const auto start = Clock::now();
        releaseTracks(&tracks);
        state.SetIterationTime(secondsSince(start));
    }
    if (!GlobalTrackCacheLocker().isEmpty()) {
        state.SkipWithError("tracks were left in the cache");
    }
    state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_TrackDaoReleaseAll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RawLoadAll(benchmark::State& state) {
    sqlite3_stmt* pTrack = nullptr;
    sqlite3_stmt* pCues = nullptr;
    sqlite3* pDb = openShared(state, &pTrack, &pCues);
    if (!pDb) {
        return;
    }
    std::vector<RawTrack> tracks(kTracks);
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int id = 1; id <= kTracks; ++id) {
            readRawTrack(pTrack, pCues, id, &tracks[static_cast<std::size_t>(id - 1)]);
        }
        benchmark::DoNotOptimize(tracks.data());
        state.SetIterationTime(secondsSince(start));
    }
    sqlite3_finalize(pTrack);
    sqlite3_finalize(pCues);
    sqlite3_close(pDb);
    state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_RawLoadAll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

// The raw counterpart of the release: the same rows' values freed at once.
void BM_RawReleaseAll(benchmark::State& state) {
    sqlite3_stmt* pTrack = nullptr;
    sqlite3_stmt* pCues = nullptr;
    sqlite3* pDb = openShared(state, &pTrack, &pCues);
    if (!pDb) {
        return;
    }
    for (auto _ : state) {
        auto pTracks = std::make_unique<std::vector<RawTrack>>(kTracks);
        for (int id = 1; id <= kTracks; ++id) {
            readRawTrack(pTrack, pCues, id, &(*pTracks)[static_cast<std::size_t>(id - 1)]);
        }
        const auto start = Clock::now();
        pTracks.reset();
        state.SetIterationTime(secondsSince(start));
    }
    sqlite3_finalize(pTrack);
    sqlite3_finalize(pCues);
    sqlite3_close(pDb);
    state.counters["tracks"] = kTracks;
}
BENCHMARK(BM_RawReleaseAll)->Iterations(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    const int result = kwelo::bench::runLibraryBenchmarks(argc, argv, [] {
        // Per-track lines of the track model would only clutter the figures.
        QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
        GlobalTrackCache::createInstance(&saver());
        SharedFile& file = sharedFile();
        file.path = newLibraryFile(file.dir, QStringLiteral("Shared"));
        if (file.path.isEmpty() || insertThroughDao(file.path, QStringLiteral("Shared")) < 0) {
            qFatal("cannot make the shared library file");
        }
    });
    return result;
}
