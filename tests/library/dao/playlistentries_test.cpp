#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QRandomGenerator64>
#include <QSignalSpy>
#include <algorithm>
#include <functional>
#include <map>

#include "daotestdatabase.h"
#include "library/autodj/autodjprocessor.h"
#include "library/dao/playlistdao.h"
#include "listsdb.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "util/capturerevision.h"

namespace {

using kwelo::ProjectPlaylistCaptureRevision;
using kwelo::test::ListsDb;

QList<TrackId> trackIds(std::initializer_list<int> ids) {
    QList<TrackId> result;
    for (int id : ids) {
        result.append(TrackId(id));
    }
    return result;
}

QString idsText(QList<int> ids) {
    std::sort(ids.begin(), ids.end());
    QStringList texts;
    for (int id : ids) {
        texts.append(QString::number(id));
    }
    return texts.join(QLatin1Char(','));
}

// Every signal of the object, one line each, in the order emitted.
class SignalLog {
  public:
    explicit SignalLog(PlaylistDAO* pDao) {
        const auto add = [this](const QString& line) { m_lines.append(line); };
        QObject::connect(pDao, &PlaylistDAO::trackAdded, &m_context,
                [add](int playlistId, TrackId trackId, int position) {
                    add(QStringLiteral("added %1 %2@%3")
                                    .arg(playlistId)
                                    .arg(trackId.value())
                                    .arg(position));
                });
        QObject::connect(pDao, &PlaylistDAO::trackRemoved, &m_context,
                [add](int playlistId, TrackId trackId, int position) {
                    add(QStringLiteral("removed %1 %2@%3")
                                    .arg(playlistId)
                                    .arg(trackId.value())
                                    .arg(position));
                });
        const auto setSignal = [&](auto signal, const char* name) {
            QObject::connect(pDao, signal, &m_context, [add, name](const QSet<int>& ids) {
                add(QLatin1String(name) + QLatin1Char(' ') + idsText(ids.values()));
            });
        };
        setSignal(&PlaylistDAO::tracksAdded, "tracksAdded");
        setSignal(&PlaylistDAO::tracksRemoved, "tracksRemoved");
        setSignal(&PlaylistDAO::tracksMoved, "tracksMoved");
        setSignal(&PlaylistDAO::playlistContentChanged, "contentChanged");
        QObject::connect(pDao, &PlaylistDAO::tracksRemovedFromPlayedHistory, &m_context,
                [add](const QSet<TrackId>& trackIds) {
                    QList<int> ids;
                    for (const TrackId& trackId : trackIds) {
                        ids.append(trackId.value());
                    }
                    add(QStringLiteral("played ") + idsText(ids));
                });
        QObject::connect(pDao, &PlaylistDAO::deleted, &m_context,
                [add](int playlistId) { add(QStringLiteral("deleted %1").arg(playlistId)); });
    }

    const QStringList& lines() const {
        return m_lines;
    }
    void clear() {
        m_lines.clear();
    }

  private:
    QObject m_context;
    QStringList m_lines;
};

// Answers as the test says and counts the questions.
class FakeAutoDJProcessor : public AutoDJProcessor {
  public:
    explicit FakeAutoDJProcessor(bool loaded) :
            m_loaded(loaded) {
    }
    bool nextTrackLoaded() override {
        ++m_questions;
        return m_loaded;
    }
    int questions() const {
        return m_questions;
    }

  private:
    bool m_loaded;
    int m_questions = 0;
};

// Another connection in the middle of a read: our commits are refused as
// busy while it lives.
class Reader {
  public:
    explicit Reader(const QString& filePath) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(filePath.toUtf8().constData(), &m_db));
        EXPECT_EQ(SQLITE_OK, sqlite3_exec(m_db, "BEGIN; SELECT count(*) FROM PlaylistTracks;",
                                     nullptr, nullptr, nullptr));
    }
    ~Reader() {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close(m_db);
    }

  private:
    sqlite3* m_db = nullptr;
};

class PlaylistEntriesTest : public ::testing::Test {
  protected:
    int addPlaylist(const QString& name,
            PlaylistDAO::HiddenType type = PlaylistDAO::Ordinary,
            int locked = 0) {
        m_db.exec(
                QStringLiteral("INSERT INTO Playlists (name, position, hidden, locked) "
                               "VALUES ('%1', 0, %2, %3)")
                        .arg(name)
                        .arg(static_cast<int>(type))
                        .arg(locked));
        return m_db.column(QStringLiteral("SELECT max(id) FROM Playlists"))[0].toInt();
    }
    // Entries at 1, 2, ... straight into the table, before the cache fills.
    void addEntries(int playlistId, std::initializer_list<int> tracks) {
        int position = 1;
        for (int track : tracks) {
            addEntry(playlistId, track, position++);
        }
    }
    void addEntry(int playlistId, int track, int position, const char* added = "NULL") {
        m_db.exec(
                QStringLiteral("INSERT INTO PlaylistTracks "
                               "(playlist_id, track_id, position, pl_datetime_added) "
                               "VALUES (%1, %2, %3, %4)")
                        .arg(playlistId)
                        .arg(track)
                        .arg(position)
                        .arg(QLatin1String(added)));
    }
    void init() {
        m_dao.initialize(m_db.database());
    }
    // The tracks in position order, "1 2 3" while positions run 1..n;
    // otherwise every entry as track@position.
    QString layout(int playlistId) const {
        const QStringList rows =
                m_db.column(QStringLiteral("SELECT track_id || '@' || position FROM PlaylistTracks "
                                           "WHERE playlist_id=%1 ORDER BY position, id")
                                    .arg(playlistId));
        QStringList tracks;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QStringList parts = rows.at(i).split(QLatin1Char('@'));
            if (parts.at(1).toInt() != i + 1) {
                return rows.join(QLatin1Char(' '));
            }
            tracks.append(parts.at(0));
        }
        return tracks.join(QLatin1Char(' '));
    }
    QString playlistsOf(int trackId) const {
        QSet<int> ids;
        m_dao.getPlaylistsTrackIsIn(TrackId(trackId), &ids);
        return idsText(ids.values());
    }
    // Makes the statements that a condition picks fail.
    void refuse(const char* event, const char* condition) {
        m_db.exec(
                QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON PlaylistTracks "
                               "WHEN %2 BEGIN SELECT RAISE(ABORT, 'refused'); END")
                        .arg(QLatin1String(event), QLatin1String(condition)));
    }

    ListsDb m_db;
    PlaylistDAO m_dao;
};

