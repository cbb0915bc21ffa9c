#include "library/dao/directorydao.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <atomic>
#include <thread>
#include <vector>

#include "daotestdatabase.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "util/capturerevision.h"
#include "util/db/sqltransaction.h"

namespace {

using kwelo::FileInfo;
using kwelo::test::DaoTestDatabase;
using AddResult = DirectoryDAO::AddResult;
using RemoveResult = DirectoryDAO::RemoveResult;
using RelocateResult = DirectoryDAO::RelocateResult;

// A real folder tree beside the database file.
class DirectoryDAOTest : public testing::Test {
  protected:
    void SetUp() override {
        m_dao.initialize(m_db.database());
        m_base = QDir(m_tree.path()).absolutePath();
    }

    QString path(const QString& relative) const {
        return m_base + QLatin1Char('/') + relative;
    }
    QString makeDir(const QString& relative) const {
        const QString dir = path(relative);
        EXPECT_TRUE(QDir().mkpath(dir)) << dir.toStdString();
        return dir;
    }
    void storeRoot(const QString& location) const {
        m_db.exec(QStringLiteral("INSERT INTO directories (directory) VALUES (?)"), {location});
    }
    QVariantList roots() const {
        return m_db.column(QStringLiteral("SELECT directory FROM directories ORDER BY directory"));
    }
    // A track of the library at the location; returns its track id.
    int addTrack(const QString& location, double duration = 0) const {
        const QString directory = location.left(location.lastIndexOf(QLatin1Char('/')));
        m_db.exec(QStringLiteral("INSERT INTO track_locations (location, filename, directory) "
                                 "VALUES (?, ?, ?)"),
                {location, location.mid(directory.size() + 1), directory});
        m_db.exec(QStringLiteral("INSERT INTO library (location, duration) "
                                 "VALUES (last_insert_rowid(), ?)"),
                {duration});
        return m_db.scalar(QStringLiteral("SELECT last_insert_rowid()")).toInt();
    }
    // location|directory of a track's file, as stored.
    QString trackFile(int trackId) const {
        return m_db
                .scalar(QStringLiteral("SELECT track_locations.location || '|' || "
                                       "track_locations.directory FROM library JOIN "
                                       "track_locations ON track_locations.id=library.location "
                                       "WHERE library.id=?"),
                        {trackId})
                .toString();
    }

