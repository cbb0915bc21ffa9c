#include "util/safelywritablefile.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <functional>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace {

using kwelo::SafelyWritableFile;
using Mode = SafelyWritableFile::SafetyMode;
using kwelo::test::LogCapture;
using kwelo::test::TempDir;

bool overwrite(const QString& path, const QByteArray& content) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
            file.write(content) == content.size();
}

class SafelyWritableFileTest : public testing::Test {
  protected:
    QString canonical(const QString& path) const {
        return QFileInfo(path).canonicalFilePath();
    }
    QStringList entries() const {
        return m_tempDir.dir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

    TempDir m_tempDir;
};

TEST_F(SafelyWritableFileTest, MissingFileIsNotReady) {
    LogCapture capture;
    for (Mode mode : {Mode::Direct, Mode::CloneAndReplace, Mode::WriteAndReplace}) {
        SafelyWritableFile file(m_tempDir.filePath(QStringLiteral("missing.mp3")), mode);
        EXPECT_FALSE(file.isReady());
        EXPECT_TRUE(file.fileName().isNull());
        EXPECT_TRUE(file.commit());
    }
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("is not writable.")));
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(SafelyWritableFileTest, DirectWritesTheTargetItself) {
    const QString path = m_tempDir.writeFile(QStringLiteral("a.mp3"), "old");
    SafelyWritableFile file(path, Mode::Direct);
    ASSERT_TRUE(file.isReady());
    EXPECT_EQ(path, file.fileName());
    EXPECT_TRUE(file.commit());
}

TEST_F(SafelyWritableFileTest, CloneAndReplaceCommitsTheChangedCopy) {
    const QString path = m_tempDir.writeFile(QStringLiteral("a.mp3"), "old content");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    {
        SafelyWritableFile file(path, Mode::CloneAndReplace);
        ASSERT_TRUE(file.isReady());
        EXPECT_EQ(canonical(path) + QStringLiteral("_temp"), file.fileName());
        EXPECT_EQ(QByteArray("old content"), TempDir::readFile(file.fileName()));
        // The target is untouched until the commit.
        ASSERT_TRUE(overwrite(file.fileName(), "new"));
        EXPECT_EQ(QByteArray("old content"), TempDir::readFile(path));
        EXPECT_TRUE(file.commit());
        EXPECT_FALSE(file.isReady());
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(QByteArray("new"), TempDir::readFile(path));
    EXPECT_EQ(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup,
            QFile::permissions(path) & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                               QFile::ReadGroup | QFile::WriteGroup |
                                               QFile::ReadOther | QFile::WriteOther));
    EXPECT_EQ(QStringList{QStringLiteral("a.mp3")}, entries());
}

TEST_F(SafelyWritableFileTest, LeavingWithoutCommitKeepsTheTarget) {
    const QString path = m_tempDir.writeFile(QStringLiteral("a.mp3"), "old");
    {
        SafelyWritableFile file(path, Mode::CloneAndReplace);
        ASSERT_TRUE(file.isReady());
        ASSERT_TRUE(overwrite(file.fileName(), "half writ"));
    }
    EXPECT_EQ(QByteArray("old"), TempDir::readFile(path));
    EXPECT_EQ(QStringList{QStringLiteral("a.mp3")}, entries());
}

TEST_F(SafelyWritableFileTest, SomethingInTheWayOfTheTemporaryFileIsNeverTouched) {
    const QString path = m_tempDir.writeFile(QStringLiteral("cover.jpg"), "old");
    const QString userClone = m_tempDir.writeFile(QStringLiteral("cover.jpg_temp"), "user's");
    const QString userTemp = m_tempDir.writeFile(QStringLiteral("temp_cover.jpg"), "user's too");
    LogCapture capture;
    {
        SafelyWritableFile clone(path, Mode::CloneAndReplace);
        EXPECT_FALSE(clone.isReady());
        SafelyWritableFile write(path, Mode::WriteAndReplace);
        EXPECT_FALSE(write.isReady());
    }
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("Failed to clone original into temporary file before writing:")));
    EXPECT_EQ(QByteArray("user's"), TempDir::readFile(userClone));
    EXPECT_EQ(QByteArray("user's too"), TempDir::readFile(userTemp));
    EXPECT_EQ(QByteArray("old"), TempDir::readFile(path));

    // Nor is a dangling link followed.
    QFile::remove(userClone);
    const QString elsewhere = m_tempDir.filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QFile::link(elsewhere, userClone));
    {
        SafelyWritableFile clone(path, Mode::CloneAndReplace);
        EXPECT_FALSE(clone.isReady());
    }
    EXPECT_FALSE(QFileInfo::exists(elsewhere));
    EXPECT_TRUE(QFileInfo(userClone).isSymLink());
}

