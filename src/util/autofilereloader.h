#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QSet>
#include <QString>

#include "util/runtimeloggingcategory.h"

// Reports each change of a watched file once; the owner adds the path again
// after it reloaded the file.
class AutoFileReloader : public QObject {
    Q_OBJECT
  public:
    // Logs to a category of the same name as the given one.
    explicit AutoFileReloader(const RuntimeLoggingCategory& logger, QObject* parent = nullptr);

    void addPath(const QString& path);
    // Stops watching every path; the recorded set stays.
    void clear();

  signals:
    void fileChanged(const QString& filepath);

  private slots:
    void slotFileChanged(const QString& changedFile);

  private:
    QFileSystemWatcher m_fileWatcher;
    QSet<QString> m_watchedPaths;
    const RuntimeLoggingCategory m_logger;
};