TEST_F(PlaylistEntriesTest, AppendStartsBehindTheLastEntryAndAnnouncesEachEntry) {
    const int empty = addPlaylist(QStringLiteral("empty"));
    const int seven = addPlaylist(QStringLiteral("seven"));
    addEntry(seven, 1, 7);
    init();
    SignalLog log(&m_dao);
    EXPECT_TRUE(m_dao.appendTrackToPlaylist(TrackId(5), empty));
    EXPECT_TRUE(m_dao.appendTracksToPlaylist(trackIds({8, 9}), seven));
    EXPECT_EQ(QStringList({
                      QStringLiteral("added 1 5@1"),
                      QStringLiteral("tracksAdded 1"),
                      QStringLiteral("contentChanged 1"),
                      QStringLiteral("added 2 8@8"),
                      QStringLiteral("added 2 9@9"),
                      QStringLiteral("tracksAdded 2"),
                      QStringLiteral("contentChanged 2"),
              }),
            log.lines());
    EXPECT_EQ(QStringLiteral("5"), layout(empty));
    EXPECT_EQ(QStringLiteral("2"), playlistsOf(9));
    // Appends carry the time added; only the entry made by the test has none.
    EXPECT_EQ(QStringList({QStringLiteral("1")}),
            m_db.column(QStringLiteral("SELECT count(*) FROM PlaylistTracks "
                                       "WHERE pl_datetime_added IS NULL")));
    EXPECT_EQ(3, m_dao.tracksInPlaylist(seven));
    EXPECT_EQ(9, m_dao.getMaxPosition(seven));
    EXPECT_EQ(0, m_dao.getMaxPosition(999));
}

TEST_F(PlaylistEntriesTest, AppendIsAllOrNothing) {
    const int playlist = addPlaylist(QStringLiteral("p"));
    addEntries(playlist, {1});
    init();
    refuse("INSERT", "NEW.track_id = 666");
    SignalLog log(&m_dao);
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(m_dao.appendTracksToPlaylist(trackIds({2, 666, 3}), playlist));
    EXPECT_EQ(QStringLiteral("1"), layout(playlist));
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(QString(), playlistsOf(2));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("FAILED QUERY [")));
}

struct InsertCase {
    const char* name;
    QList<TrackId> inserted;
    int position;
    int expectedCount;
    const char* expectedLayout;
    QStringList expectedSignals;
};

TEST_F(PlaylistEntriesTest, InsertPlacesWrittenEntriesAtThePositionAndAnnouncesOnlyThose) {
    const InsertCase cases[] = {
            {"[X, invalid, Y] at 2", {TrackId(10), TrackId(), TrackId(11)}, 2, 2, "1 10 11 2 3 4",
                    {"added %1 10@2", "added %1 11@3", "tracksAdded %1", "contentChanged %1"}},
            // The refused entry's shift is undone: no gap is left.
            {"[X, refused, Y] at 2", {TrackId(10), TrackId(666), TrackId(11)}, 2, 2,
                    "1 10 11 2 3 4",
                    {"added %1 10@2", "added %1 11@3", "tracksAdded %1", "contentChanged %1"}},
            {"past the end appends", trackIds({10}), 9, 1, "1 2 3 4 10",
                    {"added %1 10@5", "tracksAdded %1", "contentChanged %1"}},
            {"position 0 inserts at 1", trackIds({10}), 0, 1, "10 1 2 3 4",
                    {"added %1 10@1", "tracksAdded %1", "contentChanged %1"}},
            {"negative position", trackIds({10}), -1, 0, "1 2 3 4", {}},
    };
    for (const InsertCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        m_db.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_INSERT"));
        const int playlist = addPlaylist(QString::fromLatin1(c.name));
        addEntries(playlist, {1, 2, 3, 4});
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        refuse("INSERT", "NEW.track_id = 666");
        SignalLog log(&dao);
        kwelo::test::LogCapture capture;
        EXPECT_EQ(c.expectedCount, dao.insertTracksIntoPlaylist(c.inserted, playlist, c.position));
        EXPECT_EQ(QString::fromLatin1(c.expectedLayout), layout(playlist));
        QStringList expected;
        for (const QString& line : c.expectedSignals) {
            expected.append(line.arg(playlist));
        }
        EXPECT_EQ(expected, log.lines());
        QSet<int> in666;
        dao.getPlaylistsTrackIsIn(TrackId(666), &in666);
        EXPECT_TRUE(in666.isEmpty());
    }
    PlaylistDAO dao;
    dao.initialize(m_db.database());
    EXPECT_EQ(0, dao.insertTracksIntoPlaylist(trackIds({1}), -1, 1));
}

struct RemovalCase {
    const char* name;
    std::function<void(PlaylistDAO*, int)> remove;
    const char* expectedLayout;
    QStringList expectedSignals;
};

