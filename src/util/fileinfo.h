#pragma once

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include "util/assert.h"

namespace kwelo {

// A file path with the two locations files are keyed by: the absolute
// location (the library stores tracks by it) and the canonical location
// (symbolic links, "." and ".." resolved; the track cache and the sandbox
// identify files by it).
class FileInfo final {
  public:
    FileInfo() = default;
    explicit FileInfo(const QFileInfo& fileInfo)
            : m_fileInfo(fileInfo) {
    }
    explicit FileInfo(const QString& filePath)
            : m_fileInfo(filePath) {
    }

    static FileInfo fromQUrl(const QUrl& url) {
        return FileInfo(url.toLocalFile());
    }

    // Whether the path is absolute.
    static bool hasLocation(const QFileInfo& fileInfo);
    bool hasLocation() const {
        return hasLocation(m_fileInfo);
    }

    // The absolute file path.
    QString location() const;
    // The canonical file path as currently cached; empty when the file does
    // not exist.
    QString canonicalLocation() const;
    // Like canonicalLocation, but refreshes the cached attributes when the
    // file was not found, to catch files created since.
    QString resolveCanonicalLocation();

    // Whether sub equals root or continues it after a "/". Both are
    // canonical locations; roots are given without a trailing "/".
    static bool isRootSubCanonicalLocation(
            const QString& rootCanonicalLocation, const QString& subCanonicalLocation);

    QUrl toQUrl() const {
        const QFileInfo& fileInfo = m_fileInfo;
        DEBUG_ASSERT(hasLocation(fileInfo));
        return QUrl::fromLocalFile(location());
    }
    QDir toQDir() const;
    QFile toQFile(QObject* pParent = nullptr) const {
        return QFile(location(), pParent);
    }

    const QFileInfo& asQFileInfo() const {
        return m_fileInfo;
    }

    bool exists() const {
        return m_fileInfo.exists();
    }
    bool isFile() const {
        return m_fileInfo.isFile();
    }
    bool isDir() const {
        return m_fileInfo.isDir();
    }
    bool isReadable() const {
        return m_fileInfo.isReadable();
    }
    bool isWritable() const {
        return m_fileInfo.isWritable();
    }
    QString fileName() const {
        return m_fileInfo.fileName();
    }
    void refresh() {
        m_fileInfo.refresh();
    }

    friend bool operator==(const FileInfo& lhs, const FileInfo& rhs) {
        return lhs.m_fileInfo == rhs.m_fileInfo;
    }
    friend bool operator!=(const FileInfo& lhs, const FileInfo& rhs) {
        return !(lhs == rhs);
    }

  private:
    QFileInfo m_fileInfo;
};

inline QDebug operator<<(QDebug debug, const FileInfo& fileInfo) {
    return debug << fileInfo.asQFileInfo();
}

} // namespace kwelo
