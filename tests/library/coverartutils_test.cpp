#include "library/coverartutils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/imageutils.h"

namespace {

QImage solidImage(const QColor& color) {
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

class CoverArtUtilsTest : public testing::Test {
  protected:
    // A folder with the track file and the given image files.
    QString makeFolder(const QString& folder,
            const QStringList& imageNames,
            const QString& trackName = QStringLiteral("Song.mp3")) {
        const QString trackPath =
                m_tempDir.writeFile(folder + QLatin1Char('/') + trackName, "audio");
        for (const QString& name : imageNames) {
            const QString path = m_tempDir.filePath(folder + QLatin1Char('/') + name);
            // The format comes from the content, whatever the suffix says.
            EXPECT_TRUE(solidImage(Qt::darkCyan).save(path, "PNG"));
        }
        return trackPath;
    }

    kwelo::test::TempDir m_tempDir;
};

TEST_F(CoverArtUtilsTest, choiceAmongImageFiles) {
    const struct {
        const char* name;
        QStringList images;
        const char* album;
        const char* chosen;  // empty: none
    } cases[] = {
            {"a single file of any name", {"scan.png"}, "", "scan.png"},
            {"nothing preferred", {"back.jpg", "booklet.png"}, "", ""},
            {"cover beats front", {"Front.JPG", "cover.png"}, "", "cover.png"},
            {"cover beats front, either order", {"cover.png", "Front.JPG"}, "", "cover.png"},
            {"the track's name beats cover", {"cover.jpg", "song.jpg"}, "", "song.jpg"},
            {"the track's full name", {"cover.jpg", "Song.mp3.jpg"}, "", "Song.mp3.jpg"},
            {"the album beats folder", {"folder.jpg", "blue.png"}, "Blue", "blue.png"},
            {"album then folder", {"folder.jpg", "album.bmp"}, "", "album.bmp"},
            {"only image suffixes count", {"cover.txt", "folder.gif"}, "", "folder.gif"},
    };
    int folderIndex = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString trackPath = makeFolder(QString::number(folderIndex++), c.images);
        const kwelo::FileInfo trackFile(trackPath);
        const auto candidates =
                CoverArtUtils::findPossibleCoversInFolder(trackFile.asQFileInfo().absolutePath());
        const CoverInfoRelative cover = CoverArtUtils::selectCoverArtForTrack(
                trackFile, QString::fromUtf8(c.album), candidates);
        EXPECT_EQ(CoverInfo::GUESSED, cover.source);
        const QString chosen = QString::fromUtf8(c.chosen);
        EXPECT_EQ(chosen.isEmpty() ? CoverInfo::NONE : CoverInfo::FILE, cover.type);
        EXPECT_EQ(chosen, cover.coverLocation);
        EXPECT_EQ(chosen.isEmpty() ? QByteArray() : kwelo::digestImage(solidImage(Qt::darkCyan)),
                cover.imageDigest);
    }
}

TEST_F(CoverArtUtilsTest, chosenFileThatDoesNotDecode) {
    const QString trackPath = makeFolder(QStringLiteral("broken"), {QStringLiteral("back.png")});
    const QString coverPath = QFileInfo(trackPath).absolutePath() + QStringLiteral("/cover.jpg");
    QFile file(coverPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not an image");
    file.close();
    CoverInfoGuesser guesser;
    const CoverInfoRelative cover =
            guesser.guessCoverInfo(kwelo::FileInfo(trackPath), QString(), QImage());
    // No other candidate is tried.
    EXPECT_EQ(CoverInfo::GUESSED, cover.source);
    EXPECT_EQ(CoverInfo::NONE, cover.type);
    EXPECT_TRUE(cover.coverLocation.isEmpty());
}

TEST_F(CoverArtUtilsTest, foldersAndLinks) {
    // A folder named like an image is no candidate; a link to an image is.
    const QString trackPath = makeFolder(QStringLiteral("links"), {QStringLiteral("real.png")});
    const QDir dir = QFileInfo(trackPath).absoluteDir();
    ASSERT_TRUE(dir.mkdir(QStringLiteral("cover.jpg")));
    ASSERT_TRUE(QFile::link(
            dir.filePath(QStringLiteral("real.png")), dir.filePath(QStringLiteral("folder.png"))));
    const CoverInfoRelative cover =
            CoverArtUtils::selectCoverArtForTrack(kwelo::FileInfo(trackPath), QString(),
                    CoverArtUtils::findPossibleCoversInFolder(dir.absolutePath()));
    EXPECT_EQ(QStringLiteral("folder.png"), cover.coverLocation);
    EXPECT_TRUE(CoverArtUtils::findPossibleCoversInFolder(
            m_tempDir.filePath(QStringLiteral("no such folder")))
                        .isEmpty());
}

TEST_F(CoverArtUtilsTest, embeddedCoverWinsAndFoldersAreListedOnce) {
    const QString trackPath = makeFolder(QStringLiteral("album"), {QStringLiteral("cover.png")});
    const kwelo::FileInfo trackFile(trackPath);
    CoverInfoGuesser guesser;

    const QImage embedded = solidImage(QColor(250, 0, 0));
    const CoverInfoRelative fromTags = guesser.guessCoverInfo(trackFile, QString(), embedded);
    EXPECT_EQ(CoverInfo::GUESSED, fromTags.source);
    EXPECT_EQ(CoverInfo::METADATA, fromTags.type);
    EXPECT_TRUE(fromTags.coverLocation.isEmpty());
    EXPECT_EQ(kwelo::digestImage(embedded), fromTags.imageDigest);
    EXPECT_EQ(kwelo::RgbColor::optional(0xFA0000), fromTags.color);

    EXPECT_EQ(QStringLiteral("cover.png"),
            guesser.guessCoverInfo(trackFile, QString(), QImage()).coverLocation);
    // The listing of the folder is remembered: a file added later is not
    // seen by this guesser, but by a new one.
    const QString songJpg = QFileInfo(trackPath).absolutePath() + QStringLiteral("/Song.jpg");
    ASSERT_TRUE(solidImage(Qt::yellow).save(songJpg, "JPG"));
    EXPECT_EQ(QStringLiteral("cover.png"),
            guesser.guessCoverInfo(trackFile, QString(), QImage()).coverLocation);
    EXPECT_EQ(QStringLiteral("Song.jpg"),
            CoverInfoGuesser().guessCoverInfo(trackFile, QString(), QImage()).coverLocation);
}

TEST(CoverInfoRelativeTest, imageDigest) {
    CoverInfoRelative cover;
    cover.source = CoverInfo::USER_SELECTED;
    cover.type = CoverInfo::FILE;
    cover.coverLocation = QStringLiteral("x.png");
    cover.setImageDigest(QImage());
    EXPECT_FALSE(cover.color);
    EXPECT_TRUE(cover.imageDigest.isEmpty());
    EXPECT_EQ(0, cover.legacyHash);

    const QImage image = solidImage(QColor(0, 0, 255));
    cover.setImageDigest(image);
    EXPECT_EQ(kwelo::RgbColor::optional(0x0000FF), cover.color);
    EXPECT_EQ(32, cover.imageDigest.size());
    EXPECT_EQ(qChecksum(QByteArrayView(image.constBits(), image.sizeInBytes())), cover.legacyHash);
    // Source, type and location stay.
    EXPECT_EQ(CoverInfo::USER_SELECTED, cover.source);
    EXPECT_EQ(CoverInfo::FILE, cover.type);
    EXPECT_EQ(QStringLiteral("x.png"), cover.coverLocation);
}

TEST(CoverInfoRelativeTest, checksumIgnoresLinePadding) {
    // 3 pixels of 8 bits leave one byte of padding per line.
    QImage image(3, 2, QImage::Format_Grayscale8);
    ASSERT_GT(image.bytesPerLine(), 3);
    for (int y = 0; y < 2; ++y) {
        uchar* line = image.scanLine(y);
        std::fill(line, line + image.bytesPerLine(), static_cast<uchar>(0xAB));
    }
    const quint16 first = kwelo::checksumImage(image);
    image.scanLine(0)[3] = 0x00;  // padding only
    EXPECT_EQ(first, kwelo::checksumImage(image));
    image.scanLine(0)[2] = 0x00;  // a pixel
    EXPECT_NE(first, kwelo::checksumImage(image));
    EXPECT_EQ(0, kwelo::checksumImage(QImage()));
}

}  // namespace
