#include "util/imagefiledata.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/imagefixtures.h"

namespace {

using kwelo::test::LogCapture;
using kwelo::test::TempDir;

QByteArray encode(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

QImage testImage() {
    QImage image(16, 8, QImage::Format_RGB32);
    image.fill(QColor(30, 60, 90));
    image.setPixelColor(3, 3, Qt::yellow);
    return image;
}

QByteArray formatOfFile(const QString& path) {
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.format();
}

TEST(ImageFileDataTest, FormatsOfFfmpegImages) {
    const TempDir dir;
    struct Case {
        const char* fileName;
        const char* format;
    };
    const Case cases[] = {
            {"cover.png", "png"},
            {"cover.jpg", "jpeg"},
            {"cover.bmp", "bmp"},
            {"cover.gif", "gif"},
    };
    for (const auto& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.fileName));
        ASSERT_TRUE(kwelo::test::writeTestPicture(path, QSize(64, 48))) << c.fileName;

        const ImageFileData data = ImageFileData::fromFilePath(path);
        EXPECT_FALSE(data.isNull()) << c.fileName;
        EXPECT_EQ(QSize(64, 48), data.size()) << c.fileName;
        EXPECT_EQ(QByteArray(c.format), data.coverArtFormat()) << c.fileName;
        EXPECT_EQ(TempDir::readFile(path), data.fileBytes()) << c.fileName;
        EXPECT_EQ(QByteArray(c.format), ImageFileData::readFormatFrom(data.fileBytes()));
    }
}

TEST(ImageFileDataTest, GivenFormatIsKept) {
    const QByteArray png = encode(testImage(), "png");
    const ImageFileData detected(png);
    EXPECT_EQ(QByteArray("png"), detected.coverArtFormat());
    EXPECT_EQ(testImage().pixelColor(3, 3), detected.pixelColor(3, 3));
    const ImageFileData given(png, QByteArray("custom"));
    EXPECT_EQ(QByteArray("custom"), given.coverArtFormat());
    EXPECT_FALSE(given.isNull());
}

TEST(ImageFileDataTest, UndecodableBytes) {
    LogCapture capture;
    EXPECT_TRUE(ImageFileData::readFormatFrom(QByteArray("not an image")).isEmpty());
    const ImageFileData data(QByteArray("not an image"));
    EXPECT_TRUE(data.isNull());
    EXPECT_TRUE(data.coverArtFormat().isEmpty());
    EXPECT_EQ(QByteArray("not an image"), data.fileBytes());
    EXPECT_EQ(2, capture.debugAsserts().size());
}

TEST(ImageFileDataTest, MissingFile) {
    const TempDir dir;
    LogCapture capture;
    for (const QString& path : {dir.filePath(QStringLiteral("missing.png")), dir.path()}) {
        capture.clear();
        const ImageFileData data = ImageFileData::fromFilePath(path);
        EXPECT_TRUE(data.isNull());
        EXPECT_TRUE(data.fileBytes().isEmpty());
        EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to open cover art file")))
                << path.toStdString();
    }
}

TEST(ImageFileDataTest, SaveCopiesBytesWhenSuffixMatchesFormat) {
    const TempDir dir;
    const QByteArray jpeg = encode(testImage(), "jpeg");
    const ImageFileData data(jpeg);
    ASSERT_EQ(QByteArray("jpeg"), data.coverArtFormat());

    const QString target = dir.filePath(QStringLiteral("cover.jpeg"));
    // Replaces an existing file.
    dir.writeFile(QStringLiteral("cover.jpeg"), QByteArray("old content"));
    LogCapture capture;
    EXPECT_TRUE(data.saveFile(target));
    EXPECT_EQ(jpeg, TempDir::readFile(target));
    EXPECT_FALSE(capture.contains(QtWarningMsg, QStringLiteral("does not match")));
    // Nothing is left beside the target.
    EXPECT_EQ(QStringList{QStringLiteral("cover.jpeg")},
            dir.dir().entryList(QDir::Files | QDir::Hidden));
}

TEST(ImageFileDataTest, SaveReencodesOnSuffixMismatch) {
    const TempDir dir;
    struct Case {
        const char* sourceFormat;
        const char* fileName;
        const char* writtenFormat;
    };
    // The comparison is case-sensitive: jpg is not jpeg, PNG is not png.
    const Case cases[] = {
            {"jpeg", "cover.jpg", "jpeg"},
            {"png", "cover.PNG", "png"},
            {"png", "cover.bmp", "bmp"},
    };
    for (const auto& c : cases) {
        const QByteArray bytes = encode(testImage(), c.sourceFormat);
        const ImageFileData data(bytes);
        const QString target = dir.filePath(QString::fromLatin1(c.fileName));
        LogCapture capture;
        EXPECT_TRUE(data.saveFile(target)) << c.fileName;
        EXPECT_TRUE(capture.contains(
                QtWarningMsg, QStringLiteral("Cover Art format and extension does not match!")))
                << c.fileName;
        EXPECT_EQ(QByteArray(c.writtenFormat), formatOfFile(target)) << c.fileName;
        EXPECT_EQ(QSize(16, 8), QImage(target).size()) << c.fileName;
    }
}

TEST(ImageFileDataTest, SaveEncodesImageWithoutBytes) {
    const TempDir dir;
    const ImageFileData data(testImage());
    EXPECT_TRUE(data.fileBytes().isEmpty());
    const QString target = dir.filePath(QStringLiteral("cover.png"));
    EXPECT_TRUE(data.saveFile(target));
    const QImage written(target);
    EXPECT_EQ(testImage().pixelColor(3, 3), written.pixelColor(3, 3));
}

TEST(ImageFileDataTest, FailedSaveKeepsOldFile) {
    const TempDir dir;
    const QString existing = dir.writeFile(QStringLiteral("cover.xyz"), QByteArray("old"));
    // A regular file where the target's folder should be.
    const QString blocker = dir.writeFile(QStringLiteral("blocker"), QByteArray("file"));
    const ImageFileData withBytes(encode(testImage(), "png"));
    const ImageFileData withoutBytes(testImage());

    LogCapture capture;
    // No writer for the suffix: nothing is replaced.
    EXPECT_FALSE(withoutBytes.saveFile(existing));
    EXPECT_FALSE(withBytes.saveFile(existing));
    EXPECT_EQ(QByteArray("old"), TempDir::readFile(existing));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to write cover art")));

    capture.clear();
    EXPECT_FALSE(withBytes.saveFile(blocker + QStringLiteral("/cover.png")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to open cover art file")));
    capture.clear();
    EXPECT_FALSE(withoutBytes.saveFile(blocker + QStringLiteral("/cover.png")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Failed to open cover art file")));

    // A null image without bytes cannot be written either.
    EXPECT_FALSE(ImageFileData(QImage()).saveFile(dir.filePath(QStringLiteral("null.png"))));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("null.png"))));
    EXPECT_EQ((QStringList{QStringLiteral("blocker"), QStringLiteral("cover.xyz")}),
            dir.dir().entryList(QDir::Files | QDir::Hidden, QDir::Name));
}

}  // namespace
