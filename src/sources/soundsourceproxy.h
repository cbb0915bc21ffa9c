#pragma once

#include <QList>
#include <QMimeType>
#include <QString>

namespace kwelo {

// The front through which audio files are opened.
class SoundSourceProxy {
  public:
    // The registered file type of a MIME type; empty when there is none.
    static QString getFileTypeByMimeType(const QMimeType& mimeType);

    // The MIME types the MIME database knows for a file type ("mp3").
    static QList<QMimeType> mimeTypesForFileType(const QString& fileType);

    // Maps the MIME types of a registered file type to it. Called once per
    // file type in ascending order while the providers are registered, before
    // anything is decoded.
    static void registerFileTypeMimeTypes(const QString& fileType);
    // Forgets every mapping.
    static void clearFileTypeMimeTypes();
};

} // namespace kwelo
