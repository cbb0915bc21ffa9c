#include "sources/soundsource.h"

#include <gtest/gtest.h>

#include <QMimeDatabase>
#include <QProcess>
#include <QStandardPaths>

#include "sources/soundsourceproxy.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

// The header of a PCM WAV file with no samples.
QByteArray wavFileContent() {
    QByteArray data;
    auto le32 = [&data](quint32 v) {
        for (int i = 0; i < 4; ++i) {
            data.append(static_cast<char>((v >> (8 * i)) & 0xff));
        }
    };
    auto le16 = [&data](quint16 v) {
        data.append(static_cast<char>(v & 0xff));
        data.append(static_cast<char>(v >> 8));
    };
    data.append("RIFF");
    le32(36);
    data.append("WAVEfmt ");
    le32(16);
    le16(1);     // PCM
    le16(2);     // channels
    le32(44100); // sample rate
    le32(44100 * 4);
    le16(4);
    le16(16);
    data.append("data");
    le32(0);
    return data;
}

class TestSoundSource : public SoundSource {
  public:
    TestSoundSource(const QUrl& url, const QString& type) :
            SoundSource(url, type) {
    }

    void close() override {
    }

  protected:
    OpenResult tryOpen(OpenMode, const OpenParams&) override {
        return OpenResult::Failed;
    }
    ReadableSampleFrames readSampleFramesClamped(const WritableSampleFrames&) override {
        return {};
    }
};

class SoundSourceTest : public testing::Test {
  protected:
    void SetUp() override {
        SoundSourceProxy::clearFileTypeMimeTypes();
    }
    void TearDown() override {
        SoundSourceProxy::clearFileTypeMimeTypes();
    }

    static void registerFileTypes() {
        for (const char* fileType : {"mp3", "ogg", "opus", "stem.mp4", "wav"}) {
            SoundSourceProxy::registerFileTypeMimeTypes(QString::fromLatin1(fileType));
        }
    }

    test::TempDir m_tempDir;
};

TEST_F(SoundSourceTest, typeFromFile) {
    registerFileTypes();
    const struct {
        const char* name;
        const char* fileName;
        QByteArray content;
        bool create;
        const char* expectedType;
        const char* expectedLog; // nullptr: nothing logged
    } cases[] = {
            {"flac suffix without detection", "a.FLAC ", "RIFF", true, "flac", nullptr},
            {"opus suffix without detection", "a.opus", "", false, "opus", nullptr},
            {"content matches its suffix", "a.wav", wavFileContent(), true, "wav", nullptr},
            {"content of another type", "a.mp3", wavFileContent(), true, "wav",
                    "Using type \"wav\" instead of \"mp3\" according to the detected MIME type"},
            {"text named mp3", "text.mp3", "just some plain text\n", true, "mp3",
                    "No file type registered for MIME type"},
            {"no suffix, unknown content", "noise", QByteArray("\x01\x02\x03\xff\xfe", 5), true,
                    "", "Unable to detect MIME type from file"},
            {"missing file by its name", "missing.mp3", "", false, "mp3",
                    "Unable to detect MIME type from not existing file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString fileName = QString::fromLatin1(c.fileName);
        const QString path = c.create ? m_tempDir.writeFile(fileName, c.content)
                                      : m_tempDir.filePath(fileName);
        test::LogCapture capture;
        EXPECT_EQ(QString::fromLatin1(c.expectedType), SoundSource::getTypeFromFile(QFileInfo(path)));
        if (c.expectedLog) {
            EXPECT_TRUE(capture.contains(QtDebugMsg, QString::fromLatin1(c.expectedLog)) ||
                    capture.contains(QtInfoMsg, QString::fromLatin1(c.expectedLog)) ||
                    capture.contains(QtWarningMsg, QString::fromLatin1(c.expectedLog)));
        } else {
            EXPECT_TRUE(capture.messages().isEmpty());
        }
    }
}

TEST_F(SoundSourceTest, typeFromFileBeforeRegistrationIsTheSuffix) {
    const QString path = m_tempDir.writeFile(QStringLiteral("a.mp3"), wavFileContent());
    test::LogCapture capture;
    EXPECT_EQ(QStringLiteral("mp3"), SoundSource::getTypeFromFile(QFileInfo(path)));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "No file type registered for MIME type"));
}

TEST_F(SoundSourceTest, typeFromWebUrlIsEmpty) {
    test::LogCapture capture;
    EXPECT_EQ(QString(),
            SoundSource::getTypeFromUrl(QUrl(QStringLiteral("https://example.com/a.mp3"))));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Unsupported URL: \"https://example.com/a.mp3\""));
}

TEST_F(SoundSourceTest, constructionKeepsUrlPathAndType) {
    const QString path = m_tempDir.filePath(QStringLiteral("a b.mp3"));
    TestSoundSource source(QUrl::fromLocalFile(path), QStringLiteral("mp3"));
    EXPECT_EQ(QStringLiteral("mp3"), source.getType());
    EXPECT_EQ(QUrl::fromLocalFile(path), source.getUrl());
    EXPECT_EQ(path, source.fileName());
    EXPECT_EQ(taglib::FileType::MPEG, source.fileType());
    EXPECT_FALSE(source.getSignalInfo().isValid());
    EXPECT_TRUE(source.frameIndexRange().empty());
}

