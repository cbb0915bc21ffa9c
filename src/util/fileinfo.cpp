#include "util/fileinfo.h"

#include "util/assert.h"

namespace kwelo {

// static
bool FileInfo::hasLocation(const QFileInfo& fileInfo) {
    DEBUG_ASSERT(QFileInfo().isRelative());
    return !fileInfo.isRelative();
}

QString FileInfo::location() const {
    DEBUG_ASSERT(hasLocation(m_fileInfo));
    return m_fileInfo.absoluteFilePath();
}

QString FileInfo::canonicalLocation() const {
    DEBUG_ASSERT(hasLocation(m_fileInfo));
    return m_fileInfo.canonicalFilePath();
}

QString FileInfo::resolveCanonicalLocation() {
    DEBUG_ASSERT(hasLocation(m_fileInfo));
    QString canonicalLocation = m_fileInfo.canonicalFilePath();
    if (!canonicalLocation.isEmpty()) {
        return canonicalLocation;
    }
    m_fileInfo.refresh();
    return m_fileInfo.canonicalFilePath();
}

// static
bool FileInfo::isRootSubCanonicalLocation(
        const QString& rootCanonicalLocation, const QString& subCanonicalLocation) {
    VERIFY_OR_DEBUG_ASSERT(!rootCanonicalLocation.isEmpty()) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(!subCanonicalLocation.isEmpty()) {
        return false;
    }
    DEBUG_ASSERT(QDir::isAbsolutePath(rootCanonicalLocation));
    DEBUG_ASSERT(QDir::isAbsolutePath(subCanonicalLocation));
    if (subCanonicalLocation.size() < rootCanonicalLocation.size()) {
        return false;
    }
    if (subCanonicalLocation.size() > rootCanonicalLocation.size() &&
            subCanonicalLocation.at(rootCanonicalLocation.size()) != QLatin1Char('/')) {
        return false;
    }
    return subCanonicalLocation.startsWith(rootCanonicalLocation, Qt::CaseSensitive);
}

QDir FileInfo::toQDir() const {
    DEBUG_ASSERT(!m_fileInfo.isFile());
    DEBUG_ASSERT(hasLocation(m_fileInfo));
    return QDir(location());
}

} // namespace kwelo
