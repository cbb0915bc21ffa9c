#include "library/dao/trackdao.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QSqlError>
#include <QSqlQuery>

#include "daotestdatabase.h"
#include "trackdaofixture.h"
#include "library/dao/analysisdao.h"
#include "library/dao/cuedao.h"
#include "library/dao/libraryhashdao.h"
#include "library/dao/playlistdao.h"
#include "library/library_prefs.h"
#include "library/librarytestdb.h"
#include "sources/soundsourceproxy.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "track/beats.h"
#include "track/globaltrackcache.h"
#include "track/keyfactory.h"
#include "track/track.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::test::DaoTestDatabase;
using kwelo::test::LogCapture;

constexpr int kToolTimeoutMs = 30000;

// Standard output of a tool; empty (and a failed test) when it fails.
QByteArray toolOutput(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString()
                      << " failed: " << process.readAllStandardError().toStdString();
        return {};
    }
    return process.readAllStandardOutput();
}

bool runTool(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(kToolTimeoutMs) &&
           process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

qint64 statSize(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        return -1;
    }
    return static_cast<qint64>(st.st_size);
}

// Saves every evicted track through the data-access object, as the library
// core's saver does.
class TrackDAOTest : public kwelo::test::TrackDaoFixture {
  protected:
    // ---- files made by the tools ----

    QString makeWav(const QString& name,
            const QString& rate = QStringLiteral("44100"),
            const QString& channels = QStringLiteral("2"),
            const QString& seconds = QStringLiteral("1.25")) const {
        const QString path = m_files.filePath(name);
        EXPECT_TRUE(runTool(QStringLiteral("sox"),
                {QStringLiteral("-n"), QStringLiteral("-r"), rate, QStringLiteral("-c"), channels,
                        QStringLiteral("-b"), QStringLiteral("16"), path, QStringLiteral("synth"),
                        seconds, QStringLiteral("sine"), QStringLiteral("440")}))
                << name.toStdString();
        return path;
    }

    QString makeMp3(const QString& name, const QString& title, const QString& artist) const {
        const QString wavPath = makeWav(name + QStringLiteral(".wav"), QStringLiteral("48000"),
                QStringLiteral("1"), QStringLiteral("2.5"));
        const QString path = m_files.filePath(name);
        EXPECT_TRUE(runTool(QStringLiteral("lame"),
                {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"),
                        QStringLiteral("--tt"), title, QStringLiteral("--ta"), artist,
                        QStringLiteral("--tl"), QStringLiteral("Album of MP3"), wavPath, path}));
        QFile::remove(wavPath);
        return path;
    }

    QString makeFlac(const QString& name, const QStringList& tags) const {
        const QString wavPath = makeWav(name + QStringLiteral(".wav"), QStringLiteral("44100"),
                QStringLiteral("2"), QStringLiteral("3.0"));
        const QString path = m_files.filePath(name);
        EXPECT_TRUE(
                runTool(QStringLiteral("flac"), {QStringLiteral("--silent"), QStringLiteral("-f"),
                                                        QStringLiteral("-o"), path, wavPath}));
        QFile::remove(wavPath);
        QStringList args{QStringLiteral("--remove-all-tags")};
        for (const QString& tag : tags) {
            args << QStringLiteral("--set-tag=") + tag;
        }
        args << path;
        EXPECT_TRUE(runTool(QStringLiteral("metaflac"), args));
        return path;
    }

    // ---- rows ----

    QVariant rowValue(TrackId trackId, const QString& column) const {
        return m_db.scalar(QStringLiteral("SELECT %1 FROM library WHERE id=?").arg(column),
                {trackId.toVariant()});
    }

    int count(const QString& table) const {
        return m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM %1").arg(table)).toInt();
    }

    // A location row and a library row written by hand, as an older
    // program version or a repaired database may hold them.
    TrackId insertRawTrack(const QString& location) const {
        m_db.exec(QStringLiteral("INSERT INTO track_locations (location, directory, filename, "
                                 "filesize, fs_deleted, needs_verification) "
                                 "VALUES (?, '/x', 'f', 0, 0, 0)"),
                {location});
        const QVariant locationId = m_db.scalar(QStringLiteral("SELECT last_insert_rowid()"));
        m_db.exec(QStringLiteral("INSERT INTO library (location, datetime_added, title) "
                                 "VALUES (?, '2024-01-02T03:04:05.000Z', 'raw')"),
                {locationId});
        return TrackId::fromVariant(m_db.scalar(QStringLiteral("SELECT last_insert_rowid()")));
    }

    // A track that belongs to no file: the batch writes its rows as they are.
    static TrackPointer memoryTrack(const QString& location) {
        return Track::newTemporary(location);
    }

};

// ---- the insertion batch ----

struct ProbedStream {
    double duration = 0;
    int sampleRate = 0;
    int channels = 0;
    QJsonObject tags;
};

ProbedStream probe(const QString& path) {
    const QByteArray json = toolOutput(QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                    QStringLiteral("format=duration:format_tags:stream=sample_rate,channels"),
                    QStringLiteral("-of"), QStringLiteral("json"), path});
    const QJsonObject root = QJsonDocument::fromJson(json).object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().first().toObject();
    ProbedStream probed;
    probed.duration = format.value(QStringLiteral("duration")).toString().toDouble();
    probed.sampleRate = stream.value(QStringLiteral("sample_rate")).toString().toInt();
    probed.channels = stream.value(QStringLiteral("channels")).toInt();
    // Tag keys differ in case between containers.
    const QJsonObject tags = format.value(QStringLiteral("tags")).toObject();
    for (auto it = tags.begin(); it != tags.end(); ++it) {
        probed.tags.insert(it.key().toLower(), it.value());
    }
    return probed;
}

