#include "util/fileinfo.h"

#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/fileaccess.h"

namespace {

using kwelo::FileInfo;

TEST(FileInfoTest, IsRootSubCanonicalLocation) {
    struct Case {
        const char* root;
        const char* sub;
        bool expected;
    };
    const Case cases[] = {
            {"/music", "/music", true},
            {"/music", "/music/a.mp3", true},
            {"/music", "/music/sub/a.mp3", true},
            {"/music", "/musical/a.mp3", false},
            {"/music", "/mus", false},
            {"/music", "/Music/a.mp3", false},
            {"/", "/a", false}, // roots come without a trailing "/"
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected,
                FileInfo::isRootSubCanonicalLocation(
                        QString::fromUtf8(c.root), QString::fromUtf8(c.sub)))
                << c.root << " " << c.sub;
    }
    kwelo::test::LogCapture capture;
    EXPECT_FALSE(FileInfo::isRootSubCanonicalLocation(QString(), QStringLiteral("/music")));
    EXPECT_FALSE(FileInfo::isRootSubCanonicalLocation(QStringLiteral("/music"), QString()));
    EXPECT_EQ(2, capture.debugAsserts().size());
}

TEST(FileInfoTest, LocationsAndLinks) {
    const kwelo::test::TempDir tempDir;
    const QString target = tempDir.writeFile(QStringLiteral("real/a.mp3"), "x");
    const QString link = tempDir.filePath(QStringLiteral("link.mp3"));
    ASSERT_TRUE(QFile::link(target, link));
    const FileInfo viaLink(tempDir.path() + QStringLiteral("/real/../link.mp3"));
    EXPECT_TRUE(viaLink.hasLocation());
    EXPECT_EQ(link, viaLink.location());
    EXPECT_EQ(QFileInfo(target).canonicalFilePath(), viaLink.canonicalLocation());
    EXPECT_EQ(QUrl::fromLocalFile(link), viaLink.toQUrl());
    EXPECT_EQ(viaLink, FileInfo::fromQUrl(viaLink.toQUrl()));
    EXPECT_FALSE(FileInfo(QStringLiteral("relative/a.mp3")).hasLocation());
    EXPECT_FALSE(FileInfo().hasLocation());
}

TEST(FileInfoTest, ResolveCanonicalLocationSeesFilesCreatedLater) {
    const kwelo::test::TempDir tempDir;
    FileInfo fileInfo(tempDir.filePath(QStringLiteral("later.mp3")));
    EXPECT_TRUE(fileInfo.canonicalLocation().isEmpty());
    EXPECT_TRUE(fileInfo.resolveCanonicalLocation().isEmpty());
    const QString path = tempDir.writeFile(QStringLiteral("later.mp3"), "x");
    EXPECT_EQ(QFileInfo(path).canonicalFilePath(), fileInfo.resolveCanonicalLocation());
}

TEST(FileAccessTest, HoldsNoTokenOutsideASandbox) {
    const kwelo::FileAccess access(FileInfo(QStringLiteral("/music/a.mp3")));
    EXPECT_EQ(QStringLiteral("/music/a.mp3"), access.info().location());
    EXPECT_EQ(nullptr, access.token());
}

} // namespace
