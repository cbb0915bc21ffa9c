#include "util/imageutils.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QProcess>

#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/cache.h"
#include "util/imagefixtures.h"

namespace {

using kwelo::digestImage;

QByteArray sha256(const QByteArray& bytes) {
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// sha256sum's digest of a file, as raw bytes.
QByteArray sha256sum(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("sha256sum"), {path});
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return QByteArray();
    }
    return QByteArray::fromHex(process.readAllStandardOutput().left(64));
}

TEST(ImageUtilsTest, DigestOfNullImageIsEmpty) {
    EXPECT_TRUE(digestImage(QImage()).isEmpty());
}

TEST(ImageUtilsTest, DigestOf32BitImageCoversWholePixelBuffer) {
    QImage image(3, 2, QImage::Format_ARGB32);
    image.fill(QColor(10, 20, 30, 40));
    image.setPixelColor(2, 1, QColor(1, 2, 3, 4));
    const QByteArray digest = digestImage(image);
    EXPECT_EQ(32, digest.size());
    EXPECT_EQ(sha256(QByteArray(
                      reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes())),
            digest);
}

TEST(ImageUtilsTest, PixelFormatChangesDigest) {
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(QColor(200, 100, 50));
    const QImage rgb888 = image.convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(image.pixelColor(1, 1), rgb888.pixelColor(1, 1));
    EXPECT_NE(digestImage(image), digestImage(rgb888));
}

// Writes garbage into the padding of every scan line (and the unused bits
// of the last byte of a line), as a decoder may leave it.
void scribbleOverPadding(QImage* pImage, uchar garbage) {
    const qsizetype visibleBits = static_cast<qsizetype>(pImage->width()) * pImage->depth();
    const qsizetype fullBytes = visibleBits / 8;
    const int partialBits = static_cast<int>(visibleBits % 8);
    for (int y = 0; y < pImage->height(); ++y) {
        uchar* line = pImage->scanLine(y);
        qsizetype first = fullBytes;
        if (partialBits != 0) {
            const uchar unused = pImage->format() == QImage::Format_MonoLSB
                                         ? static_cast<uchar>(0xFFu << partialBits)
                                         : static_cast<uchar>(0xFFu >> partialBits);
            line[fullBytes] = static_cast<uchar>((line[fullBytes] & ~unused) | (garbage & unused));
            ++first;
        }
        for (qsizetype x = first; x < pImage->bytesPerLine(); ++x) {
            line[x] = garbage;
        }
    }
}

TEST(ImageUtilsTest, DigestIgnoresScanLinePadding) {
    struct Case {
        QImage::Format format;
        int width;
    };
    const Case cases[] = {
            {QImage::Format_Grayscale8, 101},
            {QImage::Format_RGB888, 7},
            {QImage::Format_Indexed8, 3},
            {QImage::Format_Mono, 3},
            {QImage::Format_MonoLSB, 11},
            {QImage::Format_RGB16, 5},
    };
    for (const auto& c : cases) {
        QImage image(c.width, 4, c.format);
        // setPixel takes a colour index or an RGB value by format.
        uint white = qRgb(255, 255, 255);
        if (image.depth() <= 8 && image.format() != QImage::Format_Grayscale8) {
            image.setColorCount(2);
            image.setColor(0, qRgb(0, 0, 0));
            image.setColor(1, qRgb(255, 255, 255));
            white = 1;
        }
        image.fill(0);
        image.setPixel(c.width - 1, 1, white);
        ASSERT_GT(image.bytesPerLine() * 8, static_cast<qsizetype>(c.width) * image.depth());
        scribbleOverPadding(&image, 0x00);
        const QByteArray clean = digestImage(image);
        scribbleOverPadding(&image, 0xA5);
        EXPECT_EQ(clean, digestImage(image)) << c.format;
        // The pixels themselves still count.
        image.setPixel(c.width - 1, 2, white);
        EXPECT_NE(clean, digestImage(image)) << c.format;
    }
}

TEST(ImageUtilsTest, DigestMatchesRawPixelsOfFfmpeg) {
    const kwelo::test::TempDir dir;
    const QString png = dir.filePath(QStringLiteral("colour.png"));
    const QString raw = dir.filePath(QStringLiteral("colour.bgra"));
    ASSERT_TRUE(kwelo::test::writeTestPicture(png, QSize(101, 37)));
    ASSERT_TRUE(kwelo::test::writeRawPixels(png, raw, QStringLiteral("bgra")));
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    // 32 bits per pixel in memory order B, G, R, A (little-endian).
    ASSERT_EQ(32, image.depth());
    EXPECT_EQ(sha256sum(raw), digestImage(image));
}

TEST(ImageUtilsTest, OddWidthGrayscaleDigestIsStableAndMatchesFfmpeg) {
    const kwelo::test::TempDir dir;
    const QString png = dir.filePath(QStringLiteral("grey.png"));
    const QString raw = dir.filePath(QStringLiteral("grey.raw"));
    ASSERT_TRUE(kwelo::test::writeTestPicture(png, QSize(101, 33), QStringLiteral("gray")));
    ASSERT_TRUE(kwelo::test::writeRawPixels(png, raw, QStringLiteral("gray")));
    const QByteArray expected = sha256sum(raw);
    ASSERT_EQ(32, expected.size());
    for (int i = 0; i < 5; ++i) {
        const QImage image(png);
        ASSERT_EQ(QImage::Format_Grayscale8, image.format());
        ASSERT_GT(image.bytesPerLine(), image.width());
        EXPECT_EQ(expected, digestImage(image)) << i;
    }
}

TEST(ImageUtilsTest, BackgroundColor) {
    EXPECT_FALSE(kwelo::extractImageBackgroundColor(QImage()).isValid());
    EXPECT_FALSE(kwelo::extractImageBackgroundColor(QImage(1, 0, QImage::Format_RGB32)).isValid());
    EXPECT_FALSE(kwelo::extractImageBackgroundColor(QImage(0, 1, QImage::Format_RGB32)).isValid());

    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(QColor(12, 34, 56));
    EXPECT_EQ(QColor(12, 34, 56), kwelo::extractImageBackgroundColor(pixel));

    QImage uniform(40, 30, QImage::Format_ARGB32);
    uniform.fill(QColor(200, 100, 0));
    EXPECT_EQ(QColor(200, 100, 0), kwelo::extractImageBackgroundColor(uniform));

    // Half black, half white reduces to a mid grey.
    QImage halves(2, 1, QImage::Format_RGB32);
    halves.setPixelColor(0, 0, Qt::black);
    halves.setPixelColor(1, 0, Qt::white);
    const QColor mixed = kwelo::extractImageBackgroundColor(halves);
    EXPECT_NEAR(128, mixed.red(), 2);
    EXPECT_EQ(mixed.red(), mixed.blue());
}

}  // namespace
