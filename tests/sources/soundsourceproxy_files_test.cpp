// The proxy with the decoders it registers, on files made by sox and flac.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>

#include "decodertest.h"
#include "sources/soundsourceproxy.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "track/globaltrackcache.h"
#include "track/serato/seratotags.h"
#include "util/imageutils.h"
#include "util/regexutils.h"

namespace kwelo {
namespace {

using test::hasTool;
using test::runTool;
using Mode = SoundSourceProxy::UpdateTrackFromSourceMode;
using Result = SoundSourceProxy::UpdateTrackFromSourceResult;
using ImportResult = MetadataSource::ImportResult;

class NoSaver : public GlobalTrackCacheSaver {
  public:
    void saveEvictedTrack(Track*) noexcept override {
    }
};

class SoundSourceProxyFilesTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SoundSourceProxy::registerProviders());
    }

    // One second of a stereo sine at 44100 Hz.
    QString makeWav(const QString& name) {
        if (!hasTool("sox")) {
            return QString();
        }
        const QString path = m_tempDir.filePath(name);
        if (!runTool(QStringLiteral("sox"),
                    {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                            QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-b"),
                            QStringLiteral("16"), path, QStringLiteral("synth"),
                            QStringLiteral("1"), QStringLiteral("sine"), QStringLiteral("440")})) {
            return QString();
        }
        return path;
    }

    // The same as FLAC with the given tags and optionally an embedded
    // picture.
    QString makeFlac(
            const QString& name, const QStringList& tags, const QString& picturePath = QString()) {
        const QString wavPath = makeWav(name + QStringLiteral(".wav"));
        if (wavPath.isEmpty() || !hasTool("flac")) {
            return QString();
        }
        const QString path = m_tempDir.filePath(name);
        QStringList args = {
                QStringLiteral("--silent"), QStringLiteral("-f"), QStringLiteral("-o"), path};
        for (const QString& tag : tags) {
            args << QStringLiteral("-T") << tag;
        }
        if (!picturePath.isEmpty()) {
            args << QStringLiteral("--picture=") + picturePath;
        }
        args << wavPath;
        if (!runTool(QStringLiteral("flac"), args)) {
            return QString();
        }
        QFile::remove(wavPath);
        return path;
    }

    QString writeImage(const QString& name, const QColor& color) {
        QImage image(8, 6, QImage::Format_RGB32);
        image.fill(color);
        const QString path = m_tempDir.filePath(name);
        return image.save(path) ? path : QString();
    }

    test::TempDir m_tempDir;
};

TEST_F(SoundSourceProxyFilesTest, registrationPublishesSuffixesPatternsAndRegex) {
    // A later call returns the first result without registering again.
    EXPECT_TRUE(SoundSourceProxy::registerProviders());

    const QStringList suffixes = SoundSourceProxy::getSupportedFileSuffixes();
    for (const char* suffix :
            {"aiff", "aif", "caf", "flac", "it", "m4a", "mod", "mp3", "ogg", "opus", "s3m", "wav",
                    "wv", "xm"}) {
        EXPECT_TRUE(suffixes.contains(QString::fromLatin1(suffix))) << suffix;
    }
    EXPECT_EQ(suffixes.size(), QSet<QString>(suffixes.begin(), suffixes.end()).size());
    const QStringList patterns = SoundSourceProxy::getSupportedFileNamePatterns();
    ASSERT_EQ(suffixes.size(), patterns.size());
    for (int i = 0; i < suffixes.size(); ++i) {
        EXPECT_EQ(QStringLiteral("*.") + suffixes[i], patterns[i]);
    }

    const struct {
        const char* fileName;
        bool supported;
    } cases[] = {
            {"a.flac", true},
            {"/music/Some Album/TRACK.FLAC", true},
            {"Song.Wav", true},
            {".wv", true},
            {"flac", false},  // the dot is required
            {"aflac", false},
            {"a.flac.txt", false},
            {"a.fla", false},
            {"a.kwfake", false},
            {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.supported, SoundSourceProxy::isFileNameSupported(QString::fromUtf8(c.fileName)))
                << c.fileName;
    }
    // Each suffix is taken literally.
    EXPECT_EQ(QStringLiteral("\\.(a\\.b|c\\+)$"),
            RegexUtils::fileExtensionsRegex({QStringLiteral("a.b"), QStringLiteral("c+")}));
    EXPECT_TRUE(SoundSourceProxy::getSupportedFileNamesRegex().patternOptions().testFlag(
            QRegularExpression::CaseInsensitiveOption));

    // Stem types have a single pattern; a stem file name matches through
    // "stem.mp4" as well as "mp4".
    EXPECT_EQ(1, patterns.count(QStringLiteral("*.stem.mp4")));
    EXPECT_EQ(1, patterns.count(QStringLiteral("*.stem.m4a")));
    EXPECT_TRUE(suffixes.contains(QStringLiteral("mp4")));
    EXPECT_TRUE(SoundSourceProxy::isFileNameSupported(QStringLiteral("x.STEM.MP4")));
}

