#include "util/imagefiledata.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSaveFile>

#include "util/assert.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("ImageFileData");

}  // namespace

ImageFileData::ImageFileData(const QByteArray& fileBytes, const QByteArray& coverArtFormat) :
        QImage(QImage::fromData(fileBytes)),
        m_fileBytes(fileBytes),
        m_coverArtFormat(coverArtFormat.isEmpty() ? readFormatFrom(fileBytes) : coverArtFormat) {
}

// static
QByteArray ImageFileData::readFormatFrom(const QByteArray& fileBytes) {
    QByteArray bytes = fileBytes;
    QBuffer buffer(&bytes);
    if (!buffer.open(QIODevice::ReadOnly)) {
        kLogger.warning() << "Failed to open buffer";
        return QByteArray();
    }
    QImageReader reader(&buffer);
    const QByteArray coverArtFormat = reader.format();
    VERIFY_OR_DEBUG_ASSERT(!coverArtFormat.isEmpty()) {
        return QByteArray();
    }
    return coverArtFormat;
}

// static
ImageFileData ImageFileData::fromFilePath(const QString& coverPath) {
    QFile file(coverPath);
    if (!file.open(QIODevice::ReadOnly)) {
        kLogger.warning() << "Failed to open cover art file" << coverPath;
        return ImageFileData(QByteArray());
    }
    // The constructor detects the format from the bytes.
    return ImageFileData(file.readAll());
}

bool ImageFileData::saveFile(const QString& coverPath) const {
    if (m_fileBytes.isEmpty()) {
        return saveImage(coverPath);
    }
    const QString suffix = QFileInfo(coverPath).suffix();
    if (suffix != QString::fromLatin1(m_coverArtFormat)) {
        kLogger.warning() << "Cover Art format and extension does not match!"
                          << "Cover art format:" << m_coverArtFormat << "File extension:" << suffix;
        return saveImage(coverPath);
    }
    QSaveFile file(coverPath);
    if (!file.open(QIODevice::WriteOnly)) {
        kLogger.warning() << "Failed to open cover art file" << coverPath;
        return false;
    }
    const qint64 written = file.write(m_fileBytes);
    if (written != m_fileBytes.size() || !file.commit()) {
        kLogger.warning() << "Failed to write cover art" << coverPath;
        file.cancelWriting();
        return false;
    }
    return true;
}

// Encodes the image part in the format named by the path's suffix.
bool ImageFileData::saveImage(const QString& coverPath) const {
    const QByteArray format = QFileInfo(coverPath).suffix().toLower().toLatin1();
    QSaveFile file(coverPath);
    if (!file.open(QIODevice::WriteOnly)) {
        kLogger.warning() << "Failed to open cover art file" << coverPath;
        return false;
    }
    if (!save(&file, format.isEmpty() ? nullptr : format.constData()) || !file.commit()) {
        kLogger.warning() << "Failed to write cover art" << coverPath;
        file.cancelWriting();
        return false;
    }
    return true;
}
