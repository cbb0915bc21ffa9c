#include "sources/metadatasourcetaglib.h"

#include <taglib/apetag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <cmath>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace kwelo {
namespace {

using ImportResult = MetadataSource::ImportResult;
using ExportResult = MetadataSource::ExportResult;

QString fixturePath(const QString& name) {
    return test::sourceDir() + QStringLiteral("/tests/fixtures/tags/") + name;
}

QByteArray sha256(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return QByteArray();
    }
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
}

bool hasTool(const QString& program) {
    return !QStandardPaths::findExecutable(program).isEmpty();
}

// Standard output of a tool nobody here wrote; empty when it fails.
QString runTool(const QString& program, const QStringList& args) {
    QProcess process;
    process.start(program, args);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit ||
            process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << " failed: "
                      << process.readAllStandardError().toStdString();
        return QString();
    }
    return QString::fromUtf8(process.readAllStandardOutput());
}

// The digest of the audio stream's packets as they are in the file.
QString audioStreamMd5(const QString& path) {
    return runTool(QStringLiteral("ffmpeg"),
            {"-v", "error", "-i", path, "-map", "0:a", "-c", "copy", "-f", "md5", "-"})
            .trimmed();
}

class MetadataSourceTagLibTest : public ::testing::Test {
  protected:
    QString copyFixture(const QString& name) {
        const QString path = m_tempDir.filePath(name);
        QFile::remove(path);
        EXPECT_TRUE(QFile::copy(fixturePath(name), path));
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
        const MetadataSourceTagLib source(fixturePath(c.fileName), QString::fromLatin1(c.fileType));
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
    const MetadataSourceTagLib source(fixturePath("lame-id3v23.mp3"), "mp3");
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
        const MetadataSourceTagLib source(fixturePath("untagged.mp3"), "mp3");
        TrackMetadata metadata;
        EXPECT_EQ(ImportResult::Unavailable,
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
    }
    {
        // Chunks hold no cover.
        const MetadataSourceTagLib source(fixturePath("aiff-chunks.aiff"), "aiff");
        QImage cover;
        EXPECT_EQ(ImportResult::Unavailable,
                source.importTrackMetadataAndCoverImage(nullptr, &cover, false).first);
    }
    {
        const MetadataSourceTagLib source(fixturePath("untagged.mp3"), taglib::FileType::MPC);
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
        if (!hasTool(c.reader.first()) || !hasTool("ffmpeg")) {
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
        const QString output = runTool(c.reader.first(), args);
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
    ASSERT_TRUE(QFile::copy(fixturePath("lame-id3v23.mp3"), path));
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
        runTool("/usr/bin/python3", {"-c", prelude + c.add, path});
        const QString before = runTool("/usr/bin/python3", {"-c", prelude + c.print, path});
        ASSERT_TRUE(before.contains("opaque")) << before.toStdString();

        const MetadataSourceTagLib source(path, QString::fromLatin1(c.fileType));
        TrackMetadata metadata;
        ASSERT_EQ(ImportResult::Succeeded,
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
        EXPECT_TRUE(metadata.getTrackInfo().getSeratoTags().hasFailedParse());
        metadata.refTrackInfo().setTitle(QStringLiteral("Changed"));
        ASSERT_EQ(ExportResult::Succeeded, source.exportTrackMetadata(metadata).first);
        EXPECT_EQ(before, runTool("/usr/bin/python3", {"-c", prelude + c.print, path}));
    }
}

TEST_F(MetadataSourceTagLibTest, flacWithId3v2TakesCoverFromPictureBlocks) {
    test::LogCapture capture;
    const QString path = copyFixture("flac-xiph.flac");
    // Replace the comments by an ID3v2 tag, as some old taggers did.
    runTool("metaflac", {"--remove", "--block-type=VORBIS_COMMENT", path});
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
