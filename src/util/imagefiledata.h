#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// A decoded image together with the exact bytes of its file and the name of
// their format, so that a cover can be copied to another file without
// re-encoding. Copies are cheap (implicitly shared).
class ImageFileData : public QImage {
  public:
    // Decodes the bytes (the format is detected from them); the format name
    // is detected as well when none is given. Undecodable bytes give a null
    // image.
    explicit ImageFileData(
            const QByteArray& fileBytes, const QByteArray& coverArtFormat = QByteArray());

    // An image that was not read from a file: saving encodes it.
    explicit ImageFileData(const QImage& image) :
            QImage(image) {
    }

    // The image reader's lower-case name of the format of the bytes (e.g.
    // "jpeg", "png"); empty when it detects none.
    static QByteArray readFormatFrom(const QByteArray& fileBytes);

    // Reads the whole file; a file that cannot be read gives a null image
    // without bytes.
    static ImageFileData fromFilePath(const QString& coverPath);

    // Writes the stored bytes unchanged when the path's suffix equals the
    // format name, otherwise (or without stored bytes) encodes the image in
    // the format implied by the suffix. The old file is replaced atomically
    // and only when the new content was written completely.
    bool saveFile(const QString& coverPath) const;

    const QByteArray& fileBytes() const {
        return m_fileBytes;
    }
    const QByteArray& coverArtFormat() const {
        return m_coverArtFormat;
    }

  private:
    bool saveImage(const QString& coverPath) const;

    QByteArray m_fileBytes;
    QByteArray m_coverArtFormat;
};