TEST_F(TrackDAOTest, BatchAddsRealFilesWithTheirSizesStreamsAndTags) {
    KWELO_REQUIRE_TOOLS("sox", "lame", "flac", "metaflac", "ffprobe");
    const QStringList paths{
            makeWav(QStringLiteral("plain.wav")),
            makeMp3(QStringLiteral("tagged.mp3"), QStringLiteral("Mp3 Title"),
                    QStringLiteral("Mp3 Artist")),
            makeFlac(QStringLiteral("tagged.flac"),
                    {QStringLiteral("TITLE=Flac Title"), QStringLiteral("ARTIST=Flac Artist"),
                            QStringLiteral("ALBUM=Flac Album")}),
    };
    QSignalSpy addedSpy(&m_trackDao, &TrackDAO::tracksAdded);

    m_trackDao.addTracksPrepare();
    QList<TrackPointer> tracks;
    for (const QString& path : paths) {
        tracks.append(m_trackDao.addTracksAddFile(path, false));
        ASSERT_TRUE(tracks.last()) << path.toStdString();
    }
    EXPECT_TRUE(addedSpy.isEmpty()) << "announced before the commit";
    m_trackDao.addTracksFinish(false);

    ASSERT_EQ(addedSpy.size(), 1);
    QSet<TrackId> expectedIds;
    for (const TrackPointer& pTrack : tracks) {
        expectedIds.insert(pTrack->getId());
        EXPECT_FALSE(pTrack->isDirty()) << pTrack->getLocation().toStdString();
    }
    EXPECT_EQ(addedSpy.first().first().value<QSet<TrackId>>(), expectedIds);
    EXPECT_EQ(expectedIds.size(), 3);

    for (const TrackPointer& pTrack : tracks) {
        SCOPED_TRACE(pTrack->getLocation().toStdString());
        const TrackId id = pTrack->getId();
        const QString path = pTrack->getLocation();
        EXPECT_EQ(m_db.scalar(QStringLiteral("SELECT filesize FROM track_locations WHERE "
                                             "location=?"),
                              {path})
                          .toLongLong(),
                statSize(path));
        const ProbedStream probed = probe(path);
        EXPECT_NEAR(rowValue(id, QStringLiteral("duration")).toDouble(), probed.duration, 0.1);
        EXPECT_EQ(rowValue(id, QStringLiteral("samplerate")).toInt(), probed.sampleRate);
        EXPECT_EQ(rowValue(id, QStringLiteral("channels")).toInt(), probed.channels);
        // A file without tags gets its title from its name.
        if (!probed.tags.isEmpty()) {
            for (const QString tag :
                    {QStringLiteral("title"), QStringLiteral("artist"), QStringLiteral("album")}) {
                EXPECT_EQ(rowValue(id, tag).toString(), probed.tags.value(tag).toString())
                        << tag.toStdString();
            }
        }
        EXPECT_EQ(rowValue(id, QStringLiteral("kwelo_deleted")).toInt(), 0);
        EXPECT_TRUE(rowValue(id, QStringLiteral("wavesummaryhex")).isNull());
        EXPECT_EQ(rowValue(id, QStringLiteral("datetime_added")).toDateTime(),
                pTrack->getDateAdded());
    }
}

TEST_F(TrackDAOTest, KnownFilesAddNoRowsAndHiddenRowsComeBackOnlyWhenAsked) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeWav(QStringLiteral("known.wav"));
    m_trackDao.addTracksPrepare();
    TrackPointer pFirst = m_trackDao.addTracksAddFile(path, false);
    ASSERT_TRUE(pFirst);
    // Held: the same object, nothing written.
    EXPECT_EQ(m_trackDao.addTracksAddFile(path, false), pFirst);
    EXPECT_EQ(count(QStringLiteral("library")), 1);
    m_trackDao.addTracksFinish(false);
    const TrackId id = pFirst->getId();
    // While cached with its id the track is returned as it is.
    pFirst.reset();
    m_db.exec(QStringLiteral("UPDATE library SET kwelo_deleted=1"));

    for (const bool unremove : {false, true}) {
        SCOPED_TRACE(unremove);
        QSignalSpy addedSpy(&m_trackDao, &TrackDAO::tracksAdded);
        // A fresh object has no date added: an ordinary case, no report.
        LogCapture log;
        m_trackDao.addTracksPrepare();
        // A fresh object: the rows are found through the location.
        const TrackPointer pTrack = m_trackDao.addTracksAddFile(
                m_files.filePath(QStringLiteral("known.wav")), unremove);
        m_trackDao.addTracksFinish(false);
        ASSERT_TRUE(pTrack);
        EXPECT_EQ(pTrack->getId(), id);
        EXPECT_EQ(rowValue(id, QStringLiteral("kwelo_deleted")).toInt(), unremove ? 0 : 1);
        ASSERT_EQ(addedSpy.size(), 1);
        EXPECT_TRUE(addedSpy.first().first().value<QSet<TrackId>>().isEmpty());
        EXPECT_EQ(count(QStringLiteral("library")), 1);
        EXPECT_TRUE(log.debugAsserts().isEmpty());
    }
}

TEST_F(TrackDAOTest, UnsupportedFileWritesNothing) {
    const QString path = m_files.writeFile(QStringLiteral("notes.txt"), "not audio");
    m_trackDao.addTracksPrepare();
    EXPECT_FALSE(m_trackDao.addTracksAddFile(path, true));
    m_trackDao.addTracksFinish(false);
    EXPECT_EQ(count(QStringLiteral("track_locations")), 0);
}

