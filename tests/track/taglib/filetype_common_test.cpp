#include <taglib/id3v2tag.h>

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <cmath>

#include "sources/metadatasource.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "track/taglib/filetype.h"
#include "track/taglib/trackmetadata_common.h"

namespace kwelo::taglib {
namespace {

TEST(TagFileTypeTest, fromDecoderFileTypeText) {
    const std::pair<const char*, FileType> cases[] = {
            {"mp3", FileType::MPEG},
            {"aac", FileType::MPEG},
            {"stem.mp4", FileType::MP4},
            {"m4a", FileType::MP4},
            {"caf", FileType::MP4},
            {"oga", FileType::OggFlac},
            {"opus", FileType::Opus},
            {"aifc", FileType::AIFF},
            {"dsdiff", FileType::DSDIFF},
            {"MP3", FileType::Unknown},
            {"mka", FileType::Unknown},
            {" mp3", FileType::Unknown},
    };
    for (const auto& [text, type] : cases) {
        EXPECT_EQ(type, stringToEnumFileType(QString::fromLatin1(text))) << text;
    }
    EXPECT_EQ(QStringLiteral("MPEG"), fileTypeKey(FileType::MPEG));
}

TEST(TagFileTypeTest, emptyTextIsUnknownAfterAssertion) {
    test::LogCapture capture;
    EXPECT_EQ(FileType::Unknown, stringToEnumFileType(QString()));
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST(TagFileTypeTest, epochModificationTimeIsNotASynchronisationTime) {
    test::TempDir tempDir;
    const QString path = tempDir.writeFile("a.mp3", "x");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    EXPECT_TRUE(MetadataSource::getFileSynchronizedAt(file).isValid());
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC),
            QFileDevice::FileModificationTime));
    file.close();
    EXPECT_FALSE(MetadataSource::getFileSynchronizedAt(QFile(path)).isValid());
    EXPECT_EQ(Qt::UTC,
            MetadataSource::getFileSynchronizedAt(QFile(test::sourceDir() + "/CMakeLists.txt"))
                    .timeSpec());
}

TEST(TagValueParserTest, bpm) {
    TrackMetadata metadata;
    metadata.refTrackInfo().setBpm(Bpm(120));
    EXPECT_FALSE(parseBpm(&metadata, QStringLiteral("  "), false));
    EXPECT_EQ(Bpm(120), metadata.getTrackInfo().getBpm());
    EXPECT_FALSE(parseBpm(&metadata, QStringLiteral("fast"), true));
    EXPECT_EQ(Bpm(120), metadata.getTrackInfo().getBpm());
    EXPECT_TRUE(parseBpm(&metadata, QStringLiteral("  "), true));
    EXPECT_FALSE(metadata.getTrackInfo().getBpm().isValid());
    EXPECT_TRUE(parseBpm(&metadata, QStringLiteral("128.5"), false));
    EXPECT_EQ(Bpm(128.5), metadata.getTrackInfo().getBpm());
}

TEST(TagValueParserTest, replayGain) {
    test::LogCapture capture;
    TrackMetadata metadata;
    EXPECT_TRUE(parseTrackGain(&metadata, QStringLiteral("-6.5 dB"), false));
    EXPECT_NEAR(std::pow(10.0, -6.5 / 20), metadata.getTrackInfo().getReplayGain().getRatio(), 1e-9);
    // 0 dB is taken for a gain that was never computed.
    EXPECT_TRUE(parseTrackGain(&metadata, QStringLiteral("0 dB"), false));
    EXPECT_FALSE(metadata.getTrackInfo().getReplayGain().hasRatio());
    EXPECT_TRUE(capture.contains(QtInfoMsg, "Ignoring possibly undefined gain:"));
    EXPECT_FALSE(parseTrackGain(&metadata, QStringLiteral("loud"), true));

    EXPECT_TRUE(parseTrackPeak(&metadata, QStringLiteral("0.5"), false));
    EXPECT_FLOAT_EQ(0.5f, metadata.getTrackInfo().getReplayGain().getPeak());
    EXPECT_TRUE(parseTrackPeak(&metadata, QString(), true));
    EXPECT_FLOAT_EQ(-1.0f, metadata.getTrackInfo().getReplayGain().getPeak());
}

