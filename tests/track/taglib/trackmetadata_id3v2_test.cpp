#include "track/taglib/trackmetadata_id3v2.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/id3v2header.h>
#include <taglib/textidentificationframe.h>

#include <gtest/gtest.h>

#include <QImage>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/taglib/taglibtestsupport.h"

namespace kwelo::taglib::id3v2 {
namespace {

void addText(TagLib::ID3v2::Tag* pTag, const char* id, const char* text) {
    auto* pFrame = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::Latin1);
    pFrame->setText(text);
    pTag->addFrame(pFrame);
}

void addComment(TagLib::ID3v2::Tag* pTag, const char* description, const char* text) {
    auto* pFrame = new TagLib::ID3v2::CommentsFrame();
    pFrame->setDescription(description);
    pFrame->setText(text);
    pTag->addFrame(pFrame);
}

void addTxxx(TagLib::ID3v2::Tag* pTag, const char* description, const char* value) {
    auto* pFrame = new TagLib::ID3v2::UserTextIdentificationFrame();
    pFrame->setDescription(description);
    pFrame->setText(value);
    pTag->addFrame(pFrame);
}

QString text(const TagLib::ID3v2::Tag& tag, const char* id) {
    const auto& map = tag.frameListMap();
    const auto it = map.find(id);
    if (it == map.end() || it->second.isEmpty()) {
        return QString();
    }
    return toQString(it->second.front()->toString());
}

bool hasFrame(const TagLib::ID3v2::Tag& tag, const char* id) {
    const auto& map = tag.frameListMap();
    const auto it = map.find(id);
    return it != map.end() && !it->second.isEmpty();
}

void addPicture(TagLib::ID3v2::Tag* pTag,
        TagLib::ID3v2::AttachedPictureFrame::Type type,
        const TagLib::ByteVector& data) {
    auto* pFrame = new TagLib::ID3v2::AttachedPictureFrame();
    pFrame->setType(type);
    pFrame->setPicture(data);
    pTag->addFrame(pFrame);
}

TEST(ID3v2TagTest, legacyVersionImportsOnlyTheGenericFields) {
    test::LogCapture capture;
    TagLib::ID3v2::Tag tag;
    tag.header()->setMajorVersion(2);
    tag.setTitle("Title");
    tag.setComment("Comment");
    addText(&tag, "TCOM", "Composer");
    TrackMetadata metadata;
    importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(QStringLiteral("Title"), metadata.getTrackInfo().getTitle());
    EXPECT_EQ(QStringLiteral("Comment"), metadata.getTrackInfo().getComment());
    EXPECT_TRUE(metadata.getTrackInfo().getComposer().isEmpty());
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Legacy ID3v2 version - importing only basic tags"));
}

TEST(ID3v2TagTest, groupingPrefersGrp1) {
    test::LogCapture capture;
    TagLib::ID3v2::Tag tag;
    addText(&tag, "TIT1", "Rock");
    TrackMetadata metadata;
    importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(QStringLiteral("Rock"), metadata.getTrackInfo().getGrouping());
    addText(&tag, "GRP1", "Dance");
    importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(QStringLiteral("Dance"), metadata.getTrackInfo().getGrouping());
    EXPECT_TRUE(capture.contains(QtInfoMsg, "ID3v2: Discarding content of TIT1"));
}

TEST(ID3v2TagTest, bpmTexts) {
    struct Case {
        const char* tbpm;
        bool reset;
        double expected;
        const char* logged;
    };
    const Case cases[] = {
            {"1285", false, 128.5, "Adjusted bpm value from"},
            {"600000", false, 600000, "Ignoring invalid bpm value"},
            {"0", false, 0, nullptr},
            {"", false, 99, nullptr},
            {"", true, 0, nullptr},
            {"127.25", false, 127.25, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tbpm);
        test::LogCapture capture;
        TagLib::ID3v2::Tag tag;
        addText(&tag, "TBPM", c.tbpm);
        TrackMetadata metadata;
        metadata.refTrackInfo().setBpm(Bpm(99));
        importTrackMetadataFromTag(&metadata, tag, c.reset);
        const Bpm bpm = metadata.getTrackInfo().getBpm();
        if (c.expected > 0) {
            ASSERT_TRUE(bpm.isValid());
            EXPECT_DOUBLE_EQ(c.expected, bpm.value());
        } else {
            EXPECT_FALSE(bpm.isValid());
        }
        if (c.logged) {
            EXPECT_FALSE(capture.messages().isEmpty());
            EXPECT_TRUE(capture.contains(QtInfoMsg, c.logged) ||
                    capture.contains(QtWarningMsg, c.logged));
        }
    }
}

TEST(ID3v2TagTest, yearOfId3v23FromTyerAndTdat) {
    TagLib::ID3v2::Tag tag;
    tag.header()->setMajorVersion(3);
    addText(&tag, "TYER", "1999");
    TrackMetadata metadata;
    importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(QStringLiteral("1999"), metadata.getTrackInfo().getYear());
    addText(&tag, "TDAT", "3112");
    importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(QStringLiteral("1999-12-31"), metadata.getTrackInfo().getYear());
}

TEST(ID3v2TagTest, exportOfYearIntoId3v23) {
    TagLib::ID3v2::Tag tag;
    tag.header()->setMajorVersion(3);
    TrackMetadata metadata;
    metadata.refTrackInfo().setYear(QStringLiteral("1999"));
    ASSERT_TRUE(exportTrackMetadataIntoTag(&tag, metadata));
    EXPECT_EQ(QStringLiteral("1999"), text(tag, "TYER"));
    EXPECT_FALSE(hasFrame(tag, "TDRC"));
    metadata.refTrackInfo().setYear(QStringLiteral("2003-04-05"));
    ASSERT_TRUE(exportTrackMetadataIntoTag(&tag, metadata));
    EXPECT_EQ(QStringLiteral("2003"), text(tag, "TYER"));
    EXPECT_EQ(QStringLiteral("0504"), text(tag, "TDAT"));
    // Numbers are Latin-1, texts UTF-16 in ID3v2.3.
    const auto* pTyer = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(
            tag.frameListMap()["TYER"].front());
    ASSERT_TRUE(pTyer);
    EXPECT_EQ(TagLib::String::Latin1, pTyer->textEncoding());
    metadata.refTrackInfo().setComposer(QStringLiteral("Composer"));
    ASSERT_TRUE(exportTrackMetadataIntoTag(&tag, metadata));
    const auto* pTcom = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(
            tag.frameListMap()["TCOM"].front());
    ASSERT_TRUE(pTcom);
    EXPECT_EQ(TagLib::String::UTF16, pTcom->textEncoding());
}

TEST(ID3v2TagTest, bpmExportRoundsAndRemoves) {
    TagLib::ID3v2::Tag tag;
    TrackMetadata metadata;
    metadata.refTrackInfo().setBpm(Bpm(127.5));
    exportTrackMetadataIntoTag(&tag, metadata);
    EXPECT_EQ(QStringLiteral("128"), text(tag, "TBPM"));
    metadata.refTrackInfo().setBpm(Bpm());
    exportTrackMetadataIntoTag(&tag, metadata);
    EXPECT_FALSE(hasFrame(tag, "TBPM"));
}

TEST(ID3v2TagTest, commentFramesOfOtherToolsAreLeftAlone) {
    test::LogCapture capture;
    TagLib::ID3v2::Tag tag;
    addComment(&tag, "iTunNORM", " 00000A 00000B");
    addComment(&tag, "", "");
    addTxxx(&tag, "comment", "a");
    addTxxx(&tag, "COMMENT", "b");
    TrackMetadata metadata;
    metadata.refTrackInfo().setComment(QStringLiteral("old"));
    importTrackMetadataFromTag(&metadata, tag, false);
    // The empty comment frame is still the comment.
    EXPECT_TRUE(metadata.getTrackInfo().getComment().isEmpty());

    metadata.refTrackInfo().setComment(QStringLiteral("New"));
    exportTrackMetadataIntoTag(&tag, metadata);
    const auto& comments = tag.frameListMap()["COMM"];
    ASSERT_EQ(2u, comments.size());
    const auto* pITunes = dynamic_cast<const TagLib::ID3v2::CommentsFrame*>(comments.front());
    ASSERT_TRUE(pITunes);
    EXPECT_EQ(TagLib::String("iTunNORM"), pITunes->description());
    EXPECT_EQ(TagLib::String(" 00000A 00000B"), pITunes->text());
    EXPECT_EQ(TagLib::String("New"), comments.back()->toString());
    EXPECT_FALSE(hasFrame(tag, "TXXX"));
    EXPECT_TRUE(capture.contains(QtWarningMsg, "non-standard ID3v2 TXXX comment frames"));
}

TEST(ID3v2TagTest, replayGainAndSeratoFrames) {
    TagLib::ID3v2::Tag tag;
    auto* pGeob = new TagLib::ID3v2::GeneralEncapsulatedObjectFrame();
    pGeob->setDescription(kFrameDescriptionSeratoMarkers2);
    pGeob->setMimeType("application/octet-stream");
    pGeob->setObject(TagLib::ByteVector("\x01\x01not a payload", 15));
    tag.addFrame(pGeob);
    TrackMetadata metadata;
    test::LogCapture capture;
    importTrackMetadataFromTag(&metadata, tag, false);
    metadata.refTrackInfo().setReplayGain(ReplayGain(0.5, 0.25f));
    exportTrackMetadataIntoTag(&tag, metadata);
    // Serato data that did not parse is never overwritten.
    const auto& geobs = tag.frameListMap()["GEOB"];
    ASSERT_EQ(1u, geobs.size());
    EXPECT_EQ(TagLib::ByteVector("\x01\x01not a payload", 15),
            dynamic_cast<const TagLib::ID3v2::GeneralEncapsulatedObjectFrame*>(geobs.front())
                    ->object());
    TrackMetadata imported;
    importTrackMetadataFromTag(&imported, tag, false);
    EXPECT_NEAR(0.5, imported.getTrackInfo().getReplayGain().getRatio(), 1e-4);
    EXPECT_FLOAT_EQ(0.25f, imported.getTrackInfo().getReplayGain().getPeak());
    metadata.refTrackInfo().setReplayGain(ReplayGain());
    exportTrackMetadataIntoTag(&tag, metadata);
    EXPECT_FALSE(hasFrame(tag, "TXXX"));
}

TEST(ID3v2TagTest, coverPicturePreference) {
    test::LogCapture capture;
    const TagLib::ByteVector red = test::pngBytes(qRgb(255, 0, 0));
    const TagLib::ByteVector blue = test::pngBytes(qRgb(0, 0, 255));
    QImage cover;
    {
        TagLib::ID3v2::Tag tag;
        EXPECT_FALSE(importCoverImageFromTag(&cover, tag));
        addPicture(&tag, TagLib::ID3v2::AttachedPictureFrame::Other, red);
        addPicture(&tag, TagLib::ID3v2::AttachedPictureFrame::FrontCover, blue);
        ASSERT_TRUE(importCoverImageFromTag(&cover, tag));
        EXPECT_EQ(qRgb(0, 0, 255), cover.pixel(0, 0));
    }
    {
        TagLib::ID3v2::Tag tag;
        addPicture(&tag, TagLib::ID3v2::AttachedPictureFrame::FrontCover, "not an image");
        addPicture(&tag, TagLib::ID3v2::AttachedPictureFrame::Other, red);
        ASSERT_TRUE(importCoverImageFromTag(&cover, tag));
        EXPECT_EQ(qRgb(255, 0, 0), cover.pixel(0, 0));
        EXPECT_TRUE(capture.contains(QtWarningMsg, "Failed to load image from ID3v2 APIC frame"));
    }
}

} // namespace
} // namespace kwelo::taglib::id3v2