// SQLite hands a rolled-back AUTOINCREMENT id out again: an object keeping
// it would be saved over another track's row.
TEST_F(TrackDAOTest, RollbackTakesEveryNewIdBackFromTracksAndCache) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeWav(QStringLiteral("rolled.wav"));
    QSignalSpy addedSpy(&m_trackDao, &TrackDAO::tracksAdded);

    m_trackDao.addTracksPrepare();
    const TrackPointer pCached = m_trackDao.addTracksAddFile(path, false);
    const TrackPointer pMemory = memoryTrack(m_files.filePath(QStringLiteral("memory.wav")));
    const TrackId memoryId = m_trackDao.addTracksAddTrack(pMemory, false);
    ASSERT_TRUE(pCached);
    const TrackId cachedId = pCached->getId();
    ASSERT_TRUE(cachedId.isValid());
    ASSERT_TRUE(memoryId.isValid());
    m_trackDao.addTracksFinish(true);

    EXPECT_FALSE(pCached->getId().isValid());
    EXPECT_FALSE(pMemory->getId().isValid());
    EXPECT_FALSE(GlobalTrackCacheLocker().lookupTrackById(cachedId));
    ASSERT_EQ(addedSpy.size(), 1);
    EXPECT_TRUE(addedSpy.first().first().value<QSet<TrackId>>().isEmpty());
    EXPECT_EQ(count(QStringLiteral("library")), 0);

    // The id comes back for another file; the old object must not save
    // over its row.
    m_trackDao.addTracksPrepare();
    const TrackPointer pOther = memoryTrack(m_files.filePath(QStringLiteral("other.wav")));
    EXPECT_EQ(m_trackDao.addTracksAddTrack(pOther, false), cachedId);
    m_trackDao.addTracksFinish(false);
    pCached->setTitle(QStringLiteral("changed after the rollback"));
    {
        LogCapture log;
        EXPECT_FALSE(m_trackDao.saveTrack(pCached.get()));
    }
    EXPECT_NE(rowValue(cachedId, QStringLiteral("title")).toString(),
            QStringLiteral("changed after the rollback"));
}

TEST_F(TrackDAOTest, SecondPrepareRollsTheOpenBatchBack) {
    QSignalSpy addedSpy(&m_trackDao, &TrackDAO::tracksAdded);
    LogCapture log;
    m_trackDao.addTracksPrepare();
    const TrackPointer pTrack = memoryTrack(m_files.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(m_trackDao.addTracksAddTrack(pTrack, false).isValid());
    m_trackDao.addTracksPrepare();
    EXPECT_FALSE(pTrack->getId().isValid());
    ASSERT_EQ(addedSpy.size(), 1);
    EXPECT_TRUE(addedSpy.first().first().value<QSet<TrackId>>().isEmpty());
    m_trackDao.addTracksFinish(false);
    EXPECT_EQ(count(QStringLiteral("library")), 0);
    EXPECT_TRUE(log.contains(QtDebugMsg, QStringLiteral("PROGRAMMING ERROR")));
}

// Another connection's open read holds a shared lock: the commit is refused.
class ReaderLock {
  public:
    explicit ReaderLock(const QString& filePath) :
            m_pConnection(kwelo::test::openLibraryTestConnection(filePath)) {
        QSqlQuery query(m_pConnection->database());
        EXPECT_TRUE(query.exec(QStringLiteral("BEGIN")));
        EXPECT_TRUE(query.exec(QStringLiteral("SELECT COUNT(*) FROM library")));
        EXPECT_TRUE(query.next());
        m_query = query;
    }
    ~ReaderLock() {
        m_query.finish();
        QSqlQuery(m_pConnection->database()).exec(QStringLiteral("COMMIT"));
    }

  private:
    std::unique_ptr<kwelo::DbConnection> m_pConnection;
    QSqlQuery m_query;
};

TEST_F(TrackDAOTest, FailedCommitOfTheBatchTakesTheIdsBack) {
    m_db.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    QSignalSpy addedSpy(&m_trackDao, &TrackDAO::tracksAdded);
    LogCapture log;
    m_trackDao.addTracksPrepare();
    const TrackPointer pTrack = memoryTrack(m_files.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(m_trackDao.addTracksAddTrack(pTrack, false).isValid());
    {
        const ReaderLock readerLock(m_db.filePath());
        m_trackDao.addTracksFinish(false);
    }
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("Failed to commit")));
    EXPECT_FALSE(pTrack->getId().isValid());
    ASSERT_EQ(addedSpy.size(), 1);
    EXPECT_TRUE(addedSpy.first().first().value<QSet<TrackId>>().isEmpty());
    EXPECT_EQ(count(QStringLiteral("library")), 0);
}

// Left behind, the location row would make the file impossible to add.
TEST_F(TrackDAOTest, FailedLibraryInsertLeavesNoLocationRow) {
    m_db.exec(
            QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON library "
                           "WHEN NEW.title = 'refused' BEGIN SELECT RAISE(ABORT, 'no'); END"));
    const QString location = m_files.filePath(QStringLiteral("refused.wav"));
    {
        LogCapture log;
        m_trackDao.addTracksPrepare();
        const TrackPointer pTrack = memoryTrack(location);
        pTrack->setTitle(QStringLiteral("refused"));
        EXPECT_FALSE(m_trackDao.addTracksAddTrack(pTrack, false).isValid());
        m_trackDao.addTracksFinish(false);
        EXPECT_EQ(log.debugAsserts().size(), 1);
    }
    EXPECT_EQ(count(QStringLiteral("track_locations")), 0);

    m_db.exec(QStringLiteral("DROP TRIGGER refuse"));
    m_trackDao.addTracksPrepare();
    const TrackPointer pTrack = memoryTrack(location);
    EXPECT_TRUE(m_trackDao.addTracksAddTrack(pTrack, false).isValid());
    m_trackDao.addTracksFinish(false);
    EXPECT_EQ(count(QStringLiteral("library")), 1);
}