TEST(TagValueParserTest, rejectedSeratoPayloadLeavesTagsAsTheyWere) {
    test::LogCapture capture;
    TrackMetadata metadata;
    const SeratoTags before = metadata.getTrackInfo().getSeratoTags();
    // Not a payload of any Serato tag.
    const QByteArray garbage("\x01\x02garbage", 9);
    EXPECT_FALSE(parseSeratoBeatGrid(&metadata, garbage, FileType::MPEG));
    EXPECT_FALSE(parseSeratoMarkers(&metadata, garbage, FileType::MPEG));
    EXPECT_FALSE(parseSeratoMarkers2(&metadata, garbage, FileType::MPEG));
    const SeratoTags& after = metadata.getTrackInfo().getSeratoTags();
    EXPECT_TRUE(before == after);
    // The failure is kept, so that the file's data is never overwritten.
    EXPECT_EQ(SeratoTags::ParserStatus::Failed, after.getBeatGridParserStatus());
    EXPECT_EQ(SeratoTags::ParserStatus::Failed, after.getMarkersParserStatus());
    EXPECT_EQ(SeratoTags::ParserStatus::Failed, after.getMarkers2ParserStatus());
    EXPECT_TRUE(after.hasFailedParse());
}

TEST(TagTextTest, conversionsAndMultiValueComparison) {
    EXPECT_TRUE(toQString(TagLib::String()).isNull());
    EXPECT_EQ(QString::fromUtf8("Tïtle ☃"), toQString(toTString(QString::fromUtf8("Tïtle ☃"))));
    EXPECT_TRUE(toTString(QString()).isEmpty());
    TagLib::StringList list;
    list.append(TagLib::String());
    list.append("b");
    EXPECT_EQ(TagLib::String("b"), firstNonEmptyStringListItem(list));
    EXPECT_TRUE(isMultiValueTagEqual("A / B", QStringLiteral("A B")));
    EXPECT_FALSE(isMultiValueTagEqual("a", QStringLiteral("A")));
}

TEST(GenericTagTest, importKeepsYearAndTrackForZeroes) {
    TagLib::ID3v2::Tag tag;
    tag.setArtist("Artist");
    TrackMetadata metadata;
    metadata.refTrackInfo().setTitle(QStringLiteral("Old"));
    metadata.refTrackInfo().setYear(QStringLiteral("1990"));
    metadata.refTrackInfo().setTrackNumber(QStringLiteral("2"));
    importTrackMetadataFromTag(&metadata, tag);
    EXPECT_TRUE(metadata.getTrackInfo().getTitle().isEmpty());
    EXPECT_EQ(QStringLiteral("Artist"), metadata.getTrackInfo().getArtist());
    EXPECT_EQ(QStringLiteral("1990"), metadata.getTrackInfo().getYear());
    EXPECT_EQ(QStringLiteral("2"), metadata.getTrackInfo().getTrackNumber());
    tag.setYear(2005);
    tag.setTrack(9);
    importTrackMetadataFromTag(&metadata, tag);
    EXPECT_EQ(QStringLiteral("2005"), metadata.getTrackInfo().getYear());
    EXPECT_EQ(QStringLiteral("9"), metadata.getTrackInfo().getTrackNumber());
}

TEST(GenericTagTest, exportSetsTheYearOnlyFromFullDates) {
    TagLib::ID3v2::Tag tag;
    tag.setYear(1980);
    TrackMetadata metadata;
    metadata.refTrackInfo().setYear(QStringLiteral("2001"));
    metadata.refTrackInfo().setTrackNumber(QStringLiteral("3/10"));
    exportTrackMetadataIntoTag(&tag, metadata, WriteTagMask());
    EXPECT_EQ(1980u, tag.year());
    EXPECT_EQ(3u, tag.track());
    metadata.refTrackInfo().setYear(QStringLiteral("2001-05-17"));
    exportTrackMetadataIntoTag(&tag, metadata, WriteTagFlag::OmitTrackNumber);
    EXPECT_EQ(2001u, tag.year());
    // A value equal but for the blank-slash is not rewritten.
    tag.setArtist("A / B");
    metadata.refTrackInfo().setArtist(QStringLiteral("A B"));
    exportTrackMetadataIntoTag(&tag, metadata, WriteTagMask());
    EXPECT_EQ(TagLib::String("A / B"), tag.artist());
}

} // namespace
} // namespace kwelo::taglib
