// One megabyte of waveform-like data through AnalysisDao (stored and loaded
// again) against its parts done by hand in the same run: qCompress and
// qUncompress alone, and those plus a raw sqlite3 insert and a plain file
// write and read.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <cmath>
#include <memory>

#include "library/dao/analysisdao.h"
#include "util/db/dbconnection.h"

namespace {

using kwelo::DbConnection;

constexpr int kDataSize = 1 << 20;

const char kCreateTable[] =
        "CREATE TABLE track_analysis (id INTEGER PRIMARY KEY AUTOINCREMENT, "
        "track_id INTEGER NOT NULL, type varchar(512), description varchar(1024), "
        "version varchar(512), created DEFAULT CURRENT_TIMESTAMP, data_checksum varchar(512))";

void ensureApplication() {
    static int argc = 1;
    static char arg0[] = "analysis_bench";
    static char* argv[] = {arg0, nullptr};
    static QCoreApplication* pApp =
            QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
    Q_UNUSED(pApp);
}

// A slowly changing envelope with a little noise, like waveform levels.
QByteArray waveformLikeData() {
    QRandomGenerator random(42);
    QByteArray data(kDataSize, Qt::Uninitialized);
    for (int i = 0; i < kDataSize; ++i) {
        const double envelope = std::abs(std::sin(i / 400.0)) * 200.0;
        data[i] = static_cast<char>(static_cast<int>(envelope) + random.bounded(4));
    }
    return data;
}

void BM_SaveAndLoadAnalysis(benchmark::State& state) {
    ensureApplication();
    QTemporaryDir dir;
    DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.filePath = dir.filePath(QStringLiteral("bench.sqlite"));
    DbConnection connection(params, QStringLiteral("analysis_bench"));
    connection.open();
    QSqlQuery(connection.database()).exec(QString::fromLatin1(kCreateTable));
    auto pConfig = std::make_shared<UserSettings>(QString(), QString(), dir.path());
    AnalysisDao dao(pConfig);
    dao.initialize(connection.database());
    AnalysisDao::AnalysisInfo info;
    info.trackId = TrackId(1);
    info.type = AnalysisDao::TYPE_WAVEFORM;
    info.version = QStringLiteral("Waveform-6.1");
    info.data = waveformLikeData();
    for (auto _ : state) {
        info.analysisId = -1;
        if (!dao.saveAnalysis(&info)) {
            state.SkipWithError("save failed");
            break;
        }
        const auto loaded = dao.getAnalysesForTrack(info.trackId);
        benchmark::DoNotOptimize(loaded);
        state.PauseTiming();
        dao.deleteAnalysesForTrack(info.trackId);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kDataSize);
    dao.disconnectDatabase();
    connection.close();
}
BENCHMARK(BM_SaveAndLoadAnalysis)->Unit(benchmark::kMillisecond);

void BM_QCompressAndUncompress(benchmark::State& state) {
    const QByteArray data = waveformLikeData();
    for (auto _ : state) {
        const QByteArray compressed = qCompress(data, -1);
        benchmark::DoNotOptimize(qUncompress(compressed));
    }
    state.SetBytesProcessed(state.iterations() * kDataSize);
}
BENCHMARK(BM_QCompressAndUncompress)->Unit(benchmark::kMillisecond);

// Compression, a raw insert with its own commit, a file written (fsync as
// the argument says) and read back, decompression.
void BM_RawInsertAndFile(benchmark::State& state) {
    const bool sync = state.range(0) != 0;
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    sqlite3_open(dir.filePath(QStringLiteral("raw.sqlite")).toUtf8().constData(), &db);
    sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
            "INSERT INTO track_analysis (track_id, type, description, version, data_checksum) "
            "VALUES (1, 1, '', 'Waveform-6.1', ?)",
            -1, &insert, nullptr);
    const QByteArray data = waveformLikeData();
    const QString path = dir.filePath(QStringLiteral("data"));
    for (auto _ : state) {
        const QByteArray compressed = qCompress(data, -1);
        sqlite3_bind_int(insert, 1, qChecksum(compressed, Qt::ChecksumIso3309));
        sqlite3_step(insert);
        sqlite3_reset(insert);
        QFile out(path);
        out.open(QIODevice::WriteOnly | QIODevice::Truncate);
        out.write(compressed);
        out.flush();
        if (sync) {
            ::fsync(out.handle());
        }
        out.close();
        QFile in(path);
        in.open(QIODevice::ReadOnly);
        benchmark::DoNotOptimize(qUncompress(in.readAll()));
    }
    state.SetBytesProcessed(state.iterations() * kDataSize);
    sqlite3_finalize(insert);
    sqlite3_close(db);
}
BENCHMARK(BM_RawInsertAndFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
