// Loading the cues of one track through CueDAO against the same SELECT
// through the sqlite3 C API, on one file of 100,000 tracks with 800,000 cues
// and the per-track cue index.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <memory>
#include <random>
#include <vector>

#include "library/dao/cuedao.h"
#include "librarybench.h"
#include "util/db/dbconnection.h"

namespace {

constexpr int kTracks = 100'000;
constexpr int kCuesPerTrack = 8;

const char* const kCreateStatements[] = {
        "CREATE TABLE cues (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "track_id INTEGER NOT NULL REFERENCES library(id), type INTEGER DEFAULT 0 NOT NULL, "
        "position INTEGER DEFAULT -1 NOT NULL, length INTEGER DEFAULT 0 NOT NULL, "
        "hotcue INTEGER DEFAULT -1 NOT NULL, label TEXT DEFAULT '' NOT NULL, "
        "color INTEGER DEFAULT 4294901760 NOT NULL)",
        "CREATE INDEX IF NOT EXISTS idx_cues_track_id ON cues (track_id)",
};

// The statement CueDAO runs.
const char* const kLoadStatement =
        "SELECT id, type, position, length, hotcue, label, color FROM cues "
        "WHERE track_id=? ORDER BY id";

// One file for every benchmark of the run. Rows of one track lie apart,
// as when cues are added over time.
class CueFile {
  public:
    CueFile() :
            m_path(m_dir.filePath(QStringLiteral("cues.sqlite"))) {
        sqlite3* pDb = nullptr;
        sqlite3_open(m_path.toUtf8().constData(), &pDb);
        for (const char* statement : kCreateStatements) {
            sqlite3_exec(pDb, statement, nullptr, nullptr, nullptr);
        }
        sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* pInsert = nullptr;
        sqlite3_prepare_v2(pDb,
                "INSERT INTO cues (track_id, type, position, length, hotcue, label, color) "
                "VALUES (?, 1, ?, 0, ?, ?, 16711680)",
                -1, &pInsert, nullptr);
        for (int hotCue = 0; hotCue < kCuesPerTrack; ++hotCue) {
            for (int track = 1; track <= kTracks; ++track) {
                sqlite3_bind_int(pInsert, 1, track);
                sqlite3_bind_double(pInsert, 2, 44100.0 * (hotCue + 1));
                sqlite3_bind_int(pInsert, 3, hotCue);
                sqlite3_bind_text(pInsert, 4, "Drop", -1, SQLITE_STATIC);
                sqlite3_step(pInsert);
                sqlite3_reset(pInsert);
            }
        }
        sqlite3_finalize(pInsert);
        sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(pDb);
    }

    const QString& path() const {
        return m_path;
    }

  private:
    QTemporaryDir m_dir;
    QString m_path;
};

const CueFile& cueFile() {
    static const CueFile file;
    return file;
}

// Tracks in an order no cache can follow.
class TrackSequence {
  public:
    int next() {
        return m_distribution(m_engine);
    }

  private:
    std::mt19937 m_engine{42};
    std::uniform_int_distribution<int> m_distribution{1, kTracks};
};

// Runs the deferred deletes of released cues as an event loop would. Asked
// for deferred deletes alone, Qt leaves the delivered entries in its list
// and every later call walks them all; the general call drops them.
void deleteReleasedCues() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::sendPostedEvents();
}

// A connection of the DAO's kind on the cue file; null, with the benchmark
// marked failed, when it cannot be opened.
std::unique_ptr<kwelo::DbConnection> openCueFileConnection(
        benchmark::State& state, const QString& name) {
    auto pConnection = kwelo::bench::openSqliteConnection(cueFile().path(), name);
    if (!pConnection) {
        state.SkipWithError("cannot open the cue file");
    }
    return pConnection;
}

// Every value of every row of an executed query; the number of rows.
double readQtRows(QSqlQuery* pQuery) {
    constexpr int kColumns = 7;
    double rows = 0;
    while (pQuery->next()) {
        for (int column = 0; column < kColumns; ++column) {
            benchmark::DoNotOptimize(pQuery->value(column));
        }
        rows += 1;
    }
    return rows;
}

