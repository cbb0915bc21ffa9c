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
    return QString::fromUtf8(process.readAllStandardOutput());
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