// ---- row values ----

TEST_F(TrackDAOTest, RowValuesAsTheSqliteToolSeesThem) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const TrackPointer pTrack = memoryTrack(m_files.filePath(QStringLiteral("values.wav")));
    pTrack->setAudioProperties(kwelo::audio::ChannelCount(2), kwelo::audio::SampleRate(44100),
            kwelo::audio::Bitrate(320), kwelo::Duration::fromNanos(250'000'000'000));
    PlayCounter playCounter(3);
    playCounter.setLastPlayedAt(QDateTime::fromString(
            QStringLiteral("2024-03-01T12:34:56.789+01:00"), Qt::ISODateWithMs));
    pTrack->setPlayCounter(playCounter);
    pTrack->setColor(kwelo::RgbColor::optional(0x000000));
    pTrack->setMainCuePosition(FramePos(-0.5));
    m_trackDao.addTracksPrepare();
    const TrackId id = m_trackDao.addTracksAddTrack(pTrack, false);
    m_trackDao.addTracksFinish(false);
    ASSERT_TRUE(id.isValid());

    const QString row = QString::fromUtf8(kwelo::test::sqliteCli(m_db.filePath(),
            QStringLiteral("SELECT printf('%!.17g', duration), typeof(duration), last_played_at, "
                           "typeof(last_played_at), typeof(beats), typeof(beats_version), "
                           "typeof(beats_sub_version), bpm, typeof(bpm), typeof(keys), "
                           "length(keys), keys_version, key_id, typeof(key_id), color, "
                           "typeof(color), typeof(coverart_color), cuepoint, typeof(cuepoint), "
                           "typeof(source_synchronized_ms), typeof(samplerate), "
                           "typeof(replaygain_peak) FROM library WHERE id=%1;")
                    .arg(id.toString())));
    EXPECT_EQ(row,
            QStringLiteral("250.00000000000003|real|2024-03-01 11:34:56|text|null|null|null|0.0|"
                           "real|blob|0|KeyMap-1.0|0|integer|0|integer|null|-1.0001|real|null|"
                           "integer|real"));
}

TEST_F(TrackDAOTest, TrackWithBeatsStoresTheirTempo) {
    const TrackPointer pTrack = memoryTrack(m_files.filePath(QStringLiteral("beats.wav")));
    pTrack->setAudioProperties(kwelo::audio::ChannelCount(2), kwelo::audio::SampleRate(44100),
            kwelo::audio::Bitrate(320), kwelo::Duration::fromSeconds(60));
    ASSERT_TRUE(pTrack->trySetBeats(kwelo::Beats::fromConstTempo(
            kwelo::audio::SampleRate(44100), FramePos(0), kwelo::Bpm(124))));
    m_trackDao.addTracksPrepare();
    const TrackId id = m_trackDao.addTracksAddTrack(pTrack, false);
    m_trackDao.addTracksFinish(false);
    EXPECT_DOUBLE_EQ(rowValue(id, QStringLiteral("bpm")).toDouble(), 124.0);
    EXPECT_EQ(rowValue(id, QStringLiteral("beats_version")).toString(),
            QStringLiteral("BeatGrid-2.0"));
    EXPECT_FALSE(rowValue(id, QStringLiteral("beats")).toByteArray().isEmpty());
}

TEST_F(TrackDAOTest, SaveWritesTheTrackAndLeavesTheRowsOwnColumnsAlone) {
    const TrackPointer pTrack = memoryTrack(m_files.filePath(QStringLiteral("saved.wav")));
    m_trackDao.addTracksPrepare();
    const TrackId id = m_trackDao.addTracksAddTrack(pTrack, false);
    m_trackDao.addTracksFinish(false);
    ASSERT_TRUE(id.isValid());
    const TrackId bystander = insertRawTrack(QStringLiteral("/elsewhere/b.wav"));
    m_db.exec(QStringLiteral("UPDATE library SET location=77, datetime_added='1999-12-31 "
                             "23:59:59', kwelo_deleted=1, wavesummaryhex=X'0102' WHERE id=?"),
            {id.toVariant()});
    const QString before = QString::fromUtf8(kwelo::test::sqliteCli(m_db.filePath(),
            QStringLiteral("SELECT location, datetime_added, kwelo_deleted, hex(wavesummaryhex) "
                           "FROM library WHERE id=%1;")
                    .arg(id.toString())));
    const QString bystanderBefore = QString::fromUtf8(kwelo::test::sqliteCli(m_db.filePath(),
            QStringLiteral("SELECT * FROM library WHERE id=%1;").arg(bystander.toString())));

    pTrack->setTitle(QStringLiteral("saved title"));
    pTrack->setBitrate(256);
    QSignalSpy cleanSpy(&m_trackDao, &TrackDAO::trackClean);
    EXPECT_TRUE(m_trackDao.saveTrack(pTrack.get()));

    EXPECT_FALSE(pTrack->isDirty());
    ASSERT_EQ(cleanSpy.size(), 1);
    EXPECT_EQ(rowValue(id, QStringLiteral("title")).toString(), QStringLiteral("saved title"));
    EXPECT_EQ(rowValue(id, QStringLiteral("bitrate")).toInt(), 256);
    EXPECT_EQ(QString::fromUtf8(kwelo::test::sqliteCli(m_db.filePath(),
                      QStringLiteral("SELECT location, datetime_added, kwelo_deleted, "
                                     "hex(wavesummaryhex) FROM library WHERE id=%1;")
                              .arg(id.toString()))),
            before);
    EXPECT_EQ(QString::fromUtf8(kwelo::test::sqliteCli(
                      m_db.filePath(), QStringLiteral("SELECT * FROM library WHERE id=%1;")
                                               .arg(bystander.toString()))),
            bystanderBefore);
}

TEST_F(TrackDAOTest, FailedSavesLeaveTheTrackDirty) {
    const TrackPointer pTrack = memoryTrack(m_files.filePath(QStringLiteral("dirty.wav")));
    m_trackDao.addTracksPrepare();
    const TrackId id = m_trackDao.addTracksAddTrack(pTrack, false);
    m_trackDao.addTracksFinish(false);
    m_db.exec(QStringLiteral("PRAGMA busy_timeout=0"));
    QSignalSpy cleanSpy(&m_trackDao, &TrackDAO::trackClean);

    pTrack->setTitle(QStringLiteral("lost unless saved again"));
    {
        LogCapture log;
        const ReaderLock readerLock(m_db.filePath());
        EXPECT_FALSE(m_trackDao.saveTrack(pTrack.get()));
    }
    EXPECT_TRUE(pTrack->isDirty());
    EXPECT_TRUE(cleanSpy.isEmpty());
    EXPECT_NE(rowValue(id, QStringLiteral("title")).toString(),
            QStringLiteral("lost unless saved again"));
    EXPECT_TRUE(m_trackDao.saveTrack(pTrack.get()));
    EXPECT_EQ(rowValue(id, QStringLiteral("title")).toString(),
            QStringLiteral("lost unless saved again"));

    // Without a row.
    m_db.exec(QStringLiteral("DELETE FROM library"));
    pTrack->setTitle(QStringLiteral("no row"));
    LogCapture log;
    EXPECT_FALSE(m_trackDao.saveTrack(pTrack.get()));
    EXPECT_TRUE(pTrack->isDirty());
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("updateTrack had no effect")));
}

