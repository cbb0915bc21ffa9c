#include "library/dao/cuedao.h"

#include <gtest/gtest.h>

#include <QSqlError>
#include <QSqlQuery>
#include <cmath>

#include "daotestdatabase.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"

namespace {

using kwelo::CueType;
using kwelo::RgbColor;
using kwelo::audio::FramePos;
using kwelo::test::DaoTestDatabase;

constexpr int kTrack = 7;
constexpr int kOtherTrack = 8;

class CueDAOTest : public testing::Test {
  protected:
    void SetUp() override {
        m_dao.initialize(m_db.database());
    }

    int insertRow(int trackId,
            CueType type,
            QVariant position,
            QVariant length,
            int hotCue,
            QVariant color,
            const QString& label = QStringLiteral("")) const {
        m_db.exec(QStringLiteral("INSERT INTO cues (track_id, type, position, length, hotcue, "
                                 "label, color) VALUES (?, ?, ?, ?, ?, ?, ?)"),
                {trackId, static_cast<int>(type), position, length, hotCue, label, color});
        return m_db.scalar(QStringLiteral("SELECT last_insert_rowid()")).toInt();
    }
    int rows(int trackId) const {
        return m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM cues WHERE track_id=?"), {trackId})
                .toInt();
    }
    QVariant stored(int id, const char* column) const {
        return m_db.scalar(
                QStringLiteral("SELECT %1 FROM cues WHERE id=?").arg(QString::fromLatin1(column)),
                {id});
    }

    DaoTestDatabase m_db;
    CueDAO m_dao;
};

struct LoadCase {
    const char* name;
    CueType type;
    QVariant position;
    QVariant length;
    int hotCue;
    QVariant color;
    bool kept;
    // For kept cues: start (NaN for invalid), end (NaN for none), colour.
    double startFrame;
    double endFrame;
    RgbColor::code_t expectedColor;
};

TEST_F(CueDAOTest, RowsBecomeCuesOrAreSkippedByTheLoadRules) {
    const double none = std::nan("");
    const LoadCase cases[] = {
            {"unset position", CueType::MainCue, -1, 0, -1, 0x00FF00, true, none, none, 0x00FF00},
            {"sample 3000, length 200", CueType::Loop, 3000, 200, 1, 0x0000FF, true, 1500, 1600,
                    0x0000FF},
            {"revision 27 default colour", CueType::HotCue, 10, 0, 2, 4294901760LL, true, 5, none,
                    0xFF0000},
            {"zero-length loop", CueType::Loop, 100, 0, 3, 0x00FF00, false, 0, 0, 0},
            {"black hot cue at 0", CueType::HotCue, 0, 0, 4, 0x000000, false, 0, 0, 0},
            {"black hot cue at 10", CueType::HotCue, 20, 0, 5, 0x000000, true, 10, none, 0},
            {"red hot cue at 0", CueType::HotCue, 0, 0, 6, 0xFF0000, true, 0, none, 0xFF0000},
            {"black main cue at 0", CueType::MainCue, 0, 0, -1, 0x000000, true, 0, none, 0},
    };
    QList<int> keptIds;
    for (const LoadCase& c : cases) {
        const int id = insertRow(kTrack, c.type, c.position, c.length, c.hotCue, c.color);
        if (c.kept) {
            keptIds.append(id);
        }
    }
    insertRow(kOtherTrack, CueType::HotCue, 0, 0, 1, 0x00FF00);
    kwelo::test::LogCapture capture;
    const QList<CuePointer> cues = m_dao.getCuesForTrack(TrackId(kTrack));
    ASSERT_EQ(keptIds.size(), cues.size());
    int next = 0;
    for (const LoadCase& c : cases) {
        if (!c.kept) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const CuePointer& pCue = cues.at(next);
        EXPECT_EQ(keptIds.at(next++), pCue->getId().value());
        EXPECT_EQ(c.type, pCue->getType());
        EXPECT_EQ(c.hotCue, pCue->getHotCue());
        EXPECT_FALSE(pCue->isDirty());
        EXPECT_EQ(c.expectedColor, pCue->getColor().code());
        if (std::isnan(c.startFrame)) {
            EXPECT_FALSE(pCue->getPosition().isValid());
        } else {
            EXPECT_EQ(FramePos(c.startFrame), pCue->getPosition());
        }
        if (std::isnan(c.endFrame)) {
            EXPECT_FALSE(pCue->getEndPosition().isValid());
        } else {
            EXPECT_EQ(FramePos(c.endFrame), pCue->getEndPosition());
        }
    }
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("Discard loop cue 3 found in database with length of 0")));
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("Discard black hot cue 4 found in database at position 0")));
    // Skipped rows stay until the track's cues are saved.
    EXPECT_EQ(static_cast<int>(std::size(cases)), rows(kTrack));
    m_dao.saveTrackCues(TrackId(kTrack), cues);
    EXPECT_EQ(keptIds.size(), rows(kTrack));
    EXPECT_EQ(1, rows(kOtherTrack));
}

