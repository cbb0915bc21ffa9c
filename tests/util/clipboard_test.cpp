#include "util/clipboard.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "support/qtprinters.h"

namespace {

class ClipboardTest : public testing::Test {
  protected:
    void SetUp() override {
        Singleton<Clipboard>::createInstance();
    }
    void TearDown() override {
        Singleton<Clipboard>::destroy();
    }
};

TEST_F(ClipboardTest, CopiesTracksInBothForms) {
    const QList<QUrl> urls = {QUrl::fromLocalFile(QStringLiteral("/music/Ünïcode track.mp3")),
            QUrl::fromLocalFile(QStringLiteral("/music/100% #1?.flac"))};
    Clipboard::start();
    for (const QUrl& url : urls) {
        Clipboard::add(url);
    }
    Clipboard::finish();

    const QMimeData* pData = QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
    ASSERT_NE(nullptr, pData);
    EXPECT_EQ(urls, pData->urls());
    EXPECT_EQ(QByteArray("copy\n"
                         "file:///music/%C3%9Cn%C3%AFcode%20track.mp3\n"
                         "file:///music/100%25%20%231%3F.flac"),
            pData->data(QStringLiteral("x-special/gnome-copied-files")));
    EXPECT_EQ(urls, Clipboard::urls());

    // start empties the list.
    Clipboard::start();
    Clipboard::add(urls[1]);
    Clipboard::finish();
    EXPECT_EQ(QList<QUrl>{urls[1]}, Clipboard::urls());
}

TEST_F(ClipboardTest, NoUrlsOnClipboard) {
    QGuiApplication::clipboard()->setText(QStringLiteral("just text"));
    EXPECT_TRUE(Clipboard::urls().isEmpty());
    QGuiApplication::clipboard()->clear();
    EXPECT_TRUE(Clipboard::urls().isEmpty());
}

} // namespace