    DaoTestDatabase m_db;
    kwelo::test::TempDir m_tree;
    QString m_base;
    DirectoryDAO m_dao;
};

TEST_F(DirectoryDAOTest, AddingADirectoryInsideARootChangesNothing) {
    const QString music = makeDir(QStringLiteral("music"));
    makeDir(QStringLiteral("music/sub"));
    ASSERT_TRUE(QFile::link(music, path(QStringLiteral("link"))));
    ASSERT_EQ(AddResult::Ok, m_dao.addDirectory(FileInfo(music)));
    const struct {
        const char* name;
        QString location;
    } cases[] = {
            {"the root itself", music},
            {"a folder inside", path(QStringLiteral("music/sub"))},
            {"the root through a symbolic link", path(QStringLiteral("link"))},
            {"a folder inside through the link", path(QStringLiteral("link/sub"))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AddResult::AlreadyWatching, m_dao.addDirectory(FileInfo(c.location))) << c.name;
    }
    EXPECT_EQ(QVariantList({music}), roots());
}

TEST_F(DirectoryDAOTest, AddingAParentReplacesTheRootsInsideIt) {
    const QString music = makeDir(QStringLiteral("music"));
    const QString old = makeDir(QStringLiteral("music/old"));
    const QString deep = makeDir(QStringLiteral("music/a/deep"));
    const QString sibling = makeDir(QStringLiteral("music2"));
    // A root that is missing now takes no part and stays.
    const QString missing = path(QStringLiteral("music/missing"));
    for (const QString& root : {old, deep, sibling, missing}) {
        storeRoot(root);
    }
    ASSERT_EQ(AddResult::Ok, m_dao.addDirectory(FileInfo(music)));
    EXPECT_EQ(QVariantList({music, missing, sibling}), roots());
}

// What cannot be reached as a folder is refused as missing, before the
// readability check: as root that check never fails on an existing folder,
// and none of these may come out as unreadable.
TEST_F(DirectoryDAOTest, AddingSomethingThatIsNoDirectoryIsRefused) {
    const QString file = m_tree.writeFile(QStringLiteral("file.mp3"), "x");
    ASSERT_TRUE(QFile::link(path(QStringLiteral("gone")), path(QStringLiteral("dangling"))));
    ASSERT_TRUE(QFile::link(path(QStringLiteral("loop")), path(QStringLiteral("loop"))));
    const struct {
        const char* name;
        QString location;
    } cases[] = {
            {"a file", file},
            {"nothing", path(QStringLiteral("nowhere"))},
            {"a path through a file", file + QStringLiteral("/sub")},
            {"a dangling link", path(QStringLiteral("dangling"))},
            {"a link loop", path(QStringLiteral("loop"))},
            {"a folder inside a link loop", path(QStringLiteral("loop/sub"))},
    };
    for (const auto& c : cases) {
        kwelo::test::LogCapture capture;
        EXPECT_EQ(AddResult::InvalidOrMissingDirectory, m_dao.addDirectory(FileInfo(c.location)))
                << c.name;
        EXPECT_TRUE(capture.contains(
                QtWarningMsg, QStringLiteral(": Directory does not exist or is inaccessible")))
                << c.name;
    }
    EXPECT_TRUE(roots().isEmpty());
}

TEST_F(DirectoryDAOTest, HostileFolderNamesRoundTripAndRemoveExactly) {
    QVariantList added;
    for (const QString& text : kwelo::test::hostileTexts()) {
        if (text.toUtf8().size() > 200) {
            continue;  // longer than a file name may be
        }
        const QString dir = makeDir(QStringLiteral("h ") + text);
        ASSERT_EQ(AddResult::Ok, m_dao.addDirectory(FileInfo(dir))) << text.toStdString();
        added.append(dir);
    }
    QVariantList loaded;
    for (const FileInfo& dir : m_dao.loadAllDirectories(true)) {
        loaded.append(dir.location());
    }
    std::sort(added.begin(), added.end(),
            [](const QVariant& a, const QVariant& b) { return a.toString() < b.toString(); });
    std::sort(loaded.begin(), loaded.end(),
            [](const QVariant& a, const QVariant& b) { return a.toString() < b.toString(); });
    EXPECT_EQ(added, loaded);
    while (!added.isEmpty()) {
        const QString dir = added.takeLast().toString();
        ASSERT_EQ(RemoveResult::Ok, m_dao.removeDirectory(FileInfo(dir))) << dir.toStdString();
        EXPECT_EQ(added, roots());
    }
}

TEST_F(DirectoryDAOTest, RemovingMatchesTheStoredTextOnly) {
    const QString music = makeDir(QStringLiteral("music"));
    ASSERT_TRUE(QFile::link(music, path(QStringLiteral("link"))));
    storeRoot(music);
    const QString longRoot = QStringLiteral("/") + QString(10 * 1024, QLatin1Char('%'));
    storeRoot(longRoot);
    EXPECT_EQ(
            RemoveResult::NotFound, m_dao.removeDirectory(FileInfo(path(QStringLiteral("link")))));
    EXPECT_EQ(
            RemoveResult::NotFound, m_dao.removeDirectory(FileInfo(path(QStringLiteral("mus_c")))));
    EXPECT_EQ(RemoveResult::Ok, m_dao.removeDirectory(FileInfo(longRoot)));
    EXPECT_EQ(QVariantList({music}), roots());
}

TEST_F(DirectoryDAOTest, LoadingSkipsMissingRootsOnlyWhenAsked) {
    const QString music = makeDir(QStringLiteral("music"));
    const QString file = m_tree.writeFile(QStringLiteral("file.mp3"), "x");
    storeRoot(music);
    storeRoot(file);
    storeRoot(path(QStringLiteral("gone")));
    EXPECT_EQ(3, m_dao.loadAllDirectories(false).size());
    const QList<FileInfo> existing = m_dao.loadAllDirectories(true);
    ASSERT_EQ(1, existing.size());
    EXPECT_EQ(music, existing.first().location());
}

TEST_F(DirectoryDAOTest, RelocatingMovesTheRootAndEveryTrackBelowIt) {
    const QString oldRoot = path(QStringLiteral("old/music"));
    const QString newRoot = makeDir(QStringLiteral("new/music"));
    storeRoot(oldRoot);
    const int deep = addTrack(oldRoot + QStringLiteral("/a/b.mp3"));
    const int flat = addTrack(oldRoot + QStringLiteral("/c.mp3"));
    const int beside = addTrack(path(QStringLiteral("old/musicbox/c.mp3")));
    const auto [result, relocated] = m_dao.relocateDirectory(oldRoot, newRoot);
    ASSERT_EQ(RelocateResult::Ok, result);
    EXPECT_EQ(QVariantList({newRoot}), roots());
    EXPECT_EQ(newRoot + QStringLiteral("/a/b.mp3|") + newRoot + QStringLiteral("/a"),
            trackFile(deep));
    EXPECT_EQ(newRoot + QStringLiteral("/c.mp3|") + newRoot, trackFile(flat));
    EXPECT_EQ(path(QStringLiteral("old/musicbox/c.mp3|")) + path(QStringLiteral("old/musicbox")),
            trackFile(beside));
    ASSERT_EQ(2, relocated.size());
    const RelocatedTrack& first = relocated.first();
    EXPECT_EQ(oldRoot + QStringLiteral("/a/b.mp3"), first.missingTrackRef().getLocation());
    EXPECT_EQ(deep, first.missingTrackRef().getId().value());
    EXPECT_EQ(newRoot + QStringLiteral("/a/b.mp3"), first.addedTrackRef().getLocation());
    EXPECT_FALSE(first.addedTrackRef().hasId());
    EXPECT_EQ(deep, first.updatedTrackRef().getId().value());
}

// "%" and "_" are plain characters of the old root; case matters.
TEST_F(DirectoryDAOTest, RelocatingTakesWildcardsLiterally) {
    const QString newRoot = makeDir(QStringLiteral("new"));
    const QString oldRoot = path(QStringLiteral("m_sic%"));
    storeRoot(oldRoot);
    const int moved = addTrack(oldRoot + QStringLiteral("/t.mp3"));
    const QStringList decoys = {
            path(QStringLiteral("mXsicY/t.mp3")),
            path(QStringLiteral("m_sic%X/t.mp3")),
            path(QStringLiteral("M_SIC%/t.mp3")),
            path(QStringLiteral("m_sic/t.mp3")),
    };
    QList<int> decoyIds;
    for (const QString& decoy : decoys) {
        decoyIds.append(addTrack(decoy));
    }
    const auto [result, relocated] = m_dao.relocateDirectory(oldRoot, newRoot);
    ASSERT_EQ(RelocateResult::Ok, result);
    EXPECT_EQ(1, relocated.size());
    EXPECT_EQ(newRoot + QStringLiteral("/t.mp3|") + newRoot, trackFile(moved));
    for (qsizetype i = 0; i < decoys.size(); ++i) {
        EXPECT_TRUE(trackFile(decoyIds.at(i)).startsWith(decoys.at(i) + QLatin1Char('|')))
                << decoys.at(i).toStdString();
    }
}

TEST_F(DirectoryDAOTest, RelocatingHostileRootsMovesExactlyTheirTracks) {
    const QString newRoot = makeDir(QStringLiteral("new"));
    const int bystander = addTrack(path(QStringLiteral("bystander/t.mp3")));
    for (const QString& text : kwelo::test::hostileTexts()) {
        SCOPED_TRACE(text.left(40).toStdString());
        const QString oldRoot = path(text);
        storeRoot(oldRoot);
        const int track = addTrack(oldRoot + QStringLiteral("/t.mp3"));
        const int sibling = addTrack(oldRoot + QStringLiteral("x/t.mp3"));
        const auto [result, relocated] = m_dao.relocateDirectory(oldRoot, newRoot);
        ASSERT_EQ(RelocateResult::Ok, result);
        EXPECT_EQ(1, relocated.size());
        EXPECT_EQ(newRoot + QStringLiteral("/t.mp3|") + newRoot, trackFile(track));
        EXPECT_EQ(oldRoot + QStringLiteral("x/t.mp3|") + oldRoot + QLatin1Char('x'),
                trackFile(sibling));
        // Out of the way for the next text.
        m_db.exec(QStringLiteral("DELETE FROM track_locations WHERE location LIKE ?"),
                {newRoot + QStringLiteral("/%")});
        m_db.exec(QStringLiteral("DELETE FROM directories"));
    }
    EXPECT_EQ(path(QStringLiteral("bystander/t.mp3|")) + path(QStringLiteral("bystander")),
            trackFile(bystander));
}

TEST_F(DirectoryDAOTest, RelocatingIntoAnotherRootDropsTheOldRoot) {
    const QString music = makeDir(QStringLiteral("music"));
    const QString target = makeDir(QStringLiteral("music/moved"));
    const QString oldRoot = path(QStringLiteral("old"));
    storeRoot(music);
    storeRoot(oldRoot);
    const int track = addTrack(oldRoot + QStringLiteral("/t.mp3"));
    const auto [result, relocated] = m_dao.relocateDirectory(oldRoot, target);
    ASSERT_EQ(RelocateResult::Ok, result);
    EXPECT_EQ(QVariantList({music}), roots());
    EXPECT_EQ(target + QStringLiteral("/t.mp3|") + target, trackFile(track));
}

TEST_F(DirectoryDAOTest, RelocatingAnUnknownRootIntoAnotherRootMovesNothing) {
    const QString music = makeDir(QStringLiteral("music"));
    const QString target = makeDir(QStringLiteral("music/moved"));
    const QString oldRoot = path(QStringLiteral("old"));
    storeRoot(music);
    const int track = addTrack(oldRoot + QStringLiteral("/t.mp3"));
    kwelo::test::LogCapture capture;
    const auto [result, relocated] = m_dao.relocateDirectory(oldRoot, target);
    EXPECT_EQ(RelocateResult::SqlError, result);
    EXPECT_TRUE(relocated.isEmpty());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("could not relocate directory")));
    EXPECT_EQ(oldRoot + QStringLiteral("/t.mp3|") + oldRoot, trackFile(track));
}