// ---- loading ----

struct LoadCase {
    const char* name;
    const char* assignments;
    std::function<void(const Track&)> check;
    int debugAsserts = 0;
};

TEST_F(TrackDAOTest, LoadsCraftedRows) {
    m_trackDao.m_updateTrackFromSourceOnLoad = false;
    const QByteArray notBeats("not a beats message");
    const std::vector<LoadCase> cases{
            {"no main cue", "cuepoint=-1",
                    [](const Track& t) { EXPECT_FALSE(t.getMainCuePosition().isValid()); }},
            {"main cue", "cuepoint=88200",
                    [](const Track& t) { EXPECT_EQ(t.getMainCuePosition(), FramePos(44100)); }},
            {"bpm without beats", "samplerate=44100, bpm=128, beats_version=NULL",
                    [](const Track& t) { EXPECT_FALSE(t.getBeats()); }},
            {"undecodable beats, bpm 128",
                    "samplerate=44100, bpm=128, beats_version='BeatGrid-2.0', beats=X'0102'",
                    [](const Track& t) {
                        ASSERT_TRUE(t.getBeats());
                        EXPECT_EQ(t.getBeats()->getBpmInRange(FramePos(0), FramePos(441000)),
                                kwelo::Bpm(128));
                    }},
            {"undecodable beats, bpm 0",
                    "samplerate=44100, bpm=0, beats_version='BeatGrid-2.0', beats=X'0102'",
                    [](const Track& t) { EXPECT_FALSE(t.getBeats()); }},
            {"undecodable beats, bpm NULL",
                    "samplerate=44100, bpm=NULL, beats_version='BeatGrid-2.0', beats=X'0102'",
                    [](const Track& t) { EXPECT_FALSE(t.getBeats()); }},
            {"key text only", "key='Am', keys_version=NULL, keys=NULL",
                    [](const Track& t) {
                        EXPECT_EQ(t.getKeys().getGlobalKeyText(), QStringLiteral("Am"));
                        EXPECT_EQ(t.getKey(), kwelo::track::io::key::A_MINOR);
                    }},
            {"sync time NULL", "source_synchronized_ms=NULL",
                    [](const Track& t) { EXPECT_FALSE(t.getSourceSynchronizedAt().isValid()); }},
            {"sync time 0", "source_synchronized_ms=0",
                    [](const Track& t) {
                        EXPECT_EQ(t.getSourceSynchronizedAt(),
                                QDateTime::fromMSecsSinceEpoch(0, Qt::UTC));
                        EXPECT_EQ(t.getSourceSynchronizedAt().timeSpec(), Qt::UTC);
                    }},
            {"channels 300", "channels=300, samplerate=44100",
                    [](const Track& t) {
                        EXPECT_EQ(t.getRecord()
                                          .getMetadata()
                                          .getStreamInfo()
                                          .getSignalInfo()
                                          .getChannelCount(),
                                kwelo::audio::ChannelCount(0));
                    },
                    1},
            {"duration 1.5", "duration=1.5",
                    [](const Track& t) {
                        EXPECT_EQ(t.getRecord()
                                          .getMetadata()
                                          .getStreamInfo()
                                          .getDuration()
                                          .toIntegerNanos(),
                                1'500'000'000);
                    }},
            {"cover source NULL, hash 70000", "coverart_source=NULL, coverart_hash=70000",
                    [](const Track& t) {
                        EXPECT_EQ(t.getCoverInfo().source, CoverInfoRelative::UNKNOWN);
                        EXPECT_EQ(t.getCoverInfo().legacyHash, 70000 & 0xFFFF);
                    }},
            {"hidden", "kwelo_deleted=1",
                    [](const Track& t) {
                        EXPECT_EQ(t.getTitle(), QStringLiteral("raw"));
                        EXPECT_EQ(t.getDateAdded(),
                                QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC));
                    }},
    };
    int n = 0;
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TrackId id = insertRawTrack(QStringLiteral("/crafted/%1.wav").arg(++n));
        m_db.exec(QStringLiteral("UPDATE library SET %1 WHERE id=?")
                          .arg(QString::fromLatin1(c.assignments)),
                {id.toVariant()});
        QSignalSpy cleanSpy(&m_trackDao, &TrackDAO::trackClean);
        LogCapture log;
        const TrackPointer pTrack = m_trackDao.getTrackById(id);
        ASSERT_TRUE(pTrack);
        EXPECT_EQ(log.debugAsserts().size(), c.debugAsserts);
        EXPECT_EQ(pTrack->getId(), id);
        EXPECT_FALSE(pTrack->isDirty());
        EXPECT_EQ(cleanSpy.size(), 1);
        c.check(*pTrack);
    }
}