TEST_F(CueDAOTest, LaterHotCueWithTheSameNumberWinsWhateverTheType) {
    m_db.exec(
            QStringLiteral("INSERT INTO cues (id, track_id, type, position, hotcue, color) VALUES "
                           "(12, ?, 1, 400, 3, 255), (10, ?, 4, 200, 3, 255), "
                           "(11, ?, 1, 300, 2, 255)"),
            {kTrack, kTrack, kTrack});
    m_db.exec(QStringLiteral("UPDATE cues SET length=50 WHERE id=10"));
    kwelo::test::LogCapture capture;
    const QList<CuePointer> cues = m_dao.getCuesForTrack(TrackId(kTrack));
    ASSERT_EQ(2, cues.size());
    EXPECT_EQ(11, cues.at(0)->getId().value());
    EXPECT_EQ(12, cues.at(1)->getId().value());
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("Dropping hot cue 10 with duplicate number 3")));
    m_dao.saveTrackCues(TrackId(kTrack), cues);
    EXPECT_EQ(QVariantList({11, 12}),
            m_db.column(
                    QStringLiteral("SELECT id FROM cues WHERE track_id=? ORDER BY id"), {kTrack}));
}

struct SaveCase {
    const char* name;
    FramePos start;
    FramePos end;
    double storedPosition;
    double storedLength;
};

TEST_F(CueDAOTest, PositionsAreStoredAsStereoSamples) {
    const SaveCase cases[] = {
            {"invalid start", FramePos(), FramePos(), -1, 0},
            {"frame -0.5", FramePos(-0.5), FramePos(), -1.0001, 0},
            {"invalid end", FramePos(100), FramePos(), 200, 0},
            {"loop", FramePos(100), FramePos(150), 200, 100},
            {"fractional", FramePos(0.25), FramePos(1.5), 0.5, 2.5},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A cue is made with a position; the start is cleared afterwards.
        Cue cue(CueType::Loop, 1, FramePos(1), FramePos(), RgbColor(0x123456));
        cue.setStartAndEndPosition(c.start, c.end);
        ASSERT_TRUE(m_dao.saveCue(TrackId(kTrack), &cue));
        const int id = cue.getId().value();
        EXPECT_DOUBLE_EQ(c.storedPosition, stored(id, "position").toDouble());
        EXPECT_DOUBLE_EQ(c.storedLength, stored(id, "length").toDouble());
        EXPECT_EQ(0x123456, stored(id, "color").toLongLong());
    }
}

