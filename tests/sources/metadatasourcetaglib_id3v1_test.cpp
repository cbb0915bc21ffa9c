#include <gtest/gtest.h>

#include <QFile>
#include <QStringList>

#include "sources/metadatasourcetaglib.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "tagtest.h"

// An ID3v1 tag beside the ID3v2 tag of an MP3 file, as the id3v2 tool
// writes it, after an export: read back by tools nobody here wrote.
namespace kwelo {
namespace {

using ImportResult = MetadataSource::ImportResult;
using ExportResult = MetadataSource::ExportResult;
using test::tagFixturePath;
using test::toolOutput;

const QString kPython = QStringLiteral("/usr/bin/python3");
const QString kId3v2Tool = QStringLiteral("id3v2");

// Prints every frame of the ID3v1 tag ("v1 ...", or "v1 none") and of the
// ID3v2 tag ("v2 ...", or "v2 none"), each read on its own.
const QString kPrintTags = QStringLiteral(
        "import sys\n"
        "from mutagen.id3 import ID3, ParseID3v1, ID3NoHeaderError\n"
        "path = sys.argv[1]\n"
        "data = open(path, 'rb').read()\n"
        "v1 = ParseID3v1(data[-128:]) if data[-128:-125] == b'TAG' else None\n"
        "if v1 is None:\n"
        "    print('v1 none')\n"
        "else:\n"
        "    for k in sorted(v1):\n"
        "        print('v1', k, str(v1[k]))\n"
        "try:\n"
        "    v2 = ID3(path, load_v1=False)\n"
        "    for k in sorted(v2.keys()):\n"
        "        print('v2', k.split(':')[0], str(v2[k]))\n"
        "except ID3NoHeaderError:\n"
        "    print('v2 none')\n");

QStringList linesStartingWith(const QString& text, const QString& prefix) {
    QStringList lines;
    for (const QString& line : text.split(QChar('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(prefix)) {
            lines.append(line);
        }
    }
    return lines;
}

struct Id3v1Case {
    const char* name;
    // The id3v2 tool's options that tag the untagged lame file.
    QStringList tagOptions;
    QString newTitle;
    // Every frame of the ID3v1 tag after the export, as mutagen reads it.
    QStringList v1After;
    // What the id3v2 tool lists of it.
    QStringList listedAfter;
    // Further edits, when not null.
    QString genre = QString();
    QString year = QString();
    QString trackNumber = QString();
};

const QStringList kOldTags = {"-t", "Old", "-a", "Old Artist", "-A", "Old Album", "-c",
        "Oldcomment", "-y", "1999", "-T", "4"};

// Both the old comment and the old title must be gone from both tags.
TEST(MetadataSourceTagLibId3v1Test, exportKeepsAnId3v1TagConsistent) {
    const Id3v1Case cases[] = {
            {"both tags", kOldTags, "New Title",
                    {"v1 TALB Old Album", "v1 TDRC 1999", "v1 TIT2 New Title", "v1 TPE1 Old Artist",
                            "v1 TRCK 4"},
                    {"Title  : New Title", "Year: 1999", "Track: 4"}},
            {"a long title is cut to 30 characters in ID3v1", kOldTags,
                    "A Title Longer Than Thirty Characters",
                    {"v1 TALB Old Album", "v1 TDRC 1999", "v1 TIT2 A Title Longer Than Thirty Cha",
                            "v1 TPE1 Old Artist", "v1 TRCK 4"},
                    {"Title  : A Title Longer Than Thirty Cha "}},
            {"a character outside Latin-1", kOldTags, QString::fromUtf8("Tïtle ☃"),
                    {"v1 TALB Old Album", "v1 TDRC 1999", QString::fromUtf8("v1 TIT2 Tïtle ?"),
                            "v1 TPE1 Old Artist", "v1 TRCK 4"},
                    {}},
            // An empty year and track number are not written as 0.
            {"a standard genre, no year, no track number", kOldTags, "New Title",
                    {"v1 TALB Old Album", "v1 TCON 17", "v1 TIT2 New Title", "v1 TPE1 Old Artist"},
                    {"Genre: Rock (17)", "Year:     ,"}, "Rock", "", ""},
            {"a date and a track number above 255", kOldTags, "New Title",
                    {"v1 TALB Old Album", "v1 TDRC 2003", "v1 TIT2 New Title",
                            "v1 TPE1 Old Artist"},
                    {"Year: 2003"}, QString(), "2003-04-05", "256"},
            {"ID3v1 only", QStringList{"-1"} + kOldTags, "New Title",
                    {"v1 TALB Old Album", "v1 TDRC 1999", "v1 TIT2 New Title", "v1 TPE1 Old Artist",
                            "v1 TRCK 4"},
                    {"Title  : New Title"}},
            {"ID3v2 only gains no ID3v1 tag", QStringList{"-2"} + kOldTags, "New Title",
                    {"v1 none"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!test::hasTool(qPrintable(kId3v2Tool)) || !test::hasTool(qPrintable(kPython))) {
            ADD_FAILURE() << "Missing tool id3v2 or python3";
            continue;
        }
        test::TempDir dir;
        const QString path = dir.filePath(QStringLiteral("tagged.mp3"));
        ASSERT_TRUE(QFile::copy(tagFixturePath(QStringLiteral("untagged.mp3")), path));
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
        toolOutput(kId3v2Tool, c.tagOptions + QStringList{path});
        const QString before = toolOutput(kPython, {"-c", kPrintTags, path});
        ASSERT_TRUE(before.contains(QStringLiteral("Oldcomment"))) << before.toStdString();

        test::LogCapture capture;
        const MetadataSourceTagLib source(path, QStringLiteral("mp3"));
        TrackMetadata metadata;
        ASSERT_EQ(ImportResult::Succeeded,
                source.importTrackMetadataAndCoverImage(&metadata, nullptr, false).first);
        ASSERT_EQ(QStringLiteral("Oldcomment"), metadata.getTrackInfo().getComment());
        metadata.refTrackInfo().setTitle(c.newTitle);
        metadata.refTrackInfo().setComment(QString());
        if (!c.genre.isNull()) {
            metadata.refTrackInfo().setGenre(c.genre);
        }
        if (!c.year.isNull()) {
            metadata.refTrackInfo().setYear(c.year);
        }
        if (!c.trackNumber.isNull()) {
            metadata.refTrackInfo().setTrackNumber(c.trackNumber);
        }
        ASSERT_EQ(ExportResult::Succeeded, source.exportTrackMetadata(metadata).first);
        EXPECT_TRUE(capture.debugAsserts().isEmpty());

        const QString after = toolOutput(kPython, {"-c", kPrintTags, path});
        EXPECT_EQ(c.v1After, linesStartingWith(after, QStringLiteral("v1 ")))
                << after.toStdString();
        // The full title in ID3v2, and no comment in either tag.
        EXPECT_TRUE(linesStartingWith(after, QStringLiteral("v2 "))
                            .contains(QStringLiteral("v2 TIT2 ") + c.newTitle))
                << after.toStdString();
        EXPECT_FALSE(after.contains(QStringLiteral("COMM"))) << after.toStdString();

        const QString listed = toolOutput(kId3v2Tool, {"-l", path});
        EXPECT_FALSE(listed.contains(QStringLiteral("Oldcomment"))) << listed.toStdString();
        // The tool lists an ID3v1 tag but not an ID3v2.4 tag.
        EXPECT_EQ(c.v1After != QStringList{"v1 none"},
                listed.contains(QStringLiteral("id3v1 tag info")))
                << listed.toStdString();
        for (const QString& expected : c.listedAfter) {
            EXPECT_TRUE(listed.contains(expected)) << expected.toStdString() << " not in:\n"
                                                   << listed.toStdString();
        }

        TrackMetadata reimported;
        ASSERT_EQ(ImportResult::Succeeded,
                source.importTrackMetadataAndCoverImage(&reimported, nullptr, false).first);
        EXPECT_EQ(c.newTitle, reimported.getTrackInfo().getTitle());
        EXPECT_TRUE(reimported.getTrackInfo().getComment().isEmpty())
                << reimported.getTrackInfo().getComment().toStdString();
    }
}

}  // namespace
}  // namespace kwelo