TEST_F(TrackDAOTest, SameIdTwiceGivesOneObjectFromOneQuery) {
    m_trackDao.m_updateTrackFromSourceOnLoad = false;
    const TrackId id = insertRawTrack(QStringLiteral("/twice/a.wav"));
    const TrackPointer pFirst = m_trackDao.getTrackById(id);
    ASSERT_TRUE(pFirst);
    // Without a row only the cache can answer.
    m_db.exec(QStringLiteral("DELETE FROM library"));
    EXPECT_EQ(m_trackDao.getTrackById(id), pFirst);
    EXPECT_FALSE(m_trackDao.getTrackById(TrackId()));
}

// The kept statements belong to the connection: after a batch (with a new
// and a known file) and a load, the owner closes it for real once the
// objects have given it back (SQLite refuses to close under a live
// statement, and the file would stay open).
TEST_F(TrackDAOTest, OwnerClosesTheConnectionAfterBatchAndLoad) {
    const auto pConnection = kwelo::test::openLibraryTestConnection(m_db.filePath());
    ASSERT_TRUE(pConnection);
    QSqlDatabase database = pConnection->database();
    CueDAO cueDao;
    PlaylistDAO playlistDao;
    AnalysisDao analysisDao(m_pConfig);
    LibraryHashDAO hashDao;
    TrackDAO dao(cueDao, playlistDao, analysisDao, hashDao, m_pConfig);
    dao.m_updateTrackFromSourceOnLoad = false;
    for (DAO* pDao : std::initializer_list<DAO*>{&cueDao, &playlistDao, &analysisDao, &hashDao,
                 &dao}) {
        pDao->initialize(database);
    }
    const TrackPointer pTrack = memoryTrack(QStringLiteral("/own/a.wav"));
    pTrack->createAndAddCue(kwelo::CueType::HotCue, 1, FramePos(10), FramePos());
    {
        LogCapture log;
        dao.addTracksPrepare();
        ASSERT_TRUE(dao.addTracksAddTrack(pTrack, false).isValid());
        EXPECT_EQ(dao.addTracksAddTrack(memoryTrack(QStringLiteral("/own/a.wav")), false),
                pTrack->getId());
        dao.addTracksFinish(false);
    }
    const TrackPointer pLoaded = dao.getTrackById(pTrack->getId());
    ASSERT_TRUE(pLoaded);
    EXPECT_EQ(1, pLoaded->getCuePoints().size());
    for (DAO* pDao : std::initializer_list<DAO*>{&dao, &cueDao, &playlistDao, &analysisDao,
                 &hashDao}) {
        pDao->disconnectDatabase();
    }
    LogCapture capture;
    database.close();
    EXPECT_FALSE(database.lastError().isValid()) << database.lastError().text().toStdString();
    EXPECT_FALSE(database.isOpen());
}

// The row and its cues are read in one go, and nothing stays open after a
// load: a writer on another connection gets the whole file at once.
TEST_F(TrackDAOTest, LoadsLeaveNoReadOpen) {
    m_trackDao.m_updateTrackFromSourceOnLoad = false;
    const TrackId id = insertRawTrack(QStringLiteral("/open/a.wav"));
    m_db.exec(QStringLiteral("INSERT INTO cues (track_id, type, position, hotcue, label, color) "
                             "VALUES (?, 1, 100, 2, 'x', 255)"),
            {id.value()});
    const auto pWriter = kwelo::test::openLibraryTestConnection(
            m_db.filePath(), QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    ASSERT_TRUE(pWriter);
    for (const TrackId& loaded : {id, TrackId(id.value() + 1)}) {
        SCOPED_TRACE(loaded.value());
        const TrackPointer pTrack = m_trackDao.getTrackById(loaded);
        EXPECT_EQ(loaded == id ? 1 : 0, pTrack ? pTrack->getCuePoints().size() : 0);
        QSqlQuery exclusive(pWriter->database());
        EXPECT_TRUE(exclusive.exec(QStringLiteral("BEGIN EXCLUSIVE")))
                << exclusive.lastError().text().toStdString();
        EXPECT_TRUE(exclusive.exec(QStringLiteral("COMMIT")));
    }
}

TEST_F(TrackDAOTest, LinkToACachedFileIsAConflict) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeWav(QStringLiteral("real.wav"));
    const QString linkPath = m_files.filePath(QStringLiteral("link.wav"));
    ASSERT_TRUE(QFile::link(path, linkPath));
    const TrackId realId = insertRawTrack(path);
    const TrackId linkId = insertRawTrack(linkPath);
    const TrackPointer pReal = m_trackDao.getTrackById(realId);
    ASSERT_TRUE(pReal);

    LogCapture log;
    EXPECT_FALSE(m_trackDao.getTrackById(linkId));
    EXPECT_TRUE(log.contains(QtWarningMsg,
            QStringLiteral("Failed to load track \"%1\" with id %2 because track \"%3\" with id "
                           "%4 referencing the same file at \"%3\" is already loaded.")
                    .arg(linkPath, linkId.toString(), path, realId.toString())))
            << log.messages().size();
    EXPECT_EQ(m_trackDao.getTrackById(realId), pReal);
}

