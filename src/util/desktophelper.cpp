#include "util/desktophelper.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <optional>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("DesktopHelper");

// No file manager command selects a file on every Linux desktop, so the
// folder is opened unless a command is configured.
std::optional<QString> s_revealCommand;

} // namespace

void DesktopHelper::setRevealCommand(const QString& command) {
    s_revealCommand = command;
}

QString DesktopHelper::revealCommand() {
    if (!s_revealCommand) {
        s_revealCommand = QString();
    }
    return *s_revealCommand;
}

bool DesktopHelper::openUrl(const QUrl& url) {
    return QDesktopServices::openUrl(url);
}

void DesktopHelper::openInFileBrowser(const QStringList& paths) {
    const QString command = revealCommand();
    QSet<QString> openedDirs;
    for (const QString& path : paths) {
        QDir dir = QFileInfo(path).absoluteDir();
        if (openedDirs.contains(dir.path())) {
            continue;
        }
        if (QFileInfo::exists(path) && !command.isEmpty()) {
            // The path is an argument of its own: never seen by a shell.
            QStringList arguments = command.split(QLatin1Char(' '));
            arguments.append(QDir::toNativeSeparators(path));
            const QString program = arguments.takeFirst();
            kLogger.debug() << "Calling:" << program << arguments;
            QProcess::startDetached(program, arguments);
            openedDirs.insert(dir.path());
            continue;
        }
        QString dirPath = dir.path();
        while (!QDir(dirPath).exists() && !dirPath.isEmpty()) {
            const int slash = dirPath.lastIndexOf(QLatin1Char('/'));
            dirPath = slash < 0 ? QString() : dirPath.left(slash);
        }
        if (dirPath.isEmpty() || !QDir(dirPath).exists()) {
            dirPath = QDir::homePath();
        }
        dir = QDir(dirPath);
        kLogger.debug() << "opening:" << dir.absolutePath();
        if (openedDirs.contains(dir.path())) {
            continue;
        }
        QDesktopServices::openUrl(QUrl::fromLocalFile(dir.absolutePath()));
        openedDirs.insert(dir.path());
    }
}

} // namespace kwelo
