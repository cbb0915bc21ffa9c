#include "sources/metadatasourcetaglib.h"

#include <gtest/gtest.h>
#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cmath>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "tagtest.h"
#include "track/taglib/trackmetadata_common.h"
#include "track/track.h"

namespace kwelo {
namespace {

using ImportResult = MetadataSource::ImportResult;
using ExportResult = MetadataSource::ExportResult;
using test::tagFixturePath;
using test::toolOutput;

QByteArray sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

// The digest of the audio stream's packets as they are in the file.
QString audioStreamMd5(const QString& path) {
    return toolOutput(QStringLiteral("ffmpeg"),
            {"-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"})
            .trimmed();
}

class MetadataSourceTagLibTest : public ::testing::Test {
  protected:
    QString copyFixture(const QString& name) {
        const QString path = m_tempDir.filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(tagFixturePath(name), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        return path;
    }

    test::TempDir m_tempDir;
};

struct ImportCase {
    const char* fileName;
    const char* fileType;
    const char* title;
    const char* artist;
    const char* comment;
    const char* year;
    const char* trackNumber;
    const char* trackTotal;
    double bpm;
    const char* keyText;
    const char* albumArtist;
    const char* grouping;
    bool hasCover;
};

TEST_F(MetadataSourceTagLibTest, importsWhatRealToolsWrote) {
    const ImportCase cases[] = {
            // lame writes ID3v2.3; its TBPM holds tenths.
            {"lame-id3v23.mp3", "mp3", "Lame Title", "Lame Artist", "Lame Comment", "2004", "3",
                    "12", 128.5, "Am", "Lame Album Artist", "", true},
            // TYER with TDAT is one date; the iTunNORM comment is not the comment.
            {"id3v2-tyer-tdat.mp3", "mp3", "Dated", "Id3v2 Artist", "Real Comment",
                    "1999-12-31", "", "", 0.0, "", "", "Rock", false},
            // Without ID3v2 and APE, the ID3v1 values.
            {"id3v1-only.mp3", "mp3", "V1 Title", "V1 Artist", "", "1998", "5", "", 0.0, "",
                    "", "", false},
            {"ffmpeg-id3v24.mp3", "mp3", "Ffmpeg Title", "Ffmpeg Artist", "", "2001-05-17", "",
                    "", 126.0, "", "", "Dance", false},
            // TRACKTOTAL wins over the total in TRACKNUMBER; the cover
            // comes from the picture blocks.
            {"flac-xiph.flac", "flac", "Flac Title", "Flac Artist", "Flac Description", "2010",
                    "4", "10", 128.5, "Cm", "Flac Album Artist", "", true},
            {"ogg-vorbis.ogg", "ogg", "Ogg Title", "Ogg Artist", "Ogg Comment", "2012", "7", "",
                    99.0, "", "", "", false},
            {"opus.opus", "opus", "Opus Title", "Opus Artist", "", "", "", "", 0.0, "Gm", "",
                    "", true},
            {"wavpack.wv", "wv", "Wv Title", "Wv Artist", "", "2015", "5", "9", 140.0, "",
                    "Wv AA", "", true},
            {"m4a.m4a", "m4a", "M4a Title", "M4a Artist", "", "2020", "2", "8", 0.0, "",
                    "M4a AA", "M4a Grouping", true},
            {"wav-info.wav", "wav", "Wav Title", "Wav Artist", "Wav Comment", "", "", "", 0.0,
                    "", "", "", false},
            {"aiff-chunks.aiff", "aiff", "Aiff Name", "Aiff Auth", "Aiff Anno", "", "", "", 0.0,
                    "", "", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        test::LogCapture capture;
        const MetadataSourceTagLib source(
                tagFixturePath(c.fileName), QString::fromLatin1(c.fileType));
        TrackMetadata metadata;
        QImage cover;
        const auto [result, syncedAt] =
                source.importTrackMetadataAndCoverImage(&metadata, &cover, false);
        EXPECT_EQ(ImportResult::Succeeded, result);
        EXPECT_TRUE(syncedAt.isValid());
        const TrackInfo& info = metadata.getTrackInfo();
        EXPECT_EQ(QString::fromUtf8(c.title), info.getTitle());
        EXPECT_EQ(QString::fromUtf8(c.artist), info.getArtist());
        EXPECT_EQ(QString::fromUtf8(c.comment), info.getComment());
        EXPECT_EQ(QString::fromUtf8(c.year), info.getYear());
        EXPECT_EQ(QString::fromUtf8(c.trackNumber), info.getTrackNumber());
        EXPECT_EQ(QString::fromUtf8(c.trackTotal), info.getTrackTotal());
        if (c.bpm > 0) {
            ASSERT_TRUE(info.getBpm().isValid());
            EXPECT_DOUBLE_EQ(c.bpm, info.getBpm().value());
        } else {
            EXPECT_FALSE(info.getBpm().isValid());
        }
        EXPECT_EQ(QString::fromUtf8(c.keyText), info.getKeyText());
        EXPECT_EQ(QString::fromUtf8(c.albumArtist), metadata.getAlbumInfo().getArtist());
        EXPECT_EQ(QString::fromUtf8(c.grouping), info.getGrouping());
        EXPECT_EQ(c.hasCover, !cover.isNull());
        // The stream properties come from the file.
        EXPECT_TRUE(metadata.getStreamInfo().getSignalInfo().getSampleRate().isValid());
        EXPECT_GT(metadata.getStreamInfo().getDuration().toIntegerMillis(), 0);
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

TEST_F(MetadataSourceTagLibTest, importsReplayGainOfLame) {
    const MetadataSourceTagLib source(tagFixturePath("lame-id3v23.mp3"), "mp3");
    TrackMetadata metadata;
    test::LogCapture capture;
    source.importTrackMetadataAndCoverImage(&metadata, nullptr, false);
    const ReplayGain replayGain = metadata.getTrackInfo().getReplayGain();
    EXPECT_NEAR(std::pow(10.0, -6.5 / 20), replayGain.getRatio(), 1e-6);
    EXPECT_FLOAT_EQ(0.5f, replayGain.getPeak());
}

TEST_F(MetadataSourceTagLibTest, resultsWithoutTagsOrReader) {
    test::LogCapture capture;
    {
        // Both pointers null: nothing is opened.
        const MetadataSourceTagLib source(m_tempDir.filePath("missing.mp3"), "mp3");
        EXPECT_EQ(ImportResult::Unavailable,
                source.importTrackMetadataAndCoverImage(nullptr, nullptr, false).first);
        EXPECT_FALSE(capture.debugAsserts().isEmpty());
        capture.clear();
    }
    {
        const MetadataSourceTagLib source(tagFixturePath("untagged.mp3"), "mp3");
        TrackMetadata metadata;
        EXPECT_EQ(ImportResult::Unavailable,
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
    }
    {
        // Chunks hold no cover.
        const MetadataSourceTagLib source(tagFixturePath("aiff-chunks.aiff"), "aiff");
        QImage cover;
        EXPECT_EQ(ImportResult::Unavailable,
                source.importTrackMetadataAndCoverImage(nullptr, &cover, false).first);
    }
    {
        const MetadataSourceTagLib source(tagFixturePath("untagged.mp3"), taglib::FileType::MPC);
        TrackMetadata metadata;
        EXPECT_EQ(ImportResult::Failed,
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
        EXPECT_EQ(ExportResult::Unsupported, source.exportTrackMetadata(metadata).first);
    }
    {
        const MetadataSourceTagLib source(m_tempDir.filePath("vanished.mp3"), "mp3");
        TrackMetadata metadata;
        const auto [result, syncedAt] =
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false);
        EXPECT_EQ(ImportResult::Unavailable, result);
        EXPECT_FALSE(syncedAt.isValid());
    }
}

TrackMetadata editedMetadata() {
    TrackMetadata metadata;
    TrackInfo& info = metadata.refTrackInfo();
    info.setTitle(QString::fromUtf8("Tïtle ☃"));
    info.setArtist(QStringLiteral("New Artist"));
    info.setGenre(QStringLiteral("House"));
    info.setComment(QString::fromUtf8("Cömment"));
    info.setComposer(QStringLiteral("New Composer"));
    info.setGrouping(QStringLiteral("New Grouping"));
    info.setYear(QStringLiteral("2003-04-05"));
    info.setTrackNumber(QStringLiteral("6"));
    info.setTrackTotal(QStringLiteral("11"));
    info.setBpm(Bpm(127.6));
    info.setKeyText(QStringLiteral("F#m"));
    info.setReplayGain(ReplayGain(ReplayGain::ratioFromString("-7.25 dB"), 0.75f));
    metadata.refAlbumInfo().setTitle(QStringLiteral("New Album"));
    metadata.refAlbumInfo().setArtist(QStringLiteral("New Album Artist"));
    return metadata;
}

struct ExportCase {
    const char* fileName;
    const char* fileType;
    // Tool and arguments (the file name is appended) that read the tags back.
    QStringList reader;
    // Texts the reader's output must contain.
    QStringList expected;
    // Fields the container does not carry.
    bool onlyGenericFields;
};

TEST_F(MetadataSourceTagLibTest, exportsReadBackByIndependentReadersWithAudioUnchanged) {
    const QString mutagenFrames = QStringLiteral(
            "import sys, mutagen\n"
            "f = mutagen.File(sys.argv[1])\n"
            "tags = f.tags\n"
            "print('version', getattr(tags, 'version', None))\n"
            "for k in sorted(tags.keys()):\n"
            "    v = tags[k]\n"
            "    e = getattr(v, 'encoding', None)\n"
            "    print(k, '-' if e is None else int(e), str(v)[:80])\n");
    const ExportCase cases[] = {
            // Frames made for an ID3v2.3 tag get its encodings (numbers Latin-1 = 0,
            // texts UTF-16 = 1) and keep them when it is saved as ID3v2.4.
            {"lame-id3v23.mp3", "mp3", {"/usr/bin/python3", "-c", mutagenFrames},
                    {"version (2, 4, 0)", QString::fromUtf8("TIT2 1 Tïtle ☃"), "TBPM 0 128",
                            "TKEY 1 F#m", "TPE2 1 New Album Artist", "TRCK 1 6/11",
                            "TDRC 1 2003-04-05", "TIT1 1 New Grouping", "TCOM 1 New Composer",
                            // lame's own TXXX frames keep their UTF-16.
                            "TXXX:REPLAYGAIN_TRACK_GAIN 1 -7.25 dB",
                            "TXXX:REPLAYGAIN_TRACK_PEAK 1 0.75",
                            QString::fromUtf8("COMM::eng 1 Cömment"), "APIC:"},
                    false},
            // A new tag is ID3v2.4 with UTF-8 (3) frames.
            {"untagged.mp3", "mp3", {"/usr/bin/python3", "-c", mutagenFrames},
                    {"version (2, 4, 0)", QString::fromUtf8("TIT2 3 Tïtle ☃"), "TBPM 3 128",
                            "TCOM 3 New Composer", "TDRC 3 2003-04-05", "TRCK 3 6/11",
                            "TXXX:REPLAYGAIN_TRACK_GAIN 3 -7.25 dB",
                            QString::fromUtf8("COMM::XXX 3 Cömment")},
                    false},
            {"flac-xiph.flac", "flac", {"metaflac", "--list", "--block-type=VORBIS_COMMENT,PICTURE"},
                    {QString::fromUtf8("TITLE=Tïtle ☃"), "BPM=127.6", "INITIALKEY=F#m",
                            "TRACKNUMBER=6", "TRACKTOTAL=11", "DATE=2003-04-05",
                            QString::fromUtf8("DESCRIPTION=Cömment"),
                            "ALBUM_ARTIST=New Album Artist", "ALBUMARTIST=New Album Artist",
                            "REPLAYGAIN_TRACK_GAIN=-7.25 dB", "type: 3 (Cover (front))"},
                    false},
            {"ogg-vorbis.ogg", "ogg", {"vorbiscomment", "-l"},
                    {QString::fromUtf8("TITLE=Tïtle ☃"), "TEMPO=127.6", "GROUPING=New Grouping",
                            QString::fromUtf8("COMMENT=Cömment")},
                    false},
            {"opus.opus", "opus",
                    {"ffprobe", "-v", "error", "-show_entries", "stream_tags", "-of", "flat"},
                    {QString::fromUtf8("TITLE=\"Tïtle ☃\""), "KEY=\"F#m\"", "INITIALKEY=\"F#m\""},
                    false},
            {"wavpack.wv", "wv", {"mutagen-inspect"},
                    {QString::fromUtf8("TITLE=Tïtle ☃"), "BPM=127.6", "Track=6/11", "INITIALKEY=F#m",
                            "Album Artist=New Album Artist"},
                    false},
            {"m4a.m4a", "m4a", {"exiftool", "-s"},
                    {QString::fromUtf8("Title                           : Tïtle ☃"),
                            "BeatsPerMinute                  : 128", "TrackNumber                     : 6 of 11",
                            "Composer                        : New Composer"},
                    false},
            // RIFF INFO has no declared encoding; ours is UTF-8.
            {"wav-info.wav", "wav", {"exiftool", "-charset", "RIFF=UTF8", "-s"},
                    {QString::fromUtf8("Title                           : Tïtle ☃"),
                            "Artist                          : New Artist",
                            "Comment                         : Cömment"},
                    true},
            {"aiff-chunks.aiff", "aiff", {"mutagen-inspect"},
                    {QString::fromUtf8("TIT2=Tïtle ☃"), "TBPM=128", "TKEY=F#m"}, false},
    };
    const TrackMetadata exported = editedMetadata();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        if (!test::hasTool(qPrintable(c.reader.first())) || !test::hasTool("ffmpeg")) {
            ADD_FAILURE() << "Missing tool " << c.reader.first().toStdString();
            continue;
        }
        test::LogCapture capture;
        const QString path = copyFixture(c.fileName);
        const QString audioBefore = audioStreamMd5(path);
        ASSERT_FALSE(audioBefore.isEmpty());
        const MetadataSourceTagLib source(path, QString::fromLatin1(c.fileType));
        const auto [result, syncedAt] = source.exportTrackMetadata(exported);
        ASSERT_EQ(ExportResult::Succeeded, result);
        EXPECT_TRUE(syncedAt.isValid());
        EXPECT_EQ(audioBefore, audioStreamMd5(path));
        // No temporary file is left behind.
        EXPECT_TRUE(m_tempDir.dir().entryList({"*_temp*"}, QDir::AllEntries).isEmpty());

        QStringList args = c.reader.mid(1);
        args << path;
        const QString output = toolOutput(c.reader.first(), args);
        for (const QString& expected : c.expected) {
            EXPECT_TRUE(output.contains(expected))
                    << expected.toStdString() << " not in:\n" << output.toStdString();
        }

        // Our own reading gives back what was written.
        TrackMetadata imported;
        ASSERT_EQ(ImportResult::Succeeded,
                source.importTrackMetadataAndCoverImage(&imported, nullptr, false).first);
        const TrackInfo& info = imported.getTrackInfo();
        EXPECT_EQ(exported.getTrackInfo().getTitle(), info.getTitle());
        EXPECT_EQ(exported.getTrackInfo().getArtist(), info.getArtist());
        EXPECT_EQ(exported.getTrackInfo().getComment(), info.getComment());
        EXPECT_EQ(exported.getTrackInfo().getGenre(), info.getGenre());
        EXPECT_EQ(exported.getAlbumInfo().getTitle(), imported.getAlbumInfo().getTitle());
        if (!c.onlyGenericFields) {
            EXPECT_EQ(exported.getTrackInfo().getComposer(), info.getComposer());
            EXPECT_EQ(exported.getTrackInfo().getGrouping(), info.getGrouping());
            // APE items are written with a key but not read for one.
            if (QLatin1String(c.fileType) != QLatin1String("wv")) {
                EXPECT_EQ(exported.getTrackInfo().getKeyText(), info.getKeyText());
            }
            EXPECT_EQ(exported.getAlbumInfo().getArtist(), imported.getAlbumInfo().getArtist());
            // MP4 pads the number to the width of the total.
            EXPECT_EQ(exported.getTrackInfo().getTrackNumber().toInt(),
                    info.getTrackNumber().toInt());
            EXPECT_EQ(exported.getTrackInfo().getTrackTotal(), info.getTrackTotal());
            EXPECT_EQ(exported.getTrackInfo().getYear(), info.getYear());
            EXPECT_TRUE(info.getBpm().isValid());
            EXPECT_NEAR(exported.getTrackInfo().getReplayGain().getRatio(),
                    info.getReplayGain().getRatio(),
                    1e-4);
        }
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

TEST_F(MetadataSourceTagLibTest, failedExportsLeaveTheFileUntouched) {
    test::LogCapture capture;
    const TrackMetadata exported = editedMetadata();
    {
        // A directory where the temporary copy would go makes the file
        // unwritable for us, also for root.
        const QString path = copyFixture("lame-id3v23.mp3");
        const QByteArray before = sha256(path);
        ASSERT_TRUE(QDir().mkpath(path + QStringLiteral("_temp")));
        const MetadataSourceTagLib source(path, "mp3");
        EXPECT_EQ(ExportResult::Failed, source.exportTrackMetadata(exported).first);
        EXPECT_EQ(before, sha256(path));
        QDir(path + QStringLiteral("_temp")).removeRecursively();
    }
    {
        const MetadataSourceTagLib source(m_tempDir.filePath("vanished.mp3"), "mp3");
        const auto [result, syncedAt] = source.exportTrackMetadata(exported);
        EXPECT_EQ(ExportResult::Failed, result);
        EXPECT_FALSE(syncedAt.isValid());
        EXPECT_FALSE(QFile::exists(m_tempDir.filePath("vanished.mp3")));
    }
    {
        // An unknown suffix is neither read nor written.
        const QString path = copyFixture("lame-id3v23.mp3");
        const QString renamed = m_tempDir.filePath("track.mka");
        ASSERT_TRUE(QFile::rename(path, renamed));
        const QByteArray before = sha256(renamed);
        const MetadataSourceTagLib source(renamed, "mka");
        EXPECT_EQ(ExportResult::Unsupported, source.exportTrackMetadata(exported).first);
        TrackMetadata metadata;
        EXPECT_EQ(ImportResult::Failed,
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
        EXPECT_EQ(before, sha256(renamed));
    }
    // A file that is not of its type is never written.
    for (const char* type : {"mp4", "mp3", "flac", "ogg", "opus", "wv", "wav", "aiff"}) {
        SCOPED_TRACE(type);
        const QString path = m_tempDir.writeFile(
                QStringLiteral("garbage.") + QLatin1String(type), QByteArray(4096, 'x'));
        const QByteArray before = sha256(path);
        const MetadataSourceTagLib source(path, QLatin1String(type));
        EXPECT_EQ(ExportResult::Failed, source.exportTrackMetadata(exported).first);
        EXPECT_EQ(before, sha256(path));
        EXPECT_TRUE(m_tempDir.dir().entryList({"*_temp*"}, QDir::AllEntries).isEmpty());
    }
}

TEST_F(MetadataSourceTagLibTest, fileNamesReachTagLibUnchanged) {
    // A precomposed letter: a name converted to NFD would not be found.
    const QString name = QString::fromUtf8("caf\u00e9.mp3");
    const QString path = m_tempDir.filePath(name);
    ASSERT_TRUE(QFile::copy(tagFixturePath("lame-id3v23.mp3"), path));
    test::LogCapture capture;
    const MetadataSourceTagLib source(path, "mp3");
    TrackMetadata metadata;
    EXPECT_EQ(ImportResult::Succeeded,
            source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
    EXPECT_EQ(QStringLiteral("Lame Title"), metadata.getTrackInfo().getTitle());
    EXPECT_EQ(ExportResult::Succeeded, source.exportTrackMetadata(editedMetadata()).first);
}

TEST_F(MetadataSourceTagLibTest, mp3WithApeTagKeepsWithoutId3v2) {
    // An APE-only MP3 gains no ID3v2 tag; an untagged one gains ID3v2.4.
    test::LogCapture capture;
    const QString path = copyFixture("untagged.mp3");
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        file.APETag(true)->setTitle("Ape Title");
        ASSERT_TRUE(file.save(TagLib::MPEG::File::APE, TagLib::File::StripOthers));
    }
    const MetadataSourceTagLib source(path, "mp3");
    TrackMetadata metadata;
    ASSERT_EQ(ImportResult::Succeeded,
            source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
    EXPECT_EQ(QStringLiteral("Ape Title"), metadata.getTrackInfo().getTitle());
    ASSERT_EQ(ExportResult::Succeeded, source.exportTrackMetadata(editedMetadata()).first);
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    EXPECT_FALSE(file.hasID3v2Tag());
    ASSERT_TRUE(file.hasAPETag());
    EXPECT_EQ(TagLib::String("New Composer"), file.APETag()->itemListMap()["COMPOSER"].toString());
}

} // namespace
} // namespace kwelo

namespace kwelo {
namespace {

// Serato data written by another program, which we cannot read, survives
// an export unchanged in every container that holds it.
TEST_F(MetadataSourceTagLibTest, unreadableSeratoDataSurvivesExport) {
    struct Case {
        const char* fileName;
        const char* fileType;
        // Adds the payload with mutagen; prints it back.
        const char* add;
        const char* print;
    };
    const Case cases[] = {
            {"lame-id3v23.mp3", "mp3",
                    "from mutagen.id3 import ID3, GEOB\n"
                    "t = ID3(p); t.add(GEOB(encoding=0, mime='application/octet-stream', "
                    "desc='Serato Markers2', data=b'\\x01\\x01opaque')); t.save()\n",
                    "from mutagen.id3 import ID3\n"
                    "for f in ID3(p).getall('GEOB'): print(f.desc, f.mime, f.data)\n"},
            {"m4a.m4a", "m4a",
                    "from mutagen.mp4 import MP4, MP4FreeForm\n"
                    "t = MP4(p); t['----:com.serato.dj:markersv2'] = [MP4FreeForm(b'opaque')]; "
                    "t.save()\n",
                    "from mutagen.mp4 import MP4\n"
                    "print(MP4(p)['----:com.serato.dj:markersv2'])\n"},
            {"flac-xiph.flac", "flac",
                    "from mutagen.flac import FLAC\n"
                    "t = FLAC(p); t['SERATO_MARKERS_V2'] = 'opaque'; t.save()\n",
                    "from mutagen.flac import FLAC\n"
                    "print(FLAC(p)['SERATO_MARKERS_V2'])\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        test::LogCapture capture;
        const QString path = copyFixture(c.fileName);
        const QString prelude = QStringLiteral("import sys\np = sys.argv[1]\n");
        toolOutput("/usr/bin/python3", {"-c", prelude + c.add, path});
        const QString before = toolOutput("/usr/bin/python3", {"-c", prelude + c.print, path});
        ASSERT_TRUE(before.contains("opaque")) << before.toStdString();

        const MetadataSourceTagLib source(path, QString::fromLatin1(c.fileType));
        TrackMetadata metadata;
        ASSERT_EQ(ImportResult::Succeeded,
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
        EXPECT_TRUE(metadata.getTrackInfo().getSeratoTags().hasFailedParse());
        metadata.refTrackInfo().setTitle(QStringLiteral("Changed"));
        ASSERT_EQ(ExportResult::Succeeded, source.exportTrackMetadata(metadata).first);
        EXPECT_EQ(before, toolOutput("/usr/bin/python3", {"-c", prelude + c.print, path}));
    }
}

TEST_F(MetadataSourceTagLibTest, flacWithId3v2TakesCoverFromPictureBlocks) {
    test::LogCapture capture;
    const QString path = copyFixture("flac-xiph.flac");
    // Replace the comments by an ID3v2 tag, as some old taggers did.
    toolOutput("metaflac", {"--remove", "--block-type=VORBIS_COMMENT", path});
    {
        TagLib::ID3v2::Tag tag;
        tag.setTitle("Id3 Title");
        const TagLib::ByteVector rendered = tag.render();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray audio = file.readAll();
        file.close();
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(rendered.data(), rendered.size());
        file.write(audio);
    }
    const MetadataSourceTagLib source(path, "flac");
    TrackMetadata metadata;
    QImage cover;
    ASSERT_EQ(ImportResult::Succeeded,
            source.importTrackMetadataAndCoverImage(&metadata, &cover, false).first);
    EXPECT_EQ(QStringLiteral("Id3 Title"), metadata.getTrackInfo().getTitle());
    EXPECT_FALSE(cover.isNull());
}

} // namespace
} // namespace kwelo

namespace kwelo {
namespace {

TEST_F(MetadataSourceTagLibTest, mp3WithId3v2AndApeImportsId3v2AndUpdatesBoth) {
    test::LogCapture capture;
    const QString path = copyFixture("lame-id3v23.mp3");
    {
        TagLib::MPEG::File file(QFile::encodeName(path).constData());
        file.APETag(true)->setTitle("Ape Title");
        ASSERT_TRUE(file.save(TagLib::MPEG::File::APE, TagLib::File::StripNone));
    }
    const MetadataSourceTagLib source(path, "mp3");
    TrackMetadata metadata;
    ASSERT_EQ(ImportResult::Succeeded,
            source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
    EXPECT_EQ(QStringLiteral("Lame Title"), metadata.getTrackInfo().getTitle());
    metadata.refTrackInfo().setTitle(QStringLiteral("Both"));
    ASSERT_EQ(ExportResult::Succeeded, source.exportTrackMetadata(metadata).first);
    TagLib::MPEG::File file(QFile::encodeName(path).constData());
    ASSERT_TRUE(file.hasID3v2Tag());
    ASSERT_TRUE(file.hasAPETag());
    EXPECT_EQ(TagLib::String("Both"), file.ID3v2Tag()->title());
    EXPECT_EQ(TagLib::String("Both"), file.APETag()->title());
}

} // namespace
} // namespace kwelo

namespace kwelo {
namespace {

using audio::FramePos;

// How the independent reader shows the three Serato payloads of a file.
enum class SeratoReader {
    // mutagen: GEOB frames of the ID3v2 tag (also inside a WAV file).
    Id3Geob,
    // mutagen: freeform atoms of the MP4 tag.
    Mp4FreeForm,
    // metaflac: the fields of the Vorbis comment block.
    Metaflac,
    // vorbiscomment: the Ogg comments, which carry no Serato data.
    VorbisComment,
};

// Lists what the reader shows of the Serato data, one payload a line.
QString readSeratoPayloads(SeratoReader reader, const QString& path) {
    switch (reader) {
        case SeratoReader::Id3Geob:
        case SeratoReader::Mp4FreeForm:
            return toolOutput(QStringLiteral("/usr/bin/python3"),
                    {"-c",
                            "import sys, mutagen\n"
                            "t = mutagen.File(sys.argv[1]).tags\n"
                            "for k in sorted(t.keys()):\n"
                            "    v = t[k]\n"
                            "    if k.startswith('GEOB:'):\n"
                            "        print('GEOB', repr(v.desc), v.mime, v.data.hex())\n"
                            "    elif k.startswith('----:com.serato'):\n"
                            "        print(k, len(v), bytes(v[0]).hex())\n",
                            path});
        case SeratoReader::Metaflac:
            return toolOutput(QStringLiteral("metaflac"), {"--export-tags-to=-", path});
        case SeratoReader::VorbisComment:
            return toolOutput(QStringLiteral("vorbiscomment"), {"-l", path});
    }
    return QString();
}

// The line the reader shows for one payload.
QString expectedSeratoLine(SeratoReader reader, const char* name, const QByteArray& payload) {
    switch (reader) {
        case SeratoReader::Id3Geob:
            return QStringLiteral("GEOB '%1' application/octet-stream %2\n")
                    .arg(QLatin1String(name), QLatin1String(payload.toHex()));
        case SeratoReader::Mp4FreeForm:
            return QStringLiteral("%1 1 %2\n")
                    .arg(QLatin1String(name), QLatin1String(payload.toHex()));
        case SeratoReader::Metaflac:
            // The value is the codec's text as it is, line breaks included.
            return QLatin1String(name) + QLatin1Char('=') + QString::fromUtf8(payload) +
                   QLatin1Char('\n');
        case SeratoReader::VorbisComment:
            break;
    }
    return QString();
}

// A track edited while Serato export is on: the track model writes its
// beats, hotcues, colour and BPM lock into the Serato tags of the file.
TEST_F(MetadataSourceTagLibTest, seratoDataOfTheTrackReadBackByIndependentReaders) {
    struct Case {
        const char* fileName;
        const char* fileType;
        SeratoReader reader;
        // The file type the payloads are dumped for.
        taglib::FileType dumpType;
        // Names of the beat grid, markers and markers2 payloads; null where
        // the container does not keep that one.
        const char* names[3];
        // How much later than ours Serato's positions lie in the file.
        double storedShiftMillis;
    };
    const Case cases[] = {
            // No shift is known at 22.05 kHz.
            {"lame-id3v23.mp3", "mp3", SeratoReader::Id3Geob, taglib::FileType::MPEG,
                    {"Serato BeatGrid", "Serato Markers_", "Serato Markers2"}, 0},
            {"lame-44k.mp3", "mp3", SeratoReader::Id3Geob, taglib::FileType::MPEG,
                    {"Serato BeatGrid", "Serato Markers_", "Serato Markers2"}, 26},
            {"m4a.m4a", "m4a", SeratoReader::Mp4FreeForm, taglib::FileType::MP4,
                    {"----:com.serato.dj:beatgrid", "----:com.serato.dj:markers",
                            "----:com.serato.dj:markersv2"},
                    0},
            {"flac-xiph.flac", "flac", SeratoReader::Metaflac, taglib::FileType::FLAC,
                    {"SERATO_BEATGRID", nullptr, "SERATO_MARKERS_V2"}, 0},
            {"ogg-vorbis.ogg", "ogg", SeratoReader::VorbisComment, taglib::FileType::OggVorbis,
                    {nullptr, nullptr, nullptr}, 0},
            // Serato data gives a WAV file an ID3v2 tag beside its RIFF INFO.
            {"wav-info.wav", "wav", SeratoReader::Id3Geob, taglib::FileType::MPEG,
                    {"Serato BeatGrid", "Serato Markers_", "Serato Markers2"}, 0},
    };
    const ColorPalette& hotcueColors = PredefinedColorPalettes::kSeratoDJProHotcueColorPalette;
    const RgbColor trackColor = PredefinedColorPalettes::kSeratoDJProTrackColorPalette.at(3);
    struct Hotcue {
        int index;
        double startMillis;
        double endMillis;
        RgbColor color;
    };
    const Hotcue hotcues[] = {
            {0, 500, 0, hotcueColors.at(0)},
            {2, 1250, 0, hotcueColors.at(5)},
            // Outside the five hotcues of the older markers tag.
            {6, 2000, 0, hotcueColors.at(9)},
    };
    // A saved loop, in the numbering after the hotcues.
    const Hotcue loop = {9, 3000, 4000, hotcueColors.at(0)};
    const double bpm = 123.0;
    const double firstBeatMillis = 100;

    for (const auto& c : cases) {
        SCOPED_TRACE(c.fileName);
        test::LogCapture capture;
        const QString path = copyFixture(c.fileName);
        const QString audioBefore = audioStreamMd5(path);
        ASSERT_FALSE(audioBefore.isEmpty());
        const MetadataSourceTagLib source(path, QString::fromLatin1(c.fileType));

        // Loaded as a track is: tags, then the stream of the opened file.
        const auto loadTrack = [&source, &path, &c](TrackMetadata* pImported) {
            const auto [result, syncedAt] =
                    source.importTrackMetadataAndCoverImage(pImported, nullptr, false);
            EXPECT_EQ(ImportResult::Succeeded, result);
            TrackPointer pTrack = Track::newTemporary(path);
            pTrack->initId(TrackId(1));
            pTrack->setType(QString::fromLatin1(c.fileType));
            pTrack->replaceMetadataFromSource(*pImported, syncedAt);
            pTrack->updateStreamInfoFromSource(audio::StreamInfo(pImported->getStreamInfo()));
            return pTrack;
        };
        TrackMetadata fromFixture;
        const TrackPointer pTrack = loadTrack(&fromFixture);
        const audio::SampleRate sampleRate =
                fromFixture.getStreamInfo().getSignalInfo().getSampleRate();
        ASSERT_TRUE(sampleRate.isValid());
        const auto toFrames = [sampleRate](double millis) {
            return FramePos(millis * sampleRate.value() / 1000);
        };

        ASSERT_TRUE(pTrack->trySetBeats(
                Beats::fromConstTempo(sampleRate, toFrames(firstBeatMillis), Bpm(bpm))));
        pTrack->setBpmLocked(true);
        for (const Hotcue& h : hotcues) {
            pTrack->createAndAddCue(
                    CueType::HotCue, h.index, toFrames(h.startMillis), FramePos(), h.color);
        }
        pTrack->createAndAddCue(CueType::Loop, loop.index, toFrames(loop.startMillis),
                toFrames(loop.endMillis), loop.color);
        pTrack->setColor(trackColor);
        SyncTrackMetadataParams params;
        params.syncSeratoMetadata = true;
        ASSERT_EQ(ExportTrackMetadataResult::Succeeded, pTrack->exportMetadata(source, params));
        EXPECT_EQ(audioBefore, audioStreamMd5(path));

        // What the track wrote into its Serato tags is what the file holds.
        const TrackMetadata exported = pTrack->getMetadata();
        const SeratoTags& exportedTags = exported.getTrackInfo().getSeratoTags();
        using Dump = QByteArray (*)(const TrackMetadata&, taglib::FileType);
        const Dump dumps[] = {
                taglib::dumpSeratoBeatGridBytes,
                taglib::dumpSeratoMarkersBytes,
                taglib::dumpSeratoMarkers2Bytes,
        };
        const QString listed = readSeratoPayloads(c.reader, path);
        bool carriesSerato = false;
        for (int i = 0; i < 3; ++i) {
            if (!c.names[i]) {
                continue;
            }
            carriesSerato = true;
            const QByteArray payload = dumps[i](exported, c.dumpType);
            ASSERT_FALSE(payload.isEmpty()) << c.names[i];
            const QString line = expectedSeratoLine(c.reader, c.names[i], payload);
            EXPECT_TRUE(listed.contains(line)) << line.toStdString() << " not in:\n"
                                               << listed.toStdString();
        }
        if (!carriesSerato) {
            EXPECT_FALSE(listed.contains(QLatin1String("SERATO"), Qt::CaseInsensitive))
                    << listed.toStdString();
        }

        // Our own reading gives back the tags that the file keeps ...
        TrackMetadata reimported;
        const TrackPointer pReloaded = loadTrack(&reimported);
        const SeratoTags& reimportedTags = reimported.getTrackInfo().getSeratoTags();
        EXPECT_FALSE(reimportedTags.hasFailedParse());
        if (!carriesSerato) {
            EXPECT_TRUE(reimportedTags.isEmpty());
            EXPECT_FALSE(pReloaded->getColor());
            EXPECT_TRUE(capture.debugAsserts().isEmpty());
            continue;
        }
        // The tags the container keeps.
        const auto expectExportedTags = [&](const SeratoTags& tags) {
            EXPECT_TRUE(tags.getBeatGrid() == exportedTags.getBeatGrid());
            EXPECT_TRUE(tags.getMarkers2() == exportedTags.getMarkers2());
            if (c.names[1]) {
                EXPECT_TRUE(tags.getMarkers() == exportedTags.getMarkers());
            }
        };
        expectExportedTags(reimportedTags);
        const QList<CueInfo> storedCues = reimportedTags.getCueInfos();
        ASSERT_FALSE(storedCues.isEmpty());
        EXPECT_EQ(std::optional(hotcues[0].index), storedCues.first().getHotCueIndex());
        EXPECT_NEAR(hotcues[0].startMillis + c.storedShiftMillis,
                storedCues.first().getStartPositionMillis().value_or(-1), 0.5);
        // ... and with them the track's beats, cues, colour and BPM lock.
        EXPECT_EQ(std::optional(trackColor), pReloaded->getColor());
        EXPECT_TRUE(pReloaded->isBpmLocked());
        const BeatsPointer pBeats = pReloaded->getBeats();
        ASSERT_TRUE(pBeats);
        EXPECT_NEAR(bpm, pBeats->getLastMarkerBpm().value(), 1e-3);
        // Serato keeps whole milliseconds and single precision floats.
        const double toleranceFrames = sampleRate.value() / 1000.0;
        EXPECT_NEAR(toFrames(firstBeatMillis).value(),
                pBeats->findClosestBeat(toFrames(firstBeatMillis)).value(), toleranceFrames);
        for (const Hotcue& h : hotcues) {
            SCOPED_TRACE(h.index);
            const CuePointer pCue = pReloaded->findHotcueByIndex(h.index);
            ASSERT_TRUE(pCue);
            EXPECT_EQ(CueType::HotCue, pCue->getType());
            EXPECT_NEAR(
                    toFrames(h.startMillis).value(), pCue->getPosition().value(), toleranceFrames);
            EXPECT_EQ(h.color, pCue->getColor());
        }
        const CuePointer pLoop = pReloaded->findHotcueByIndex(loop.index);
        ASSERT_TRUE(pLoop);
        EXPECT_EQ(CueType::Loop, pLoop->getType());
        EXPECT_NEAR(
                toFrames(loop.startMillis).value(), pLoop->getPosition().value(), toleranceFrames);
        EXPECT_NEAR(
                toFrames(loop.endMillis).value(), pLoop->getEndPosition().value(), toleranceFrames);

        // Written again from the reloaded track, the data does not drift.
        pReloaded->setTitle(QStringLiteral("Again"));
        ASSERT_EQ(ExportTrackMetadataResult::Succeeded, pReloaded->exportMetadata(source, params));
        TrackMetadata again;
        ASSERT_EQ(ImportResult::Succeeded,
                source.importTrackMetadataAndCoverImage(&again, nullptr, false).first);
        EXPECT_EQ(QStringLiteral("Again"), again.getTrackInfo().getTitle());
        expectExportedTags(again.getTrackInfo().getSeratoTags());
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

// A WAV file keeps RIFF INFO as its only tag unless the track has Serato
// data that may be written, which only ID3v2 can hold.
TEST_F(MetadataSourceTagLibTest, wavGainsId3v2OnlyForWritableSeratoData) {
    using Status = SeratoTags::ParserStatus;
    struct Case {
        bool withSerato;
        Status markers2Status;
        bool gainsId3v2;
    };
    const Case cases[] = {
            {false, Status::None, false},
            {true, Status::Parsed, true},
            // Serato data of the file that did not parse is never written.
            {true, Status::Failed, false},
    };
    const QString printId3v2 = QStringLiteral(
            "import sys\n"
            "from mutagen.wave import WAVE\n"
            "t = WAVE(sys.argv[1]).tags\n"
            "print('none' if t is None else sorted(t.keys()))\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(
                testing::Message() << c.withSerato << " " << static_cast<int>(c.markers2Status));
        test::LogCapture capture;
        const QString path = copyFixture("wav-info.wav");
        const MetadataSourceTagLib source(path, "wav");
        TrackMetadata metadata;
        ASSERT_EQ(ImportResult::Succeeded,
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
        metadata.refTrackInfo().setTitle(QStringLiteral("Changed"));
        SeratoTags* pSeratoTags = metadata.refTrackInfo().ptrSeratoTags();
        if (c.withSerato) {
            pSeratoTags->setTrackColor(
                    PredefinedColorPalettes::kSeratoDJProTrackColorPalette.at(1));
        }
        pSeratoTags->setMarkers2ParserStatus(c.markers2Status);
        ASSERT_EQ(ExportResult::Succeeded, source.exportTrackMetadata(metadata).first);

        const QString id3v2 = toolOutput("/usr/bin/python3", {"-c", printId3v2, path});
        if (c.gainsId3v2) {
            EXPECT_TRUE(id3v2.contains("'GEOB:Serato Markers_'")) << id3v2.toStdString();
            EXPECT_TRUE(id3v2.contains("'TIT2'")) << id3v2.toStdString();
        } else {
            EXPECT_EQ(QStringLiteral("none\n"), id3v2);
        }
        // The INFO tag the file had is kept up to date either way.
        const QString info = toolOutput("exiftool", {"-s", "-Title", path});
        EXPECT_TRUE(info.contains(QStringLiteral(": Changed"))) << info.toStdString();
        EXPECT_TRUE(capture.debugAsserts().isEmpty());
    }
}

}  // namespace
}  // namespace kwelo
