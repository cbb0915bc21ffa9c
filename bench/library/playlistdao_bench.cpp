// Filling the playlist-membership cache of PlaylistDAO from 1,000,000
// playlist entries against the same two statements through the sqlite3 C
// API into the same kind of hash with the same reservation, on one library
// file made by the schema manager.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QMultiHash>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <memory>
#include <random>

#include "database/kwelodb.h"
#include "database/schemamanager.h"
#include "library/dao/playlistdao.h"
#include "librarybench.h"
#include "track/trackid.h"
#include "util/db/dbconnection.h"

namespace {

constexpr int kPlaylists = 2'000;
constexpr int kEntriesPerPlaylist = 500;
constexpr int kEntries = kPlaylists * kEntriesPerPlaylist;
// Fewer tracks than entries: most tracks stand in several playlists.
constexpr int kTracks = 200'000;
// Tracks whose playlists are compared between the DAO and the raw fill.
constexpr int kCheckedTracks = 2'000;

// The statements the DAO runs.
const char kCountStatement[] = "SELECT COUNT(*) from PlaylistTracks";
const char kSelectStatement[] = "SELECT track_id, playlist_id from PlaylistTracks";

using Membership = QMultiHash<TrackId, int>;

// One file for every benchmark of the run: the current schema, then the
// entries written in one transaction with one prepared insert. Tracks are
// drawn at random, as playlists are made over time.
class PlaylistFile {
  public:
    PlaylistFile() :
            m_path(m_dir.filePath(QStringLiteral("kwelodb.sqlite"))) {
        m_valid = createSchema() && fillEntries();
    }

    bool isValid() const {
        return m_valid;
    }
    const QString& path() const {
        return m_path;
    }

  private:
    bool createSchema() const {
        const auto pConnection = kwelo::bench::openSqliteConnection(
                m_path, QStringLiteral("PlaylistBenchSchema"));
        if (!pConnection) {
            return false;
        }
        SchemaManager schemaManager(pConnection->database());
        return schemaManager.upgradeToSchemaVersion(KweloDb::kRequiredSchemaVersion,
                       KweloDb::kDefaultSchemaFile) == SchemaManager::Upgraded;
    }

