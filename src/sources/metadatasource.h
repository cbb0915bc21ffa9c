#pragma once

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <qplatformdefs.h>
#include <utility>

#include "track/trackmetadata.h"

namespace kwelo {

// Reads a track's metadata and cover image from its file and writes the
// metadata back into it.
class MetadataSource {
  public:
    virtual ~MetadataSource() = default;

    enum class ImportResult {
        Succeeded = 0,
        Failed = 1,
        Unavailable = 2,
    };
    // Either pointer may be null; that part is then not read. The time is
    // the file's synchronisation time after the import.
    virtual std::pair<ImportResult, QDateTime> importTrackMetadataAndCoverImage(
            TrackMetadata* pTrackMetadata,
            QImage* pCoverImage,
            bool resetMissingTagMetadata) const = 0;

    enum class ExportResult {
        Succeeded = 0,
        Failed = 1,
        Unsupported = 2,
    };
    virtual std::pair<ExportResult, QDateTime> exportTrackMetadata(
            const TrackMetadata& trackMetadata) const = 0;

    // The file's last modification time in UTC; invalid when unavailable
    // or at the epoch start.
    static QDateTime getFileSynchronizedAt(const QFile& file) {
        // Read in UTC directly: a detour through local time costs more than
        // reading the tags of a small file.
        QT_STATBUF fileStat;
        if (QT_STAT(QFile::encodeName(file.fileName()).constData(), &fileStat) != 0) {
            return QDateTime();
        }
        const qint64 msecs = static_cast<qint64>(fileStat.st_mtim.tv_sec) * 1000 +
                fileStat.st_mtim.tv_nsec / 1000000;
        if (msecs == 0) {
            return QDateTime();
        }
        return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
    }
};

}  // namespace kwelo
