// Play counts, hiding and purging, and the scanner's calls of the track
// data-access object, on a real library file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QSqlQuery>
#include <atomic>
#include <thread>

#include "daotestdatabase.h"
#include "trackdaofixture.h"
#include "library/coverart.h"
#include "library/coverartutils.h"
#include "library/dao/analysisdao.h"
#include "library/dao/cuedao.h"
#include "library/dao/libraryhashdao.h"
#include "library/dao/playlistdao.h"
#include "library/dao/trackdao.h"
#include "library/librarytestdb.h"
#include "sources/soundsourceproxy.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "track/globaltrackcache.h"
#include "track/track.h"
#include "util/db/sqltransaction.h"
#include "util/imageutils.h"

namespace {

using kwelo::test::DaoTestDatabase;
using kwelo::test::LogCapture;
using kwelo::test::runToolSpawned;

QSet<TrackId> idSet(std::initializer_list<int> ids) {
    QSet<TrackId> result;
    for (int id : ids) {
        result.insert(TrackId(id));
    }
    return result;
}

QSet<TrackId> spiedSet(const QSignalSpy& spy, int index) {
    return spy.at(index).at(0).value<QSet<TrackId>>();
}

class TrackDAOScanTest : public kwelo::test::TrackDaoFixture {
  protected:
    // A track straight into the tables; returns its id.
    int addRow(const QString& location, double duration = 100.0, int fsDeleted = 0) {
        const QFileInfo info(location);
        m_db.exec(QStringLiteral("INSERT INTO track_locations (location, filename, directory, "
                                 "filesize, fs_deleted, needs_verification) "
                                 "VALUES (?, ?, ?, 1, ?, 0)"),
                {location, info.fileName(), info.path(), fsDeleted});
        const QVariant locationId = m_db.scalar(
                QStringLiteral("SELECT id FROM track_locations WHERE location=?"), {location});
        m_db.exec(QStringLiteral("INSERT INTO library (location, duration, timesplayed, "
                                 "kwelo_deleted) VALUES (?, ?, 0, 0)"),
                {locationId, duration});
        return m_db.scalar(QStringLiteral("SELECT max(id) FROM library")).toInt();
    }

    QString locationOf(int trackId) const {
        return m_db
                .scalar(QStringLiteral("SELECT track_locations.location FROM library JOIN "
                                       "track_locations ON library.location = "
                                       "track_locations.id WHERE library.id=?"),
                        {trackId})
                .toString();
    }