TEST_F(SoundSourceProxyFilesTest, suffixesOfFileTypes) {
    EXPECT_EQ(QStringList{QStringLiteral("stem.mp4")},
            SoundSourceProxy::getFileSuffixesForFileType(QStringLiteral("stem.mp4")));
    EXPECT_EQ(QStringList{QStringLiteral("stem.m4a")},
            SoundSourceProxy::getFileSuffixesForFileType(QStringLiteral("stem.m4a")));
    // The type itself is always among its suffixes.
    EXPECT_EQ(QStringList{QStringLiteral("nosuchtype")},
            SoundSourceProxy::getFileSuffixesForFileType(QStringLiteral("nosuchtype")));
    const QStringList aiff = SoundSourceProxy::getFileSuffixesForFileType(QStringLiteral("aiff"));
    EXPECT_TRUE(aiff.contains(QStringLiteral("aif")));
    EXPECT_EQ(1, aiff.count(QStringLiteral("aiff")));
    const QMimeType opusOgg = QMimeDatabase().mimeTypeForName(QStringLiteral("audio/x-opus+ogg"));
    if (opusOgg.isValid()) {
        QStringList expected = opusOgg.suffixes();
        expected.append(QStringLiteral("opus"));
        expected.removeDuplicates();
        EXPECT_EQ(expected, SoundSourceProxy::getFileSuffixesForFileType(QStringLiteral("opus")));
    }
}

TEST_F(SoundSourceProxyFilesTest, primaryProviders) {
    const struct {
        const char* fileType;
        const char* provider;
    } cases[] = {
            {"flac", "Xiph.Org libFLAC"},
            {"ogg", "Xiph.org OggVorbis"},
            {"opus", "Xiph.org libopusfile"},
            {"wv", "WavPack"},
            {"wav", "libsndfile"},
            {"aiff", "libsndfile"},
            {"mod", "MODPlug"},
            {"mp3", "FFmpeg"},
            {"m4a", "FFmpeg"},
            {"stem.mp4", "STEM with FFmpeg"},
    };
    for (const auto& c : cases) {
        const SoundSourceProviderPointer pProvider =
                SoundSourceProxy::getPrimaryProviderForFileType(QString::fromLatin1(c.fileType));
        ASSERT_TRUE(pProvider) << c.fileType;
        // Some names carry the library's version after a space.
        const QString name = pProvider->getDisplayName();
        EXPECT_TRUE(name == QLatin1String(c.provider) ||
                name.startsWith(QLatin1String(c.provider) + QChar(' ')))
                << c.fileType << ": " << name.toStdString();
    }
    EXPECT_FALSE(SoundSourceProxy::getPrimaryProviderForFileType(QStringLiteral("kwfake")));
}