TEST_F(TrackDAOTest, ExportSettingReimportsTagsOfModifiedFiles) {
    KWELO_REQUIRE_TOOLS("sox", "flac", "metaflac");
    const QString path = makeFlac(QStringLiteral("resync.flac"), {QStringLiteral("TITLE=Before")});
    m_trackDao.addTracksPrepare();
    TrackPointer pTrack = m_trackDao.addTracksAddFile(path, false);
    m_trackDao.addTracksFinish(false);
    ASSERT_TRUE(pTrack);
    const TrackId id = pTrack->getId();
    pTrack.reset();
    QCoreApplication::processEvents();
    ASSERT_FALSE(GlobalTrackCacheLocker().lookupTrackById(id));

    ASSERT_TRUE(runTool(QStringLiteral("metaflac"),
            {QStringLiteral("--remove-tag=TITLE"), QStringLiteral("--set-tag=TITLE=After"), path}));
    // The file's time must move past the stored synchronisation time.
    ASSERT_TRUE(runTool(
            QStringLiteral("touch"), {QStringLiteral("-d"), QStringLiteral("+1 hour"), path}));

    for (const bool exportOn : {false, true}) {
        SCOPED_TRACE(exportOn);
        m_pConfig->setValue(kwelo::library::prefs::kSyncTrackMetadataConfigKey, exportOn);
        LogCapture log;
        const TrackPointer pLoaded = m_trackDao.getTrackById(id);
        ASSERT_TRUE(pLoaded);
        EXPECT_EQ(
                pLoaded->getTitle(), exportOn ? QStringLiteral("After") : QStringLiteral("Before"));
        EXPECT_EQ(pLoaded->isDirty(), exportOn);
        EXPECT_EQ(log.contains(QtInfoMsg,
                          QStringLiteral("Re-imported and updated outdated track metadata in "
                                         "library")),
                exportOn);
    }
}

// ---- locations and ids ----

TEST_F(TrackDAOTest, ResolvesInListOrderAndAddsMissingFilesWhenAsked) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString a = makeWav(QStringLiteral("a.wav"));
    const QString x = makeWav(QStringLiteral("x.wav"));
    const QString b = makeWav(QStringLiteral("b.wav"));
    m_trackDao.addTracksPrepare();
    const TrackPointer pA = m_trackDao.addTracksAddFile(a, false);
    const TrackPointer pB = m_trackDao.addTracksAddFile(b, false);
    m_trackDao.addTracksFinish(false);
    const QList<kwelo::FileInfo> list{kwelo::FileInfo(a), kwelo::FileInfo(x), kwelo::FileInfo(b)};

    EXPECT_EQ(m_trackDao.resolveTrackIds(list, TrackDAO::ResolveTrackIdFlag::UnhideResolved),
            (QList<TrackId>{pA->getId(), pB->getId()}));
    EXPECT_TRUE(m_trackDao.resolveTrackIds(QList<QUrl>{}, {}).isEmpty());
    EXPECT_TRUE(m_trackDao
                        .resolveTrackIds(
                                QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.wav"))}, {})
                        .isEmpty());

    const QList<TrackId> ids =
            m_trackDao.resolveTrackIds(QList<QUrl>{QUrl::fromLocalFile(a), QUrl::fromLocalFile(x),
                                               QUrl::fromLocalFile(b), QUrl::fromLocalFile(a)},
                    TrackDAO::ResolveTrackIdFlag::InsertMissingFiles);
    ASSERT_EQ(ids.size(), 4);
    EXPECT_EQ(ids[0], pA->getId());
    EXPECT_EQ(ids[1], m_trackDao.getTrackIdByLocation(x));
    EXPECT_TRUE(ids[1].isValid());
    EXPECT_EQ(ids[2], pB->getId());
    EXPECT_EQ(ids[3], pA->getId());
    EXPECT_EQ(m_trackDao.getTrackLocation(ids[1]), x);
    EXPECT_TRUE(m_trackDao.getTrackLocation(TrackId(999)).isEmpty());
}

TEST_F(TrackDAOTest, LocationSetsFollowTheDeletedFlag) {
    insertRawTrack(QStringLiteral("/m/present.wav"));
    insertRawTrack(QStringLiteral("/m/missing.wav"));
    m_db.exec(
            QStringLiteral("UPDATE track_locations SET fs_deleted=1 WHERE location LIKE "
                           "'%missing%'"));
    m_db.exec(
            QStringLiteral("INSERT INTO track_locations (location, directory, filename, "
                           "filesize, fs_deleted, needs_verification) "
                           "VALUES ('/m/orphan.wav', '/m', 'orphan.wav', 0, 0, 0)"));
    const QSet<QString> all{QStringLiteral("/m/present.wav"), QStringLiteral("/m/missing.wav")};
    EXPECT_EQ(m_trackDao.getAllTrackLocations(), all);
    EXPECT_EQ(m_trackDao.getAllExistingTrackLocations(),
            QSet<QString>{QStringLiteral("/m/present.wav")});
    EXPECT_EQ(m_trackDao.getAllMissingTrackLocations(),
            QSet<QString>{QStringLiteral("/m/missing.wav")});
    EXPECT_FALSE(m_trackDao.getTrackIdByLocation(QStringLiteral("/m/orphan.wav")).isValid());
    EXPECT_FALSE(m_trackDao.getTrackIdByLocation(QString()).isValid());
}

// ---- hostile texts ----

// Whether a text can be a file name here: no "/" and short enough.
bool isFileName(const QString& text) {
    constexpr int kMaxNameBytes = 200;
    return !text.contains(QLatin1Char('/')) && text.toUtf8().size() < kMaxNameBytes;
}

