#include "util/safelywritablefile.h"

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>

#include "util/assert.h"
#include "util/logger.h"
#include "util/realtime.h"

namespace kwelo {

namespace {

const Logger kLogger("SafelyWritableFile");

// Also true for a dangling symbolic link.
bool pathIsTaken(const QString& path) {
    const QFileInfo fileInfo(path);
    return fileInfo.exists() || fileInfo.isSymLink();
}

// Flushes the file's content to the disk; errno is set on failure.
bool syncToDisk(const QString& path, int openFlags) {
    const int fd = ::open(QFile::encodeName(path).constData(), openFlags | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool synced = ::fsync(fd) == 0;
    const int syncErrno = errno;
    ::close(fd);
    errno = syncErrno;
    return synced;
}

} // namespace

SafelyWritableFile::SafelyWritableFile(const QString& origFileName, SafetyMode safetyMode) {
    if (!QFileInfo(origFileName).isWritable()) {
        kLogger.warning() << "Failed to prepare file for writing:" << origFileName
                          << "is not writable.";
        return;
    }
    switch (safetyMode) {
    case SafetyMode::Direct:
        DEBUG_ASSERT(m_tempFileName.isNull());
        m_origFileName = origFileName;
        return;
    case SafetyMode::CloneAndReplace: {
        const QString tempFileName =
                QFileInfo(origFileName).canonicalFilePath() + kSafelyWritableTempFileSuffix;
        if (cloneExclusively(origFileName, tempFileName)) {
            m_origFileName = origFileName;
            m_tempFileName = tempFileName;
        }
        return;
    }
    case SafetyMode::WriteAndReplace: {
        const QFileInfo origFileInfo(origFileName);
        const QString tempFileName = origFileInfo.canonicalPath() + QLatin1Char('/') +
                kSafelyWritableTempFilePrefix + origFileInfo.completeBaseName() +
                QLatin1Char('.') + origFileInfo.suffix();
        if (createExclusively(origFileName, tempFileName)) {
            m_origFileName = origFileName;
            m_tempFileName = tempFileName;
        }
        return;
    }
    }
    // Any other mode: not ready.
}

SafelyWritableFile::~SafelyWritableFile() {
    cancel();
}

bool SafelyWritableFile::createExclusively(
        const QString& origFileName, const QString& tempFileName) {
    // Created now, not when the caller writes: whatever has that name, even
    // a link put there in between, is not ours to write through or remove.
    // NewOnly neither follows nor replaces anything.
    QFile tempFile(tempFileName);
    if (!tempFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        if (pathIsTaken(tempFileName)) {
            kLogger.warning() << "Failed to prepare file for writing:" << origFileName
                              << "- Temporary file already exists:" << tempFileName;
        } else {
            kLogger.warning() << tempFile.errorString()
                              << "- Failed to create temporary file before writing:"
                              << tempFileName;
        }
        return false;
    }
    return true;
}

bool SafelyWritableFile::cloneExclusively(
        const QString& origFileName, const QString& tempFileName) {
    QFile origFile(origFileName);
    QFile tempFile(tempFileName);
    // NewOnly never replaces or follows anything that is in the way.
    if (!origFile.open(QIODevice::ReadOnly) ||
            !tempFile.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        const QString errorString = origFile.isOpen() ? tempFile.errorString()
                                                      : origFile.errorString();
        kLogger.warning() << errorString
                          << "- Failed to clone original into temporary file before writing:"
                          << origFileName << "->" << tempFileName;
        return false;
    }
    bool copied = true;
    QByteArray buffer;
    while (copied && !origFile.atEnd()) {
        buffer = origFile.read(1 << 20);
        copied = !(buffer.isEmpty() && origFile.error() != QFileDevice::NoError) &&
                tempFile.write(buffer) == buffer.size();
    }
    copied = copied && tempFile.flush();
    tempFile.setPermissions(origFile.permissions());
    const QString errorString = tempFile.error() != QFileDevice::NoError
            ? tempFile.errorString()
            : origFile.errorString();
    tempFile.close();
    origFile.close();
    DEBUG_ASSERT(tempFile.exists());
    const qint64 origSize = QFileInfo(origFileName).size();
    const qint64 tempSize = QFileInfo(tempFileName).size();
    if (!copied) {
        kLogger.warning() << errorString
                          << "- Failed to clone original into temporary file before writing:"
                          << origFileName << "->" << tempFileName;
    } else {
        VERIFY_OR_DEBUG_ASSERT(origSize == tempSize) {
            kLogger.warning() << "Failed to verify size after cloning original into temporary "
                                 "file before writing:"
                              << origSize << "<>" << tempSize;
            copied = false;
        }
    }
    if (!copied && tempFile.exists() && !tempFile.remove()) {
        kLogger.warning() << tempFile.errorString()
                          << "- Failed to remove temporary file:" << tempFileName;
    }
    return copied;
}

bool SafelyWritableFile::commit() {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    if (m_tempFileName.isEmpty()) {
        return true; // nothing to do
    }
    const QString origFilePath = QFileInfo(m_origFileName).canonicalFilePath();
    if (!pathIsTaken(m_tempFileName)) {
        kLogger.warning() << "Temporary file not found:" << m_tempFileName;
        return false;
    }
    if (!syncToDisk(m_tempFileName, O_RDONLY)) {
        kLogger.critical() << qt_error_string(errno)
                           << "- Failed to flush temporary file before renaming:"
                           << m_tempFileName;
        return false;
    }
    if (!origFilePath.isEmpty()) {
        // The new file takes over the permissions of the one it replaces.
        QFile::setPermissions(m_tempFileName, QFile::permissions(origFilePath));
    }
    // One rename replaces the target: there is never a moment without it,
    // and on failure the old file stays as it was.
    if (::rename(QFile::encodeName(m_tempFileName).constData(),
                QFile::encodeName(origFilePath).constData()) != 0) {
        kLogger.critical() << qt_error_string(errno)
                           << "- Failed to rename temporary file after writing:"
                           << m_tempFileName << "->" << origFilePath;
        return false;
    }
    // Make the rename itself durable.
    syncToDisk(QFileInfo(origFilePath).absolutePath(), O_RDONLY | O_DIRECTORY);
    m_origFileName.clear();
    m_tempFileName.clear();
    return true;
}

void SafelyWritableFile::cancel() {
    if (m_tempFileName.isEmpty()) {
        return;
    }
    QFile tempFile(m_tempFileName);
    if (pathIsTaken(m_tempFileName) && !tempFile.remove()) {
        kLogger.warning() << tempFile.errorString()
                          << "- Failed to remove temporary file:" << m_tempFileName;
    }
    m_origFileName.clear();
    m_tempFileName.clear();
}

} // namespace kwelo