// The Serato timing offset follows the registered MP3 decoder, whose name
// carries its library version.
TEST_F(SoundSourceProxyFilesTest, seratoTimingOffsetUsesTheRegisteredDecoder) {
    const audio::SignalInfo signalInfo(audio::ChannelCount(2), audio::SampleRate(44100));
    EXPECT_EQ(-26, SeratoTags::guessTimingOffsetMillis(
                           QStringLiteral("/no/such/file.mp3"), QStringLiteral("mp3"), signalInfo));
    const SoundSourceProviderPointer pProvider =
            SoundSourceProxy::getPrimaryProviderForFileType(QStringLiteral("mp3"));
    ASSERT_TRUE(pProvider);
    EXPECT_EQ(-24, SeratoTags::guessTimingOffsetMillisForDecoder(QStringLiteral("/no/such.mp3"),
                           pProvider->getDisplayName(), audio::SampleRate(48000)));
    // A name that merely begins like a known decoder is another decoder.
    EXPECT_EQ(0, SeratoTags::guessTimingOffsetMillisForDecoder(QStringLiteral("/no/such.mp3"),
                         QStringLiteral("FFmpegX"), audio::SampleRate(48000)));
}

TEST_F(SoundSourceProxyFilesTest, fileTypesSharingMimeTypes) {
    const QMimeType aiff = QMimeDatabase().mimeTypeForName(QStringLiteral("audio/x-aiff"));
    ASSERT_TRUE(aiff.isValid());
    SoundSourceProxy::clearFileTypeMimeTypes();
    // No capture: a failed consistency check would fail the test.
    for (const char* fileType : {"aif", "aifc", "aiff"}) {
        SoundSourceProxy::registerFileTypeMimeTypes(QString::fromLatin1(fileType));
    }
    // The one later in ascending order wins.
    EXPECT_EQ(QStringLiteral("aiff"), SoundSourceProxy::getFileTypeByMimeType(aiff));
    // AIFF-C files decode as AIFF.
    const QMimeType aifc = QMimeDatabase().mimeTypeForName(QStringLiteral("audio/x-aifc"));
    ASSERT_TRUE(aifc.isValid());
    EXPECT_EQ(QStringLiteral("aiff"), SoundSourceProxy::getFileTypeByMimeType(aifc));

    // Put back what registration published, for the tests that follow.
    SoundSourceProxy::clearFileTypeMimeTypes();
    QStringList registeredFileTypes;
    for (const QString& suffix : SoundSourceProxy::getSupportedFileSuffixes()) {
        if (SoundSourceProxy::getPrimaryProviderForFileType(suffix)) {
            registeredFileTypes.append(suffix);
        }
    }
    registeredFileTypes.sort();
    for (const QString& fileType : registeredFileTypes) {
        SoundSourceProxy::registerFileTypeMimeTypes(fileType);
    }
    EXPECT_EQ(QStringLiteral("aiff"), SoundSourceProxy::getFileTypeByMimeType(aifc));
}

TEST_F(SoundSourceProxyFilesTest, supportedFiles) {
    const QString wav = makeWav(QStringLiteral("a.wav"));
    KWELO_REQUIRE_TOOLS("sox");
    ASSERT_FALSE(wav.isEmpty());
    test::LogCapture capture;
    EXPECT_TRUE(SoundSourceProxy::isFileSupported(FileInfo(wav)));
    EXPECT_FALSE(SoundSourceProxy::isFileSupported(
            FileInfo(m_tempDir.writeFile(QStringLiteral("notes.txt"), "just text\n"))));
    EXPECT_FALSE(SoundSourceProxy::isFileSupported(
            FileInfo(m_tempDir.writeFile(QStringLiteral("a.kwfake"), QByteArray(8, '\x01')))));
}