TEST_F(SoundSourceTest, constructionFromNonLocalUrl) {
    test::LogCapture capture;
    TestSoundSource source(QUrl(QStringLiteral("https://example.com/a.mp3")), QStringLiteral("mp3"));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Unsupported URL:"));
    EXPECT_EQ(QString(), source.fileName());
    EXPECT_EQ(AudioSource::OpenResult::Failed, source.open(AudioSource::OpenMode::Strict));
}

QString makeStemFile(const QString& path) {
    QProcess process;
    process.start(QStringLiteral("python3"),
            {test::sourceDir() + QStringLiteral("/tests/fixtures/stems/make-stem-file.py"),
                    path,
                    QStringLiteral("--duration"),
                    QStringLiteral("0.2")});
    EXPECT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(0, process.exitCode()) << process.readAllStandardError().toStdString();
    return path;
}

TEST_F(SoundSourceTest, stemFilesByTheirManifest) {
    KWELO_REQUIRE_TOOLS("ffmpeg", "python3");
    registerFileTypes();
    const struct {
        const char* fileName;
        const char* expectedType;
    } cases[] = {
            {"a.stem.mp4", "stem.mp4"},
            {"a.m4a", "stem.mp4"},
            {"a.mp3", "stem.mp4"},
            {"a.flac", "flac"},
            {"a.opus", "opus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString path = makeStemFile(m_tempDir.filePath(QString::fromLatin1(c.fileName)));
        EXPECT_EQ(QString::fromLatin1(c.expectedType),
                SoundSource::getTypeFromFile(QFileInfo(path)));
    }
}

TEST_F(SoundSourceTest, plainMp4IsNoStemFile) {
    KWELO_REQUIRE_TOOLS("ffmpeg");
    const QString path = m_tempDir.filePath(QStringLiteral("plain.mp4"));
    QProcess process;
    process.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                    QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                    QStringLiteral("sine=d=0.2"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                    path});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(0, process.exitCode());
    SoundSourceProxy::registerFileTypeMimeTypes(QStringLiteral("mp4"));
    test::LogCapture capture;
    EXPECT_EQ(QStringLiteral("mp4"), SoundSource::getTypeFromFile(QFileInfo(path)));
}

TEST_F(SoundSourceTest, mimeTypesOfFileTypes) {
    const QMimeDatabase mimeDatabase;
    const QMimeType opusOgg = mimeDatabase.mimeTypeForName(QStringLiteral("audio/x-opus+ogg"));
    const QList<QMimeType> opus = SoundSourceProxy::mimeTypesForFileType(QStringLiteral("opus"));
    if (opusOgg.isValid()) {
        ASSERT_EQ(1, opus.size());
        EXPECT_EQ(QStringLiteral("audio/x-opus+ogg"), opus.first().name());
    }
    EXPECT_TRUE(SoundSourceProxy::mimeTypesForFileType(QStringLiteral("stem.mp4")).isEmpty());
    EXPECT_TRUE(SoundSourceProxy::mimeTypesForFileType(QStringLiteral("stem.m4a")).isEmpty());
    EXPECT_FALSE(SoundSourceProxy::mimeTypesForFileType(QStringLiteral("mp4")).isEmpty());
    EXPECT_FALSE(SoundSourceProxy::mimeTypesForFileType(QStringLiteral("mp3")).isEmpty());
}

TEST_F(SoundSourceTest, fileTypeByMimeType) {
    const QMimeDatabase mimeDatabase;
    const QMimeType wav = mimeDatabase.mimeTypeForFile(
            QStringLiteral("x.wav"), QMimeDatabase::MatchExtension);
    ASSERT_TRUE(wav.isValid());
    EXPECT_EQ(QString(), SoundSourceProxy::getFileTypeByMimeType(wav));

    registerFileTypes();
    SoundSourceProxy::registerFileTypeMimeTypes(QStringLiteral("nosuchtypeanywhere"));
    EXPECT_EQ(QStringLiteral("wav"), SoundSourceProxy::getFileTypeByMimeType(wav));
    EXPECT_EQ(QStringLiteral("opus"),
            SoundSourceProxy::getFileTypeByMimeType(
                    SoundSourceProxy::mimeTypesForFileType(QStringLiteral("opus")).first()));
    EXPECT_EQ(QString(),
            SoundSourceProxy::getFileTypeByMimeType(
                    mimeDatabase.mimeTypeForName(QStringLiteral("application/octet-stream"))));
    EXPECT_EQ(QString(),
            SoundSourceProxy::getFileTypeByMimeType(
                    mimeDatabase.mimeTypeForName(QStringLiteral("text/plain"))));
}

} // namespace
} // namespace kwelo
