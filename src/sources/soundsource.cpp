#include "sources/soundsource.h"

#include <QMimeDatabase>

#include "sources/soundsourceproxy.h"
#include "sources/steminfoimporter.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSource");

// Sound sources are only ever made for local files.
QUrl validateLocalFileUrl(QUrl url) {
    DEBUG_ASSERT(url.isValid());
    VERIFY_OR_DEBUG_ASSERT(url.isLocalFile()) {
        kLogger.warning() << "Unsupported URL:" << url.toString();
    }
    return url;
}

QString localFilePath(const QUrl& url) {
    DEBUG_ASSERT(url.isLocalFile());
    return url.toLocalFile();
}

bool isUnknownMimeType(const QMimeType& mimeType) {
    return !mimeType.isValid() || mimeType.isDefault();
}

} // namespace

SoundSource::SoundSource(const QUrl& url, const QString& type) :
        AudioSource(validateLocalFileUrl(url)),
        MetadataSourceTagLib(localFilePath(getUrl()), type),
        m_type(type) {
}

QString SoundSource::getTypeFromUrl(const QUrl& url) {
    const QString filePath = validateLocalFileUrl(url).toLocalFile();
    return getTypeFromFile(QFileInfo(filePath));
}

QString SoundSource::getTypeFromFile(const QFileInfo& fileInfo) {
    const QString fileSuffix = fileInfo.suffix().toLower().trimmed();
    // Both formats are recognised reliably by their suffix.
    if (fileSuffix == QLatin1String("opus") || fileSuffix == QLatin1String("flac")) {
        return fileSuffix;
    }
    const QString filePath = fileInfo.filePath();
    const QMimeDatabase mimeDatabase;
    QMimeType mimeType = mimeDatabase.mimeTypeForFile(fileInfo, QMimeDatabase::MatchContent);
    // Stem files are MP4 files to the MIME database; only their manifest
    // tells them apart.
    if (StemInfoImporter::maybeStemFile(filePath, mimeType) &&
            StemInfoImporter::hasStemAtom(filePath)) {
        return QStringLiteral("stem.mp4");
    }
    if (isUnknownMimeType(mimeType)) {
        if (fileInfo.exists()) {
            qInfo() << "Unable to detect MIME type from file" << filePath;
        } else {
            qInfo() << "Unable to detect MIME type from not existing file" << filePath;
        }
        mimeType = mimeDatabase.mimeTypeForFile(fileInfo, QMimeDatabase::MatchExtension);
        if (isUnknownMimeType(mimeType)) {
            return fileSuffix;
        }
    }
    const QString fileType = SoundSourceProxy::getFileTypeByMimeType(mimeType);
    if (fileType.isEmpty()) {
        qWarning() << "No file type registered for MIME type" << mimeType;
        return fileSuffix;
    }
    if (fileType != fileSuffix && !mimeType.suffixes().contains(fileSuffix, Qt::CaseSensitive)) {
        qWarning() << "Using type" << fileType << "instead of" << fileSuffix
                   << "according to the detected MIME type" << mimeType << "of file"
                   << filePath;
    }
    return fileType;
}

} // namespace kwelo
