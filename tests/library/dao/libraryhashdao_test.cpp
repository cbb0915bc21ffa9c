#include "library/dao/libraryhashdao.h"

#include <gtest/gtest.h>

#include <limits>

#include "daotestdatabase.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"

namespace {

using kwelo::test::DaoTestDatabase;

class LibraryHashDAOTest : public testing::Test {
  protected:
    void SetUp() override {
        m_dao.initialize(m_db.database());
    }
    void insertRow(const QString& path, QVariant hash, QVariant deleted, QVariant verify) const {
        m_db.exec(QStringLiteral("INSERT INTO LibraryHashes (directory_path, hash, "
                                 "directory_deleted, needs_verification) VALUES (?, ?, ?, ?)"),
                {path, hash, deleted, verify});
    }
    // hash|deleted|needs_verification of a row, empty when there is none.
    QString row(const QString& path) const {
        return m_db
                .scalar(QStringLiteral("SELECT quote(hash) || '|' || quote(directory_deleted) "
                                       "|| '|' || quote(needs_verification) FROM LibraryHashes "
                                       "WHERE directory_path=?"),
                        {path})
                .toString();
    }

    DaoTestDatabase m_db;
    LibraryHashDAO m_dao;
};

TEST_F(LibraryHashDAOTest, EveryUnsignedHashComesBackUnchanged) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    struct Case {
        const char* path;
        quint64 hash;
        const char* storedBySqlite;
    };
    const Case cases[] = {
            {"/zero", 0, "0"},
            {"/one", 1, "1"},
            {"/high bit", (quint64{1} << 63) + 1, "-9223372036854775807"},
            {"/all bits", std::numeric_limits<quint64>::max(), "-1"},
            {"/revisit", quint64(-2), "-2"},
    };
    for (const Case& c : cases) {
        m_dao.saveDirectoryHash(QString::fromUtf8(c.path), c.hash);
    }
    // Purging writes -2 itself; a NULL hash reads as 0.
    insertRow(QStringLiteral("/purged"), -2, 0, 0);
    insertRow(QStringLiteral("/null"), QVariant(), 0, 0);
    const QHash<QString, quint64> hashes = m_dao.getDirectoryHashes();
    EXPECT_EQ(static_cast<int>(std::size(cases)) + 2, hashes.size());
    for (const Case& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        EXPECT_EQ(c.hash, hashes.value(path, 42)) << c.path;
        EXPECT_EQ(QByteArray(c.storedBySqlite),
                kwelo::test::sqliteCli(m_db.filePath(),
                        QStringLiteral("SELECT hash FROM LibraryHashes WHERE directory_path='%1'")
                                .arg(path)))
                << c.path;
    }
    EXPECT_EQ(Q_UINT64_C(18446744073709551614), hashes.value(QStringLiteral("/purged")));
    EXPECT_EQ(0u, hashes.value(QStringLiteral("/null"), 42));
}

TEST_F(LibraryHashDAOTest, SavingAKnownPathFailsAndKeepsTheRow) {
    insertRow(QStringLiteral("/music"), 5, 1, 1);
    kwelo::test::LogCapture capture;
    m_dao.saveDirectoryHash(QStringLiteral("/music"), 6);
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("FAILED QUERY [")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Creating new dirhash failed.")));
    EXPECT_EQ(QStringLiteral("5|1|1"), row(QStringLiteral("/music")));
}

