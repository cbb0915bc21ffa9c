#pragma once

#include <QDomDocument>
#include <QDomElement>
#include <QString>

// Reading and writing the effects' preset files.
//
// Threads: the effects model's thread; file access blocks.
namespace kwelo::presetfile {

// A folder below a base folder (the settings or the resource folder, with or
// without a closing "/"): base + subFolder, with one "/" between them.
QString folderBelow(const QString& baseFolder, const QString& subFolder);

// A document of type docTypeName holding only the XML declaration (version
// 1.0, encoding utf-8); the caller appends the root element.
QDomDocument makeDocument(const QString& docTypeName);

enum class WriteStatus {
    Written,
    // The folder or the temporary file could not be made.
    NotOpened,
    // Writing, flushing or the rename failed.
    NotWritten,
};

// Writes the document (UTF-8, one blank of indentation per level) to a
// temporary file created in the same folder, flushed to disk and renamed
// over path, creating the folder first when it is missing. On failure the
// reason is in *pErrorString and the old file stays as it was.
WriteStatus writeDocument(
        const QString& path, const QDomDocument& document, QString* pErrorString);

} // namespace kwelo::presetfile