// The playlist holds 1 2 3 4 5 6 (track 2 also at 4 and 6 in the second
// column of cases).
TEST_F(PlaylistEntriesTest, RemovalsCloseTheirGapsAndAnnounceRemovedEntries) {
    const RemovalCase cases[] = {
            {"positions [2, 5, 3]",
                    [](PlaylistDAO* pDao, int id) {
                        pDao->removeTracksFromPlaylist(id, QList<int>{2, 5, 3});
                    },
                    "1 4 6",
                    {"removed %1 5@5", "removed %1 3@3", "removed %1 2@2", "contentChanged %1",
                            "tracksRemoved %1"}},
            {"a position given twice",
                    [](PlaylistDAO* pDao, int id) {
                        pDao->removeTracksFromPlaylist(id, QList<int>{3, 3});
                    },
                    "1 2 4 5 6", {"removed %1 3@3", "contentChanged %1", "tracksRemoved %1"}},
            {"one position",
                    [](PlaylistDAO* pDao, int id) { pDao->removeTrackFromPlaylist(id, 1); },
                    "2 3 4 5 6", {"removed %1 1@1", "contentChanged %1", "tracksRemoved %1"}},
            {"no entry there",
                    [](PlaylistDAO* pDao, int id) { pDao->removeTrackFromPlaylist(id, 9); },
                    "1 2 3 4 5 6", {"contentChanged %1", "tracksRemoved %1"}},
            {"from position 4 on",
                    [](PlaylistDAO* pDao, int id) {
                        EXPECT_TRUE(pDao->removeTracksFromPlaylist(id, 4));
                    },
                    "1 2 3", {"contentChanged %1", "tracksRemoved %1"}},
    };
    for (const RemovalCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        const int playlist = addPlaylist(QStringLiteral("p"));
        addEntries(playlist, {1, 2, 3, 4, 5, 6});
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        SignalLog log(&dao);
        c.remove(&dao, playlist);
        EXPECT_EQ(QString::fromLatin1(c.expectedLayout), layout(playlist));
        QStringList expected;
        for (const QString& line : c.expectedSignals) {
            expected.append(line.arg(playlist));
        }
        EXPECT_EQ(expected, log.lines());
        for (int track = 1; track <= 6; ++track) {
            QSet<int> in;
            dao.getPlaylistsTrackIsIn(TrackId(track), &in);
            EXPECT_EQ(layout(playlist).split(' ').contains(QString::number(track)),
                    in.contains(playlist))
                    << track;
        }
    }
}

// Every entry of the track goes, and the cache keeps the track where an
// entry of it stays.
TEST_F(PlaylistEntriesTest, RemovingATrackByIdRemovesEachEntryAndClosesEachGap) {
    const int playlist = addPlaylist(QStringLiteral("p"));
    const int other = addPlaylist(QStringLiteral("o"));
    addEntries(playlist, {7, 8, 7, 9, 7, 8});
    addEntries(other, {7});
    init();
    SignalLog log(&m_dao);
    // Track 8 stays at 5.
    m_dao.removeTrackFromPlaylist(playlist, 2);
    EXPECT_EQ(QString::number(playlist), playlistsOf(8));
    log.clear();
    m_dao.removeTracksFromPlaylistById(playlist, TrackId(7));
    EXPECT_EQ(QStringLiteral("9 8"), layout(playlist));
    EXPECT_EQ(QStringLiteral("7"), layout(other));
    EXPECT_EQ(QString::number(other), playlistsOf(7));
    EXPECT_EQ(QStringList({
                      QStringLiteral("removed %1 7@4").arg(playlist),
                      QStringLiteral("removed %1 7@2").arg(playlist),
                      QStringLiteral("removed %1 7@1").arg(playlist),
                      QStringLiteral("contentChanged %1").arg(playlist),
                      QStringLiteral("tracksRemoved %1").arg(playlist),
              }),
            log.lines());
}

TEST_F(PlaylistEntriesTest, HiddenAndMissingTracksLeaveThePlaylist) {
    m_db.exec(QStringLiteral("INSERT INTO library (id, kwelo_deleted) VALUES (1, 0), (2, 1)"));
    const int playlist = addPlaylist(QStringLiteral("p"));
    const int clean = addPlaylist(QStringLiteral("clean"));
    addEntries(playlist, {1, 2, 1, 3, 2});
    addEntries(clean, {1, 1});
    init();
    SignalLog log(&m_dao);
    m_dao.removeHiddenTracks(clean);
    EXPECT_TRUE(log.lines().isEmpty());
    m_dao.removeHiddenTracks(playlist);
    EXPECT_EQ(QStringLiteral("1 1"), layout(playlist));
    EXPECT_EQ(QStringLiteral("1 1"), layout(clean));
    EXPECT_EQ(QStringList({
                      QStringLiteral("removed %1 2@5").arg(playlist),
                      QStringLiteral("removed %1 3@4").arg(playlist),
                      QStringLiteral("removed %1 2@2").arg(playlist),
                      QStringLiteral("contentChanged %1").arg(playlist),
                      QStringLiteral("tracksRemoved %1").arg(playlist),
              }),
            log.lines());
    EXPECT_EQ(QString(), playlistsOf(2));
}

TEST_F(PlaylistEntriesTest, RemovingFromAHistoryPlaylistAnnouncesThePlayedTrack) {
    const int history = addPlaylist(QStringLiteral("h"), PlaylistDAO::History);
    addEntries(history, {4, 5});
    init();
    SignalLog log(&m_dao);
    m_dao.removeTrackFromPlaylist(history, 1);
    EXPECT_EQ(QStringList({
                      QStringLiteral("removed %1 4@1").arg(history),
                      QStringLiteral("played 4"),
                      QStringLiteral("contentChanged %1").arg(history),
                      QStringLiteral("tracksRemoved %1").arg(history),
              }),
            log.lines());
}