TEST_F(CueDAOTest, NewCueGetsItsRowIdAndIsUpdatedInPlaceLater) {
    Cue cue(CueType::HotCue, 2, FramePos(10), FramePos(), RgbColor(0xFF0000));
    ASSERT_TRUE(cue.isDirty());
    ASSERT_TRUE(m_dao.saveCue(TrackId(kTrack), &cue));
    EXPECT_FALSE(cue.isDirty());
    const int id = cue.getId().value();
    EXPECT_EQ(id, m_db.scalar(QStringLiteral("SELECT MAX(id) FROM cues")).toInt());
    EXPECT_EQ(QString(), stored(id, "label").toString());
    EXPECT_FALSE(stored(id, "label").isNull());
    cue.setStartPosition(FramePos(20));
    ASSERT_TRUE(m_dao.saveCue(TrackId(kTrack), &cue));
    EXPECT_EQ(id, cue.getId().value());
    EXPECT_EQ(1, rows(kTrack));
    EXPECT_DOUBLE_EQ(40, stored(id, "position").toDouble());
}

TEST_F(CueDAOTest, FailedSaveKeepsTheCueDirtyWithoutId) {
    m_db.exec(QStringLiteral("DROP TABLE cues"));
    Cue cue(CueType::HotCue, 2, FramePos(10), FramePos(), RgbColor(0xFF0000));
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(m_dao.saveCue(TrackId(kTrack), &cue));
    EXPECT_TRUE(cue.isDirty());
    EXPECT_FALSE(cue.getId().isValid());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("FAILED QUERY [")));
    EXPECT_TRUE(m_dao.getCuesForTrack(TrackId(kTrack)).isEmpty());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to load cues of track")));
}

// Every column as SQLite stores it after a save, read by the sqlite3 tool:
// the storage classes and values the driver's bindings gave.
TEST_F(CueDAOTest, SavedColumnsKeepTheirStorageClassesAndValues) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const auto columns = [this](int id) {
        return kwelo::test::sqliteCli(m_db.filePath(),
                QStringLiteral("SELECT quote(track_id),quote(type),quote(position),"
                               "quote(length),quote(hotcue),quote(label),quote(color),"
                               "typeof(position),typeof(length),typeof(label) "
                               "FROM cues WHERE id=%1")
                        .arg(id))
                .trimmed();
    };
    Cue loop(CueType::Loop, 3, FramePos(10.25), FramePos(30.5), RgbColor(0xFFFFFF));
    loop.setLabel(QString::fromUtf8("L\xC3\xA4ufer 'x'"));
    ASSERT_TRUE(m_dao.saveCue(TrackId(kTrack), &loop));
    EXPECT_EQ(QByteArray("7|4|20.5|40.5|3|'L\xC3\xA4ufer ''x'''|16777215|real|real|text"),
            columns(loop.getId().value()));
    Cue main(CueType::MainCue, Cue::kNoHotCue, FramePos(5), FramePos(), RgbColor(0));
    main.setStartPosition(FramePos());
    ASSERT_TRUE(m_dao.saveCue(TrackId(kTrack), &main));
    EXPECT_EQ(QByteArray("7|2|-1|0|-1|''|0|integer|integer|text"), columns(main.getId().value()));
    // The update writes the same columns in place, the track included.
    main.setStartPosition(FramePos(22));
    main.setLabel(QStringLiteral("moved"));
    ASSERT_TRUE(m_dao.saveCue(TrackId(kOtherTrack), &main));
    EXPECT_EQ(QByteArray("8|2|44|0|-1|'moved'|0|integer|integer|text"),
            columns(main.getId().value()));
    EXPECT_EQ(2, m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM cues")).toInt());
}

