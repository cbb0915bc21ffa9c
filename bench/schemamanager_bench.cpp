// A new library database brought to revision 40 by the schema manager,
// against the same statements run through the sqlite3 API directly (one
// transaction per revision, the three version rows written in each).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDomDocument>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <vector>

#include "database/kwelodb.h"
#include "database/schemamanager.h"
#include "util/db/dbconnection.h"

namespace {

constexpr int kTargetVersion = KweloDb::kRequiredSchemaVersion;

// The statements of each revision, in order, read once.
std::vector<QStringList> revisionStatements() {
    QFile file(KweloDb::kDefaultSchemaFile);
    file.open(QIODevice::ReadOnly);
    QDomDocument document;
    document.setContent(&file);
    std::vector<QStringList> revisions;
    for (QDomElement revision = document.documentElement().firstChildElement();
            !revision.isNull();
            revision = revision.nextSiblingElement()) {
        QStringList statements;
        const QStringList pieces =
                revision.firstChildElement(QStringLiteral("sql")).text().split(QChar(';'));
        for (const QString& piece : pieces) {
            if (!piece.trimmed().isEmpty()) {
                statements.append(piece.trimmed());
            }
        }
        revisions.push_back(statements);
    }
    return revisions;
}

void BM_SchemaManagerNewFile(benchmark::State& state) {
    QTemporaryDir dir;
    int fileNumber = 0;
    for (auto _ : state) {
        kwelo::DbConnection::Params params;
        params.type = QStringLiteral("QSQLITE");
        params.filePath = dir.filePath(QStringLiteral("db%1.sqlite").arg(++fileNumber));
        kwelo::DbConnection connection(params, QStringLiteral("bench-%1").arg(fileNumber));
        connection.open();
        SchemaManager schemaManager(connection.database());
        if (schemaManager.upgradeToSchemaVersion(kTargetVersion, KweloDb::kDefaultSchemaFile) !=
                SchemaManager::Upgraded) {
            state.SkipWithError("upgrade failed");
            break;
        }
    }
}
BENCHMARK(BM_SchemaManagerNewFile)->Unit(benchmark::kMillisecond);

void BM_RawSqliteNewFile(benchmark::State& state) {
    QTemporaryDir dir;
    const std::vector<QStringList> revisions = revisionStatements();
    int fileNumber = 0;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        const QByteArray path = dir.filePath(QStringLiteral("raw%1.sqlite").arg(++fileNumber)).toUtf8();
        sqlite3_open(path.constData(), &db);
        sqlite3_exec(db, "PRAGMA legacy_alter_table=ON", nullptr, nullptr, nullptr);
        int version = 0;
        for (const QStringList& statements : revisions) {
            ++version;
            sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
            for (const QString& statement : statements) {
                sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, nullptr);
            }
            const QByteArray rows = QStringLiteral(
                    "INSERT OR REPLACE INTO settings (name, value) VALUES "
                    "('kwelo.schema.version', '%1'), ('kwelo.schema.last_used_version', '%1'), "
                    "('kwelo.schema.min_compatible_version', '3')")
                                            .arg(version)
                                            .toUtf8();
            sqlite3_exec(db, rows.constData(), nullptr, nullptr, nullptr);
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_close(db);
    }
}
BENCHMARK(BM_RawSqliteNewFile)->Unit(benchmark::kMillisecond);

} // namespace