TEST_F(DirectoryDAOTest, RelocatingToAMissingFolderChangesNothing) {
    const QString oldRoot = path(QStringLiteral("old"));
    storeRoot(oldRoot);
    const int track = addTrack(oldRoot + QStringLiteral("/t.mp3"));
    kwelo::test::LogCapture capture;
    const auto [result, relocated] =
            m_dao.relocateDirectory(oldRoot, path(QStringLiteral("nowhere")));
    EXPECT_EQ(RelocateResult::InvalidOrMissingDirectory, result);
    EXPECT_TRUE(relocated.isEmpty());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Aborting to relocate")));
    EXPECT_EQ(QVariantList({oldRoot}), roots());
    EXPECT_EQ(oldRoot + QStringLiteral("/t.mp3|") + oldRoot, trackFile(track));
}

// The caller commits whatever the result: a relocation that fails half way
// must leave nothing of itself behind.
TEST_F(DirectoryDAOTest, FailedRelocationIsUndoneBeforeTheCallerCommits) {
    const QString oldRoot = path(QStringLiteral("old"));
    const QString newRoot = makeDir(QStringLiteral("new"));
    storeRoot(oldRoot);
    const int first = addTrack(oldRoot + QStringLiteral("/a.mp3"));
    const int second = addTrack(oldRoot + QStringLiteral("/b.mp3"));
    // The second track's new location is taken: its move fails.
    addTrack(newRoot + QStringLiteral("/b.mp3"));
    const quint64 sequenceBefore = kwelo::ProjectPlaylistCaptureRevision::sequence.load();
    {
        SqlTransaction transaction(m_db.database());
        kwelo::test::LogCapture capture;
        const quint64 inside = kwelo::ProjectPlaylistCaptureRevision::sequence.load();
        const auto [result, relocated] = m_dao.relocateDirectory(oldRoot, newRoot);
        EXPECT_EQ(RelocateResult::SqlError, result);
        EXPECT_TRUE(relocated.isEmpty());
        EXPECT_TRUE(
                capture.contains(QtWarningMsg, QStringLiteral("could not relocate path of track")));
        // The relocation counted as a library writer of its own.
        EXPECT_EQ(inside + 2, kwelo::ProjectPlaylistCaptureRevision::sequence.load());
        ASSERT_TRUE(transaction.commit());
    }
    EXPECT_LT(sequenceBefore, kwelo::ProjectPlaylistCaptureRevision::sequence.load());
    EXPECT_EQ(0u, kwelo::ProjectPlaylistCaptureRevision::writers.load());
    EXPECT_EQ(QVariantList({oldRoot}), roots());
    EXPECT_EQ(oldRoot + QStringLiteral("/a.mp3|") + oldRoot, trackFile(first));
    EXPECT_EQ(oldRoot + QStringLiteral("/b.mp3|") + oldRoot, trackFile(second));
    // The connection is usable afterwards and a later relocation succeeds.
    m_db.exec(QStringLiteral("DELETE FROM track_locations WHERE location=?"),
            {newRoot + QStringLiteral("/b.mp3")});
    EXPECT_EQ(RelocateResult::Ok, m_dao.relocateDirectory(oldRoot, newRoot).first);
    EXPECT_EQ(newRoot + QStringLiteral("/b.mp3|") + newRoot, trackFile(second));
}

