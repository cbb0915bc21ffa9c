#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace kwelo {

// Shows files in the desktop's file browser and opens URLs.
class DesktopHelper {
  public:
    DesktopHelper() = delete;

    // Reveals each file, once per folder; a file that cannot be revealed
    // opens its folder, or the nearest existing ancestor, or home.
    static void openInFileBrowser(const QStringList& paths);
    static bool openUrl(const QUrl& url);

    // The command that selects a file in the file browser, split at single
    // spaces, the path appended as the last argument. Empty: the folder is
    // opened instead. Set once per process, before first use.
    static void setRevealCommand(const QString& command);
    static QString revealCommand();
};

} // namespace kwelo