    // Every row of both tables as text, to see that nothing else changed.
    QStringList dump() const {
        QStringList rows;
        for (const QVariant& row : m_db.column(QStringLiteral(
                     "SELECT quote(l.id)||'|'||quote(l.location)||'|'||quote(l.kwelo_deleted)||'|'"
                     "||quote(t.location)||'|'||quote(t.fs_deleted)||'|'||"
                     "quote(t.needs_verification)||'|'||quote(t.directory) FROM library l LEFT "
                     "JOIN track_locations t ON l.location=t.id ORDER BY l.id"))) {
            rows.append(row.toString());
        }
        for (const QVariant& row : m_db.column(QStringLiteral(
                     "SELECT quote(directory_path)||'|'||quote(hash) FROM LibraryHashes ORDER BY "
                     "directory_path"))) {
            rows.append(row.toString());
        }
        return rows;
    }

};

// ---- play counts ----

TEST_F(TrackDAOScanTest, playCountsInBothVariants) {
    const struct {
        const char* name;
        int sqliteVersion;
        bool lastPlayedKeptWithoutHistory;
    } variants[] = {
            {"set-based", 3033000, true},
            {"track by track", 3032003, false},
    };
    for (const auto& variant : variants) {
        SCOPED_TRACE(variant.name);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        m_db.exec(QStringLiteral("DELETE FROM Playlists"));
        m_db.exec(QStringLiteral("DELETE FROM library"));
        m_db.exec(QStringLiteral("DELETE FROM track_locations"));
        const int played = addRow(QStringLiteral("/m/played.mp3"));
        const int forgotten = addRow(QStringLiteral("/m/forgotten.mp3"));
        const int queued = addRow(QStringLiteral("/m/queued.mp3"));
        m_db.exec(
                QStringLiteral("UPDATE library SET timesplayed=7, "
                               "last_played_at='2020-01-01 00:00:00'"));
        const auto playlist = [this](int hidden) {
            m_db.exec(QStringLiteral("INSERT INTO Playlists (name, position, hidden, locked) "
                                     "VALUES ('p', 0, ?, 0)"),
                    {hidden});
            return m_db.scalar(QStringLiteral("SELECT max(id) FROM Playlists")).toInt();
        };
        const auto entry = [this](int playlistId, int trackId, const char* added) {
            m_db.exec(QStringLiteral("INSERT INTO PlaylistTracks (playlist_id, track_id, "
                                     "position, pl_datetime_added) VALUES (?, ?, 1, ?)"),
                    {playlistId, trackId, QString::fromLatin1(added)});
        };
        const int history1 = playlist(PlaylistDAO::History);
        const int history2 = playlist(PlaylistDAO::History);
        const int ordinary = playlist(PlaylistDAO::Ordinary);
        const int autoDj = playlist(PlaylistDAO::AutoDJQueue);
        entry(history1, played, "2024-03-01 10:00:00");
        entry(history2, played, "2024-03-02 09:00:00");
        entry(history2, played, "2024-03-01 23:00:00");
        // Only history entries count.
        for (int other : {ordinary, autoDj}) {
            entry(other, played, "2025-01-01 00:00:00");
            entry(other, forgotten, "2025-01-01 00:00:00");
            entry(other, queued, "2025-01-01 00:00:00");
        }

        m_trackDao.setSqliteVersionNumber(variant.sqliteVersion);
        QSignalSpy changed(&m_trackDao, &TrackDAO::tracksChanged);
        const QSet<TrackId> ids{TrackId(played), TrackId(forgotten), TrackId(9999)};
        ASSERT_TRUE(m_trackDao.updatePlayCounterFromPlayedHistory(ids));
        ASSERT_EQ(1, changed.size());
        EXPECT_EQ(ids, spiedSet(changed, 0));
        const auto column = [this](const char* name, int trackId) {
            return m_db.scalar(
                    QStringLiteral("SELECT %1 FROM library WHERE id=?").arg(QLatin1String(name)),
                    {trackId});
        };
        EXPECT_EQ(3, column("timesplayed", played).toInt());
        EXPECT_EQ(
                QStringLiteral("2024-03-02 09:00:00"), column("last_played_at", played).toString());
        EXPECT_EQ(0, column("timesplayed", forgotten).toInt());
        EXPECT_EQ(variant.lastPlayedKeptWithoutHistory,
                !column("last_played_at", forgotten).isNull());
        // Not in the set: untouched.
        EXPECT_EQ(7, column("timesplayed", queued).toInt());
        EXPECT_EQ(QStringLiteral("2024-03-02 09:00:00"),
                m_trackDao.findLastTimeAddedToHistory(TrackId(played)));
        EXPECT_TRUE(m_trackDao.findLastTimeAddedToHistory(TrackId(forgotten)).isEmpty());
    }
    // Both variants ran on this machine's SQLite, whatever its version.
    EXPECT_TRUE(m_trackDao.findLastTimeAddedToHistory(TrackId()).isEmpty());
    LogCapture capture;
    QSignalSpy changed(&m_trackDao, &TrackDAO::tracksChanged);
    EXPECT_FALSE(m_trackDao.updatePlayCounterFromPlayedHistory({}));
    EXPECT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(changed.isEmpty());
}

TEST_F(TrackDAOScanTest, historyRemovalsRecountThroughThePlaylists) {
    const int played = addRow(QStringLiteral("/m/a.mp3"));
    m_db.exec(
            QStringLiteral("INSERT INTO Playlists (name, position, hidden, locked) VALUES "
                           "('h', 0, 2, 0)"));
    const int history = m_db.scalar(QStringLiteral("SELECT max(id) FROM Playlists")).toInt();
    m_db.exec(QStringLiteral("INSERT INTO PlaylistTracks (playlist_id, track_id, position, "
                             "pl_datetime_added) VALUES (?, ?, 1, '2024-01-01 00:00:00')"),
            {history, played});
    m_db.exec(QStringLiteral("UPDATE library SET timesplayed=1"));
    QSignalSpy changed(&m_trackDao, &TrackDAO::tracksChanged);
    m_playlistDao.deletePlaylist(history);
    ASSERT_EQ(1, changed.size());
    EXPECT_EQ(idSet({played}), spiedSet(changed, 0));
    EXPECT_EQ(0, m_db.scalar(QStringLiteral("SELECT timesplayed FROM library")).toInt());
}

// ---- hiding and purging ----

TEST_F(TrackDAOScanTest, afterOperationsAnnounceSets) {
    QSignalSpy removed(&m_trackDao, &TrackDAO::tracksRemoved);
    QSignalSpy added(&m_trackDao, &TrackDAO::tracksAdded);
    const QList<TrackId> ids{TrackId(5), TrackId(5), TrackId(7)};
    m_trackDao.afterHidingTracks(ids);
    m_trackDao.afterPurgingTracks(ids);
    m_trackDao.afterUnhidingTracks(ids);
    ASSERT_EQ(2, removed.size());
    EXPECT_EQ(idSet({5, 7}), spiedSet(removed, 0));
    EXPECT_EQ(idSet({5, 7}), spiedSet(removed, 1));
    ASSERT_EQ(1, added.size());
    EXPECT_EQ(idSet({5, 7}), spiedSet(added, 0));
}

TEST_F(TrackDAOScanTest, hostileLocationsThroughFolderCallsAndPurge) {
    const QString root = QStringLiteral("/m_sic%");
    // Neighbours that a LIKE pattern or a missing "/" would take in.
    const QStringList neighbours{QStringLiteral("/mXsicY"), QStringLiteral("/m_sic%2"),
            QStringLiteral("/M_sic%"), QStringLiteral("/m_sic")};
    QList<TrackId> inside;
    QList<int> outside;
    QStringList insideLocations;
    for (const QString& text : kwelo::test::hostileTexts()) {
        // A file name holds no "/".
        QString name = text;
        name.replace(QLatin1Char('/'), QLatin1Char('-'));
        const QString location = root + QStringLiteral("/") + name + QStringLiteral("/t.mp3");
        inside.append(TrackId(addRow(location)));
        insideLocations.append(location);
        for (const QString& neighbour : neighbours) {
            outside.append(
                    addRow(neighbour + QStringLiteral("/") + name + QStringLiteral("/t.mp3")));
        }
    }
    // The directory of every track, hostile texts included, has a hash.
    m_db.exec(
            QStringLiteral("INSERT INTO LibraryHashes (directory_path, hash, "
                           "directory_deleted) SELECT DISTINCT directory, 1, 0 FROM "
                           "track_locations"));
    const QStringList before = dump();

    QList<TrackRef> refs = m_trackDao.getAllTrackRefs(QDir(root));
    QStringList found;
    for (const TrackRef& ref : refs) {
        found.append(ref.getLocation());
        EXPECT_EQ(insideLocations.indexOf(ref.getLocation()), inside.indexOf(ref.getId()));
    }
    found.sort();
    QStringList expected = insideLocations;
    expected.sort();
    EXPECT_EQ(expected, found);

    m_trackDao.hideAllTracks(QDir(root));
    EXPECT_EQ(inside.size(),
            m_db.scalar(QStringLiteral("SELECT count(*) FROM library WHERE kwelo_deleted=1"))
                    .toInt());
    ASSERT_TRUE(m_trackDao.unhideTracks(inside));
    EXPECT_EQ(before, dump());

    ASSERT_TRUE(m_trackDao.onPurgingTracks(inside));
    const QStringList after = dump();
    QStringList expectedAfter;
    for (const QString& row : before) {
        if (row.contains(QStringLiteral("'/m_sic%/"))) {
            // A purged track's row goes; its folder's hash is spoilt.
            if (row.endsWith(QStringLiteral("|1"))) {
                QString spoilt = row;
                spoilt.chop(1);
                expectedAfter.append(spoilt + QStringLiteral("-2"));
            }
            continue;
        }
        expectedAfter.append(row);
    }
    std::sort(expectedAfter.begin(), expectedAfter.end());
    QStringList sortedAfter = after;
    std::sort(sortedAfter.begin(), sortedAfter.end());
    EXPECT_EQ(expectedAfter, sortedAfter);
    EXPECT_TRUE(m_trackDao.getAllTrackRefs(QDir(root)).isEmpty());
    EXPECT_EQ(outside.size(), m_db.scalar(QStringLiteral("SELECT count(*) FROM library")).toInt());
}

TEST_F(TrackDAOScanTest, hidingAndPurgingLists) {
    const int a = addRow(QStringLiteral("/a/x.mp3"));
    const int b = addRow(QStringLiteral("/a/y.mp3"));
    const int c = addRow(QStringLiteral("/b/z.mp3"));
    const int d = addRow(QStringLiteral("/c/w.mp3"));
    m_db.exec(
            QStringLiteral("INSERT INTO LibraryHashes (directory_path, hash, directory_deleted) "
                           "VALUES ('/a', 10, 0), ('/b', 11, 0), "
                           "('/c', 12, 0)"));
    EXPECT_TRUE(m_trackDao.hideTracks({}));
    EXPECT_TRUE(m_trackDao.unhideTracks({}));
    ASSERT_TRUE(m_trackDao.hideTracks({TrackId(a), TrackId(c)}));
    EXPECT_EQ(QVariantList({a, c}),
            m_db.column(
                    QStringLiteral("SELECT id FROM library WHERE kwelo_deleted=1 ORDER BY id")));
    EXPECT_TRUE(m_trackDao.unhideTracks({TrackId(a), TrackId(b)}));
    EXPECT_EQ(QVariantList({c}),
            m_db.column(QStringLiteral("SELECT id FROM library WHERE kwelo_deleted=1")));

    const QStringList before = dump();
    EXPECT_TRUE(m_trackDao.onPurgingTracks({}));
    // Ids without rows: nothing is deleted, and the caller hears of it.
    EXPECT_FALSE(m_trackDao.onPurgingTracks({TrackId(900), TrackId(901)}));
    EXPECT_EQ(before, dump());

    ASSERT_TRUE(m_trackDao.onPurgingTracks({TrackId(a), TrackId(b), TrackId(c)}));
    EXPECT_EQ(QVariantList({d}), m_db.column(QStringLiteral("SELECT id FROM library")));
    EXPECT_EQ(QVariantList({QStringLiteral("/c/w.mp3")}),
            m_db.column(QStringLiteral("SELECT location FROM track_locations")));
    EXPECT_EQ(QVariantList({-2, -2, 12}),
            m_db.column(QStringLiteral("SELECT hash FROM LibraryHashes ORDER BY directory_path")));
}

TEST_F(TrackDAOScanTest, purgeTakesTheIdFromALoadedTrack) {
    const QString path = m_files.writeFile(QStringLiteral("t.wav"), "not audio");
    const int id = addRow(path);
    TrackPointer pTrack;
    {
        GlobalTrackCacheResolver resolver{kwelo::FileAccess{kwelo::FileInfo{path}}, TrackId(id)};
        pTrack = resolver.getTrack();
    }
    ASSERT_TRUE(pTrack);
    ASSERT_EQ(TrackId(id), pTrack->getId());
    ASSERT_TRUE(m_trackDao.onPurgingTracks({TrackId(id)}));
    EXPECT_FALSE(pTrack->getId().isValid());
    EXPECT_FALSE(GlobalTrackCacheLocker().lookupTrackById(TrackId(id)));
}

// ---- scan support ----

TEST_F(TrackDAOScanTest, movedTrackChoiceByDurationNameAndPath) {
    const int missing = addRow(QStringLiteral("/old/a/song.mp3"), 215.7, 1);
    const int sameDir = addRow(QStringLiteral("/new/a/song.mp3"), 216.2);
    const int otherDir = addRow(QStringLiteral("/new/b/song.mp3"), 215.9);
    const int wrongCase = addRow(QStringLiteral("/new/a/b/Song.mp3"), 216.0);
    const int tooLong = addRow(QStringLiteral("/x/old/a/song.mp3"), 217.0);
    const QStringList added{QStringLiteral("/new/b/song.mp3"), QStringLiteral("/new/a/song.mp3"),
            QStringLiteral("/new/a/b/Song.mp3"), QStringLiteral("/x/old/a/song.mp3")};
    QList<RelocatedTrack> relocated;
    QSignalSpy progress(&m_trackDao, &TrackDAO::progressLookingForSubstituteTracks);
    LogCapture capture;
    ASSERT_TRUE(m_trackDao.detectMovedTracks(&relocated, added, nullptr));
    ASSERT_EQ(1, relocated.size());
    EXPECT_EQ(TrackId(missing), relocated[0].missingTrackRef().getId());
    EXPECT_EQ(TrackId(sameDir), relocated[0].addedTrackRef().getId());
    EXPECT_EQ(QStringLiteral("/new/a/song.mp3"), relocated[0].updatedTrackRef().getLocation());
    EXPECT_EQ(QStringLiteral("/new/a/song.mp3"), locationOf(missing));
    EXPECT_EQ(0, m_db.scalar(QStringLiteral("SELECT count(*) FROM library WHERE id=?"), {sameDir})
                         .toInt());
    EXPECT_EQ(
            0, m_db.scalar(QStringLiteral("SELECT count(*) FROM track_locations WHERE location=?"),
                           {QStringLiteral("/old/a/song.mp3")})
                       .toInt());
    EXPECT_EQ(QStringLiteral("/new/b/song.mp3"), locationOf(otherDir));
    EXPECT_EQ(QStringLiteral("/new/a/b/Song.mp3"), locationOf(wrongCase));
    EXPECT_EQ(QStringLiteral("/x/old/a/song.mp3"), locationOf(tooLong));
    ASSERT_EQ(1, progress.size());
    EXPECT_TRUE(capture.debugAsserts().isEmpty());

    QSignalSpy none(&m_trackDao, &TrackDAO::progressLookingForSubstituteTracks);
    EXPECT_TRUE(m_trackDao.detectMovedTracks(&relocated, {}, nullptr));
    EXPECT_TRUE(none.isEmpty());
}

TEST_F(TrackDAOScanTest, movedTracksWithHostileNames) {
    QList<int> missingIds;
    QStringList addedLocations;
    QList<int> decoyIds;
    for (const QString& text : kwelo::test::hostileTexts()) {
        QString name = text;
        name.replace(QLatin1Char('/'), QLatin1Char('-'));
        const QString fileName = name + QStringLiteral(".mp3");
        missingIds.append(
                addRow(QStringLiteral("/old/") + name + QLatin1Char('/') + fileName, 50.0, 1));
        addedLocations.append(QStringLiteral("/new/") + name + QLatin1Char('/') + fileName);
        addRow(addedLocations.last(), 50.0);
        // Same name and duration, but not added by this scan.
        decoyIds.append(
                addRow(QStringLiteral("/decoy/") + name + QLatin1Char('/') + fileName, 50.0));
    }
    const QStringList decoysBefore = [&] {
        QStringList rows;
        for (int id : decoyIds) {
            rows.append(locationOf(id));
        }
        return rows;
    }();
    QList<RelocatedTrack> relocated;
    LogCapture capture;
    ASSERT_TRUE(m_trackDao.detectMovedTracks(&relocated, addedLocations, nullptr));
    EXPECT_EQ(missingIds.size(), relocated.size());
    for (int i = 0; i < missingIds.size(); ++i) {
        EXPECT_EQ(addedLocations[i], locationOf(missingIds[i])) << i;
        EXPECT_EQ(decoysBefore[i], locationOf(decoyIds[i])) << i;
    }
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST_F(TrackDAOScanTest, aRelocatedTrackIsNotTakenAgain) {
    // Two missing copies of one song and a single added file of that name.
    const int first = addRow(QStringLiteral("/old/1/song.mp3"), 100.0, 1);
    const int second = addRow(QStringLiteral("/old/2/song.mp3"), 100.0, 1);
    const int added = addRow(QStringLiteral("/new/song.mp3"), 100.0);
    QList<RelocatedTrack> relocated;
    ASSERT_TRUE(
            m_trackDao.detectMovedTracks(&relocated, {QStringLiteral("/new/song.mp3")}, nullptr));
    ASSERT_EQ(1, relocated.size());
    const int winner = relocated[0].missingTrackRef().getId().value();
    const int loser = winner == first ? second : first;
    EXPECT_EQ(QStringLiteral("/new/song.mp3"), locationOf(winner));
    // The other stays missing, with its own location.
    EXPECT_EQ(1, m_db.scalar(QStringLiteral("SELECT count(*) FROM library WHERE id=?"), {loser})
                         .toInt());
    EXPECT_TRUE(locationOf(loser).startsWith(QStringLiteral("/old/")));
    EXPECT_EQ(0, m_db.scalar(QStringLiteral("SELECT count(*) FROM library WHERE id=?"), {added})
                         .toInt());
}

TEST_F(TrackDAOScanTest, cancelBeforeTheSecondMissingTrack) {
    addRow(QStringLiteral("/old/a.mp3"), 10.0, 1);
    addRow(QStringLiteral("/old/b.mp3"), 10.0, 1);
    addRow(QStringLiteral("/new/a.mp3"), 10.0);
    addRow(QStringLiteral("/new/b.mp3"), 10.0);
    volatile bool cancel = false;
    QStringList looked;
    QObject::connect(&m_trackDao, &TrackDAO::progressLookingForSubstituteTracks, &m_trackDao,
            [&](const QString& location) {
                looked.append(location);
                cancel = true;
            });
    QList<RelocatedTrack> relocated;
    EXPECT_FALSE(m_trackDao.detectMovedTracks(
            &relocated, {QStringLiteral("/new/a.mp3"), QStringLiteral("/new/b.mp3")}, &cancel));
    EXPECT_EQ(1, looked.size());
    EXPECT_EQ(1, relocated.size());
}

TEST_F(TrackDAOScanTest, failedRepointKeepsTheLocationAndFails) {
    const int missing = addRow(QStringLiteral("/old/a.mp3"), 10.0, 1);
    addRow(QStringLiteral("/new/a.mp3"), 10.0);
    // A trigger stands in for a failing disk write of the re-pointing.
    m_db.exec(
            QStringLiteral("CREATE TEMP TRIGGER refuse BEFORE UPDATE OF location ON library "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    QList<RelocatedTrack> relocated;
    LogCapture capture;
    EXPECT_FALSE(m_trackDao.detectMovedTracks(&relocated, {QStringLiteral("/new/a.mp3")}, nullptr));
    EXPECT_TRUE(relocated.isEmpty());
    EXPECT_EQ(QStringLiteral("/old/a.mp3"), locationOf(missing));
    EXPECT_FALSE(capture.debugAsserts().isEmpty());
}

TEST_F(TrackDAOScanTest, verificationFlagsAndHostileLocations) {
    const QString music = m_files.filePath(QStringLiteral("music"));
    const QString music2File = m_files.writeFile(QStringLiteral("music2/a.mp3"), "x");
    const QString underRootFile = m_files.writeFile(QStringLiteral("music/x.mp3"), "x");
    const QString outsideFile = m_files.writeFile(QStringLiteral("other/y.mp3"), "x");
    const QString outsideGone = m_files.filePath(QStringLiteral("other/gone.mp3"));
    const int music2Id = addRow(music2File);
    const int underRootId = addRow(underRootFile);
    const int outsideId = addRow(outsideFile);
    const int goneId = addRow(outsideGone);
    QList<int> hostileIds;
    QStringList hostileLocations;
    for (const QString& text : kwelo::test::hostileTexts()) {
        QString name = text;
        name.replace(QLatin1Char('/'), QLatin1Char('-'));
        hostileLocations.append(QStringLiteral("/h/") + name);
        hostileIds.append(addRow(hostileLocations.last()));
    }
    m_trackDao.invalidateTrackLocationsInLibrary();
    EXPECT_EQ(0,
            m_db.scalar(QStringLiteral(
                                "SELECT count(*) FROM track_locations WHERE needs_verification=0"))
                    .toInt());
    // Every other hostile location is verified: exactly those flip.
    QStringList verified;
    for (int i = 0; i < hostileLocations.size(); i += 2) {
        verified.append(hostileLocations[i]);
    }
    m_trackDao.markTrackLocationsAsVerified(verified);
    m_trackDao.markTrackLocationsAsVerified({});
    for (int i = 0; i < hostileLocations.size(); ++i) {
        EXPECT_EQ(i % 2 == 0 ? 0 : 1,
                m_db.scalar(QStringLiteral("SELECT needs_verification FROM track_locations WHERE "
                                           "location=?"),
                            {hostileLocations[i]})
                        .toInt())
                << i;
    }

    QSignalSpy changed(&m_trackDao, &TrackDAO::tracksChanged);
    QSignalSpy progress(&m_trackDao, &TrackDAO::progressVerifyTracksOutside);
    ASSERT_TRUE(m_trackDao.verifyRemainingTracks({kwelo::FileInfo(music)}, nullptr));
    const auto deleted = [this](int id) {
        return m_db
                .scalar(QStringLiteral("SELECT fs_deleted FROM track_locations JOIN library "
                                       "ON library.location=track_locations.id WHERE "
                                       "library.id=?"),
                        {id})
                .toInt();
    };
    // Under the root but not seen by the scan: missing, whatever the disk.
    EXPECT_EQ(1, deleted(underRootId));
    // A sibling folder sharing the root's name as a prefix is checked on disk.
    EXPECT_EQ(0, deleted(music2Id));
    EXPECT_EQ(0, deleted(outsideId));
    EXPECT_EQ(1, deleted(goneId));
    QSet<TrackId> changedIds;
    for (int i = 0; i < changed.size(); ++i) {
        changedIds += spiedSet(changed, i);
    }
    QSet<TrackId> expectedChanged = idSet({underRootId, goneId});
    for (int i = 1; i < hostileIds.size(); i += 2) {
        expectedChanged.insert(TrackId(hostileIds[i]));
    }
    EXPECT_EQ(expectedChanged, changedIds);
    EXPECT_EQ(4 + hostileIds.size() / 2, progress.size());

    QSignalSpy removed(&m_trackDao, &TrackDAO::tracksRemoved);
    m_trackDao.markUnverifiedTracksAsDeleted();
    ASSERT_EQ(1, removed.size());
    EXPECT_TRUE(spiedSet(removed, 0).isEmpty());
    EXPECT_EQ(0,
            m_db.scalar(QStringLiteral(
                                "SELECT count(*) FROM track_locations WHERE needs_verification=1"))
                    .toInt());
}

TEST_F(TrackDAOScanTest, cancelledVerificationStopsAfterTheRow) {
    addRow(QStringLiteral("/gone/a.mp3"));
    addRow(QStringLiteral("/gone/b.mp3"));
    m_trackDao.invalidateTrackLocationsInLibrary();
    volatile bool cancel = false;
    int seen = 0;
    QObject::connect(&m_trackDao, &TrackDAO::progressVerifyTracksOutside, &m_trackDao, [&] {
        ++seen;
        cancel = true;
    });
    EXPECT_FALSE(m_trackDao.verifyRemainingTracks({}, &cancel));
    EXPECT_EQ(1, seen);
    EXPECT_EQ(1,
            m_db.scalar(QStringLiteral(
                                "SELECT count(*) FROM track_locations WHERE needs_verification=1"))
                    .toInt());
}

TEST_F(TrackDAOScanTest, cleanupOfDirectoryValues) {
    addRow(QStringLiteral("/m/alb/song.mp3"));
    m_db.exec(QStringLiteral("UPDATE track_locations SET directory=location"));
    const int other = addRow(QStringLiteral("/m/x/y.mp3"));
    m_trackDao.cleanupTrackLocationsDirectory();
    EXPECT_EQ(QVariantList({QStringLiteral("/m/alb"), QStringLiteral("/m/x")}),
            m_db.column(QStringLiteral("SELECT directory FROM track_locations ORDER BY id")));
    Q_UNUSED(other);
}

// ---- concurrency ----

// A reader with its own connection and its own data-access objects, as the
// collection has beside the scanner.
void readWhileWriting(const QString& filePath,
        const QList<int>& seededIds,
        const std::atomic<bool>& done,
        std::atomic<int>& failures,
        std::atomic<int>& reads) {
    const auto connection = kwelo::test::openLibraryTestConnection(filePath);
    if (!connection) {
        ++failures;
        return;
    }
    QSqlDatabase database = connection->database();
    auto pConfig = std::make_shared<UserSettings>(QString(), QString(), QFileInfo(filePath).path());
    CueDAO cueDao;
    PlaylistDAO playlistDao;
    AnalysisDao analysisDao(pConfig);
    LibraryHashDAO hashDao;
    TrackDAO trackDao(cueDao, playlistDao, analysisDao, hashDao, pConfig);
    trackDao.m_updateTrackFromSourceOnLoad = false;
    for (DAO* pDao :
            std::initializer_list<DAO*>{&cueDao, &playlistDao, &analysisDao, &hashDao, &trackDao}) {
        pDao->initialize(database);
    }
    const QSet<int> wholeStates{10, 1010, 1005};
    int next = 0;
    // At least a few reads even when the writer is done first.
    while (!done.load() || next < 20) {
        if (!database.transaction()) {
            ++failures;
            break;
        }
        QSqlQuery query(database);
        const auto count = [&query](const char* statement) {
            if (!query.exec(QString::fromLatin1(statement)) || !query.next()) {
                return -1;
            }
            return query.value(0).toInt();
        };
        const int tracks = count("SELECT count(*) FROM library");
        const int locations = count("SELECT count(*) FROM track_locations");
        const int entries = count("SELECT count(*) FROM PlaylistTracks");
        if (!wholeStates.contains(tracks) || tracks != locations || entries != seededIds.size()) {
            ++failures;
        }
        query.finish();
        if (!database.commit()) {
            ++failures;
        }
        const TrackPointer pTrack =
                trackDao.getTrackById(TrackId(seededIds[next % seededIds.size()]));
        if (!pTrack) {
            ++failures;
        }
        ++next;
        ++reads;
    }
    for (DAO* pDao :
            std::initializer_list<DAO*>{&trackDao, &hashDao, &analysisDao, &playlistDao, &cueDao}) {
        pDao->disconnectDatabase();
    }
}

TEST_F(TrackDAOScanTest, readersSeeWholeBatchesWhileTheScannerCommits) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const QString root = m_files.filePath(QStringLiteral("root"));
    QList<int> seededIds;
    for (int i = 0; i < 10; ++i) {
        // Half of them will be found moved into the batch.
        const QString folder = i < 5 ? QStringLiteral("/gone/") : QStringLiteral("/stays/");
        seededIds.append(addRow(root + folder + QStringLiteral("t%1.wav").arg(i), 0.0));
    }
    m_db.exec(
            QStringLiteral("INSERT INTO Playlists (name, position, hidden, locked) VALUES "
                           "('set', 1, 0, 0)"));
    for (int id : seededIds) {
        m_db.exec(QStringLiteral("INSERT INTO PlaylistTracks (playlist_id, track_id, position) "
                                 "SELECT max(id), ?, ? FROM Playlists"),
                {id, id});
    }
    // Present outside the root: only the gone ones turn missing.
    m_db.exec(
            QStringLiteral("UPDATE track_locations SET location=replace(location, '/root/stays/', "
                           "'/outside/') WHERE location LIKE '%/stays/%'"));
    for (int i = 5; i < 10; ++i) {
        m_files.writeFile(QStringLiteral("outside/t%1.wav").arg(i), "x");
    }

    std::atomic<bool> done{false};
    std::atomic<int> failures{0};
    std::atomic<int> reads{0};
    std::thread reader1(readWhileWriting, m_db.filePath(), seededIds, std::cref(done),
            std::ref(failures), std::ref(reads));
    std::thread reader2(readWhileWriting, m_db.filePath(), seededIds, std::cref(done),
            std::ref(failures), std::ref(reads));

    QStringList added;
    m_trackDao.addTracksPrepare();
    for (int i = 0; i < 1000; ++i) {
        added.append(root + QStringLiteral("/new/%1/t%2.wav").arg(i).arg(i < 5 ? i : i + 1000));
        const TrackPointer pTrack = Track::newTemporary(added.last());
        EXPECT_TRUE(m_trackDao.addTracksAddTrack(pTrack, false).isValid());
    }
    m_trackDao.addTracksFinish();
    m_trackDao.invalidateTrackLocationsInLibrary();
    bool cleanedUp = false;
    {
        SqlTransaction transaction(m_db.database());
        m_trackDao.markTrackLocationsAsVerified(added);
        const volatile bool cancel = false;
        QList<RelocatedTrack> relocated;
        cleanedUp = m_trackDao.verifyRemainingTracks({kwelo::FileInfo(root)}, &cancel) &&
                    (m_trackDao.markUnverifiedTracksAsDeleted(), true) &&
                    m_trackDao.detectMovedTracks(&relocated, added, &cancel) &&
                    relocated.size() == 5 && transaction.commit();
    }
    done = true;
    reader1.join();
    reader2.join();
    EXPECT_TRUE(cleanedUp);
    EXPECT_EQ(0, failures.load());
    EXPECT_GE(reads.load(), 40);
    EXPECT_EQ(1005, m_db.scalar(QStringLiteral("SELECT count(*) FROM library")).toInt());
    EXPECT_EQ(QByteArray("ok"),
            kwelo::test::sqliteCli(m_db.filePath(), QStringLiteral("PRAGMA integrity_check")));
}

// ---- a scan of a real folder tree ----

class TrackDAORealScanTest : public TrackDAOScanTest {
  protected:
    QString makeWav(const QString& name, const char* seconds) const {
        const QString path = m_files.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        EXPECT_TRUE(runToolSpawned(
                QStringLiteral("sox"), {"-n", "-r", "44100", "-c", "2", "-b", "16", path, "synth",
                                               seconds, "sine", "440"}))
                << name.toStdString();
        return path;
    }

    int fsDeleted(TrackId id) const {
        return m_db
                .scalar(QStringLiteral("SELECT fs_deleted FROM track_locations JOIN library "
                                       "ON library.location=track_locations.id WHERE "
                                       "library.id=?"),
                        {id.toVariant()})
                .toInt();
    }
};

TEST_F(TrackDAORealScanTest, movedDeletedOutsideAndSiblingFolder) {
    KWELO_REQUIRE_TOOLS("sox", "mv", "sqlite3");
    const QString music = m_files.filePath(QStringLiteral("music"));
    const QString moved = makeWav(QStringLiteral("music/a/moved.wav"), "2");
    const QString deleted = makeWav(QStringLiteral("music/deleted.wav"), "1");
    const QString kept = makeWav(QStringLiteral("music/kept.wav"), "1.5");
    const QString outside = makeWav(QStringLiteral("other/outside.wav"), "1");
    const QString sibling = makeWav(QStringLiteral("music2/sibling.wav"), "1");
    QMap<QString, TrackId> ids;
    m_trackDao.addTracksPrepare();
    for (const QString& path : {moved, deleted, kept, outside, sibling}) {
        const TrackPointer pTrack = m_trackDao.addTracksAddFile(path, false);
        ASSERT_TRUE(pTrack) << path.toStdString();
        ids.insert(path, pTrack->getId());
    }
    m_trackDao.addTracksFinish();
    const TrackId movedId = ids.value(moved);
    m_db.exec(QStringLiteral("INSERT INTO cues (track_id, type, position, length, hotcue, label) "
                             "VALUES (?, 1, 88200, 0, 3, 'drop')"),
            {movedId.toVariant()});
    m_db.exec(
            QStringLiteral("INSERT INTO Playlists (name, position, hidden, locked) VALUES "
                           "('set', 1, 0, 0)"));
    m_db.exec(QStringLiteral("INSERT INTO PlaylistTracks (playlist_id, track_id, position) "
                             "SELECT max(id), ?, 1 FROM Playlists"),
            {movedId.toVariant()});

    const QString movedTo = m_files.filePath(QStringLiteral("music/b/moved.wav"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(movedTo).absolutePath()));
    ASSERT_TRUE(runToolSpawned(QStringLiteral("mv"), {moved, movedTo}));
    ASSERT_TRUE(QFile::remove(deleted));

    // The scanner's order: invalidate, add what is new, then the clean-up
    // in one transaction.
    m_trackDao.cleanupTrackLocationsDirectory();
    m_trackDao.invalidateTrackLocationsInLibrary();
    m_trackDao.addTracksPrepare();
    TrackId addedId;
    {
        const TrackPointer pAdded = m_trackDao.addTracksAddFile(movedTo, false);
        ASSERT_TRUE(pAdded);
        addedId = pAdded->getId();
    }
    m_trackDao.addTracksFinish();
    ASSERT_TRUE(addedId.isValid());
    ASSERT_NE(movedId, addedId);

    QSignalSpy changed(&m_trackDao, &TrackDAO::tracksChanged);
    volatile bool cancel = false;
    QList<RelocatedTrack> relocated;
    {
        SqlTransaction transaction(m_db.database());
        m_trackDao.markTrackLocationsAsVerified({kept});
        ASSERT_TRUE(m_trackDao.verifyRemainingTracks({kwelo::FileInfo(music)}, &cancel));
        m_trackDao.markUnverifiedTracksAsDeleted();
        ASSERT_TRUE(m_trackDao.detectMovedTracks(&relocated, {movedTo}, &cancel));
        ASSERT_TRUE(transaction.commit());
    }

    ASSERT_EQ(1, relocated.size());
    EXPECT_EQ(movedId, relocated[0].missingTrackRef().getId());
    EXPECT_EQ(addedId, relocated[0].addedTrackRef().getId());
    // The moved track keeps its id, cues and entries under the new location.
    EXPECT_EQ(movedTo, locationOf(movedId.value()));
    EXPECT_EQ(0, fsDeleted(movedId));
    EXPECT_EQ(QVariantList({movedId.toVariant()}),
            m_db.column(QStringLiteral("SELECT track_id FROM cues WHERE label='drop'")));
    EXPECT_EQ(QVariantList({movedId.toVariant()}),
            m_db.column(QStringLiteral("SELECT track_id FROM PlaylistTracks")));
    EXPECT_EQ(0, m_db.scalar(QStringLiteral("SELECT count(*) FROM library WHERE id=?"),
                             {addedId.toVariant()})
                         .toInt());
    EXPECT_EQ(
            0, m_db.scalar(QStringLiteral("SELECT count(*) FROM track_locations WHERE location=?"),
                           {moved})
                       .toInt());
    // The deleted file is missing and announced.
    EXPECT_EQ(1, fsDeleted(ids.value(deleted)));
    QSet<TrackId> announced;
    for (int i = 0; i < changed.size(); ++i) {
        announced += spiedSet(changed, i);
    }
    EXPECT_TRUE(announced.contains(ids.value(deleted)));
    // Present files outside the root, also in a folder whose name starts
    // like the root's, stay present.
    EXPECT_EQ(0, fsDeleted(ids.value(kept)));
    EXPECT_EQ(0, fsDeleted(ids.value(outside)));
    EXPECT_EQ(0, fsDeleted(ids.value(sibling)));
    EXPECT_FALSE(announced.contains(ids.value(sibling)));
    EXPECT_EQ(0,
            m_db.scalar(QStringLiteral(
                                "SELECT count(*) FROM track_locations WHERE needs_verification=1"))
                    .toInt());
    EXPECT_EQ(QByteArray("ok"),
            kwelo::test::sqliteCli(m_db.filePath(), QStringLiteral("PRAGMA integrity_check")));
}

// The image as ffmpeg decodes the first picture of the file: RGB, 8 bits a
// channel, rows without padding.
QByteArray ffmpegPixels(const QString& path, const QString& outputPath) {
    if (!runToolSpawned(QStringLiteral("ffmpeg"),
                {"-v", "error", "-y", "-i", path, "-map", "0:v:0", "-frames:v", "1", "-f",
                        "rawvideo", "-pix_fmt", "rgb24", outputPath})) {
        return QByteArray();
    }
    return kwelo::test::TempDir::readFile(outputPath);
}

QByteArray qtPixels(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray pixels;
    for (int y = 0; y < rgb.height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    return pixels;
}

TEST_F(TrackDAORealScanTest, coversFromTagsAndFolderImages) {
    KWELO_REQUIRE_TOOLS("ffmpeg");
    const QString album = m_files.filePath(QStringLiteral("album"));
    ASSERT_TRUE(QDir().mkpath(album));
    const QString folderImage = album + QStringLiteral("/cover.png");
    const QString embeddedImage = m_files.filePath(QStringLiteral("embedded.png"));
    const QString tagged = album + QStringLiteral("/tagged.mp3");
    const QString plain = album + QStringLiteral("/plain.mp3");
    const QString chosen = album + QStringLiteral("/chosen.mp3");
    ASSERT_TRUE(runToolSpawned(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=1", "-frames:v",
                    "1", folderImage}));
    ASSERT_TRUE(runToolSpawned(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=32x24:rate=1", "-frames:v",
                    "1", embeddedImage}));
    ASSERT_TRUE(runToolSpawned(QStringLiteral("ffmpeg"),
            {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-i", embeddedImage,
                    "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v", "copy",
                    "-id3v2_version", "3", "-metadata:s:v", "comment=Cover (front)", tagged}));
    for (const QString& path : {plain, chosen}) {
        ASSERT_TRUE(runToolSpawned(
                QStringLiteral("ffmpeg"), {"-v", "error", "-y", "-f", "lavfi", "-i",
                                                  "sine=duration=1", "-c:a", "libmp3lame", path}));
    }
    const int taggedId = addRow(tagged);
    const int plainId = addRow(plain);
    const int chosenId = addRow(chosen);
    const int goneId = addRow(album + QStringLiteral("/gone.mp3"));
    // Unknown covers are stored as NULL (old rows) or 0.
    m_db.exec(QStringLiteral("UPDATE library SET coverart_source=NULL WHERE id=?"), {taggedId});
    m_db.exec(QStringLiteral("UPDATE library SET coverart_source=0 WHERE id=?"), {plainId});
    m_db.exec(QStringLiteral("UPDATE library SET coverart_source=2, coverart_type=2, "
                             "coverart_location='mine.jpg' WHERE id=?"),
            {chosenId});

    const auto goneRow = [this, goneId] {
        return m_db.scalar(QStringLiteral("SELECT quote(coverart_source)||quote(coverart_type)||"
                                          "quote(coverart_digest) FROM library WHERE id=?"),
                {goneId});
    };
    const QVariant goneBefore = goneRow();
    QSet<TrackId> changed;
    m_trackDao.detectCoverArtForTracksWithoutCover(nullptr, &changed);
    EXPECT_EQ(idSet({taggedId, plainId}), changed);

    const auto storedCover = [this](int id, const QString& trackLocation) {
        QSqlQuery query = kwelo::test::execTestStatement(m_db.database(),
                QStringLiteral("SELECT coverart_source, coverart_type, coverart_location, "
                               "coverart_digest, coverart_hash, coverart_color FROM library "
                               "WHERE id=?"),
                {id});
        EXPECT_TRUE(query.next());
        CoverInfo info;
        info.source = static_cast<CoverInfo::Source>(query.value(0).toInt());
        info.type = static_cast<CoverInfo::Type>(query.value(1).toInt());
        info.coverLocation = query.value(2).toString();
        info.imageDigest = query.value(3).toByteArray();
        info.legacyHash = static_cast<quint16>(query.value(4).toInt());
        info.trackLocation = trackLocation;
        EXPECT_FALSE(query.value(5).isNull());
        return info;
    };
    const QString raw = m_files.filePath(QStringLiteral("pixels.raw"));
    // The embedded picture wins over the folder image.
    const CoverInfo fromTags = storedCover(taggedId, tagged);
    EXPECT_EQ(CoverInfo::GUESSED, fromTags.source);
    EXPECT_EQ(CoverInfo::METADATA, fromTags.type);
    EXPECT_TRUE(fromTags.coverLocation.isEmpty());
    const CoverInfo::LoadedImage taggedImage = fromTags.loadImage();
    ASSERT_EQ(CoverInfo::LoadedImage::Result::Ok, taggedImage.result);
    EXPECT_EQ(ffmpegPixels(tagged, raw), qtPixels(taggedImage.image));
    EXPECT_EQ(kwelo::digestImage(taggedImage.image), fromTags.imageDigest);

    const CoverInfo fromFolder = storedCover(plainId, plain);
    EXPECT_EQ(CoverInfo::FILE, fromFolder.type);
    EXPECT_EQ(QStringLiteral("cover.png"), fromFolder.coverLocation);
    const CoverInfo::LoadedImage folderLoaded = fromFolder.loadImage();
    ASSERT_EQ(CoverInfo::LoadedImage::Result::Ok, folderLoaded.result);
    EXPECT_EQ(ffmpegPixels(folderImage, raw), qtPixels(folderLoaded.image));
    EXPECT_EQ(kwelo::digestImage(folderLoaded.image), fromFolder.imageDigest);
    EXPECT_NE(fromTags.cacheKey(), fromFolder.cacheKey());

    // The user's choice and the missing file are left alone.
    EXPECT_EQ(QStringLiteral("mine.jpg"),
            m_db.scalar(QStringLiteral("SELECT coverart_location FROM library WHERE id=?"),
                        {chosenId})
                    .toString());
    EXPECT_EQ(goneBefore, goneRow());
}

}  // namespace
