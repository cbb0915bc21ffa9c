#pragma once

// What the library benchmarks share: opening their database file through
// Qt's SQL layer and through the sqlite3 C API, and the main that makes the
// file once before any benchmark runs.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QString>
#include <memory>

#include "util/db/dbconnection.h"

namespace kwelo::bench {

// A connection of the DAOs' kind on a file; null when it cannot be opened.
inline std::unique_ptr<kwelo::DbConnection> openSqliteConnection(
        const QString& path, const QString& name) {
    kwelo::DbConnection::Params params;
    params.type = QStringLiteral("QSQLITE");
    params.filePath = path;
    auto pConnection = std::make_unique<kwelo::DbConnection>(params, name);
    if (!pConnection->open()) {
        return nullptr;
    }
    return pConnection;
}

// The file read only through the C API; null when it cannot be opened.
inline sqlite3* openSqliteReadOnly(const QString& path) {
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &pDb, SQLITE_OPEN_READONLY, nullptr) !=
            SQLITE_OK) {
        sqlite3_close(pDb);
        return nullptr;
    }
    return pDb;
}

// The benchmarks' main: makeFile builds the shared file before the runs, so
// that no benchmark's timing includes it.
template<typename MakeFile>
int runLibraryBenchmarks(int argc, char** argv, MakeFile makeFile) {
    // Qt's SQL driver plugin is found through the application object.
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    makeFile();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace kwelo::bench