    bool fillEntries() const {
        sqlite3* pDb = nullptr;
        if (sqlite3_open(m_path.toUtf8().constData(), &pDb) != SQLITE_OK) {
            sqlite3_close(pDb);
            return false;
        }
        bool ok = sqlite3_exec(pDb, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
        ok = ok && insertPlaylists(pDb) && insertEntries(pDb);
        ok = ok && sqlite3_exec(pDb, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(pDb);
        return ok;
    }

    static bool insertPlaylists(sqlite3* pDb) {
        sqlite3_stmt* pInsert = nullptr;
        if (sqlite3_prepare_v2(pDb,
                    "INSERT INTO Playlists (id, name, position, hidden, date_created, "
                    "date_modified) VALUES (?, ?, ?, 0, CURRENT_TIMESTAMP, CURRENT_TIMESTAMP)",
                    -1,
                    &pInsert,
                    nullptr) != SQLITE_OK) {
            return false;
        }
        bool ok = true;
        for (int playlist = 1; ok && playlist <= kPlaylists; ++playlist) {
            const QByteArray name = QByteArray("Set ") + QByteArray::number(playlist);
            sqlite3_bind_int(pInsert, 1, playlist);
            sqlite3_bind_text(pInsert, 2, name.constData(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(pInsert, 3, playlist);
            ok = sqlite3_step(pInsert) == SQLITE_DONE;
            sqlite3_reset(pInsert);
        }
        sqlite3_finalize(pInsert);
        return ok;
    }

    static bool insertEntries(sqlite3* pDb) {
        sqlite3_stmt* pInsert = nullptr;
        if (sqlite3_prepare_v2(pDb,
                    "INSERT INTO PlaylistTracks (playlist_id, track_id, position) "
                    "VALUES (?, ?, ?)",
                    -1,
                    &pInsert,
                    nullptr) != SQLITE_OK) {
            return false;
        }
        std::mt19937 engine(42);
        std::uniform_int_distribution<int> tracks(1, kTracks);
        bool ok = true;
        for (int playlist = 1; ok && playlist <= kPlaylists; ++playlist) {
            for (int position = 1; ok && position <= kEntriesPerPlaylist; ++position) {
                sqlite3_bind_int(pInsert, 1, playlist);
                sqlite3_bind_int(pInsert, 2, tracks(engine));
                sqlite3_bind_int(pInsert, 3, position);
                ok = sqlite3_step(pInsert) == SQLITE_DONE;
                sqlite3_reset(pInsert);
            }
        }
        sqlite3_finalize(pInsert);
        return ok;
    }

    QTemporaryDir m_dir;
    QString m_path;
    bool m_valid = false;
};

const PlaylistFile& playlistFile() {
    static const PlaylistFile file;
    return file;
}

// The fill by hand: the count, the reservation, then one pair per row.
bool fillRaw(sqlite3* pDb, Membership* pMembership) {
    sqlite3_stmt* pCount = nullptr;
    if (sqlite3_prepare_v2(pDb, kCountStatement, -1, &pCount, nullptr) != SQLITE_OK) {
        return false;
    }
    if (sqlite3_step(pCount) == SQLITE_ROW) {
        pMembership->reserve(sqlite3_column_int(pCount, 0));
    }
    sqlite3_finalize(pCount);
    sqlite3_stmt* pSelect = nullptr;
    if (sqlite3_prepare_v2(pDb, kSelectStatement, -1, &pSelect, nullptr) != SQLITE_OK) {
        return false;
    }
    while (sqlite3_step(pSelect) == SQLITE_ROW) {
        pMembership->insert(TrackId(sqlite3_column_int(pSelect, 0)), sqlite3_column_int(pSelect, 1));
    }
    return sqlite3_finalize(pSelect) == SQLITE_OK;
}

// Null, with the benchmark marked failed, when the file was not made or
// cannot be opened.
std::unique_ptr<kwelo::DbConnection> openPlaylistFileConnection(
        benchmark::State& state, const QString& name) {
    if (!playlistFile().isValid()) {
        state.SkipWithError("cannot make the playlist file");
        return nullptr;
    }
    auto pConnection = kwelo::bench::openSqliteConnection(playlistFile().path(), name);
    if (!pConnection) {
        state.SkipWithError("cannot open the playlist file");
    }
    return pConnection;
}

sqlite3* openPlaylistFileReadOnly(benchmark::State& state) {
    if (!playlistFile().isValid()) {
        state.SkipWithError("cannot make the playlist file");
        return nullptr;
    }
    sqlite3* pDb = kwelo::bench::openSqliteReadOnly(playlistFile().path());
    if (!pDb) {
        state.SkipWithError("cannot open the playlist file");
    }
    return pDb;
}

// Whether the DAO's cache answers as the raw fill for a sample of tracks;
// the pair count is compared through the raw hash alone.
bool sameMembership(const PlaylistDAO& dao, const Membership& expected) {
    QSet<int> playlists;
    for (int track = 1; track <= kCheckedTracks; ++track) {
        const TrackId trackId(track);
        dao.getPlaylistsTrackIsIn(trackId, &playlists);
        const QList<int> values = expected.values(trackId);
        if (playlists != QSet<int>(values.cbegin(), values.cend())) {
            return false;
        }
    }
    return true;
}

void BM_PlaylistDaoInitialize(benchmark::State& state) {
    const auto pConnection = openPlaylistFileConnection(state, QStringLiteral("PlaylistDaoBench"));
    if (!pConnection) {
        return;
    }
    for (auto _ : state) {
        auto pDao = std::make_unique<PlaylistDAO>();
        pDao->initialize(pConnection->database());
        // Releasing a million pairs is not part of the fill.
        state.PauseTiming();
        pDao->disconnectDatabase();
        pDao.reset();
        state.ResumeTiming();
    }
    state.counters["entries/s"] = benchmark::Counter(
            static_cast<double>(kEntries) * state.iterations(), benchmark::Counter::kIsRate);

    // Outside the timing: the filled cache must hold what the file holds.
    sqlite3* pDb = kwelo::bench::openSqliteReadOnly(playlistFile().path());
    Membership expected;
    PlaylistDAO dao;
    dao.initialize(pConnection->database());
    if (!pDb || !fillRaw(pDb, &expected) || expected.size() != kEntries ||
            !sameMembership(dao, expected)) {
        state.SkipWithError("the cache differs from the table");
    }
    dao.disconnectDatabase();
    sqlite3_close(pDb);
}
BENCHMARK(BM_PlaylistDaoInitialize)->Unit(benchmark::kMillisecond);

// The same statements through the C API into the same hash type.
void BM_RawSqliteFill(benchmark::State& state) {
    sqlite3* pDb = openPlaylistFileReadOnly(state);
    if (!pDb) {
        return;
    }
    for (auto _ : state) {
        auto pMembership = std::make_unique<Membership>();
        if (!fillRaw(pDb, pMembership.get()) || pMembership->size() != kEntries) {
            state.SkipWithError("the raw fill failed");
            break;
        }
        state.PauseTiming();
        pMembership.reset();
        state.ResumeTiming();
    }
    state.counters["entries/s"] = benchmark::Counter(
            static_cast<double>(kEntries) * state.iterations(), benchmark::Counter::kIsRate);
    sqlite3_close(pDb);
}
BENCHMARK(BM_RawSqliteFill)->Unit(benchmark::kMillisecond);

// The select alone through the C API, without the hash.
void BM_RawSqliteSelectOnly(benchmark::State& state) {
    sqlite3* pDb = openPlaylistFileReadOnly(state);
    if (!pDb) {
        return;
    }
    for (auto _ : state) {
        sqlite3_stmt* pSelect = nullptr;
        sqlite3_prepare_v2(pDb, kSelectStatement, -1, &pSelect, nullptr);
        qint64 sum = 0;
        while (sqlite3_step(pSelect) == SQLITE_ROW) {
            sum += sqlite3_column_int(pSelect, 0) + sqlite3_column_int(pSelect, 1);
        }
        sqlite3_finalize(pSelect);
        benchmark::DoNotOptimize(sum);
    }
    sqlite3_close(pDb);
}
BENCHMARK(BM_RawSqliteSelectOnly)->Unit(benchmark::kMillisecond);

// The select alone through Qt's SQL layer, without the hash: what the
// driver costs per row, scrollable (0) and forward only (1).
void BM_QtSqlSelectOnly(benchmark::State& state) {
    const auto pConnection = openPlaylistFileConnection(state, QStringLiteral("PlaylistQtSqlBench"));
    if (!pConnection) {
        return;
    }
    for (auto _ : state) {
        QSqlQuery query(pConnection->database());
        query.setForwardOnly(state.range(0) != 0);
        query.exec(QString::fromLatin1(kSelectStatement));
        qint64 sum = 0;
        while (query.next()) {
            sum += query.value(0).toInt() + query.value(1).toInt();
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_QtSqlSelectOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return kwelo::bench::runLibraryBenchmarks(argc, argv, [] { playlistFile(); });
}
