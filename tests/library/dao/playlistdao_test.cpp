#include "library/dao/playlistdao.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QSignalSpy>
#include <atomic>
#include <latch>
#include <memory>
#include <thread>

#include "library/librarytestdb.h"
#include "daotestdatabase.h"
#include "listsdb.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "util/capturerevision.h"

namespace {

using kwelo::ProjectPlaylistCaptureRevision;
using kwelo::test::ListsDb;

using Listing = QList<std::pair<int, QString>>;

QList<TrackId> trackIds(std::initializer_list<int> ids) {
    QList<TrackId> result;
    for (int id : ids) {
        result.append(TrackId(id));
    }
    return result;
}

// Another connection in the middle of a read transaction: it holds the
// shared lock, so a commit on our connection is refused as busy.
class Reader {
  public:
    explicit Reader(const QString& filePath) {
        EXPECT_EQ(SQLITE_OK, sqlite3_open(filePath.toUtf8().constData(), &m_db));
        EXPECT_EQ(SQLITE_OK,
                sqlite3_exec(m_db, "BEGIN; SELECT count(*) FROM Playlists;", nullptr, nullptr, nullptr));
    }
    ~Reader() {
        release();
        sqlite3_close(m_db);
    }
    void release() {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }

  private:
    sqlite3* m_db = nullptr;
};

class PlaylistDAOTest : public ::testing::Test {
  protected:
    // Playlists and entries straight into the tables, before the object
    // fills its cache.
    int addPlaylist(const QString& name, int hidden, int locked = 0) {
        m_db.exec(QStringLiteral("INSERT INTO Playlists (name, position, hidden, locked) "
                                 "VALUES ('%1', 0, %2, %3)")
                          .arg(name)
                          .arg(hidden)
                          .arg(locked));
        return m_db.column(QStringLiteral("SELECT max(id) FROM Playlists"))[0].toInt();
    }
    void addEntries(int playlistId, std::initializer_list<int> tracks) {
        int position = 1;
        for (int track : tracks) {
            m_db.exec(QStringLiteral("INSERT INTO PlaylistTracks (playlist_id, track_id, position) "
                                     "VALUES (%1, %2, %3)")
                              .arg(playlistId)
                              .arg(track)
                              .arg(position++));
        }
    }
    void init() {
        m_dao.initialize(m_db.database());
    }
    QStringList names() const {
        return m_db.column(QStringLiteral("SELECT name FROM Playlists ORDER BY id"));
    }
    QSet<int> playlistsOf(int trackId) const {
        QSet<int> ids;
        m_dao.getPlaylistsTrackIsIn(TrackId(trackId), &ids);
        return ids;
    }