struct HidePurgeCase {
    const char* name;
    bool purge;
    // Layouts of P, H1 (history), H2 (current history), or "gone".
    const char* expectedP;
    const char* expectedH1;
    const char* expectedH2;
    QStringList expectedSignals;
};

// P [7, 8] ordinary; H1 [7] history; H2 [7] the current history; H3 an
// empty history playlist.
TEST_F(PlaylistEntriesTest, HidingKeepsHistoryEntriesAndPurgingRemovesThem) {
    const HidePurgeCase cases[] = {
            {"hide", false, "8", "7", "7",
                    {"removed P 7@1", "deleted -1", "contentChanged P", "tracksRemoved P"}},
            {"purge", true, "8", "gone", "",
                    {"removed P 7@1", "removed H1 7@1", "played 7", "removed H2 7@1", "played 7",
                            "deleted -1", "contentChanged P,H1,H2"}},
    };
    for (const HidePurgeCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        m_db.exec(QStringLiteral("DELETE FROM Playlists"));
        const int p = addPlaylist(QStringLiteral("P"));
        const int h1 = addPlaylist(QStringLiteral("H1"), PlaylistDAO::History);
        const int h2 = addPlaylist(QStringLiteral("H2"), PlaylistDAO::History);
        const int h3 = addPlaylist(QStringLiteral("H3"), PlaylistDAO::History);
        addEntries(p, {7, 8});
        addEntries(h1, {7});
        addEntries(h2, {7});
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        dao.setCurrentHistoryPlaylistId(h2);
        SignalLog log(&dao);
        dao.removeTracksFromPlaylists(trackIds({7}), c.purge);
        const auto state = [&](int id) {
            return m_db.column(QStringLiteral("SELECT id FROM Playlists WHERE id=%1").arg(id))
                                   .isEmpty()
                           ? QStringLiteral("gone")
                           : layout(id);
        };
        EXPECT_EQ(QString::fromLatin1(c.expectedP), state(p));
        EXPECT_EQ(QString::fromLatin1(c.expectedH1), state(h1));
        EXPECT_EQ(QString::fromLatin1(c.expectedH2), state(h2));
        EXPECT_EQ(QStringLiteral("gone"), state(h3));
        QStringList expected;
        for (QString line : c.expectedSignals) {
            line.replace(QStringLiteral("H1"), QString::number(h1));
            line.replace(QStringLiteral("H2"), QString::number(h2));
            line.replace(QStringLiteral("P"), QString::number(p));
            expected.append(line);
        }
        // The removal signals of one visit keep their order; visits follow
        // the cache's order.
        QStringList actual = log.lines();
        QStringList sortedExpected = expected;
        std::sort(actual.begin(), actual.end());
        std::sort(sortedExpected.begin(), sortedExpected.end());
        EXPECT_EQ(sortedExpected, actual);
        EXPECT_EQ(expected.last(), log.lines().last());
    }
}

TEST_F(PlaylistEntriesTest, CopyFollowsTheTargetsEntriesWithTheSourcesAddTimes) {
    const int source = addPlaylist(QStringLiteral("s"));
    const int target = addPlaylist(QStringLiteral("t"));
    addEntry(source, 1, 1, "'2024-01-01 10:00:00'");
    addEntry(source, 2, 2, "'2024-01-02 10:00:00'");
    addEntry(source, 3, 3, "NULL");
    addEntry(target, 9, 10);
    init();
    SignalLog log(&m_dao);
    EXPECT_TRUE(m_dao.copyPlaylistTracks(source, target));
    EXPECT_EQ(QStringList({QStringLiteral("1@11@2024-01-01 10:00:00"),
                      QStringLiteral("2@12@2024-01-02 10:00:00"), QStringLiteral("3@13@")}),
            m_db.column(QStringLiteral("SELECT track_id || '@' || position || '@' || "
                                       "ifnull(pl_datetime_added, '') FROM PlaylistTracks "
                                       "WHERE playlist_id=%1 AND position > 10 ORDER BY position")
                                .arg(target)));
    EXPECT_EQ(QStringList({
                      QStringLiteral("added %1 1@11").arg(target),
                      QStringLiteral("added %1 2@12").arg(target),
                      QStringLiteral("added %1 3@13").arg(target),
                      QStringLiteral("tracksAdded %1").arg(target),
                      QStringLiteral("contentChanged %1").arg(target),
              }),
            log.lines());
    EXPECT_EQ(QStringLiteral("%1,%2").arg(source).arg(target), playlistsOf(3));
}

TEST_F(PlaylistEntriesTest, NeighbourPlaylistsOfAKind) {
    const int first = addPlaylist(QStringLiteral("a"));
    const int history = addPlaylist(QStringLiteral("h"), PlaylistDAO::History);
    const int middle = addPlaylist(QStringLiteral("b"));
    const int last = addPlaylist(QStringLiteral("c"));
    init();
    EXPECT_EQ(-1, m_dao.getPreviousPlaylist(first, PlaylistDAO::Ordinary));
    EXPECT_EQ(first, m_dao.getPreviousPlaylist(middle, PlaylistDAO::Ordinary));
    EXPECT_EQ(last, m_dao.getNextPlaylist(first, PlaylistDAO::Ordinary));
    EXPECT_EQ(-1, m_dao.getNextPlaylist(last, PlaylistDAO::Ordinary));
    EXPECT_EQ(-1, m_dao.getPreviousPlaylist(history, PlaylistDAO::History));
    EXPECT_EQ(-1, m_dao.getNextPlaylist(history, PlaylistDAO::History));
    m_db.exec(QStringLiteral("DROP TABLE Playlists"));
    kwelo::test::LogCapture capture;
    EXPECT_EQ(-1, m_dao.getNextPlaylist(first, PlaylistDAO::Ordinary));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("no such table: Playlists")));
}

