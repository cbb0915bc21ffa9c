#pragma once

#include <QList>
#include <QMimeDatabase>
#include <QMimeType>
#include <QString>

#include "track/steminfo.h"

namespace kwelo {

// The stems of multi-stem files (MP4 containers with a stem manifest).
class StemInfoImporter {
  public:
    // Whether the file may hold stems. An invalid or default MIME type is
    // detected from the content, then from the file name.
    static bool maybeStemFile(const QString& filePath, QMimeType mimeType = QMimeType()) {
        const QMimeDatabase mimeDatabase;
        if (!mimeType.isValid() || mimeType.isDefault()) {
            mimeType = mimeDatabase.mimeTypeForFile(filePath, QMimeDatabase::MatchContent);
        }
        if (!mimeType.isValid() || mimeType.isDefault()) {
            mimeType = mimeDatabase.mimeTypeForFile(filePath, QMimeDatabase::MatchExtension);
        }
        return mimeType.inherits(QStringLiteral("audio/mp4")) ||
               mimeType.inherits(QStringLiteral("video/mp4"));
    }

    // The stems listed in the file's stem manifest. The manifest reader
    // comes with the stem decoder; until then no file lists stems.
    static QList<StemInfo> importStemInfos(const QString& filePath) {
        Q_UNUSED(filePath);
        return {};
    }
};

}  // namespace kwelo