// The kept save statements see a table dropped and made again under them.
TEST_F(CueDAOTest, SaveFailsWithTheSqliteErrorAndRecoversWhenTheTableIsBack) {
    const CuePointer pKept(new Cue(CueType::HotCue, 1, FramePos(10), FramePos(), RgbColor(1)));
    ASSERT_TRUE(m_dao.saveCue(TrackId(kTrack), pKept.get()));
    const QString create =
            m_db.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='cues'"))
                    .toString();
    m_db.exec(QStringLiteral("ALTER TABLE cues RENAME TO cues_away"));
    const CuePointer pAdded(new Cue(CueType::HotCue, 2, FramePos(20), FramePos(), RgbColor(1)));
    {
        kwelo::test::LogCapture capture;
        pKept->setLabel(QStringLiteral("changed"));
        EXPECT_FALSE(m_dao.saveCue(TrackId(kTrack), pKept.get()));
        EXPECT_TRUE(pKept->isDirty());
        EXPECT_FALSE(m_dao.saveCue(TrackId(kTrack), pAdded.get()));
        EXPECT_TRUE(pAdded->isDirty());
        EXPECT_FALSE(pAdded->getId().isValid());
        EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("no such table: cues")));
        m_dao.saveTrackCues(TrackId(kTrack), {});
        EXPECT_TRUE(capture.contains(
                QtWarningMsg, QStringLiteral("Failed to delete orphaned cues of track 7")));
    }
    m_db.exec(create);
    m_db.exec(QStringLiteral("INSERT INTO cues SELECT * FROM cues_away"));
    m_dao.saveTrackCues(TrackId(kTrack), {pKept, pAdded});
    const QList<CuePointer> loaded = m_dao.getCuesForTrack(TrackId(kTrack));
    ASSERT_EQ(2, loaded.size());
    EXPECT_EQ(QStringLiteral("changed"), loaded.first()->getLabel());
    EXPECT_EQ(2, loaded.last()->getHotCue());
}

// The kept statement sees a table dropped and made again under it.
TEST_F(CueDAOTest, LoadFailsWithTheSqliteErrorAndRecoversWhenTheTableIsBack) {
    insertRow(kTrack, CueType::MainCue, 100, 0, -1, 255);
    ASSERT_EQ(1, m_dao.getCuesForTrack(TrackId(kTrack)).size());
    const QString create =
            m_db.scalar(QStringLiteral("SELECT sql FROM sqlite_master WHERE name='cues'"))
                    .toString();
    m_db.exec(QStringLiteral("ALTER TABLE cues RENAME TO cues_away"));
    {
        kwelo::test::LogCapture capture;
        EXPECT_TRUE(m_dao.getCuesForTrack(TrackId(kTrack)).isEmpty());
        EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("no such table: cues")));
        EXPECT_TRUE(
                capture.contains(QtWarningMsg, QStringLiteral("Failed to load cues of track 7")));
    }
    m_db.exec(create);
    m_db.exec(QStringLiteral("INSERT INTO cues SELECT * FROM cues_away"));
    insertRow(kTrack, CueType::HotCue, 300, 0, 1, 255);
    EXPECT_EQ(2, m_dao.getCuesForTrack(TrackId(kTrack)).size());
}

struct StorageClassCase {
    const char* name;
    const char* column;
    const char* value;  // an SQL literal
    CueType type;
    int hotCue;
    double startFrame;
    RgbColor::code_t color;
    const char* label;
};

// Values a column should not hold convert as Qt's driver converts them,
// not as SQLite would ("12abc" is 12 to SQLite, 0 to Qt).
TEST_F(CueDAOTest, ValuesOfAnotherStorageClassConvertAsQtConvertsThem) {
    const StorageClassCase cases[] = {
            {"real position", "position", "3.5", CueType::MainCue, -1, 1.75, 0x0000FF, ""},
            {"text position", "position", "'12abc'", CueType::MainCue, -1, 0, 0x0000FF, ""},
            {"text hot cue", "hotcue", "'2x'", CueType::HotCue, 0, 50, 0x0000FF, ""},
            // Qt rounds.
            {"real hot cue", "hotcue", "3.7", CueType::HotCue, 4, 50, 0x0000FF, ""},
            {"text colour", "color", "'12abc'", CueType::MainCue, -1, 50, 0x000000, ""},
            {"blob label", "label", "X'C3A42027'", CueType::MainCue, -1, 50, 0x0000FF,
                    "\xC3\xA4 '"},
    };
    for (const StorageClassCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_db.exec(QStringLiteral("DELETE FROM cues"));
        const int hotCue = c.type == CueType::HotCue ? 1 : -1;
        const int id = insertRow(kTrack, c.type, 100, 0, hotCue, 0x0000FF);
        m_db.exec(QStringLiteral("UPDATE cues SET %1=%2 WHERE id=?")
                          .arg(QLatin1String(c.column), QLatin1String(c.value)),
                {id});
        const QList<CuePointer> cues = m_dao.getCuesForTrack(TrackId(kTrack));
        ASSERT_EQ(1, cues.size());
        EXPECT_EQ(c.hotCue, cues.first()->getHotCue());
        EXPECT_EQ(FramePos(c.startFrame), cues.first()->getPosition());
        EXPECT_EQ(c.color, cues.first()->getColor().code());
        EXPECT_EQ(QString::fromUtf8(c.label), cues.first()->getLabel());
    }
}

