#include "library/coverart.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QThreadPool>
#include <QVariant>
#include <QtEndian>

#include "library/coverartutils.h"
#include "sources/soundsourceproxy.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "track/globaltrackcache.h"
#include "track/track.h"

namespace {

using kwelo::test::runToolSpawned;
using Result = CoverInfo::LoadedImage::Result;

class NoSaver : public GlobalTrackCacheSaver {
  public:
    void saveEvictedTrack(Track*) noexcept override {
    }
};

QImage solidImage(const QColor& color) {
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(color);
    return image;
}

// The image as ffmpeg decodes the first picture of the file: RGB, 8 bits a
// channel, rows without padding.
QByteArray ffmpegPixels(const QString& path, const QString& outputPath) {
    if (!runToolSpawned(QStringLiteral("ffmpeg"),
                {"-v", "error", "-y", "-i", path, "-map", "0:v:0", "-frames:v", "1", "-f",
                        "rawvideo", "-pix_fmt", "rgb24", outputPath})) {
        return QByteArray();
    }
    return kwelo::test::TempDir::readFile(outputPath);
}

QByteArray qtPixels(const QImage& image) {
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray pixels;
    for (int y = 0; y < rgb.height(); ++y) {
        pixels.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    }
    return pixels;
}

class CoverArtTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(kwelo::SoundSourceProxy::registerProviders());
        GlobalTrackCache::createInstance(&m_saver);
    }
    void TearDown() override {
        GlobalTrackCache::destroyInstance();
    }

    // A test pattern picture made by ffmpeg, and an MP3 made by ffmpeg that
    // carries it in its tags.
    bool makeFiles() {
        m_picture = m_tempDir.filePath(QStringLiteral("picture.png"));
        m_tagged = m_tempDir.filePath(QStringLiteral("tagged.mp3"));
        m_plain = m_tempDir.filePath(QStringLiteral("plain.mp3"));
        return runToolSpawned(QStringLiteral("ffmpeg"),
                       {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=40x30:rate=1",
                               "-frames:v", "1", m_picture}) &&
               runToolSpawned(QStringLiteral("ffmpeg"),
                       {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-i",
                               m_picture, "-map", "0", "-map", "1", "-c:a", "libmp3lame", "-c:v",
                               "copy", "-id3v2_version", "3", "-metadata:s:v",
                               "comment=Cover (front)", m_tagged}) &&
               runToolSpawned(QStringLiteral("ffmpeg"),
                       {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=1", "-c:a",
                               "libmp3lame", m_plain});
    }

    NoSaver m_saver;
    kwelo::test::TempDir m_tempDir;
    QString m_picture;
    QString m_tagged;
    QString m_plain;
};

