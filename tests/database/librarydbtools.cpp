#include "database/librarydbtools.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>

#include "support/tempdir.h"

namespace kwelo::test {

namespace {

constexpr int kToolTimeoutMs = 30000;

} // namespace

QString libraryDbFixture(const QString& name) {
    return QDir(sourceDir()).filePath(QStringLiteral("tests/fixtures/librarydb/") + name);
}

QString runSqlite3(const QString& filePath, const QString& statements) {
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), filePath});
    if (!process.waitForStarted(kToolTimeoutMs)) {
        ADD_FAILURE() << "sqlite3 did not start";
        return {};
    }
    process.write(statements.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(kToolTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
        ADD_FAILURE() << "sqlite3 failed on " << filePath.toStdString() << ": "
                      << process.readAllStandardError().toStdString();
        return {};
    }
    // Empty output still counts as success: not null.
    QString output = QString::fromUtf8(process.readAllStandardOutput());
    return output.isNull() ? QStringLiteral("") : output;
}

QString runSqlite3Script(const QString& filePath, const QString& scriptName) {
    QFile script(libraryDbFixture(scriptName));
    if (!script.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << script.fileName().toStdString();
        return {};
    }
    return runSqlite3(filePath, QString::fromUtf8(script.readAll()));
}

QByteArray sha256OfFile(const QString& filePath) {
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result().toHex();
}

} // namespace kwelo::test

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <set>

namespace kwelo::test {

namespace {

QStringList lines(const QString& output) {
    return output.split(QChar('\n'), Qt::SkipEmptyParts);
}

} // namespace

DbSnapshot snapshotDatabase(const QString& filePath) {
    DbSnapshot snapshot;
    const QStringList tables = lines(runSqlite3(filePath,
            QStringLiteral("SELECT name FROM sqlite_master WHERE type='table' "
                           "AND name NOT IN ('settings', 'sqlite_sequence') ORDER BY name;")));
    for (const QString& table : tables) {
        const QStringList columns = lines(runSqlite3(
                filePath, QStringLiteral("SELECT name FROM pragma_table_info('%1');").arg(table)));
        QStringList selected{QStringLiteral("rowid AS \"_rowid_\"")};
        for (const QString& column : columns) {
            selected.append(QStringLiteral("quote(\"%1\") AS \"%1\"").arg(column));
        }
        const QString output = runSqlite3(filePath,
                QStringLiteral(".mode json\nSELECT %1 FROM \"%2\";\n")
                        .arg(selected.join(QStringLiteral(", ")), table));
        const QJsonArray rows = QJsonDocument::fromJson(output.toUtf8()).array();
        for (const QJsonValue& row : rows) {
            const QJsonObject object = row.toObject();
            const QString rowKey =
                    table + QChar('/') + QString::number(object.value("_rowid_").toInteger());
            for (const QString& column : columns) {
                snapshot[rowKey + QChar('/') + column] = object.value(column).toString();
            }
        }
    }
    return snapshot;
}

QStringList changedKeys(const DbSnapshot& before, const DbSnapshot& after) {
    std::set<QString> keys;
    for (const auto& [key, value] : before) {
        const auto found = after.find(key);
        if (found == after.end() || found->second != value) {
            keys.insert(key);
        }
    }
    for (const auto& [key, value] : after) {
        if (!before.count(key)) {
            keys.insert(key);
        }
    }
    return QStringList(keys.begin(), keys.end());
}

} // namespace kwelo::test

namespace kwelo::test {

namespace {

const QByteArray kSessionMarker = QByteArrayLiteral("kwelo-session-ready");

} // namespace

Sqlite3Session::Sqlite3Session(const QString& filePath, const QString& statements)
        : m_process(std::make_unique<QProcess>()) {
    m_process->start(QStringLiteral("sqlite3"), {filePath});
    if (!m_process->waitForStarted(kToolTimeoutMs)) {
        ADD_FAILURE() << "sqlite3 did not start";
        return;
    }
    m_process->write(statements.toUtf8() + "\nSELECT '" + kSessionMarker + "';\n");
    QByteArray output;
    while (!output.contains(kSessionMarker) && m_process->waitForReadyRead(kToolTimeoutMs)) {
        output += m_process->readAllStandardOutput();
    }
    m_ready = output.contains(kSessionMarker);
    if (!m_ready) {
        ADD_FAILURE() << "sqlite3 session did not get ready: "
                      << m_process->readAllStandardError().toStdString();
    }
}

Sqlite3Session::~Sqlite3Session() {
    finish();
}

void Sqlite3Session::finish() {
    if (m_process->state() == QProcess::NotRunning) {
        return;
    }
    m_process->closeWriteChannel();
    if (!m_process->waitForFinished(kToolTimeoutMs)) {
        m_process->kill();
        m_process->waitForFinished(kToolTimeoutMs);
    }
}

} // namespace kwelo::test
