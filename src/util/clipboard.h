#pragma once

#include <QList>
#include <QUrl>

#include "util/singleton.h"

// Copies track file URLs to the system clipboard and reads them back. The
// copy sequence is start, add per track, finish.
class Clipboard : public Singleton<Clipboard> {
  public:
    static void start();
    static void add(const QUrl& url);
    // Puts the URLs on the clipboard, also in the form file managers paste.
    static void finish();
    // The URLs on the clipboard; empty when it holds none.
    static QList<QUrl> urls();

    // The bytes of "x-special/gnome-copied-files" for a list of URLs.
    static QByteArray gnomeCopiedFiles(const QList<QUrl>& urls);

  private:
    friend class Singleton<Clipboard>;
    Clipboard() = default;
    ~Clipboard() override = default;

    QList<QUrl> m_urls;
};