void BM_CueDaoGetCuesForTrack(benchmark::State& state) {
    const auto pConnection = openCueFileConnection(state, QStringLiteral("CueBench"));
    if (!pConnection) {
        return;
    }
    const kwelo::DbConnection& connection = *pConnection;
    CueDAO dao;
    dao.initialize(connection.database());
    TrackSequence tracks;
    qsizetype cues = 0;
    // Released cues are deleted later by the event loop, which is the
    // caller's business: they are released and deleted outside the timing.
    constexpr int kBatch = 256;
    std::vector<QList<CuePointer>> held;
    held.reserve(kBatch);
    for (auto _ : state) {
        held.push_back(dao.getCuesForTrack(TrackId(tracks.next())));
        cues += held.back().size();
        if (held.size() == kBatch) {
            state.PauseTiming();
            held.clear();
            deleteReleasedCues();
            state.ResumeTiming();
        }
    }
    state.counters["cues/track"] =
            benchmark::Counter(static_cast<double>(cues) / state.iterations());
    dao.disconnectDatabase();
}
BENCHMARK(BM_CueDaoGetCuesForTrack);

// The same, with the cues released and their deferred deletes run inside
// the timing: what a caller that drops the previous track's cues pays.
void BM_CueDaoGetCuesForTrackAndRelease(benchmark::State& state) {
    const auto pConnection = openCueFileConnection(state, QStringLiteral("CueReleaseBench"));
    if (!pConnection) {
        return;
    }
    CueDAO dao;
    dao.initialize(pConnection->database());
    TrackSequence tracks;
    qsizetype cues = 0;
    for (auto _ : state) {
        QList<CuePointer> loaded = dao.getCuesForTrack(TrackId(tracks.next()));
        cues += loaded.size();
        loaded.clear();
        deleteReleasedCues();
    }
    state.counters["cues/track"] =
            benchmark::Counter(static_cast<double>(cues) / state.iterations());
    dao.disconnectDatabase();
}
BENCHMARK(BM_CueDaoGetCuesForTrackAndRelease);

// Cue objects made and released as the DAO makes them, without a read:
// the share of the object itself in a load.
void BM_CueObjectsOnly(benchmark::State& state) {
    const QString label = QStringLiteral("Drop");
    for (auto _ : state) {
        QList<CuePointer> made;
        for (int hotCue = 0; hotCue < kCuesPerTrack; ++hotCue) {
            made.append(CuePointer(new Cue(DbId(hotCue + 1), kwelo::CueType::HotCue,
                    kwelo::audio::FramePos(22050.0 * (hotCue + 1)), 0.0, hotCue, label,
                    kwelo::RgbColor(0xFF0000))));
        }
        benchmark::DoNotOptimize(made.data());
        made.clear();
        deleteReleasedCues();
    }
}
BENCHMARK(BM_CueObjectsOnly);

// What a row becomes without the cue objects.
struct RawCue {
    sqlite3_int64 id;
    int type;
    double position;
    double length;
    int hotCue;
    QString label;
    unsigned int color;
};

// Every row of a bound statement, converted as the DAO converts it.
void readRawCues(sqlite3_stmt* pSelect, std::vector<RawCue>* pCues) {
    while (sqlite3_step(pSelect) == SQLITE_ROW) {
        pCues->push_back(RawCue{
                sqlite3_column_int64(pSelect, 0),
                sqlite3_column_int(pSelect, 1),
                sqlite3_column_double(pSelect, 2) * 0.5,
                sqlite3_column_double(pSelect, 3) * 0.5,
                sqlite3_column_int(pSelect, 4),
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(pSelect, 5)),
                        sqlite3_column_bytes(pSelect, 5)),
                static_cast<unsigned int>(sqlite3_column_int64(pSelect, 6)) & 0xFFFFFF,
        });
    }
}