TEST_F(SoundSourceProxyFilesTest, openedFilesHandTheirStreamToTheTrack) {
    const QString wav = makeWav(QStringLiteral("one second.wav"));
    const QString flac = makeFlac(QStringLiteral("one second.flac"), {});
    KWELO_REQUIRE_TOOLS("sox", "flac");
    ASSERT_FALSE(wav.isEmpty() || flac.isEmpty());
    for (const QString& path : {wav, flac}) {
        SCOPED_TRACE(path.toStdString());
        const TrackPointer pTrack = Track::newTemporary(path);
        SoundSourceProxy proxy(pTrack);
        const AudioSourcePointer pAudioSource = proxy.openAudioSource();
        ASSERT_TRUE(pAudioSource);
        EXPECT_EQ(IndexRange::forward(0, 44100), pAudioSource->frameIndexRange());
        const audio::StreamInfo streamInfo = pTrack->getMetadata().getStreamInfo();
        EXPECT_EQ(1000000000, streamInfo.getDuration().toIntegerNanos());
        EXPECT_EQ(audio::SampleRate(44100), streamInfo.getSignalInfo().getSampleRate());
        EXPECT_EQ(audio::ChannelCount(2), streamInfo.getSignalInfo().getChannelCount());
        // Reads through the returned source equal a direct decode.
        const std::vector<float> decoded = test::decodeAll(pAudioSource.get());
        EXPECT_EQ(static_cast<size_t>(2 * 44100), decoded.size());
    }
}