TEST_F(SafelyWritableFileTest, WriteAndReplaceNamesKeepTheExtension) {
    const QString cover = m_tempDir.writeFile(QStringLiteral("cover.jpg"), "old");
    const QString folder = m_tempDir.writeFile(QStringLiteral("folder"), "old");
    SafelyWritableFile coverFile(cover, Mode::WriteAndReplace);
    EXPECT_EQ(canonical(m_tempDir.path()) + QStringLiteral("/temp_cover.jpg"), coverFile.fileName());
    SafelyWritableFile folderFile(folder, Mode::WriteAndReplace);
    EXPECT_EQ(canonical(m_tempDir.path()) + QStringLiteral("/temp_folder."), folderFile.fileName());

    // Removed by someone else before the commit.
    ASSERT_TRUE(QFile::remove(coverFile.fileName()));
    LogCapture capture;
    EXPECT_FALSE(coverFile.commit());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Temporary file not found:")));
    EXPECT_EQ(QByteArray("old"), TempDir::readFile(cover));

    ASSERT_TRUE(overwrite(folderFile.fileName(), "new"));
    EXPECT_TRUE(folderFile.commit());
    EXPECT_EQ(QByteArray("new"), TempDir::readFile(folder));
}

TEST_F(SafelyWritableFileTest, WriteAndReplaceCreatesItsTemporaryFileAtOnce) {
    const QString path = m_tempDir.writeFile(QStringLiteral("cover.jpg"), "old");
    const QString temp = canonical(m_tempDir.path()) + QStringLiteral("/temp_cover.jpg");
    {
        SafelyWritableFile file(path, Mode::WriteAndReplace);
        ASSERT_TRUE(file.isReady());
        ASSERT_EQ(temp, file.fileName());
        // Ours from the start: a link put at the name later cannot be
        // followed by the caller's write.
        const QFileInfo created(temp);
        EXPECT_TRUE(created.isFile());
        EXPECT_FALSE(created.isSymLink());
        EXPECT_EQ(0, created.size());
        EXPECT_EQ(QByteArray("old"), TempDir::readFile(path));
        ASSERT_TRUE(overwrite(file.fileName(), "new"));
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(QByteArray("new"), TempDir::readFile(path));
    EXPECT_EQ(QStringList{QStringLiteral("cover.jpg")}, entries());

    {
        SafelyWritableFile file(path, Mode::WriteAndReplace);
        ASSERT_TRUE(file.isReady());
        ASSERT_TRUE(overwrite(file.fileName(), "half writ"));
        file.cancel();
        EXPECT_FALSE(file.isReady());
    }
    EXPECT_EQ(QByteArray("new"), TempDir::readFile(path));
    EXPECT_EQ(QStringList{QStringLiteral("cover.jpg")}, entries());
}

TEST_F(SafelyWritableFileTest, WriteAndReplaceWithSomethingAtTheTemporaryName) {
    const QString path = m_tempDir.writeFile(QStringLiteral("cover.jpg"), "old");
    const QString temp = m_tempDir.filePath(QStringLiteral("temp_cover.jpg"));
    const QString elsewhere = m_tempDir.filePath(QStringLiteral("elsewhere/target.jpg"));
    const QString existing = m_tempDir.writeFile(QStringLiteral("existing.jpg"), "user's");
    const struct {
        const char* what;
        std::function<bool()> put;
    } cases[] = {
            {"a link to nothing", [&] { return QFile::link(elsewhere, temp); }},
            {"a link to a file", [&] { return QFile::link(existing, temp); }},
            {"a folder", [&] { return QDir().mkpath(temp + QStringLiteral("/inner")); }},
    };
    ASSERT_TRUE(QDir().mkpath(QFileInfo(elsewhere).path()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.put());
        const QStringList before = entries();
        LogCapture capture;
        {
            SafelyWritableFile file(path, Mode::WriteAndReplace);
            EXPECT_FALSE(file.isReady());
        }
        EXPECT_TRUE(capture.contains(QtWarningMsg,
                QStringLiteral("- Temporary file already exists:")));
        EXPECT_EQ(before, entries());
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
        EXPECT_EQ(QByteArray("user's"), TempDir::readFile(existing));
        EXPECT_EQ(QByteArray("old"), TempDir::readFile(path));
        EXPECT_TRUE(QFileInfo(temp).isSymLink() || QFileInfo::exists(temp + "/inner"));
        ASSERT_TRUE(QFile::remove(temp) || QDir(temp).removeRecursively());
    }
}

TEST_F(SafelyWritableFileTest, SymbolicLinkSurvivesAndItsTargetIsReplaced) {
    const QString target = m_tempDir.writeFile(QStringLiteral("music/a.mp3"), "old");
    const QString link = m_tempDir.filePath(QStringLiteral("link.mp3"));
    ASSERT_TRUE(QFile::link(target, link));
    {
        SafelyWritableFile file(link, Mode::CloneAndReplace);
        ASSERT_TRUE(file.isReady());
        EXPECT_EQ(canonical(target) + QStringLiteral("_temp"), file.fileName());
        ASSERT_TRUE(overwrite(file.fileName(), "new"));
        EXPECT_TRUE(file.commit());
    }
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(canonical(target), canonical(link));
    EXPECT_EQ(QByteArray("new"), TempDir::readFile(target));
    EXPECT_EQ(QStringList{QStringLiteral("a.mp3")},
            QDir(m_tempDir.filePath(QStringLiteral("music")))
                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST_F(SafelyWritableFileTest, FailedCommitLeavesTheOriginal) {
    const QString path = m_tempDir.writeFile(QStringLiteral("a.mp3"), "old");
    LogCapture capture;
    {
        SafelyWritableFile file(path, Mode::CloneAndReplace);
        ASSERT_TRUE(file.isReady());
        // A directory in the way of the rename.
        ASSERT_TRUE(QFile::remove(file.fileName()));
        ASSERT_TRUE(QDir().mkdir(file.fileName()));
        EXPECT_FALSE(file.commit());
        EXPECT_EQ(QByteArray("old"), TempDir::readFile(path));
        EXPECT_TRUE(capture.contains(QtCriticalMsg,
                QStringLiteral("- Failed to rename temporary file after writing:")));
        ASSERT_TRUE(QDir().rmdir(file.fileName()));
    }
    EXPECT_EQ(QByteArray("old"), TempDir::readFile(path));
    EXPECT_EQ(QStringList{QStringLiteral("a.mp3")}, entries());
}

TEST_F(SafelyWritableFileTest, FailedCommitWhenTheTargetWasRemoved) {
    const QString path = m_tempDir.writeFile(QStringLiteral("a.mp3"), "old");
    LogCapture capture;
    {
        SafelyWritableFile file(path, Mode::CloneAndReplace);
        ASSERT_TRUE(file.isReady());
        ASSERT_TRUE(QFile::remove(path));
        EXPECT_FALSE(file.commit());
    }
    // The temporary file is removed at destruction.
    EXPECT_TRUE(entries().isEmpty());
}

TEST_F(SafelyWritableFileTest, NonAsciiNamesStayAsTheyAre) {
    // Precomposed "é": a decomposed name would be a different file here.
    const QString name = QString::fromUtf8("caf\xc3\xa9.mp3");
    const QString path = m_tempDir.writeFile(name, "old");
    {
        SafelyWritableFile file(path, Mode::CloneAndReplace);
        ASSERT_TRUE(file.isReady());
        ASSERT_TRUE(overwrite(file.fileName(), "new"));
        EXPECT_TRUE(file.commit());
    }
    EXPECT_EQ(QStringList{name}, entries());
    EXPECT_EQ(QByteArray("new"), TempDir::readFile(path));
}

} // namespace