enum class Processor { Absent, NotLoaded, Loaded };

struct AutoDJCase {
    const char* name;
    Processor processor;
    std::function<void(PlaylistDAO*)> operation;
    const char* expectedQueue;
};

// The queue holds 1 2 3; tracks 8 and 9 are sent.
TEST_F(PlaylistEntriesTest, AutoDJQueueSparesTheLoadedFirstEntry) {
    const auto send = [](PlaylistDAO::AutoDJSendLoc loc) {
        return [loc](PlaylistDAO* pDao) { pDao->addTracksToAutoDJQueue(trackIds({8, 9}), loc); };
    };
    const auto clear = [](PlaylistDAO* pDao) { pDao->clearAutoDJQueue(); };
    const AutoDJCase cases[] = {
            {"top, loaded", Processor::Loaded, send(PlaylistDAO::Top), "1 8 9 2 3"},
            {"bottom, loaded", Processor::Loaded, send(PlaylistDAO::Bottom), "1 2 3 8 9"},
            {"replace, loaded", Processor::Loaded, send(PlaylistDAO::Replace), "1 8 9"},
            {"clear, loaded", Processor::Loaded, clear, "1"},
            {"top, not loaded", Processor::NotLoaded, send(PlaylistDAO::Top), "8 9 1 2 3"},
            {"bottom, not loaded", Processor::NotLoaded, send(PlaylistDAO::Bottom), "1 2 3 8 9"},
            {"replace, not loaded", Processor::NotLoaded, send(PlaylistDAO::Replace), "8 9"},
            {"clear, not loaded", Processor::NotLoaded, clear, ""},
            {"top, absent", Processor::Absent, send(PlaylistDAO::Top), "8 9 1 2 3"},
            {"replace, absent", Processor::Absent, send(PlaylistDAO::Replace), "8 9"},
            {"clear, absent", Processor::Absent, clear, ""},
            {"playlist to top, loaded", Processor::Loaded,
                    [](PlaylistDAO* pDao) {
                        pDao->addPlaylistToAutoDJQueue(
                                pDao->getPlaylistIdFromName(QStringLiteral("source")),
                                PlaylistDAO::Top);
                    },
                    "1 6 5 6 2 3"},
    };
    for (const AutoDJCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        m_db.exec(QStringLiteral("DELETE FROM Playlists"));
        const int queue = addPlaylist(QStringLiteral("Auto DJ"), PlaylistDAO::AutoDJQueue);
        addEntries(queue, {1, 2, 3});
        const int source = addPlaylist(QStringLiteral("source"));
        addEntries(source, {6, 5, 6});
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        FakeAutoDJProcessor processor(c.processor == Processor::Loaded);
        if (c.processor != Processor::Absent) {
            dao.setAutoDJProcessor(&processor);
        }
        c.operation(&dao);
        EXPECT_EQ(QString::fromLatin1(c.expectedQueue), layout(queue));
        EXPECT_EQ(QStringLiteral("6 5 6"), layout(source));
    }
}

TEST_F(PlaylistEntriesTest, WithoutAQueueNothingIsSentAndAFailedReplaceAppendsNothing) {
    // Names differ from the queue's only in case or blanks.
    const int lookalike = addPlaylist(QStringLiteral("auto dj"), PlaylistDAO::AutoDJQueue);
    addPlaylist(QStringLiteral("Auto DJ "));
    init();
    FakeAutoDJProcessor processor(false);
    m_dao.setAutoDJProcessor(&processor);
    SignalLog log(&m_dao);
    for (auto loc : {PlaylistDAO::Top, PlaylistDAO::Bottom, PlaylistDAO::Replace}) {
        m_dao.addTracksToAutoDJQueue(trackIds({8}), loc);
    }
    EXPECT_TRUE(log.lines().isEmpty());
    EXPECT_EQ(QStringList({QStringLiteral("0")}),
            m_db.column(QStringLiteral("SELECT count(*) FROM PlaylistTracks")));
    EXPECT_EQ(QString(), layout(lookalike));

    const int queue = addPlaylist(QStringLiteral("Auto DJ"), PlaylistDAO::AutoDJQueue);
    addEntries(queue, {1, 2});
    refuse("DELETE", "1");
    kwelo::test::LogCapture capture;
    m_dao.addTracksToAutoDJQueue(trackIds({8}), PlaylistDAO::Replace);
    EXPECT_EQ(QStringLiteral("1 2"), layout(queue));
    EXPECT_TRUE(log.lines().isEmpty());
}

struct MoveCase {
    const char* name;
    int from;
    int to;
    const char* expectedLayout;
};

TEST_F(PlaylistEntriesTest, MovingOneEntry) {
    const MoveCase cases[] = {
            {"5 to 2", 5, 2, "1 5 2 3 4 6"},
            {"2 to 5", 2, 5, "1 3 4 5 2 6"},
            {"to itself", 3, 3, "1 2 3 4 5 6"},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        const int playlist = addPlaylist(QStringLiteral("p"));
        addEntries(playlist, {1, 2, 3, 4, 5, 6});
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        SignalLog log(&dao);
        dao.moveTrack(playlist, c.from, c.to);
        EXPECT_EQ(QString::fromLatin1(c.expectedLayout), layout(playlist));
        EXPECT_EQ(QStringList({QStringLiteral("tracksMoved %1").arg(playlist)}), log.lines());
    }
}