// Null, with the benchmark marked failed, when the file cannot be opened.
sqlite3* openCueFileReadOnly(benchmark::State& state) {
    sqlite3* pDb = kwelo::bench::openSqliteReadOnly(cueFile().path());
    if (!pDb) {
        state.SkipWithError("cannot open the cue file");
    }
    return pDb;
}

// The same rows read through the C API, preparing per call as the DAO does.
void BM_RawSqliteSelect(benchmark::State& state) {
    sqlite3* pDb = openCueFileReadOnly(state);
    if (!pDb) {
        return;
    }
    TrackSequence tracks;
    std::vector<RawCue> cues;
    qsizetype rows = 0;
    for (auto _ : state) {
        cues.clear();
        sqlite3_stmt* pSelect = nullptr;
        sqlite3_prepare_v2(pDb, kLoadStatement, -1, &pSelect, nullptr);
        sqlite3_bind_int(pSelect, 1, tracks.next());
        readRawCues(pSelect, &cues);
        sqlite3_finalize(pSelect);
        benchmark::DoNotOptimize(cues.data());
        rows += static_cast<qsizetype>(cues.size());
    }
    state.counters["cues/track"] =
            benchmark::Counter(static_cast<double>(rows) / state.iterations());
    sqlite3_close(pDb);
}
BENCHMARK(BM_RawSqliteSelect);

// The same, with the statement prepared once.
void BM_RawSqliteSelectPreparedOnce(benchmark::State& state) {
    sqlite3* pDb = openCueFileReadOnly(state);
    if (!pDb) {
        return;
    }
    TrackSequence tracks;
    std::vector<RawCue> cues;
    qsizetype rows = 0;
    sqlite3_stmt* pSelect = nullptr;
    sqlite3_prepare_v2(pDb, kLoadStatement, -1, &pSelect, nullptr);
    for (auto _ : state) {
        cues.clear();
        sqlite3_bind_int(pSelect, 1, tracks.next());
        readRawCues(pSelect, &cues);
        sqlite3_reset(pSelect);
        benchmark::DoNotOptimize(cues.data());
        rows += static_cast<qsizetype>(cues.size());
    }
    state.counters["cues/track"] =
            benchmark::Counter(static_cast<double>(rows) / state.iterations());
    sqlite3_finalize(pSelect);
    sqlite3_close(pDb);
}
BENCHMARK(BM_RawSqliteSelectPreparedOnce);

// The same rows through Qt's SQL layer on the DAO's kind of connection,
// without cue objects: what the driver itself costs.
void BM_QtSqlSelect(benchmark::State& state) {
    const auto pConnection = openCueFileConnection(state, QStringLiteral("QtSqlBench"));
    if (!pConnection) {
        return;
    }
    const kwelo::DbConnection& connection = *pConnection;
    TrackSequence tracks;
    const QString statement = QString::fromLatin1(kLoadStatement);
    for (auto _ : state) {
        QSqlQuery query(connection.database());
        query.setForwardOnly(true);
        query.prepare(statement);
        query.bindValue(0, tracks.next());
        query.exec();
        const double sum = readQtRows(&query);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_QtSqlSelect);

// The same with the query prepared once: the floor of Qt's SQL layer.
void BM_QtSqlSelectPreparedOnce(benchmark::State& state) {
    const auto pConnection = openCueFileConnection(state, QStringLiteral("QtSqlOnceBench"));
    if (!pConnection) {
        return;
    }
    const kwelo::DbConnection& connection = *pConnection;
    TrackSequence tracks;
    QSqlQuery query(connection.database());
    query.setForwardOnly(true);
    query.prepare(QString::fromLatin1(kLoadStatement));
    for (auto _ : state) {
        query.bindValue(0, tracks.next());
        query.exec();
        const double sum = readQtRows(&query);
        query.finish();
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_QtSqlSelectPreparedOnce);

}  // namespace

int main(int argc, char** argv) {
    return kwelo::bench::runLibraryBenchmarks(argc, argv, [] { cueFile(); });
}
