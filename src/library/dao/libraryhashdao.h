#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include "library/dao/dao.h"

// The directory hashes of library scans (table "LibraryHashes") with the
// two flags that follow a directory through a scan. Hashes are unsigned
// 64-bit values stored as the signed integer with the same bits. Failures
// are logged, never reported. Threads: only the thread that owns the
// connection.
class LibraryHashDAO : public DAO {
  public:
    ~LibraryHashDAO() override = default;

    QHash<QString, quint64> getDirectoryHashes() const;
    void saveDirectoryHash(const QString& dirPath, quint64 hash) const;
    void updateDirectoryHash(const QString& dirPath, quint64 hash, int dirDeleted) const;
    // Hash 0 and needing verification: the next scan finds it changed.
    void clearDirectoryHash(const QString& dirPath) const;
    void updateDirectoryStatuses(const QStringList& dirPaths, bool deleted, bool verified) const;
    void invalidateAllDirectories() const;
    void markUnverifiedDirectoriesAsDeleted() const;
    void removeDeletedDirectoryHashes() const;
    QStringList getDeletedDirectories() const;
};