TEST_F(CueDAOTest, HostileLabelsRoundTripByteForByteAndTouchNoOtherRow) {
    KWELO_REQUIRE_TOOLS("sqlite3");
    const int bystander =
            insertRow(kOtherTrack, CueType::HotCue, 8, 0, 1, 255, QStringLiteral("keep"));
    QList<CuePointer> cues;
    int hotCue = 0;
    for (const QString& label : kwelo::test::hostileTexts()) {
        CuePointer pCue(
                new Cue(CueType::HotCue, hotCue, FramePos(hotCue + 1), FramePos(), RgbColor(1)));
        ++hotCue;
        pCue->setLabel(label);
        cues.append(pCue);
    }
    m_dao.saveTrackCues(TrackId(kTrack), cues);
    const QList<CuePointer> loaded = m_dao.getCuesForTrack(TrackId(kTrack));
    ASSERT_EQ(cues.size(), loaded.size());
    for (qsizetype i = 0; i < cues.size(); ++i) {
        EXPECT_EQ(cues.at(i)->getLabel(), loaded.at(i)->getLabel());
        const QString probe = QStringLiteral("SELECT hex(label) FROM cues WHERE id=%1")
                                      .arg(loaded.at(i)->getId().value());
        EXPECT_EQ(kwelo::test::utf8Hex(cues.at(i)->getLabel()),
                kwelo::test::sqliteCli(m_db.filePath(), probe));
    }
    EXPECT_EQ(QStringLiteral("keep"), stored(bystander, "label").toString());
    EXPECT_EQ(1, rows(kOtherTrack));
}

TEST_F(CueDAOTest, SavingACleanListWritesNothingButDropsOrphans) {
    const int kept = insertRow(kTrack, CueType::HotCue, 100, 0, 1, 255);
    const int orphan = insertRow(kTrack, CueType::HotCue, 200, 0, 2, 255);
    QList<CuePointer> cues = m_dao.getCuesForTrack(TrackId(kTrack));
    cues.removeIf([orphan](const CuePointer& pCue) { return pCue->getId().value() == orphan; });
    // Changed behind the clean cue's back: a write would put 100 back.
    m_db.exec(QStringLiteral("UPDATE cues SET position=999 WHERE id=?"), {kept});
    m_dao.saveTrackCues(TrackId(kTrack), cues);
    EXPECT_EQ(QVariantList({kept}),
            m_db.column(QStringLiteral("SELECT id FROM cues WHERE track_id=?"), {kTrack}));
    EXPECT_EQ(999, stored(kept, "position").toInt());
}

TEST_F(CueDAOTest, SavingAnEmptyListDeletesOnlyThatTracksCues) {
    insertRow(kTrack, CueType::HotCue, 100, 0, 1, 255);
    insertRow(kTrack, CueType::MainCue, 100, 0, -1, 255);
    insertRow(kOtherTrack, CueType::MainCue, 100, 0, -1, 255);
    m_dao.saveTrackCues(TrackId(kTrack), {});
    EXPECT_EQ(0, rows(kTrack));
    EXPECT_EQ(1, rows(kOtherTrack));
}