    ListsDb m_db;
    PlaylistDAO m_dao;
};

TEST_F(PlaylistDAOTest, CreateCountsPositionsAcrossKindsAndKeepsDuplicateNames) {
    init();
    QSignalSpy added(&m_dao, &PlaylistDAO::added);
    const int first = m_dao.createPlaylist(QStringLiteral("Mix"), PlaylistDAO::History);
    const int second = m_dao.createPlaylist(QStringLiteral("Mix"));
    ASSERT_NE(-1, first);
    ASSERT_NE(-1, second);
    EXPECT_NE(first, second);
    EXPECT_EQ((QStringList{QStringLiteral("1"), QStringLiteral("2")}),
            m_db.column(QStringLiteral("SELECT position FROM Playlists ORDER BY id")));
    EXPECT_EQ((QStringList{QStringLiteral("2"), QStringLiteral("0")}),
            m_db.column(QStringLiteral("SELECT hidden FROM Playlists ORDER BY id")));
    ASSERT_EQ(2, added.size());
    EXPECT_EQ(first, added[0][0].toInt());
    EXPECT_EQ(second, added[1][0].toInt());
    EXPECT_TRUE(QSet<int>({first, second}).contains(m_dao.getPlaylistIdFromName(QStringLiteral("Mix"))));
}

TEST_F(PlaylistDAOTest, CreateUniqueAppendsNumberAsText) {
    struct Case {
        QStringList existing;
        QString requested;
        QString expected;
    };
    const Case cases[] = {
            {{}, QStringLiteral("Mix"), QStringLiteral("Mix")},
            {{QStringLiteral("Mix"), QStringLiteral("Mix(2)")}, QStringLiteral("Mix"), QStringLiteral("Mix(3)")},
            // A placeholder in the name itself stays as it is.
            {{QStringLiteral("Set %1")}, QStringLiteral("Set %1"), QStringLiteral("Set %1(2)")},
            {{QStringLiteral("100%"), QStringLiteral("100%(2)"), QStringLiteral("100%(3)")},
                    QStringLiteral("100%"), QStringLiteral("100%(4)")},
    };
    init();
    for (const Case& c : cases) {
        m_db.exec(QStringLiteral("DELETE FROM Playlists"));
        for (const QString& name : c.existing) {
            ASSERT_NE(-1, m_dao.createPlaylist(name));
        }
        QString name = c.requested;
        const int id = m_dao.createUniquePlaylist(&name);
        EXPECT_EQ(c.expected, name) << c.requested.toStdString();
        EXPECT_EQ(c.expected, m_dao.getPlaylistName(id));
    }
}

// Quotes, backslashes, LIKE wildcards, non-ASCII and a long text.
TEST_F(PlaylistDAOTest, HostileNamesRoundTrip) {
    const QStringList hostile = QStringList{
            QStringLiteral("'); DELETE FROM Playlists; --"),
            QStringLiteral("Guns 'n' Roses \"live\" \\ back\\slash"),
            QStringLiteral("100% _under_ %1 %2"),
            QStringLiteral("Grüße 日本語 \U0001F3B5"),
            QString(10240, QChar(0x00C4)),
    } + kwelo::test::hostileTexts();
    init();
    const int bystander = m_dao.createPlaylist(QStringLiteral("bystander"));
    for (const QString& name : hostile) {
        const int id = m_dao.createPlaylist(name);
        ASSERT_NE(-1, id);
        EXPECT_EQ(name, m_dao.getPlaylistName(id));
        EXPECT_EQ(id, m_dao.getPlaylistIdFromName(name));
        m_dao.renamePlaylist(id, name + name);
        EXPECT_EQ(name + name, m_dao.getPlaylistName(id));
        QString unique = name + name;
        const int copy = m_dao.createUniquePlaylist(&unique);
        EXPECT_EQ(name + name + QStringLiteral("(2)"), m_dao.getPlaylistName(copy));
    }
    EXPECT_EQ(QStringLiteral("bystander"), m_dao.getPlaylistName(bystander));
    EXPECT_EQ(1 + 2 * hostile.size(), names().size());
    // "_" and "%" are no wildcards in a lookup.
    EXPECT_EQ(-1, m_dao.getPlaylistIdFromName(QStringLiteral("100% _under_ %1 %")));
}

TEST_F(PlaylistDAOTest, ListingsFollowLocaleOrder) {
    const int b = addPlaylist(QStringLiteral("b"), PlaylistDAO::Ordinary);
    const int umlaut = addPlaylist(QStringLiteral("Ä"), PlaylistDAO::Ordinary, 1);
    const int a = addPlaylist(QStringLiteral("a"), PlaylistDAO::Ordinary);
    addPlaylist(QStringLiteral("0 history"), PlaylistDAO::History);
    init();
    EXPECT_EQ((Listing{{a, QStringLiteral("a")}, {umlaut, QStringLiteral("Ä")}, {b, QStringLiteral("b")}}),
            m_dao.getPlaylists(PlaylistDAO::Ordinary));
    EXPECT_EQ((Listing{{a, QStringLiteral("a")}, {b, QStringLiteral("b")}}),
            m_dao.getUnlockedPlaylists(PlaylistDAO::Ordinary));
}

TEST_F(PlaylistDAOTest, Lookups) {
    const int queue = addPlaylist(QStringLiteral("Auto DJ"), PlaylistDAO::AutoDJQueue);
    const int odd = addPlaylist(QStringLiteral("odd lock"), PlaylistDAO::Ordinary, 2);
    addEntries(queue, {5, 3, 5, 9});
    init();
    EXPECT_EQ(trackIds({5, 3, 5, 9}), m_dao.getTrackIdsInPlaylistOrder(queue));
    QList<TrackId> distinct = m_dao.getAutoDJTrackIds();
    std::sort(distinct.begin(), distinct.end());
    EXPECT_EQ(trackIds({3, 5, 9}), distinct);
    EXPECT_EQ(PlaylistDAO::AutoDJQueue, m_dao.getHiddenType(queue));
    EXPECT_EQ(PlaylistDAO::Unknown, m_dao.getHiddenType(-1));
    EXPECT_EQ(PlaylistDAO::Unknown, m_dao.getHiddenType(999));
    EXPECT_TRUE(m_dao.isHidden(999));
    EXPECT_FALSE(m_dao.isHidden(odd));
    EXPECT_FALSE(m_dao.isPlaylistLocked(odd)); // 2 is not 1
    EXPECT_TRUE(m_dao.playlistExists(queue));
    EXPECT_FALSE(m_dao.playlistExists(999));
    EXPECT_EQ((QSet<int>{queue}), playlistsOf(5));
    m_dao.renamePlaylist(queue, QStringLiteral("auto dj"));
    EXPECT_TRUE(m_dao.getAutoDJTrackIds().isEmpty());
}

TEST_F(PlaylistDAOTest, DeletePlaylistEmitsPlayedTracksOfHistoryOnly) {
    struct Case {
        PlaylistDAO::HiddenType type;
        std::initializer_list<int> tracks;
        QSet<TrackId> played;
    };
    const Case cases[] = {
            {PlaylistDAO::History, {4, 2, 4}, {TrackId(4), TrackId(2)}},
            {PlaylistDAO::History, {}, {}},
            {PlaylistDAO::Ordinary, {4, 2}, {}},
    };
    QList<int> ids;
    for (const Case& c : cases) {
        ids.append(addPlaylist(QStringLiteral("p"), c.type));
        addEntries(ids.last(), c.tracks);
    }
    const int other = addPlaylist(QStringLiteral("other"), PlaylistDAO::Ordinary);
    addEntries(other, {4});
    init();
    for (int i = 0; i < ids.size(); ++i) {
        QSignalSpy deleted(&m_dao, &PlaylistDAO::deleted);
        QSignalSpy played(&m_dao, &PlaylistDAO::tracksRemovedFromPlayedHistory);
        m_dao.deletePlaylist(ids[i]);
        ASSERT_EQ(1, deleted.size());
        EXPECT_EQ(ids[i], deleted[0][0].toInt());
        if (cases[i].played.isEmpty()) {
            EXPECT_EQ(0, played.size());
        } else {
            ASSERT_EQ(1, played.size());
            EXPECT_EQ(cases[i].played, played[0][0].value<QSet<TrackId>>());
        }
        EXPECT_FALSE(playlistsOf(4).contains(ids[i]));
        EXPECT_FALSE(m_dao.playlistExists(ids[i]));
    }
    EXPECT_EQ((QSet<int>{other}), playlistsOf(4));
    EXPECT_EQ(QStringList{QStringLiteral("4")},
            m_db.column(QStringLiteral("SELECT track_id FROM PlaylistTracks")));
    QSignalSpy deleted(&m_dao, &PlaylistDAO::deleted);
    m_dao.deletePlaylist(12345);
    EXPECT_EQ(1, deleted.size());
}

TEST_F(PlaylistDAOTest, BulkDeletion) {
    const int p1 = addPlaylist(QStringLiteral("p1"), PlaylistDAO::Ordinary);
    const int p2 = addPlaylist(QStringLiteral("p2"), PlaylistDAO::Ordinary);
    const int keep = addPlaylist(QStringLiteral("keep"), PlaylistDAO::Ordinary);
    addEntries(p1, {1, 1});
    addEntries(p2, {1, 2});
    addEntries(keep, {1});
    init();
    QSignalSpy deleted(&m_dao, &PlaylistDAO::deleted);
    {
        kwelo::test::LogCapture log;
        EXPECT_FALSE(m_dao.deletePlaylists({}));
        EXPECT_TRUE(log.messages().isEmpty());
    }
    EXPECT_EQ(0, deleted.size());
    // Only integers reach the IN list.
    EXPECT_FALSE(m_dao.deletePlaylists({QStringLiteral("0) OR (1=1")}));
    EXPECT_EQ(3, names().size());
    EXPECT_TRUE(m_dao.deletePlaylists({QStringLiteral("777")}));
    EXPECT_EQ(1, deleted.size());
    EXPECT_TRUE(m_dao.deletePlaylists({QString::number(p1), QString::number(p2)}));
    EXPECT_EQ(2, deleted.size());
    EXPECT_EQ(-1, deleted.last()[0].toInt());
    EXPECT_EQ(QStringList{QStringLiteral("keep")}, names());
    EXPECT_EQ((QSet<int>{keep}), playlistsOf(1));
    EXPECT_TRUE(playlistsOf(2).isEmpty());
}

// Entries are integers before they reach SQL: a text that would widen the
// IN list deletes nothing.
TEST_F(PlaylistDAOTest, DeleteUnlockedSparesLockedAndIgnoresNonIntegers) {
    const int u1 = addPlaylist(QStringLiteral("u1"), PlaylistDAO::Ordinary);
    const int u2 = addPlaylist(QStringLiteral("u2"), PlaylistDAO::Ordinary);
    const int locked = addPlaylist(QStringLiteral("locked"), PlaylistDAO::Ordinary, 1);
    const int bystander = addPlaylist(QStringLiteral("bystander"), PlaylistDAO::Ordinary);
    init();
    kwelo::test::LogCapture log;
    const QString injected = QString::number(locked) + QStringLiteral(") OR (1=1");
    EXPECT_FALSE(m_dao.deleteUnlockedPlaylists({injected, QStringLiteral("0 OR 1=1")}));
    EXPECT_EQ(4, names().size());
    EXPECT_FALSE(m_dao.deleteUnlockedPlaylists({QString::number(locked)}));
    EXPECT_EQ(4, names().size());
    QSignalSpy deleted(&m_dao, &PlaylistDAO::deleted);
    EXPECT_TRUE(m_dao.deleteUnlockedPlaylists({QString::number(u1), QString::number(locked),
            QString::number(u2), QString::number(u1), injected}));
    EXPECT_EQ(1, deleted.size());
    EXPECT_EQ((QStringList{QStringLiteral("locked"), QStringLiteral("bystander")}), names());
    EXPECT_NE(-1, bystander);
}

TEST_F(PlaylistDAOTest, DeleteSmallPlaylistsOfAKind) {
    struct Case {
        int minimum;
        bool spareCurrent;
        bool currentSet;
        bool result;
        QStringList left;
    };
    const QStringList all = {QStringLiteral("current"), QStringLiteral("empty"),
            QStringLiteral("twice"), QStringLiteral("locked"), QStringLiteral("ordinary")};
    const Case cases[] = {
            {1, true, true, true, {QStringLiteral("current"), QStringLiteral("twice"),
                                          QStringLiteral("locked"), QStringLiteral("ordinary")}},
            {1, true, false, true, {QStringLiteral("twice"), QStringLiteral("locked"),
                                           QStringLiteral("ordinary")}},
            // One track standing twice is two entries.
            {2, false, true, true, {QStringLiteral("twice"), QStringLiteral("locked"),
                                           QStringLiteral("ordinary")}},
            {3, false, true, true, {QStringLiteral("locked"), QStringLiteral("ordinary")}},
            {0, false, true, false, all},
    };
    for (const Case& c : cases) {
        m_db.exec(QStringLiteral("DELETE FROM Playlists"));
        m_db.exec(QStringLiteral("DELETE FROM PlaylistTracks"));
        const int current = addPlaylist(all[0], PlaylistDAO::History);
        addPlaylist(all[1], PlaylistDAO::History);
        addEntries(addPlaylist(all[2], PlaylistDAO::History), {7, 7});
        addPlaylist(all[3], PlaylistDAO::History, 1);
        addPlaylist(all[4], PlaylistDAO::Ordinary);
        PlaylistDAO dao;
        dao.initialize(m_db.database());
        dao.setCurrentHistoryPlaylistId(c.currentSet ? current : -1);
        kwelo::test::LogCapture log;
        EXPECT_EQ(c.result, dao.deleteAllUnlockedPlaylistsWithFewerTracks(
                                    PlaylistDAO::History, c.minimum, c.spareCurrent))
                << c.minimum;
        EXPECT_EQ(c.left, names()) << c.minimum;
        EXPECT_EQ(c.minimum <= 0, !log.debugAsserts().isEmpty());
    }
    init();
    kwelo::test::LogCapture log;
    EXPECT_FALSE(m_dao.deleteAllUnlockedPlaylistsWithFewerTracks(PlaylistDAO::AutoDJQueue, 5, false));
    EXPECT_TRUE(log.messages().isEmpty());
}

TEST_F(PlaylistDAOTest, Locking) {
    const int a = addPlaylist(QStringLiteral("a"), PlaylistDAO::History);
    const int b = addPlaylist(QStringLiteral("b"), PlaylistDAO::History);
    const int c = addPlaylist(QStringLiteral("c"), PlaylistDAO::Ordinary);
    init();
    QSignalSpy lockChanged(&m_dao, &PlaylistDAO::lockChanged);
    EXPECT_EQ(0, m_dao.setPlaylistsLocked({}, true));
    EXPECT_EQ(0, lockChanged.size());
    EXPECT_EQ(3, m_dao.setPlaylistsLocked({a, c, 999}, true));
    ASSERT_EQ(1, lockChanged.size());
    EXPECT_EQ((QSet<int>{a, c, 999}), lockChanged[0][0].value<QSet<int>>());
    EXPECT_TRUE(m_dao.isPlaylistLocked(a));
    EXPECT_FALSE(m_dao.isPlaylistLocked(b));
    EXPECT_EQ(2, m_dao.setPlaylistsLockedByType(PlaylistDAO::History, false));
    EXPECT_FALSE(m_dao.isPlaylistLocked(a));
    EXPECT_TRUE(m_dao.isPlaylistLocked(c));
    EXPECT_TRUE(m_dao.setPlaylistLocked(999, true));
    EXPECT_EQ((QSet<int>{999}), lockChanged.last()[0].value<QSet<int>>());
    EXPECT_EQ(0, m_dao.setPlaylistsLockedByType(PlaylistDAO::AutoDJQueue, true));
}

// Each writing operation counts as a writer while it runs (its signals
// see it and its transaction counting) and moves the sequence by two per
// guard and per transaction; read-only operations move nothing.
TEST_F(PlaylistDAOTest, CaptureCounters) {
    const int history = addPlaylist(QStringLiteral("h"), PlaylistDAO::History);
    addEntries(history, {1});
    init();
    quint64 writersInSignal = 0;
    const auto record = [&writersInSignal] {
        writersInSignal = ProjectPlaylistCaptureRevision::writers.load();
    };
    QObject::connect(&m_dao, &PlaylistDAO::added, record);
    QObject::connect(&m_dao, &PlaylistDAO::deleted, record);
    QObject::connect(&m_dao, &PlaylistDAO::renamed, record);
    QObject::connect(&m_dao, &PlaylistDAO::lockChanged, record);
    struct Case {
        const char* name;
        std::function<void()> operation;
        quint64 sequenceSteps;
        quint64 writersInSignal;
    };
    int created = -1;
    const Case cases[] = {
            {"create", [&] { created = m_dao.createPlaylist(QStringLiteral("x")); }, 4, 2},
            {"create unique", [&] {
                 QString name = QStringLiteral("x");
                 m_dao.createUniquePlaylist(&name);
             }, 6, 3},
            {"rename", [&] { m_dao.renamePlaylist(created, QStringLiteral("y")); }, 2, 1},
            {"lock", [&] { m_dao.setPlaylistLocked(created, true); }, 2, 1},
            {"lock by type", [&] { m_dao.setPlaylistsLockedByType(PlaylistDAO::History, true); }, 4, 2},
            {"delete", [&] { m_dao.deletePlaylist(created); }, 4, 2},
            {"delete unlocked", [&] { m_dao.deleteUnlockedPlaylists({QStringLiteral("999")}); }, 4, 2},
            {"lookups", [&] {
                 m_dao.getPlaylistName(history);
                 m_dao.getPlaylists(PlaylistDAO::History);
                 m_dao.getTrackIds(history);
             }, 0, 0},
            {"exists", [&] { m_dao.playlistExists(history); }, 2, 0},
    };
    for (const Case& c : cases) {
        writersInSignal = 0;
        const quint64 writersBefore = ProjectPlaylistCaptureRevision::writers.load();
        const quint64 sequenceBefore = ProjectPlaylistCaptureRevision::sequence.load();
        c.operation();
        EXPECT_EQ(writersBefore, ProjectPlaylistCaptureRevision::writers.load()) << c.name;
        EXPECT_EQ(sequenceBefore + c.sequenceSteps, ProjectPlaylistCaptureRevision::sequence.load())
                << c.name;
        EXPECT_EQ(writersBefore + c.writersInSignal, writersInSignal) << c.name;
    }
}

// A commit refused as busy: the operation fails, announces nothing, keeps
// its cache, and the next write succeeds once the reader is gone.
TEST_F(PlaylistDAOTest, RefusedCommitChangesNothing) {
    const int history = addPlaylist(QStringLiteral("h"), PlaylistDAO::History);
    addEntries(history, {3});
    init();
    QSignalSpy added(&m_dao, &PlaylistDAO::added);
    QSignalSpy deleted(&m_dao, &PlaylistDAO::deleted);
    QSignalSpy played(&m_dao, &PlaylistDAO::tracksRemovedFromPlayedHistory);
    {
        kwelo::test::LogCapture log;
        Reader reader(m_db.filePath());
        EXPECT_EQ(-1, m_dao.createPlaylist(QStringLiteral("new")));
        m_dao.deletePlaylist(history);
        EXPECT_TRUE(log.contains(QtInfoMsg, QStringLiteral("Committing transaction failed on")));
    }
    EXPECT_EQ(0, added.size());
    EXPECT_EQ(0, deleted.size());
    EXPECT_EQ(0, played.size());
    EXPECT_EQ(QStringList{QStringLiteral("h")}, names());
    EXPECT_EQ((QSet<int>{history}), playlistsOf(3));

    const int created = m_dao.createPlaylist(QStringLiteral("new"));
    EXPECT_NE(-1, created);
    EXPECT_EQ(1, added.size());
    m_dao.deletePlaylist(history);
    EXPECT_EQ(1, deleted.size());
    EXPECT_EQ(QStringList{QStringLiteral("new")}, names());
    EXPECT_TRUE(playlistsOf(3).isEmpty());
}

// Inside a caller's transaction the operations write into it.
TEST_F(PlaylistDAOTest, WorksInsideCallersTransaction) {
    init();
    ASSERT_TRUE(m_db.database().transaction());
    const int id = m_dao.createPlaylist(QStringLiteral("inner"));
    EXPECT_NE(-1, id);
    ASSERT_TRUE(m_db.database().rollback());
    EXPECT_TRUE(names().isEmpty());
}

} // namespace