TEST_F(DirectoryDAOTest, RootStatisticsCountOnlyTracksDirectlyInside) {
    const QString empty = path(QStringLiteral("empty"));
    const QString music = path(QStringLiteral("music"));
    storeRoot(empty);
    storeRoot(music);
    addTrack(music + QStringLiteral("/a.mp3"), 100.4);
    addTrack(music + QStringLiteral("/b.mp3"), 50.3);
    addTrack(music + QStringLiteral("/sub/c.mp3"), 1000);
    addTrack(path(QStringLiteral("elsewhere/d.mp3")), 1000);
    QList<DirectoryDAO::RootDirectoryInfo> infos = m_dao.getRootDirectories();
    std::sort(infos.begin(), infos.end(),
            [](const auto& a, const auto& b) { return a.directory < b.directory; });
    ASSERT_EQ(2, infos.size());
    EXPECT_EQ(empty, infos.at(0).directory);
    EXPECT_EQ(0u, infos.at(0).trackCount);
    EXPECT_EQ(0u, infos.at(0).totalDuration);
    EXPECT_EQ(music, infos.at(1).directory);
    EXPECT_EQ(2u, infos.at(1).trackCount);
    EXPECT_EQ(151u, infos.at(1).totalDuration);
}

TEST_F(DirectoryDAOTest, RepairSetsEachDirectoryToTheTextBeforeTheLastSlash) {
    const struct {
        const char* location;
        QVariant directory;
        const char* repaired;
    } cases[] = {
            {"/a/b/c.mp3", QVariant(), "/a/b"},
            {"/a/b/d.mp3", QStringLiteral("/x"), "/a/b"},
            {"/a/b/e.mp3", QStringLiteral("/a/b"), "/a/b"},
            {"/c.mp3", QStringLiteral("/"), ""},
            {"/it's/100%_\\/f.mp3", QVariant(), "/it's/100%_\\"},
            {"noslash.mp3", QStringLiteral("kept"), "kept"},
    };
    for (const auto& c : cases) {
        m_db.exec(QStringLiteral("INSERT INTO track_locations (location, directory) VALUES (?, ?)"),
                {QString::fromUtf8(c.location), c.directory});
    }
    m_dao.repairDatabase(m_db.database());
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromUtf8(c.repaired),
                m_db.scalar(QStringLiteral(
                                    "SELECT directory FROM track_locations WHERE location=?"),
                            {QString::fromUtf8(c.location)})
                        .toString())
                << c.location;
    }
}

}  // namespace

