#include "util/desktophelper.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QThread>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace {

using kwelo::DesktopHelper;

class UrlRecorder : public QObject {
    Q_OBJECT
  public:
    QList<QUrl> urls;
  public slots:
    void handle(const QUrl& url) {
        urls.append(url);
    }
};

class DesktopHelperTest : public testing::Test {
  protected:
    void SetUp() override {
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_recorder, "handle");
        // A reveal command that writes its arguments to a file.
        m_log = m_dir.filePath(QStringLiteral("reveal.log"));
        m_script = m_dir.writeFile(QStringLiteral("reveal.sh"),
                QByteArray("#!/bin/sh\nprintf '%s|' \"$@\" >> '") + m_log.toUtf8() +
                        "'\necho >> '" + m_log.toUtf8() + "'\n");
        QFile::setPermissions(m_script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override {
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        DesktopHelper::setRevealCommand(QString());
    }

    QStringList waitForRevealLines(int count) {
        QDeadlineTimer deadline(5000);
        QStringList lines;
        while (!deadline.hasExpired()) {
            lines = QString::fromUtf8(kwelo::test::TempDir::readFile(m_log))
                            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            if (lines.size() >= count) {
                break;
            }
            QThread::msleep(10);
        }
        return lines;
    }

    kwelo::test::TempDir m_dir;
    UrlRecorder m_recorder;
    QString m_log;
    QString m_script;
};

TEST_F(DesktopHelperTest, RevealsOncePerFolder) {
    const QString a = m_dir.writeFile(QStringLiteral("music/a b.mp3"), "x");
    const QString b = m_dir.writeFile(QStringLiteral("music/b.mp3"), "x");
    const QString c = m_dir.writeFile(QStringLiteral("music/c.mp3"), "x");
    DesktopHelper::setRevealCommand(m_script + QStringLiteral(" --select"));
    kwelo::test::LogCapture capture;
    DesktopHelper::openInFileBrowser({a, b, c});
    // Each start is logged before it happens, so this counts them all.
    int starts = 0;
    for (const auto& message : capture.messages()) {
        if (message.type == QtDebugMsg && message.text.contains(QLatin1String("Calling:"))) {
            ++starts;
        }
    }
    EXPECT_EQ(1, starts);
    // The path with its blank is one argument.
    EXPECT_EQ((QStringList{QStringLiteral("--select|") + a + QLatin1Char('|')}),
            waitForRevealLines(1));
    EXPECT_TRUE(m_recorder.urls.isEmpty());
}

TEST_F(DesktopHelperTest, WithoutCommandOpensTheFolder) {
    DesktopHelper::setRevealCommand(QString());
    const QString a = m_dir.writeFile(QStringLiteral("x/a.mp3"), "x");
    const QString b = m_dir.writeFile(QStringLiteral("x/b.mp3"), "x");
    const QString other = m_dir.writeFile(QStringLiteral("y/c.mp3"), "x");
    DesktopHelper::openInFileBrowser({a, b, other});
    EXPECT_EQ((QList<QUrl>{QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("x"))),
                      QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("y")))}),
            m_recorder.urls);
}

TEST_F(DesktopHelperTest, DeletedFolderOpensNearestAncestor) {
    DesktopHelper::setRevealCommand(m_script);
    const QString gone = m_dir.filePath(QStringLiteral("crate/deleted/deeper/track.mp3"));
    QDir().mkpath(m_dir.filePath(QStringLiteral("crate")));
    DesktopHelper::openInFileBrowser({gone,
            m_dir.filePath(QStringLiteral("crate/other-gone/t.mp3"))});
    // Both fall back to the same existing folder, opened once.
    EXPECT_EQ((QList<QUrl>{QUrl::fromLocalFile(m_dir.filePath(QStringLiteral("crate")))}),
            m_recorder.urls);
    EXPECT_FALSE(QFile::exists(m_log));
}

TEST_F(DesktopHelperTest, NothingExistsOpensHome) {
    DesktopHelper::openInFileBrowser({QStringLiteral("relative-gone/file.mp3")});
    ASSERT_EQ(1, m_recorder.urls.size());
    // The relative path resolves below the working directory, which exists.
    EXPECT_TRUE(QDir(m_recorder.urls[0].toLocalFile()).exists());

    m_recorder.urls.clear();
    DesktopHelper::openInFileBrowser({QStringLiteral("/nonexistent-root-folder/x/y.mp3")});
    // Cutting "/nonexistent-root-folder" at its last "/" leaves nothing.
    EXPECT_EQ((QList<QUrl>{QUrl::fromLocalFile(QDir::homePath())}), m_recorder.urls);
}

TEST_F(DesktopHelperTest, OpenUrl) {
    EXPECT_TRUE(DesktopHelper::openUrl(QUrl::fromLocalFile(QStringLiteral("/tmp"))));
    EXPECT_EQ(1, m_recorder.urls.size());
}

} // namespace

#include "desktophelper_test.moc"