TEST_F(CueDAOTest, DeletingCuesOfTracksTouchesOnlyThoseTracks) {
    insertRow(1, CueType::MainCue, 1, 0, -1, 255);
    insertRow(2, CueType::MainCue, 1, 0, -1, 255);
    insertRow(3, CueType::MainCue, 1, 0, -1, 255);
    EXPECT_TRUE(m_dao.deleteCuesForTracks({}));
    EXPECT_EQ(3, m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM cues")).toInt());
    EXPECT_TRUE(m_dao.deleteCuesForTracks({TrackId(1), TrackId(3)}));
    EXPECT_EQ(QVariantList({2}), m_db.column(QStringLiteral("SELECT track_id FROM cues")));
}

// The per-track load must use the track index and need no sort for its order.
TEST_F(CueDAOTest, LoadUsesTheTrackIndexWithoutSorting) {
    QSqlQuery query(m_db.database());
    ASSERT_TRUE(query.exec(
            QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM cues WHERE track_id=7 ORDER BY id")));
    QString joined;
    while (query.next()) {
        joined += query.value(QStringLiteral("detail")).toString() + QLatin1Char('\n');
    }
    EXPECT_TRUE(joined.contains(QStringLiteral("USING INDEX idx_cues_track_id")))
            << joined.toStdString();
    EXPECT_FALSE(joined.contains(QStringLiteral("TEMP B-TREE"))) << joined.toStdString();
}

}  // namespace

namespace {

// The load statement is kept prepared; it must follow the connection.
TEST(CueDAOConnectionTest, LoadsFollowTheConnectionGivenLast) {
    DaoTestDatabase first;
    DaoTestDatabase second;
    const QString insert = QStringLiteral(
            "INSERT INTO cues (track_id, type, position, hotcue, label, color) "
            "VALUES (7, 1, 100, ?, ?, 255)");
    first.exec(insert, {1, QStringLiteral("first")});
    second.exec(insert, {2, QStringLiteral("second")});
    CueDAO dao;
    dao.initialize(first.database());
    ASSERT_EQ(1, dao.getCuesForTrack(TrackId(7)).size());
    EXPECT_EQ(QStringLiteral("first"), dao.getCuesForTrack(TrackId(7)).first()->getLabel());
    dao.disconnectDatabase();
    dao.initialize(second.database());
    const QList<CuePointer> cues = dao.getCuesForTrack(TrackId(7));
    ASSERT_EQ(1, cues.size());
    EXPECT_EQ(QStringLiteral("second"), cues.first()->getLabel());
    // Rows written since are seen: the kept statement holds no old read.
    second.exec(insert, {3, QStringLiteral("later")});
    EXPECT_EQ(2, dao.getCuesForTrack(TrackId(7)).size());
    dao.disconnectDatabase();
}

// The kept statement belongs to the connection: after disconnecting, the
// owner closes it for real (SQLite refuses to close under a live statement,
// and the file would stay open).
TEST(CueDAOConnectionTest, OwnerClosesTheConnectionAfterDisconnect) {
    DaoTestDatabase db;
    db.exec(
            QStringLiteral("INSERT INTO cues (track_id, type, position, hotcue, color) "
                           "VALUES (7, 1, 100, 1, 255)"));
    const auto pConnection = kwelo::test::openLibraryTestConnection(db.filePath());
    ASSERT_TRUE(pConnection);
    QSqlDatabase database = pConnection->database();
    CueDAO dao;
    dao.initialize(database);
    QList<CuePointer> cues = dao.getCuesForTrack(TrackId(7));
    ASSERT_EQ(1, cues.size());
    // Every kept statement runs: insert, update, clean-up read and delete.
    cues.first()->setLabel(QStringLiteral("updated"));
    cues.append(CuePointer(new Cue(CueType::HotCue, 2, FramePos(5), FramePos(), RgbColor(1))));
    dao.saveTrackCues(TrackId(7), cues);
    dao.saveTrackCues(TrackId(7), {cues.last()});
    ASSERT_EQ(1, dao.getCuesForTrack(TrackId(7)).size());
    dao.disconnectDatabase();
    kwelo::test::LogCapture capture;
    database.close();
    EXPECT_FALSE(database.lastError().isValid()) << database.lastError().text().toStdString();
    EXPECT_FALSE(database.isOpen());
}

}  // namespace
