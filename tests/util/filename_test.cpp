#include "util/filename.h"

#include <gtest/gtest.h>

#include <QStringList>

#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/filedialog.h"

namespace {

TEST(FilenameTest, Sanitize) {
    struct Case {
        const char* input;
        const char* expected;
    };
    const Case cases[] = {
            {"a/b:c.txt", "a-b-c-txt"},
            {"CON", "CON-"},
            {"com7", "com7-"},
            {"nul", "nul-"},
            {"LPT1", "LPT1-"},
            {"CONSOLE", "CONSOLE"},
            {"what?", "what-"},
            {"CON.txt", "CON-txt"},
            {"<>.:\"'|?*\\/", "-----------"},
            {"My Chain ✓", "My Chain ✓"},
            {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromUtf8(c.expected),
                kwelo::filename::sanitize(QString::fromUtf8(c.input)))
                << c.input;
    }
}

const QString kPlaylistFilters = QStringLiteral(
        "M3U Playlist (*.m3u);;M3U8 Playlist (*.m3u8);;PLS Playlist (*.pls);;"
        "Text CSV (*.csv);;Readable Text (*.txt)");
const QString kPls = QStringLiteral("PLS Playlist (*.pls)");

TEST(FileDialogTest, FilePathWithSelectedExtension) {
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
            {"/x/set", "/x/set.pls"},
            {"/x/set.pls", "/x/set.pls"},
            {"/x/set.m3u8", "/x/set.pls"},
            {"/x/set.m3u", "/x/set.pls"},
            {"/x/my.mix", "/x/my.mix.pls"},
            {"/x/set.PLS", "/x/set.PLS.pls"},
            {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromUtf8(c.expected),
                filePathWithSelectedExtension(QString::fromUtf8(c.path), kPls, kPlaylistFilters))
                << c.path;
    }
    EXPECT_EQ(QStringLiteral("/x/set"),
            filePathWithSelectedExtension(QStringLiteral("/x/set"), QString(), kPlaylistFilters));
}

TEST(FileDialogTest, AsksAgainBeforeTakingAnUnconfirmedExistingFile) {
    const kwelo::test::TempDir tempDir;
    tempDir.writeFile(QStringLiteral("set.pls"), "old");
    QStringList answers = {tempDir.filePath(QStringLiteral("set")),
            tempDir.filePath(QStringLiteral("set.pls"))};
    QStringList startDirectories;
    const auto dialog = [&](const QString&, const QString& dir, const QString&, QString* pFilter) {
        EXPECT_EQ(kPls, *pFilter);
        startDirectories.append(dir);
        return answers.takeFirst();
    };
    EXPECT_EQ(tempDir.filePath(QStringLiteral("set.pls")),
            getFilePathWithVerifiedExtensionFromFileDialog(
                    QStringLiteral("Export"), tempDir.path(), kPlaylistFilters, kPls, dialog));
    ASSERT_EQ(2, startDirectories.size());
    EXPECT_EQ(tempDir.path(), startDirectories[0]);
    // The second dialog opens on the existing file.
    EXPECT_EQ(tempDir.filePath(QStringLiteral("set.pls")), startDirectories[1]);
}

TEST(FileDialogTest, TakesTheFilterChosenInTheDialogAndCancel) {
    const auto chooseM3u = [](const QString&, const QString&, const QString&, QString* pFilter) {
        *pFilter = QStringLiteral("M3U Playlist (*.m3u)");
        return QStringLiteral("/nonexistent/set.pls");
    };
    EXPECT_EQ(QStringLiteral("/nonexistent/set.m3u"),
            getFilePathWithVerifiedExtensionFromFileDialog(
                    QString(), QString(), kPlaylistFilters, kPls, chooseM3u));
    const auto cancel = [](const QString&, const QString&, const QString&, QString*) {
        return QString();
    };
    EXPECT_EQ(QString(),
            getFilePathWithVerifiedExtensionFromFileDialog(
                    QString(), QString(), kPlaylistFilters, kPls, cancel));
}

} // namespace
