#include "util/autofilereloader.h"

AutoFileReloader::AutoFileReloader(const RuntimeLoggingCategory& logger, QObject* parent)
        : QObject(parent),
          m_logger(QString::fromLatin1(logger().categoryName())) {
    connect(&m_fileWatcher,
            &QFileSystemWatcher::fileChanged,
            this,
            &AutoFileReloader::slotFileChanged);
}

void AutoFileReloader::addPath(const QString& path) {
    m_fileWatcher.addPath(path);
    m_watchedPaths.insert(path);
}

void AutoFileReloader::clear() {
    const QStringList files = m_fileWatcher.files();
    if (!files.isEmpty()) {
        m_fileWatcher.removePaths(files);
    }
    const QStringList directories = m_fileWatcher.directories();
    if (!directories.isEmpty()) {
        m_fileWatcher.removePaths(directories);
    }
}

void AutoFileReloader::slotFileChanged(const QString& changedFile) {
    if (m_logger().isDebugEnabled()) {
        qCDebug(m_logger()) << "File" << changedFile << "has been changed.";
    }
    if (!m_watchedPaths.remove(changedFile)) {
        return;
    }
    m_fileWatcher.removePath(changedFile);
    emit fileChanged(changedFile);
}