TEST_F(CoverArtTest, loadImage) {
    KWELO_REQUIRE_TOOLS("ffmpeg");
    ASSERT_TRUE(makeFiles());
    const QString garbage = m_tempDir.writeFile(QStringLiteral("sub/garbage.jpg"), "no image");
    const QString besideGarbage = m_tempDir.filePath(QStringLiteral("sub/track.mp3"));
    const QString folder = QFileInfo(m_tagged).absolutePath();
    const QString elsewhere = QStringLiteral("/nonexistent/elsewhere/track.mp3");
    const struct {
        const char* name;
        int type;
        QString coverLocation;
        QString trackLocation;
        Result result;
        QString location;
        QString imageFile;  // the file whose picture was loaded; empty: none
    } cases[] = {
            {"none", CoverInfo::NONE, {}, m_tagged, Result::NoImage, {}, {}},
            {"tags without track", CoverInfo::METADATA, {}, {},
                    Result::ErrorMetadataWithEmptyTrackLocation, {}, {}},
            {"tags of a tagged file", CoverInfo::METADATA, {}, m_tagged, Result::Ok, m_tagged,
                    m_picture},
            {"tags of an untagged file", CoverInfo::METADATA, {}, m_plain, Result::NoImage, m_plain,
                    {}},
            {"bare name beside the track", CoverInfo::FILE, QStringLiteral("picture.png"), m_plain,
                    Result::Ok, m_picture, m_picture},
            {"relative path beside the track", CoverInfo::FILE,
                    QStringLiteral("sub/../picture.png"), m_plain, Result::Ok, m_picture,
                    m_picture},
            {"absolute, whatever the track", CoverInfo::FILE, m_picture, elsewhere, Result::Ok,
                    m_picture, m_picture},
            {"absolute without track", CoverInfo::FILE, m_picture, {}, Result::Ok, m_picture,
                    m_picture},
            {"relative without track", CoverInfo::FILE, QStringLiteral("picture.png"), {},
                    Result::ErrorRelativeFilePathWithEmptyTrackLocation, {}, {}},
            {"missing file", CoverInfo::FILE, QStringLiteral("cover.png"), m_plain,
                    Result::ErrorFilePathDoesNotExist, folder + QStringLiteral("/cover.png"), {}},
            {"a folder is no file", CoverInfo::FILE, QStringLiteral("sub"), m_plain,
                    Result::ErrorLoadingFailed, folder + QStringLiteral("/sub"), {}},
            {"garbage with an image suffix", CoverInfo::FILE, QStringLiteral("garbage.jpg"),
                    besideGarbage, Result::ErrorLoadingFailed, garbage, {}},
            {"a damaged type number", 7, m_picture, m_plain, Result::ErrorUnknown, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoverInfo info;
        info.source = CoverInfo::GUESSED;
        info.type = static_cast<CoverInfo::Type>(c.type);
        info.coverLocation = c.coverLocation;
        info.trackLocation = c.trackLocation;
        kwelo::test::LogCapture capture;
        const CoverInfo::LoadedImage loaded = info.loadImage();
        EXPECT_EQ(c.result, loaded.result);
        EXPECT_EQ(c.location, loaded.location);
        // Only the damaged row is an internal fault.
        EXPECT_EQ(c.type == 7 ? 1 : 0, capture.debugAsserts().size());
        if (c.imageFile.isEmpty()) {
            EXPECT_TRUE(loaded.image.isNull());
        } else {
            ASSERT_FALSE(loaded.image.isNull());
            EXPECT_EQ(ffmpegPixels(c.imageFile, m_tempDir.filePath(QStringLiteral("pixels.raw"))),
                    qtPixels(loaded.image));
        }
    }
}

TEST_F(CoverArtTest, embeddedCoverThroughTheTrack) {
    KWELO_REQUIRE_TOOLS("ffmpeg");
    ASSERT_TRUE(makeFiles());
    const TrackPointer pTrack = Track::newTemporary(m_tagged);
    CoverInfo info;
    info.source = CoverInfo::GUESSED;
    info.type = CoverInfo::METADATA;
    info.trackLocation = m_tagged;
    const CoverInfo::LoadedImage loaded = info.loadImage(pTrack);
    EXPECT_EQ(Result::Ok, loaded.result);
    EXPECT_EQ(ffmpegPixels(m_picture, m_tempDir.filePath(QStringLiteral("pixels.raw"))),
            qtPixels(loaded.image));
    EXPECT_EQ(qtPixels(loaded.image), qtPixels(CoverArtUtils::extractEmbeddedCover(
                                              kwelo::FileAccess(kwelo::FileInfo(m_tagged)))));
    EXPECT_TRUE(CoverArtUtils::extractEmbeddedCover(Track::newTemporary(m_plain)).isNull());
}

TEST_F(CoverArtTest, guessOnTheSharedPool) {
    KWELO_REQUIRE_TOOLS("ffmpeg");
    ASSERT_TRUE(makeFiles());
    const TrackPointer pTagged = Track::newTemporary(m_tagged);
    // The only image of the folder: the untagged file takes it.
    const TrackPointer pPlain = Track::newTemporary(m_plain);
    guessTrackCoverInfoConcurrently(pTagged);
    guessTrackCoverInfoConcurrently(pPlain);
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
    const CoverInfoRelative tagged = pTagged->getCoverInfo();
    EXPECT_EQ(CoverInfo::GUESSED, tagged.source);
    EXPECT_EQ(CoverInfo::METADATA, tagged.type);
    EXPECT_EQ(32, tagged.imageDigest.size());
    const CoverInfoRelative plain = pPlain->getCoverInfo();
    EXPECT_EQ(CoverInfo::FILE, plain.type);
    EXPECT_EQ(QStringLiteral("picture.png"), plain.coverLocation);
    // The same picture, once from the tags and once from the file.
    EXPECT_EQ(tagged.cacheKey(), plain.cacheKey());
}

QByteArray bytes(std::initializer_list<int> values) {
    QByteArray result;
    for (int value : values) {
        result.append(static_cast<char>(value));
    }
    return result;
}

TEST(CoverInfoRelativeTest, cacheKey) {
    const QImage image = solidImage(QColor(12, 34, 56));
    const struct {
        const char* name;
        QByteArray digest;
        quint16 legacyHash;
        kwelo::cache_key_t key;
    } cases[] = {
            {"nothing", {}, 0, 0},
            {"legacy hash only", {}, 0xBEEF, 0xBEEF},
            {"digest wins over the legacy hash", bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), 0xBEEF,
                    0x0102030405060708},
            {"a short digest keys by all its bytes", bytes({0xAB, 0xCD}), 0, 0xABCD},
            {"a zero fold keys with all bits set", QByteArray(32, '\0'), 0x1234,
                    ~kwelo::cache_key_t{0}},
            {"an image's digest", kwelo::digestImage(image), kwelo::checksumImage(image),
                    qFromBigEndian<quint64>(kwelo::digestImage(image).constData())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CoverInfoRelative info;
        info.imageDigest = c.digest;
        info.legacyHash = c.legacyHash;
        EXPECT_EQ(c.key, info.cacheKey());
        EXPECT_EQ(c.key != 0, info.hasCacheKey());
    }
    CoverInfoRelative fromImage;
    fromImage.setImageDigest(image);
    EXPECT_TRUE(fromImage.hasCacheKey());
    fromImage.setImageDigest(QImage());
    EXPECT_FALSE(fromImage.hasCacheKey());
    EXPECT_EQ(CoverInfo::defaultLegacyHash(), fromImage.legacyHash);
}

TEST(CoverInfoRelativeTest, equalityAndVariants) {
    CoverInfo a;
    a.source = CoverInfo::USER_SELECTED;
    a.type = CoverInfo::FILE;
    a.coverLocation = QStringLiteral("Cover.jpg");
    a.trackLocation = QStringLiteral("/m/a.mp3");
    a.setImageDigest(solidImage(Qt::red));
    CoverInfo b = a;
    EXPECT_EQ(a, b);
    b.coverLocation = QStringLiteral("cover.jpg");
    EXPECT_NE(a, b);
    b = a;
    b.color.reset();
    EXPECT_NE(a, b);
    b = a;
    b.trackLocation = QStringLiteral("/m/A.mp3");
    EXPECT_NE(a, b);
    EXPECT_EQ(static_cast<const CoverInfoRelative&>(a), static_cast<const CoverInfoRelative&>(b));
    // Variants compare through the registered equality.
    EXPECT_EQ(QVariant::fromValue(a), QVariant::fromValue(CoverInfo(a)));
    EXPECT_NE(QVariant::fromValue(a), QVariant::fromValue(b));
    EXPECT_TRUE(QMetaType::fromName("CoverInfo").isValid());
    EXPECT_TRUE(QMetaType::fromName("CoverInfoRelative").isValid());
}

// With spaces on, a form stands apart from its neighbours on both sides.
QString printed(const auto& value, bool quoted = true) {
    QString text;
    {
        QDebug dbg(&text);
        if (!quoted) {
            dbg.noquote();
        }
        dbg << value << "next";
    }
    return text;
}

TEST(CoverInfoRelativeTest, debugForms) {
    CoverInfoRelative relative;
    relative.source = CoverInfo::GUESSED;
    relative.type = CoverInfo::FILE;
    relative.color = kwelo::RgbColor::optional(0x0A0B0C);
    relative.coverLocation = QStringLiteral("a\"b.jpg");
    relative.imageDigest = QByteArray("\x01z", 2);
    relative.legacyHash = 513;
    const QString relativeForm =
            QStringLiteral(R"(CoverInfoRelative{FILE,GUESSED,#0a0b0c,"a\"b.jpg","\x01z",513})");
    EXPECT_EQ(QStringLiteral(" ") + relativeForm + QStringLiteral(" next "), printed(relative));

    CoverInfoRelative damaged;
    damaged.type = static_cast<CoverInfo::Type>(9);
    damaged.source = static_cast<CoverInfo::Source>(8);
    EXPECT_EQ(
            QStringLiteral(
                    R"( CoverInfoRelative{INVALID TYPE VALUE,INVALID INFO VALUE,,"","",0} next )"),
            printed(damaged));
    EXPECT_EQ(QStringLiteral(" CoverInfoRelative{NONE,UNKNOWN,,,,0} next "),
            printed(CoverInfoRelative(), false));

    const CoverInfo info(relative, QStringLiteral("/m/t.mp3"));
    const QString infoForm =
            QStringLiteral("CoverInfo{") + relativeForm + QStringLiteral(",\"/m/t.mp3\"}");
    EXPECT_EQ(QStringLiteral(" ") + infoForm + QStringLiteral(" next "), printed(info));

    CoverInfo::LoadedImage loaded;
    loaded.image = solidImage(Qt::red);
    loaded.location = QStringLiteral("/m/c.jpg");
    loaded.result = Result::ErrorLoadingFailed;
    const QString loadedForm =
            QStringLiteral("CoverInfo::LoadedImage{\"/m/c.jpg\",QSize(5, 3),ErrorLoadingFailed}");
    EXPECT_EQ(QStringLiteral(" ") + loadedForm + QStringLiteral(" next "), printed(loaded));
    EXPECT_EQ(QStringLiteral("NoImage next "), printed(Result::NoImage));

    const CoverArt art(info, loaded, 64);
    EXPECT_EQ(QStringLiteral(" CoverArt{") + infoForm + QLatin1Char(',') + loadedForm +
                      QStringLiteral(",64} next "),
            printed(art));
    EXPECT_EQ(Result::NoImage, CoverArt().loadedImage.result);
    EXPECT_EQ(0, CoverArt().scaledWidth);

    kwelo::test::LogCapture capture;
    printed(static_cast<Result>(7));
    EXPECT_EQ(1, capture.debugAsserts().size());
}

}  // namespace
