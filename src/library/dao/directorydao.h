#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <utility>

#include "library/dao/dao.h"
#include "library/relocatedtrack.h"
#include "util/fileinfo.h"

// The root music directories that library scans walk (table
// "directories"), stored as the absolute locations they were added with.
// Opens no transaction of its own except the savepoint that makes a
// relocation all or nothing. Threads: only the thread that owns the
// connection.
class DirectoryDAO : public DAO {
  public:
    struct RootDirectoryInfo {
        QString directory;
        quint32 trackCount;
        quint32 totalDuration;
    };

    enum class AddResult {
        Ok = 0,
        AlreadyWatching = 1,
        InvalidOrMissingDirectory = 2,
        UnreadableDirectory = 3,
        SqlError = 4,
    };

    enum class RemoveResult {
        Ok = 0,
        NotFound = 1,
        SqlError = 2,
    };

    enum class RelocateResult {
        Ok = 0,
        InvalidOrMissingDirectory = 1,
        UnreadableDirectory = 2,
        SqlError = 3,
    };

    ~DirectoryDAO() override = default;

    // Sets track_locations.directory to the text before the last "/" of
    // each location, on the given connection.
    void repairDatabase(const QSqlDatabase& database);

    QList<kwelo::FileInfo> loadAllDirectories(bool skipInvalidOrMissing = false) const;
    // Tracks count only when their file lies directly in the root.
    QList<RootDirectoryInfo> getRootDirectories() const;

    // Refuses a directory inside a known root; drops known roots inside it.
    AddResult addDirectory(const kwelo::FileInfo& newDir) const;
    // Matches the stored text exactly.
    RemoveResult removeDirectory(const kwelo::FileInfo& oldDir) const;

    // Moves the root and every track below it; on SqlError nothing of the
    // relocation is left in the database.
    std::pair<RelocateResult, QList<RelocatedTrack>> relocateDirectory(
            const QString& oldDirectory, const QString& newDirectory) const;

  private:
    // Whether the canonical location lies in a root that exists now.
    bool isInsideExistingRoot(const QString& canonicalLocation) const;
    bool renameRoot(const QString& oldDirectory, const QString& newDirectory) const;
    std::optional<QList<RelocatedTrack>> moveTracks(
            const QString& oldDirectory, const QString& newDirectory) const;
};