namespace {

// Without the tables each operation returns its neutral result and emits
// nothing.
TEST_F(PlaylistDAOTest, FailedStatementsGiveNeutralResults) {
    init();
    m_db.exec(QStringLiteral("DROP TABLE PlaylistTracks"));
    m_db.exec(QStringLiteral("DROP TABLE Playlists"));
    QSignalSpy added(&m_dao, &PlaylistDAO::added);
    QSignalSpy deleted(&m_dao, &PlaylistDAO::deleted);
    QSignalSpy renamed(&m_dao, &PlaylistDAO::renamed);
    QSignalSpy lockChanged(&m_dao, &PlaylistDAO::lockChanged);
    kwelo::test::LogCapture log;
    QString name = QStringLiteral("x");
    EXPECT_EQ(-1, m_dao.createPlaylist(name));
    EXPECT_EQ(-1, m_dao.createUniquePlaylist(&name));
    EXPECT_EQ(-1, m_dao.getPlaylistIdFromName(name));
    EXPECT_TRUE(m_dao.getPlaylistName(1).isEmpty());
    EXPECT_TRUE(m_dao.getTrackIds(1).isEmpty());
    EXPECT_TRUE(m_dao.getTrackIdsInPlaylistOrder(1).isEmpty());
    EXPECT_TRUE(m_dao.getAutoDJTrackIds().isEmpty());
    EXPECT_TRUE(m_dao.getPlaylists(PlaylistDAO::Ordinary).isEmpty());
    EXPECT_TRUE(m_dao.getUnlockedPlaylists(PlaylistDAO::Ordinary).isEmpty());
    EXPECT_EQ(PlaylistDAO::Unknown, m_dao.getHiddenType(1));
    EXPECT_TRUE(m_dao.isHidden(1));
    EXPECT_FALSE(m_dao.isPlaylistLocked(1));
    EXPECT_FALSE(m_dao.playlistExists(1));
    EXPECT_FALSE(m_dao.setPlaylistLocked(1, true));
    EXPECT_EQ(-1, m_dao.setPlaylistsLocked({1}, true));
    EXPECT_EQ(0, m_dao.setPlaylistsLockedByType(PlaylistDAO::Ordinary, true));
    EXPECT_FALSE(m_dao.deletePlaylists({QStringLiteral("1")}));
    EXPECT_FALSE(m_dao.deleteUnlockedPlaylists({QStringLiteral("1")}));
    EXPECT_FALSE(m_dao.deleteAllUnlockedPlaylistsWithFewerTracks(PlaylistDAO::History, 1, false));
    m_dao.deletePlaylist(1);
    m_dao.renamePlaylist(1, name);
    EXPECT_EQ(0, added.size() + deleted.size() + renamed.size() + lockChanged.size());
    EXPECT_TRUE(log.contains(QtWarningMsg, QStringLiteral("FAILED QUERY")));
}

} // namespace