TEST_F(TrackDAOTest, HostileTextsTravelByteExact) {
    KWELO_REQUIRE_TOOLS("sqlite3", "sox");
    m_trackDao.m_updateTrackFromSourceOnLoad = false;
    const TrackId bystander = insertRawTrack(QStringLiteral("/bystander/b.wav"));
    const QByteArray bystanderBefore = kwelo::test::sqliteCli(m_db.filePath(),
            QStringLiteral("SELECT * FROM library, track_locations WHERE library.id=%1 AND "
                           "track_locations.id=library.location;")
                    .arg(bystander.toString()));
    const QStringList texts = kwelo::test::hostileTexts();

    // Batch: real files named by the texts, tags from them.
    QList<TrackPointer> tracks;
    QStringList paths;
    m_trackDao.addTracksPrepare();
    for (int i = 0; i < texts.size(); ++i) {
        const QString name = isFileName(texts[i]) ? texts[i] + QStringLiteral(".wav")
                                                  : QStringLiteral("long%1.wav").arg(i);
        paths.append(makeWav(name));
        const TrackPointer pTrack = m_trackDao.addTracksAddFile(paths.last(), false);
        ASSERT_TRUE(pTrack) << i;
        tracks.append(pTrack);
    }
    m_trackDao.addTracksFinish(false);

    // Save: every text into the tags. The comment keeps its blanks; the
    // track model trims the title.
    for (int i = 0; i < texts.size(); ++i) {
        tracks[i]->setTitle(texts[i]);
        tracks[i]->setComment(texts[(i + 1) % texts.size()]);
        ASSERT_TRUE(m_trackDao.saveTrack(tracks[i].get()));
    }
    QList<TrackId> ids;
    for (const TrackPointer& pTrack : tracks) {
        ids.append(pTrack->getId());
    }
    tracks.clear();
    QCoreApplication::processEvents();

    for (int i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(i);
        const QByteArray stored = kwelo::test::sqliteCli(m_db.filePath(),
                QStringLiteral("SELECT hex(title), hex(comment), hex(track_locations.location) "
                               "FROM library JOIN track_locations ON "
                               "track_locations.id=library.location WHERE library.id=%1;")
                        .arg(ids[i].toString()));
        EXPECT_EQ(stored, kwelo::test::utf8Hex(texts[i].trimmed()) + '|' +
                                  kwelo::test::utf8Hex(texts[(i + 1) % texts.size()]) + '|' +
                                  kwelo::test::utf8Hex(paths[i]));
        // Load into an empty cache.
        const TrackPointer pLoaded = m_trackDao.getTrackById(ids[i]);
        ASSERT_TRUE(pLoaded);
        EXPECT_EQ(pLoaded->getTitle(), texts[i].trimmed());
        EXPECT_EQ(pLoaded->getComment(), texts[(i + 1) % texts.size()]);
        EXPECT_EQ(pLoaded->getLocation(), paths[i]);
        EXPECT_EQ(m_trackDao.getTrackIdByLocation(paths[i]), ids[i]);
    }
    // Resolve: every path in one list, by URL and by file info.
    QList<QUrl> urls;
    QList<kwelo::FileInfo> fileInfos;
    for (const QString& path : paths) {
        urls.append(QUrl::fromLocalFile(path));
        fileInfos.append(kwelo::FileInfo(path));
    }
    EXPECT_EQ(m_trackDao.resolveTrackIds(urls, {}), ids);
    EXPECT_EQ(m_trackDao.resolveTrackIds(fileInfos, {}), ids);

    EXPECT_EQ(kwelo::test::sqliteCli(m_db.filePath(),
                      QStringLiteral("SELECT * FROM library, track_locations WHERE "
                                     "library.id=%1 AND track_locations.id=library.location;")
                              .arg(bystander.toString())),
            bystanderBefore);
    EXPECT_EQ(count(QStringLiteral("library")), texts.size() + 1);
}

// ---- the object's own signals ----

TEST_F(TrackDAOTest, RelocationsAnnounceRemovalBeforeChange) {
    QStringList order;
    QSet<TrackId> removed;
    QSet<TrackId> changed;
    QObject::connect(&m_trackDao, &TrackDAO::tracksRemoved, [&](const QSet<TrackId>& ids) {
        order.append(QStringLiteral("removed"));
        removed = ids;
    });
    QObject::connect(&m_trackDao, &TrackDAO::tracksChanged, [&](const QSet<TrackId>& ids) {
        order.append(QStringLiteral("changed"));
        changed = ids;
    });
    const TrackRef missing =
            TrackRef::fromFileInfo(kwelo::FileInfo(QStringLiteral("/old/a.wav")), TrackId(1));
    const TrackRef addedWithId =
            TrackRef::fromFileInfo(kwelo::FileInfo(QStringLiteral("/new/a.wav")), TrackId(2));
    const TrackRef addedWithoutId =
            TrackRef::fromFileInfo(kwelo::FileInfo(QStringLiteral("/new/c.wav")));
    const TrackRef missing3 =
            TrackRef::fromFileInfo(kwelo::FileInfo(QStringLiteral("/old/c.wav")), TrackId(3));

    m_trackDao.slotDatabaseTracksRelocated({});
    m_trackDao.slotDatabaseTracksChanged({});
    EXPECT_TRUE(order.isEmpty());
    m_trackDao.slotDatabaseTracksRelocated(
            {RelocatedTrack(missing, addedWithId), RelocatedTrack(missing3, addedWithoutId)});
    EXPECT_EQ(order, (QStringList{QStringLiteral("removed"), QStringLiteral("changed")}));
    EXPECT_EQ(removed, QSet<TrackId>{TrackId(2)});
    EXPECT_EQ(changed, (QSet<TrackId>{TrackId(1), TrackId(3)}));
}

}  // namespace