struct FailedReorderCase {
    const char* name;
    const char* refusedUpdate;
    std::function<void(PlaylistDAO*, int)> reorder;
};

// A statement failing in the middle leaves the playlist as it was, with
// no entry parked and nothing announced.
TEST_F(PlaylistEntriesTest, FailedReorderingChangesNothing) {
    const FailedReorderCase cases[] = {
            {"move, putting back", "OLD.position = -1",
                    [](PlaylistDAO* pDao, int id) { pDao->moveTrack(id, 5, 2); }},
            {"move, making room", "OLD.position = 3",
                    [](PlaylistDAO* pDao, int id) { pDao->moveTrack(id, 5, 2); }},
            {"move from an empty position", "0",
                    [](PlaylistDAO* pDao, int id) { pDao->moveTrack(id, 9, 2); }},
            {"shuffle, third swap", "OLD.position = -1 AND NEW.position = 3",
                    [](PlaylistDAO* pDao, int id) {
                        QHash<int, TrackId> tracks;
                        for (int position = 1; position <= 6; ++position) {
                            tracks.insert(position, TrackId(position));
                        }
                        QRandomGenerator64 random(7);
                        pDao->setShuffleRandomGenerator(&random);
                        pDao->shuffleTracks(id, {1, 2, 3, 4, 5, 6}, tracks);
                    }},
            {"order, second update", "NEW.position = 2",
                    [](PlaylistDAO* pDao, int id) {
                        QList<std::pair<TrackId, int>> entries;
                        for (int position = 6; position >= 1; --position) {
                            entries.append({TrackId(position), position});
                        }
                        pDao->orderTracksByCurrPos(id, entries);
                    }},
    };
    for (const FailedReorderCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        m_db.exec(QStringLiteral("DROP TRIGGER IF EXISTS refuse_UPDATE"));
        const int playlist = addPlaylist(QStringLiteral("p"));
        addEntries(playlist, {1, 2, 3, 4, 5, 6});
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        refuse("UPDATE", c.refusedUpdate);
        SignalLog log(&dao);
        kwelo::test::LogCapture capture;
        c.reorder(&dao, playlist);
        EXPECT_EQ(QStringLiteral("1 2 3 4 5 6"), layout(playlist));
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(' ').toStdString();
    }
}

TEST_F(PlaylistEntriesTest, OrderingStoresTheGivenOrderOneEntryPerPosition) {
    const int playlist = addPlaylist(QStringLiteral("p"));
    addEntries(playlist, {1, 2, 1});
    init();
    SignalLog log(&m_dao);
    const QStringList rowIds =
            m_db.column(QStringLiteral("SELECT id FROM PlaylistTracks ORDER BY position"));
    // [A, B, A] reversed.
    QList<std::pair<TrackId, int>> entries = {{TrackId(1), 3}, {TrackId(2), 2}, {TrackId(1), 1}};
    m_dao.orderTracksByCurrPos(playlist, entries);
    EXPECT_EQ(QStringLiteral("1 2 1"), layout(playlist));
    EXPECT_EQ(QStringList({rowIds[2], rowIds[1], rowIds[0]}),
            m_db.column(QStringLiteral("SELECT id FROM PlaylistTracks ORDER BY position")));
    EXPECT_EQ(QStringList({QStringLiteral("tracksMoved %1").arg(playlist)}), log.lines());

    // [A, B, C] as (C, 3), (A, 1), (B, 2).
    const int abc = addPlaylist(QStringLiteral("abc"));
    addEntries(abc, {1, 2, 3});
    entries = {{TrackId(3), 3}, {TrackId(1), 1}, {TrackId(2), 2}};
    m_dao.orderTracksByCurrPos(abc, entries);
    EXPECT_EQ(QStringLiteral("3 1 2"), layout(abc));
}

TEST_F(PlaylistEntriesTest, OrderingRefusesListsThatDoNotNameEveryEntry) {
    const int playlist = addPlaylist(QStringLiteral("p"));
    const int locked = addPlaylist(QStringLiteral("l"), PlaylistDAO::Ordinary, 1);
    addEntries(playlist, {1, 2, 3});
    addEntries(locked, {1, 2});
    init();
    SignalLog log(&m_dao);
    QList<std::pair<TrackId, int>> shorter = {{TrackId(2), 2}, {TrackId(1), 1}};
    m_dao.orderTracksByCurrPos(playlist, shorter);
    QList<std::pair<TrackId, int>> lockedEntries = {{TrackId(2), 2}, {TrackId(1), 1}};
    m_dao.orderTracksByCurrPos(locked, lockedEntries);
    QList<std::pair<TrackId, int>> stale = {{TrackId(3), 3}, {TrackId(2), 1}, {TrackId(1), 2}};
    QList<std::pair<TrackId, int>> invalid = {{TrackId(3), 3}, {TrackId(), 1}, {TrackId(2), 2}};
    {
        kwelo::test::LogCapture capture;
        m_dao.orderTracksByCurrPos(playlist, stale);
        m_dao.orderTracksByCurrPos(playlist, invalid);
        EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("trackId.isValid()")));
    }
    EXPECT_EQ(QStringLiteral("1 2 3"), layout(playlist));
    EXPECT_EQ(QStringLiteral("1 2"), layout(locked));
    EXPECT_TRUE(log.lines().isEmpty());
}

