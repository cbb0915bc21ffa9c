#include "library/dao/libraryhashdao.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include "util/db/sqlstringformatter.h"

namespace {

// The database stores signed integers; the bits pass unchanged both ways.
qint64 toStored(quint64 hash) {
    return static_cast<qint64>(hash);
}

quint64 fromStored(const QVariant& value) {
    return static_cast<quint64>(value.toLongLong());
}

constexpr int kFlagSet = 1;
constexpr int kFlagClear = 0;

// Runs a prepared statement; logs a failure with the operation's words.
bool execOrLog(QSqlQuery* pQuery, const QString& context) {
    if (pQuery->exec()) {
        return true;
    }
    KWELO_LOG_FAILED_QUERY(*pQuery, context);
    return false;
}

}  // namespace

QHash<QString, quint64> LibraryHashDAO::getDirectoryHashes() const {
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    query.prepare(QStringLiteral("SELECT hash, directory_path FROM LibraryHashes"));
    QHash<QString, quint64> hashes;
    if (!execOrLog(&query, QString())) {
        return hashes;
    }
    const QSqlRecord record = query.record();
    const int hashColumn = record.indexOf(QStringLiteral("hash"));
    const int pathColumn = record.indexOf(QStringLiteral("directory_path"));
    while (query.next()) {
        hashes.insert(query.value(pathColumn).toString(), fromStored(query.value(hashColumn)));
    }
    return hashes;
}

void LibraryHashDAO::saveDirectoryHash(const QString& dirPath, quint64 hash) const {
    QSqlQuery query(m_database);
    query.prepare(
            QStringLiteral("INSERT INTO LibraryHashes (directory_path, hash, directory_deleted) "
                           "VALUES (:directory_path, :hash, :directory_deleted)"));
    query.bindValue(QStringLiteral(":directory_path"), dirPath);
    query.bindValue(QStringLiteral(":hash"), toStored(hash));
    query.bindValue(QStringLiteral(":directory_deleted"), kFlagClear);
    execOrLog(&query, QStringLiteral("Creating new dirhash failed."));
}

void LibraryHashDAO::updateDirectoryHash(
        const QString& dirPath, quint64 hash, int dirDeleted) const {
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral(
            "UPDATE LibraryHashes SET hash=:hash, directory_deleted=:directory_deleted, "
            "needs_verification=0 WHERE directory_path=:directory_path"));
    query.bindValue(QStringLiteral(":hash"), toStored(hash));
    query.bindValue(QStringLiteral(":directory_deleted"), dirDeleted);
    query.bindValue(QStringLiteral(":directory_path"), dirPath);
    execOrLog(&query, QStringLiteral("Updating existing dirhash failed."));
}

void LibraryHashDAO::clearDirectoryHash(const QString& dirPath) const {
    QSqlQuery query(m_database);
    query.prepare(
            QStringLiteral("UPDATE LibraryHashes SET hash=:hash, needs_verification=1 "
                           "WHERE directory_path=:directory_path"));
    query.bindValue(QStringLiteral(":directory_path"), dirPath);
    query.bindValue(QStringLiteral(":hash"), toStored(0));
    execOrLog(&query, QStringLiteral("Clearing existing dirhash for %1 failed.").arg(dirPath));
}

void LibraryHashDAO::updateDirectoryStatuses(
        const QStringList& dirPaths, bool deleted, bool verified) const {
    // The paths become string literals quoted by the driver.
    const QString pathList = SqlStringFormatter::formatList(m_database, dirPaths);
    QSqlQuery query(m_database);
    query.prepare(
            QStringLiteral("UPDATE LibraryHashes SET directory_deleted=:directory_deleted, "
                           "needs_verification=:needs_verification WHERE directory_path IN (%1)")
                    .arg(pathList));
    query.bindValue(QStringLiteral(":directory_deleted"), deleted ? kFlagSet : kFlagClear);
    query.bindValue(QStringLiteral(":needs_verification"), verified ? kFlagClear : kFlagSet);
    execOrLog(&query, QStringLiteral("Updating directory status failed."));
}

void LibraryHashDAO::invalidateAllDirectories() const {
    QSqlQuery query(m_database);
    query.prepare(QStringLiteral("UPDATE LibraryHashes SET needs_verification=1"));
    execOrLog(&query,
            QStringLiteral("Couldn't mark directories previously hashed as needing verification."));
}

void LibraryHashDAO::markUnverifiedDirectoriesAsDeleted() const {
    QSqlQuery query(m_database);
    query.prepare(
            QStringLiteral("UPDATE LibraryHashes SET directory_deleted=:directory_deleted "
                           "WHERE needs_verification=1"));
    query.bindValue(QStringLiteral(":directory_deleted"), kFlagSet);
    execOrLog(&query, QString());
}

void LibraryHashDAO::removeDeletedDirectoryHashes() const {
    QSqlQuery query(m_database);
    query.prepare(
            QStringLiteral("DELETE FROM LibraryHashes WHERE directory_deleted=:directory_deleted"));
    query.bindValue(QStringLiteral(":directory_deleted"), kFlagSet);
    execOrLog(&query, QString());
}

QStringList LibraryHashDAO::getDeletedDirectories() const {
    QSqlQuery query(m_database);
    query.setForwardOnly(true);
    query.prepare(
            QStringLiteral("SELECT directory_path FROM LibraryHashes WHERE directory_deleted=1"));
    QStringList paths;
    if (!execOrLog(&query, QString())) {
        return paths;
    }
    while (query.next()) {
        paths.append(query.value(0).toString());
    }
    return paths;
}
