#include "sources/soundsourceproxy.h"

#include <QHash>
#include <QMimeDatabase>

#include "util/assert.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceProxy");

// Written only during registration at start-up, read-only afterwards.
QHash<QMimeType, QString> s_fileTypeByMimeType;

} // namespace

QString SoundSourceProxy::getFileTypeByMimeType(const QMimeType& mimeType) {
    return s_fileTypeByMimeType.value(mimeType);
}

QList<QMimeType> SoundSourceProxy::mimeTypesForFileType(const QString& fileType) {
    const QMimeDatabase mimeDatabase;
    const QList<QMimeType> mimeTypes = mimeDatabase.mimeTypesForFileName(
            QStringLiteral("prefix.") + fileType);
    if (fileType == QLatin1String("opus")) {
        // Opus files are Ogg files, which the database would list first.
        for (const QMimeType& mimeType : mimeTypes) {
            if (mimeType.name() == QLatin1String("audio/x-opus+ogg")) {
                return {mimeType};
            }
        }
    }
    if (fileType == QLatin1String("stem.mp4") || fileType == QLatin1String("stem.m4a")) {
        // Stem files share their MIME types with plain MP4 files.
        return {};
    }
    return mimeTypes;
}

void SoundSourceProxy::registerFileTypeMimeTypes(const QString& fileType) {
    const QList<QMimeType> mimeTypes = mimeTypesForFileType(fileType);
    for (const QMimeType& mimeType : mimeTypes) {
        if (mimeType.isDefault()) {
            continue;
        }
        kLogger.debug() << "Registering MIME type" << mimeType << "for file type" << fileType;
        DEBUG_ASSERT(!s_fileTypeByMimeType.contains(mimeType));
        s_fileTypeByMimeType.insert(mimeType, fileType);
    }
}

void SoundSourceProxy::clearFileTypeMimeTypes() {
    s_fileTypeByMimeType.clear();
}

} // namespace kwelo