// Seeded random playlists with repeated tracks and random selections:
// the selected positions trade entries among themselves, every other
// entry stays, positions run 1..n, and one signal announces it.
TEST_F(PlaylistEntriesTest, ShuffleOnlyPermutesTheSelectedEntries) {
    constexpr int kSeeds = 40;
    for (int seed = 1; seed <= kSeeds; ++seed) {
        SCOPED_TRACE(seed);
        QRandomGenerator64 setup(seed);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        const int playlist = addPlaylist(QStringLiteral("p"));
        const int size = static_cast<int>(setup.bounded(0, 25));
        QHash<int, TrackId> tracks;
        QList<int> selected;
        for (int position = 1; position <= size; ++position) {
            const int track = static_cast<int>(setup.bounded(1, 6));
            addEntry(playlist, track, position);
            tracks.insert(position, TrackId(track));
            if (setup.bounded(2) == 0) {
                selected.append(position);
            }
        }
        std::map<int, QString> rowAt;
        const auto readRows = [&] {
            std::map<int, QString> rows;
            for (const QString& row :
                    m_db.column(QStringLiteral("SELECT position || ':' || id FROM PlaylistTracks "
                                               "WHERE playlist_id=%1")
                                        .arg(playlist))) {
                const QStringList parts = row.split(':');
                EXPECT_TRUE(rows.emplace(parts[0].toInt(), parts[1]).second)
                        << "twice at " << row.toStdString();
            }
            return rows;
        };
        const std::map<int, QString> before = readRows();
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        QRandomGenerator64 random(seed);
        dao.setShuffleRandomGenerator(&random);
        QSignalSpy moved(&dao, &PlaylistDAO::tracksMoved);
        dao.shuffleTracks(playlist, selected, tracks);
        const std::map<int, QString> after = readRows();
        ASSERT_EQ(before.size(), after.size());
        int expectedPosition = 1;
        QStringList selectedBefore;
        QStringList selectedAfter;
        for (const auto& [position, rowId] : after) {
            EXPECT_EQ(expectedPosition++, position);
            if (selected.contains(position)) {
                selectedBefore.append(before.at(position));
                selectedAfter.append(rowId);
            } else {
                EXPECT_EQ(before.at(position), rowId) << position;
            }
        }
        std::sort(selectedBefore.begin(), selectedBefore.end());
        std::sort(selectedAfter.begin(), selectedAfter.end());
        EXPECT_EQ(selectedBefore, selectedAfter);
        EXPECT_EQ(1, moved.size());
    }
}

// Pairs of one track side by side are pulled apart.
TEST_F(PlaylistEntriesTest, ShuffleSpreadsEntriesOfOneTrack) {
    constexpr int kPairs = 8;
    for (int seed = 1; seed <= 10; ++seed) {
        SCOPED_TRACE(seed);
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        const int playlist = addPlaylist(QStringLiteral("p"));
        QHash<int, TrackId> tracks;
        QList<int> all;
        for (int position = 1; position <= 2 * kPairs; ++position) {
            const int track = (position + 1) / 2;
            addEntry(playlist, track, position);
            tracks.insert(position, TrackId(track));
            all.append(position);
        }
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        QRandomGenerator64 random(seed);
        dao.setShuffleRandomGenerator(&random);
        dao.shuffleTracks(playlist, all, tracks);
        const QStringList order = layout(playlist).split(' ');
        ASSERT_EQ(2 * kPairs, order.size());
        int adjacent = 0;
        for (qsizetype i = 1; i < order.size(); ++i) {
            adjacent += order[i] == order[i - 1] ? 1 : 0;
        }
        EXPECT_LE(adjacent, 1) << layout(playlist).toStdString();
    }
}

TEST_F(PlaylistEntriesTest, ShuffleOfNoneOrOnePositionKeepsEverything) {
    const int playlist = addPlaylist(QStringLiteral("p"));
    addEntries(playlist, {1, 2, 3});
    init();
    const QHash<int, TrackId> tracks = {{1, TrackId(1)}, {2, TrackId(2)}, {3, TrackId(3)}};
    QSignalSpy moved(&m_dao, &PlaylistDAO::tracksMoved);
    m_dao.shuffleTracks(playlist, {}, tracks);
    m_dao.shuffleTracks(playlist, {2}, tracks);
    EXPECT_EQ(QStringLiteral("1 2 3"), layout(playlist));
    EXPECT_EQ(2, moved.size());
}