namespace {

// Two owners on their own threads and connections write at once; the
// process-wide counters lose no step and end with no writer inside.
TEST(PlaylistDAOThreadsTest, GuardsOfTwoThreadsLoseNoStep) {
    constexpr int kRounds = 100;
    // create (guard and transaction), rename (guard), delete (guard and
    // transaction), each two steps.
    constexpr quint64 kStepsPerRound = 4 + 2 + 4;
    std::atomic<int> failures{0};
    // The schema run and initialize count too: the rounds start together
    // once both owners are ready.
    std::latch ready(2);
    std::latch start(1);
    const auto owner = [&] {
        kwelo::test::LibraryTestDb db;
        PlaylistDAO dao;
        dao.initialize(db.database());
        ready.count_down();
        start.wait();
        for (int i = 0; i < kRounds; ++i) {
            const int id = dao.createPlaylist(QStringLiteral("p%1").arg(i));
            dao.renamePlaylist(id, QStringLiteral("q%1").arg(i));
            dao.deletePlaylist(id);
            if (id == -1) {
                ++failures;
            }
        }
        dao.disconnectDatabase();
    };
    // A capture reading the counters meanwhile, for the race detector.
    std::atomic<bool> done{false};
    std::atomic<int> stableSeen{0};
    std::thread watcher([&] {
        while (!done.load()) {
            if (ProjectPlaylistCaptureRevision::stableSequence()) {
                ++stableSeen;
            }
        }
    });
    std::thread first(owner);
    std::thread second(owner);
    ready.wait();
    const quint64 writersBefore = ProjectPlaylistCaptureRevision::writers.load();
    const quint64 sequenceBefore = ProjectPlaylistCaptureRevision::sequence.load();
    start.count_down();
    first.join();
    second.join();
    done = true;
    watcher.join();
    EXPECT_EQ(0, failures.load());
    EXPECT_EQ(writersBefore, ProjectPlaylistCaptureRevision::writers.load());
    EXPECT_EQ(sequenceBefore + 2 * kRounds * kStepsPerRound,
            ProjectPlaylistCaptureRevision::sequence.load());
    EXPECT_FALSE(ProjectPlaylistCaptureRevision::exhausted.load());
}

} // namespace
