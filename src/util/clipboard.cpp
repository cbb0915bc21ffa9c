#include "util/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "util/assert.h"

namespace {

Clipboard* clipboardInstance() {
    Clipboard* pInstance = Singleton<Clipboard>::instance();
    DEBUG_ASSERT(pInstance);
    return pInstance;
}

} // namespace

void Clipboard::start() {
    if (Clipboard* pInstance = clipboardInstance()) {
        pInstance->m_urls.clear();
    }
}

void Clipboard::add(const QUrl& url) {
    if (Clipboard* pInstance = clipboardInstance()) {
        pInstance->m_urls.append(url);
    }
}

QByteArray Clipboard::gnomeCopiedFiles(const QList<QUrl>& urls) {
    QByteArray bytes("copy");
    for (const QUrl& url : urls) {
        bytes.append('\n');
        bytes.append(url.toEncoded(QUrl::FullyEncoded));
    }
    return bytes;
}

void Clipboard::finish() {
    Clipboard* pInstance = clipboardInstance();
    if (!pInstance) {
        return;
    }
    auto* pMimeData = new QMimeData();
    pMimeData->setUrls(pInstance->m_urls);
    pMimeData->setData(QStringLiteral("x-special/gnome-copied-files"),
            gnomeCopiedFiles(pInstance->m_urls));
    QGuiApplication::clipboard()->setMimeData(pMimeData, QClipboard::Clipboard);
}

QList<QUrl> Clipboard::urls() {
    const QMimeData* pMimeData = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    if (!pMimeData) {
        return {};
    }
    return pMimeData->urls();
}