// A commit refused as busy: each operation fails, keeps its cache, emits
// nothing, and the table is as before.
TEST_F(PlaylistEntriesTest, RefusedCommitChangesNothing) {
    const int playlist = addPlaylist(QStringLiteral("p"));
    const int other = addPlaylist(QStringLiteral("o"));
    const int queue = addPlaylist(QStringLiteral("Auto DJ"), PlaylistDAO::AutoDJQueue);
    addEntries(playlist, {1, 2, 3});
    addEntries(queue, {1, 2});
    init();
    const QHash<int, TrackId> tracks = {{1, TrackId(1)}, {2, TrackId(2)}, {3, TrackId(3)}};
    QList<std::pair<TrackId, int>> reversed = {{TrackId(3), 3}, {TrackId(2), 2}, {TrackId(1), 1}};
    const std::pair<const char*, std::function<void()>> operations[] = {
            {"append",
                    [&] { EXPECT_FALSE(m_dao.appendTracksToPlaylist(trackIds({4}), playlist)); }},
            {"insert",
                    [&] {
                        EXPECT_EQ(0, m_dao.insertTracksIntoPlaylist(trackIds({4}), playlist, 1));
                    }},
            {"remove", [&] { m_dao.removeTrackFromPlaylist(playlist, 1); }},
            {"remove positions",
                    [&] {
                        m_dao.removeTracksFromPlaylist(playlist, QList<int>{1, 2});
                    }},
            {"remove from", [&] { EXPECT_FALSE(m_dao.removeTracksFromPlaylist(playlist, 2)); }},
            {"remove by id", [&] { m_dao.removeTracksFromPlaylistById(playlist, TrackId(2)); }},
            {"remove everywhere", [&] { m_dao.removeTracksFromPlaylists(trackIds({1}), true); }},
            {"copy", [&] { EXPECT_FALSE(m_dao.copyPlaylistTracks(playlist, other)); }},
            {"queue", [&] { m_dao.addTracksToAutoDJQueue(trackIds({4}), PlaylistDAO::Replace); }},
            {"clear queue", [&] { m_dao.clearAutoDJQueue(); }},
            {"move", [&] { m_dao.moveTrack(playlist, 1, 3); }},
            {"order", [&] { m_dao.orderTracksByCurrPos(playlist, reversed); }},
            {"shuffle",
                    [&] {
                        m_dao.shuffleTracks(playlist, {1, 2, 3}, tracks);
                    }},
    };
    SignalLog log(&m_dao);
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        kwelo::test::LogCapture capture;
        Reader reader(m_db.filePath());
        operation();
        EXPECT_TRUE(
                capture.contains(QtInfoMsg, QStringLiteral("Committing transaction failed on")));
        EXPECT_EQ(QStringLiteral("1 2 3"), layout(playlist));
        EXPECT_EQ(QString(), layout(other));
        EXPECT_EQ(QStringLiteral("1 2"), layout(queue));
        EXPECT_EQ(QStringLiteral("%1,%2").arg(playlist).arg(queue), playlistsOf(1));
        EXPECT_EQ(QStringLiteral("%1").arg(playlist), playlistsOf(3));
        EXPECT_EQ(QString(), playlistsOf(4));
        EXPECT_TRUE(log.lines().isEmpty()) << log.lines().join(' ').toStdString();
    }
}

// Playlists named by hostile texts get, lose and copy entries like any
// other, and the texts never reach another playlist.
TEST_F(PlaylistEntriesTest, HostileNamesChangeNothingElse) {
    const int bystander = addPlaylist(QStringLiteral("bystander"));
    addEntries(bystander, {1, 2});
    init();
    for (const QString& name : kwelo::test::hostileTexts()) {
        SCOPED_TRACE(name.left(40).toStdString());
        const int playlist = m_dao.createPlaylist(name);
        ASSERT_NE(-1, playlist);
        QString copyName = name;
        const int copy = m_dao.createUniquePlaylist(&copyName);
        ASSERT_NE(-1, copy);
        EXPECT_TRUE(m_dao.appendTracksToPlaylist(trackIds({5, 6, 5}), playlist));
        EXPECT_TRUE(m_dao.copyPlaylistTracks(playlist, copy));
        m_dao.removeTracksFromPlaylistById(playlist, TrackId(5));
        {
            kwelo::test::LogCapture capture;
            m_dao.shuffleTracks(
                    copy, {1, 2, 3}, {{1, TrackId(5)}, {2, TrackId(6)}, {3, TrackId(5)}});
        }
        EXPECT_EQ(QStringLiteral("6"), layout(playlist));
        EXPECT_EQ(3, m_dao.tracksInPlaylist(copy));
        EXPECT_EQ(playlist, m_dao.getPlaylistIdFromName(name));
        EXPECT_EQ(name, m_dao.getPlaylistName(playlist));
    }
    EXPECT_EQ(QStringLiteral("1 2"), layout(bystander));
}

// Every entry operation counts as a writer while its signals run and
// leaves no writer behind.
TEST_F(PlaylistEntriesTest, EntryOperationsCountAsWriters) {
    const int playlist = addPlaylist(QStringLiteral("p"));
    addEntries(playlist, {1, 2, 3});
    addPlaylist(QStringLiteral("Auto DJ"), PlaylistDAO::AutoDJQueue);
    init();
    quint64 writersInSignal = 0;
    const auto record = [&writersInSignal] {
        writersInSignal = ProjectPlaylistCaptureRevision::writers.load();
    };
    QObject::connect(&m_dao, &PlaylistDAO::playlistContentChanged, record);
    QObject::connect(&m_dao, &PlaylistDAO::tracksMoved, record);
    const QHash<int, TrackId> tracks = {{1, TrackId(1)}, {2, TrackId(2)}, {3, TrackId(3)}};
    const std::pair<const char*, std::function<void()>> operations[] = {
            {"append", [&] { m_dao.appendTrackToPlaylist(TrackId(4), playlist); }},
            {"insert", [&] { m_dao.insertTracksIntoPlaylist(trackIds({5}), playlist, 1); }},
            {"remove", [&] { m_dao.removeTrackFromPlaylist(playlist, 1); }},
            {"queue", [&] { m_dao.addTracksToAutoDJQueue(trackIds({6}), PlaylistDAO::Top); }},
            {"move", [&] { m_dao.moveTrack(playlist, 1, 2); }},
            {"shuffle",
                    [&] {
                        m_dao.shuffleTracks(playlist, {1, 2}, tracks);
                    }},
    };
    for (const auto& [name, operation] : operations) {
        SCOPED_TRACE(name);
        writersInSignal = 0;
        const quint64 writersBefore = ProjectPlaylistCaptureRevision::writers.load();
        operation();
        EXPECT_EQ(writersBefore, ProjectPlaylistCaptureRevision::writers.load());
        EXPECT_GT(writersInSignal, writersBefore);
    }
}

}  // namespace