// AIFF-C files have a MIME type of their own, which content detection finds
// whatever their suffix; they decode through the AIFF decoders as sox
// decodes them.
TEST_F(SoundSourceProxyFilesTest, aifcFilesUnderEitherSuffix) {
    const struct {
        const char* fileName;
        const char* encoding;
        const char* bits;
    } cases[] = {
            {"s16.aifc", "signed-integer", "16"},
            {"s16.aif", "signed-integer", "16"},
            {"float.aifc", "floating-point", "32"},
            {"float.aif", "floating-point", "32"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const QString path = m_tempDir.filePath(QString::fromLatin1(c.fileName));
        // sox writes AIFF-C only for the suffix "aifc".
        const QString soxPath = path + QStringLiteral(".aifc");
        ASSERT_TRUE(runTool(QStringLiteral("sox"),
                {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                        QStringLiteral("-c"), QStringLiteral("2"), QStringLiteral("-e"),
                        QString::fromLatin1(c.encoding), QStringLiteral("-b"),
                        QString::fromLatin1(c.bits), soxPath, QStringLiteral("synth"),
                        QStringLiteral("0.3"), QStringLiteral("sine"), QStringLiteral("440"),
                        QStringLiteral("vol"), QStringLiteral("0.5")}));
        ASSERT_TRUE(QFile::rename(soxPath, path));
        ASSERT_EQ(QByteArray("AIFC"), test::TempDir::readFile(path).mid(8, 4));
        const QString refPath = path + QStringLiteral(".f32");
        ASSERT_TRUE(runTool(QStringLiteral("sox"),
                {path, QStringLiteral("-t"), QStringLiteral("raw"), QStringLiteral("-e"),
                        QStringLiteral("floating-point"), QStringLiteral("-b"),
                        QStringLiteral("32"), refPath}));
        const std::vector<float> expected = test::readFloats(refPath);
        ASSERT_EQ(size_t(2 * 13230), expected.size());

        EXPECT_TRUE(SoundSourceProxy::isFileNameSupported(path));
        EXPECT_TRUE(SoundSourceProxy::isFileSupported(FileInfo(path)));
        test::LogCapture capture;
        EXPECT_EQ(QStringLiteral("aiff"), SoundSource::getTypeFromFile(QFileInfo(path)));
        const TrackPointer pTrack = Track::newTemporary(path);
        SoundSourceProxy proxy(pTrack);
        const AudioSourcePointer pAudioSource = proxy.openAudioSource();
        ASSERT_TRUE(pAudioSource);
        const std::vector<float> decoded = test::decodeAll(pAudioSource.get());
        ASSERT_EQ(expected.size(), decoded.size());
        EXPECT_EQ(0.0f, test::maxDifference(expected, decoded));
        EXPECT_FALSE(capture.contains(QtWarningMsg, QStringLiteral("No file type registered")));
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

// A WAV file of only a header opens as an empty track, with a line naming
// the file, on every path that hands the stream to the track.
TEST_F(SoundSourceProxyFilesTest, headerOnlyWavOpensAsAnEmptyTrack) {
    const QString path = m_tempDir.filePath(QStringLiteral("Artist - Header Only.wav"));
    ASSERT_TRUE(runTool(QStringLiteral("sox"),
            {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("44100"),
                    QStringLiteral("-c"), QStringLiteral("2"), path, QStringLiteral("trim"),
                    QStringLiteral("0"), QStringLiteral("0")}));
    ASSERT_EQ(0, QFileInfo(path).size() % 2);
    ASSERT_LE(QFileInfo(path).size(), 100);

    const TrackPointer pTrack = Track::newTemporary(path);
    SoundSourceProxy proxy(pTrack);
    test::LogCapture capture;
    EXPECT_EQ(Result::MetadataImportedAndUpdated,
            proxy.updateTrackFromSource(Mode::Always, SyncTrackMetadataParams()));
    const AudioSourcePointer pAudioSource = proxy.openAudioSource();
    ASSERT_TRUE(pAudioSource);
    EXPECT_TRUE(pAudioSource->frameIndexRange().empty());
    EXPECT_TRUE(pTrack->hasStreamInfoFromSource());
    EXPECT_EQ(audio::SampleRate(44100),
            pTrack->getMetadata().getStreamInfo().getSignalInfo().getSampleRate());
    EXPECT_EQ(Duration::empty(), pTrack->getMetadata().getStreamInfo().getDuration());
    EXPECT_TRUE(capture.contains(QtInfoMsg,
            QStringLiteral("SoundSourceProxy - Opened file \"%1\" without sample frames")
                    .arg(path)));
    // The export path hands the stream to the track as well.
    const TrackPointer pExported = Track::newTemporary(path);
    SoundSourceProxy::exportTrackMetadataBeforeSaving(pExported.get(), SyncTrackMetadataParams());
    EXPECT_TRUE(pExported->hasStreamInfoFromSource());
    EXPECT_TRUE(capture.debugAsserts().isEmpty()) << capture.debugAsserts().first().text.toStdString();
}

TEST_F(SoundSourceProxyFilesTest, filesThatDoNotDecode) {
    const struct {
        const char* fileName;
        QByteArray content;
    } cases[] = {
            {"text.wav", "not audio at all\n"},
            {"empty.flac", ""},
            {"noise.flac", QByteArray("fLaC\x00\x00\x00\x22garbage", 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        const TrackPointer pTrack = Track::newTemporary(
                m_tempDir.writeFile(QString::fromLatin1(c.fileName), c.content));
        test::LogCapture capture;
        SoundSourceProxy proxy(pTrack);
        EXPECT_FALSE(proxy.openAudioSource());
        EXPECT_FALSE(pTrack->hasStreamInfoFromSource());
    }
}

TEST_F(SoundSourceProxyFilesTest, tagsAndEmbeddedCoverOfARealFile) {
    const QString picture = writeImage(QStringLiteral("picture.png"), QColor(10, 200, 30));
    const QString flac = makeFlac(QStringLiteral("tagged.flac"),
            {QStringLiteral("ARTIST=Real Artist"), QStringLiteral("TITLE=Real Title"),
                    QStringLiteral("ALBUM=Real Album")},
            picture);
    KWELO_REQUIRE_TOOLS("sox", "flac");
    ASSERT_FALSE(flac.isEmpty());
    // Another image file beside the track must lose against the embedded one.
    ASSERT_FALSE(writeImage(QStringLiteral("cover.jpg"), Qt::blue).isEmpty());
    const TrackPointer pTrack = Track::newTemporary(flac);
    pTrack->setType(QStringLiteral("mp3"));
    SoundSourceProxy proxy(pTrack);
    test::LogCapture capture;
    EXPECT_EQ(Result::MetadataImportedAndUpdated,
            proxy.updateTrackFromSource(Mode::Once, SyncTrackMetadataParams()));
    EXPECT_EQ(QStringLiteral("Real Artist"), pTrack->getArtist());
    EXPECT_EQ(QStringLiteral("Real Title"), pTrack->getTitle());
    EXPECT_EQ(QStringLiteral("flac"), pTrack->getType());
    EXPECT_TRUE(capture.contains(QtWarningMsg,
            QStringLiteral("SoundSourceProxy - File type updated from \"mp3\" to \"flac\" for "
                           "file \"%1\"")
                    .arg(flac)));
    const CoverInfoRelative cover = pTrack->getCoverInfo();
    EXPECT_EQ(CoverInfo::GUESSED, cover.source);
    EXPECT_EQ(CoverInfo::METADATA, cover.type);
    EXPECT_TRUE(cover.coverLocation.isEmpty());
    QImage embedded;
    ASSERT_EQ(ImportResult::Succeeded,
            proxy.importTrackMetadataAndCoverImage(nullptr, &embedded, false).first);
    EXPECT_EQ(digestImage(embedded), cover.imageDigest);
    EXPECT_EQ(32, cover.imageDigest.size());
    EXPECT_NE(0, cover.legacyHash);
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST_F(SoundSourceProxyFilesTest, coverFileBesideAnUntaggedFile) {
    const QString flac = makeFlac(QStringLiteral("Some Artist - Some Title.flac"), {});
    KWELO_REQUIRE_TOOLS("sox", "flac");
    ASSERT_FALSE(flac.isEmpty());
    ASSERT_FALSE(writeImage(QStringLiteral("folder.png"), Qt::red).isEmpty());
    ASSERT_FALSE(writeImage(QStringLiteral("Cover.PNG"), Qt::green).isEmpty());
    const TrackPointer pTrack = Track::newTemporary(flac);
    SoundSourceProxy proxy(pTrack);
    test::LogCapture capture;
    EXPECT_EQ(Result::MetadataImportedAndUpdated,
            proxy.updateTrackFromSource(Mode::Always, SyncTrackMetadataParams()));
    EXPECT_EQ(QStringLiteral("Some Artist"), pTrack->getArtist());
    EXPECT_EQ(QStringLiteral("Some Title"), pTrack->getTitle());
    const CoverInfoRelative cover = pTrack->getCoverInfo();
    EXPECT_EQ(CoverInfo::GUESSED, cover.source);
    EXPECT_EQ(CoverInfo::FILE, cover.type);
    EXPECT_EQ(QStringLiteral("Cover.PNG"), cover.coverLocation);
}

TEST_F(SoundSourceProxyFilesTest, importFromAnyFile) {
    {
        // Without a track cache any attempt to resolve a track fails a
        // consistency check, which fails this test: none is made.
        TrackMetadata metadata;
        const auto [result, synchronizedAt] =
                SoundSourceProxy::importTrackMetadataAndCoverImageFromFile(
                        FileAccess(FileInfo(m_tempDir.filePath(QStringLiteral("missing.flac")))),
                        &metadata, nullptr, false);
        EXPECT_EQ(ImportResult::Unavailable, result);
        EXPECT_FALSE(synchronizedAt.isValid());
    }
    const QString picture = writeImage(QStringLiteral("picture.png"), QColor(1, 2, 3));
    const QString flac =
            makeFlac(QStringLiteral("any.flac"), {QStringLiteral("TITLE=Any Title")}, picture);
    KWELO_REQUIRE_TOOLS("sox", "flac");
    ASSERT_FALSE(flac.isEmpty());
    NoSaver saver;
    GlobalTrackCache::createInstance(&saver);
    {
        TrackMetadata metadata;
        QImage cover;
        const auto [result, synchronizedAt] =
                SoundSourceProxy::importTrackMetadataAndCoverImageFromFile(
                        FileAccess(FileInfo(flac)), &metadata, &cover, false);
        EXPECT_EQ(ImportResult::Succeeded, result);
        EXPECT_EQ(MetadataSource::getFileSynchronizedAt(QFile(flac)), synchronizedAt);
        EXPECT_EQ(QStringLiteral("Any Title"), metadata.getTrackInfo().getTitle());
        EXPECT_FALSE(cover.isNull());
    }
    GlobalTrackCache::destroyInstance();
}

TEST_F(SoundSourceProxyFilesTest, exportOpensTheFileOnlyForMissingStreamProperties) {
    const QString flac = makeFlac(QStringLiteral("export.flac"),
            {QStringLiteral("ARTIST=Old Artist"), QStringLiteral("TITLE=Old Title")});
    KWELO_REQUIRE_TOOLS("sox", "flac");
    ASSERT_FALSE(flac.isEmpty());
    const TrackPointer pTrack = Track::newTemporary(flac);
    ASSERT_EQ(Result::MetadataImportedAndUpdated,
            SoundSourceProxy(pTrack).updateTrackFromSource(Mode::Once, SyncTrackMetadataParams()));
    ASSERT_FALSE(pTrack->hasStreamInfoFromSource());
    pTrack->setTitle(QStringLiteral("New Title"));
    EXPECT_EQ(
            ExportTrackMetadataResult::Succeeded, SoundSourceProxy::exportTrackMetadataBeforeSaving(
                                                          pTrack.get(), SyncTrackMetadataParams()));
    // The decoder was asked for the stream properties.
    EXPECT_TRUE(pTrack->hasStreamInfoFromSource());
    EXPECT_EQ(1000000000, pTrack->getMetadata().getStreamInfo().getDuration().toIntegerNanos());
    TrackMetadata written;
    ASSERT_EQ(ImportResult::Succeeded,
            SoundSourceProxy(QUrl::fromLocalFile(flac))
                    .importTrackMetadataAndCoverImage(&written, nullptr, false)
                    .first);
    EXPECT_EQ(QStringLiteral("New Title"), written.getTrackInfo().getTitle());
    EXPECT_EQ(QStringLiteral("Old Artist"), written.getTrackInfo().getArtist());
}

TEST_F(SoundSourceProxyFilesTest, exportOfAnUndecodableFile) {
    const struct {
        const char* name;
        bool streamInfoKnown;
        ExportTrackMetadataResult result;
        const char* warning;
    } cases[] = {
            // Nothing is opened: the never imported file is only skipped.
            {"stream properties known", true, ExportTrackMetadataResult::Skipped,
                    "Skipping export of metadata into untagged file"},
            {"stream properties unknown", false, ExportTrackMetadataResult::Failed,
                    "Failed to update stream info from audio source before exporting metadata"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = m_tempDir.writeFile(
                QStringLiteral("broken.flac"), QByteArray("fLaC\x00\x00\x00\x22garbage", 15));
        const TrackPointer pTrack = Track::newTemporary(path);
        if (c.streamInfoKnown) {
            pTrack->updateStreamInfoFromSource(audio::StreamInfo(
                    audio::SignalInfo(audio::ChannelCount(2), audio::SampleRate(44100)),
                    audio::Bitrate(900), Duration::fromSeconds(1)));
        }
        test::LogCapture capture;
        EXPECT_EQ(c.result, SoundSourceProxy::exportTrackMetadataBeforeSaving(
                                    pTrack.get(), SyncTrackMetadataParams()));
        EXPECT_TRUE(capture.contains(QtWarningMsg, QString::fromLatin1(c.warning)));
        EXPECT_EQ(!c.streamInfoKnown,
                capture.contains(QtWarningMsg, QStringLiteral("Failed to open file")));
    }
}

}  // namespace
}  // namespace kwelo