namespace {

// Two threads, each with its own connection and object, relocate their own
// roots back and forth on one file. Refused relocations (the file is busy)
// must leave nothing half done, and every relocation counts as one writer.
TEST(DirectoryDAOThreadsTest, ConcurrentRelocationsAreAllOrNothing) {
    DaoTestDatabase db;
    kwelo::test::TempDir tree;
    constexpr int kThreads = 2;
    constexpr int kRounds = 40;
    constexpr int kTracksPerRoot = 5;
    QStringList homes;
    QStringList aways;
    for (int thread = 0; thread < kThreads; ++thread) {
        homes.append(QDir(tree.path()).absoluteFilePath(QStringLiteral("home%1").arg(thread)));
        aways.append(QDir(tree.path()).absoluteFilePath(QStringLiteral("away%1").arg(thread)));
        ASSERT_TRUE(QDir().mkpath(homes.last()));
        ASSERT_TRUE(QDir().mkpath(aways.last()));
        db.exec(QStringLiteral("INSERT INTO directories (directory) VALUES (?)"), {homes.last()});
        for (int track = 0; track < kTracksPerRoot; ++track) {
            db.exec(QStringLiteral(
                            "INSERT INTO track_locations (location, directory) VALUES (?, ?)"),
                    {homes.last() + QStringLiteral("/t%1.mp3").arg(track), homes.last()});
            db.exec(QStringLiteral("INSERT INTO library (location) VALUES (last_insert_rowid())"));
        }
    }
    const quint64 sequenceBefore = kwelo::ProjectPlaylistCaptureRevision::sequence.load();
    std::atomic<int> relocations{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < kThreads; ++thread) {
        threads.emplace_back([&, thread] {
            const auto pConnection = kwelo::test::openLibraryTestConnection(db.filePath());
            ASSERT_TRUE(pConnection);
            DirectoryDAO dao;
            dao.initialize(pConnection->database());
            QString from = homes.at(thread);
            QString to = aways.at(thread);
            for (int round = 0; round < kRounds; ++round) {
                relocations.fetch_add(1);
                if (dao.relocateDirectory(from, to).first == RelocateResult::Ok) {
                    std::swap(from, to);
                }
            }
            dao.disconnectDatabase();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(sequenceBefore + 2 * static_cast<quint64>(relocations.load()),
            kwelo::ProjectPlaylistCaptureRevision::sequence.load());
    EXPECT_EQ(0u, kwelo::ProjectPlaylistCaptureRevision::writers.load());
    for (int thread = 0; thread < kThreads; ++thread) {
        const QString root =
                db.scalar(QStringLiteral(
                                  "SELECT directory FROM directories WHERE directory IN (?, ?)"),
                          {homes.at(thread), aways.at(thread)})
                        .toString();
        ASSERT_FALSE(root.isEmpty());
        // Every track of the thread lies below the stored root.
        EXPECT_EQ(kTracksPerRoot,
                db.scalar(QStringLiteral("SELECT COUNT(*) FROM track_locations "
                                         "WHERE directory=? AND location LIKE ? || '/t%.mp3'"),
                          {root, root})
                        .toInt())
                << root.toStdString();
    }
}

}  // namespace