TEST_F(LibraryHashDAOTest, UpdatesOfAnUnknownPathChangeAndLogNothing) {
    insertRow(QStringLiteral("/music"), 5, 1, 1);
    kwelo::test::LogCapture capture;
    m_dao.updateDirectoryHash(QStringLiteral("/other"), 6, 0);
    m_dao.clearDirectoryHash(QStringLiteral("/other"));
    EXPECT_TRUE(capture.messages().isEmpty());
    EXPECT_EQ(1, m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM LibraryHashes")).toInt());
    EXPECT_EQ(QStringLiteral("5|1|1"), row(QStringLiteral("/music")));
}

TEST_F(LibraryHashDAOTest, UpdateAndClearSetTheirFlags) {
    insertRow(QStringLiteral("/a"), 5, 1, 1);
    insertRow(QStringLiteral("/b"), 5, 0, 0);
    m_dao.updateDirectoryHash(QStringLiteral("/a"), 9, 0);
    m_dao.clearDirectoryHash(QStringLiteral("/b"));
    EXPECT_EQ(QStringLiteral("9|0|0"), row(QStringLiteral("/a")));
    EXPECT_EQ(QStringLiteral("0|0|1"), row(QStringLiteral("/b")));
}

TEST_F(LibraryHashDAOTest, StatusesMatchHostilePathsExactlyAndNothingElse) {
    QStringList paths = kwelo::test::hostileTexts();
    paths.append(QStringLiteral("/music/Guns 'n' Roses"));
    // Near misses: a LIKE or a broken quote would reach these.
    const QStringList decoys = {
            QStringLiteral("/music/Guns 'n' Roses2"),
            QStringLiteral("/music/Guns "),
            QStringLiteral("100X"),
            QStringLiteral("aXb"),
            QStringLiteral("back\\\\slash\\\\"),
    };
    for (const QString& path : paths + decoys) {
        insertRow(path, 1, 1, 1);
    }
    const QStringList callerList = paths;
    m_dao.updateDirectoryStatuses(callerList, false, true);
    EXPECT_EQ(paths, callerList);
    for (const QString& path : paths) {
        EXPECT_EQ(QStringLiteral("1|0|0"), row(path)) << path.left(40).toStdString();
    }
    for (const QString& path : decoys) {
        EXPECT_EQ(QStringLiteral("1|1|1"), row(path)) << path.toStdString();
    }
}

TEST_F(LibraryHashDAOTest, StatusesOfAnEmptyListChangeNothing) {
    insertRow(QStringLiteral("/a"), 1, 1, 1);
    kwelo::test::LogCapture capture;
    m_dao.updateDirectoryStatuses({}, false, true);
    EXPECT_FALSE(capture.contains(QtWarningMsg, QStringLiteral("FAILED QUERY")));
    EXPECT_EQ(QStringLiteral("1|1|1"), row(QStringLiteral("/a")));
}

// One scan: every row invalidated, the seen ones verified, the rest marked
// deleted, listed and removed; rows never flagged deleted stay.
TEST_F(LibraryHashDAOTest, ScanCleanUpRemovesOnlyDirectoriesNotSeen) {
    insertRow(QStringLiteral("/seen"), 1, 0, 0);
    insertRow(QStringLiteral("/changed"), 2, 0, 0);
    insertRow(QStringLiteral("/gone"), 3, 0, 0);
    m_dao.invalidateAllDirectories();
    EXPECT_EQ(QStringLiteral("3|0|1"), row(QStringLiteral("/gone")));
    m_dao.updateDirectoryHash(QStringLiteral("/changed"), 20, 0);
    m_dao.saveDirectoryHash(QStringLiteral("/new"), 4);
    m_dao.updateDirectoryStatuses({QStringLiteral("/seen")}, false, true);
    m_dao.markUnverifiedDirectoriesAsDeleted();
    EXPECT_EQ(QStringList({QStringLiteral("/gone")}), m_dao.getDeletedDirectories());
    // Rows outside the scan's flags: NULL and 0 are not "deleted".
    insertRow(QStringLiteral("/null flag"), 5, QVariant(), 0);
    m_dao.removeDeletedDirectoryHashes();
    EXPECT_EQ(QVariantList({QStringLiteral("/changed"), QStringLiteral("/new"),
                      QStringLiteral("/null flag"), QStringLiteral("/seen")}),
            m_db.column(QStringLiteral(
                    "SELECT directory_path FROM LibraryHashes ORDER BY directory_path")));
    EXPECT_TRUE(m_dao.getDeletedDirectories().isEmpty());
}

}  // namespace
