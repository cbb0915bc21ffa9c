#include <taglib/apetag.h>
#include <taglib/flacpicture.h>
#include <taglib/mp4tag.h>
#include <taglib/xiphcomment.h>

#include <gtest/gtest.h>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/taglib/taglibtestsupport.h"
#include "track/taglib/trackmetadata_ape.h"
#include "track/taglib/trackmetadata_mp4.h"
#include "track/taglib/trackmetadata_xiph.h"

namespace kwelo::taglib {
namespace {

QString mp4Text(const TagLib::MP4::Tag& tag, const char* key) {
    if (!tag.contains(key)) {
        return QString();
    }
    return toQString(tag.item(key).toStringList().toString());
}

TEST(MP4TagTest, integerBpmWithAndWithoutReset) {
    TagLib::MP4::Tag tag;
    tag.setItem("tmpo", TagLib::MP4::Item(0));
    TrackMetadata metadata;
    metadata.refTrackInfo().setBpm(Bpm(120));
    mp4::importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(Bpm(120), metadata.getTrackInfo().getBpm());
    mp4::importTrackMetadataFromTag(&metadata, tag, true);
    EXPECT_FALSE(metadata.getTrackInfo().getBpm().isValid());
    tag.setItem("tmpo", TagLib::MP4::Item(126));
    mp4::importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(Bpm(126), metadata.getTrackInfo().getBpm());
    // The decimal atom wins.
    tag.setItem(mp4::kAtomKeyBpm, TagLib::MP4::Item(TagLib::StringList("127.6")));
    mp4::importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(Bpm(127.6), metadata.getTrackInfo().getBpm());
}

TEST(MP4TagTest, exportOfBpmTrackNumbersAndKeys) {
    test::LogCapture capture;
    TagLib::MP4::Tag tag;
    tag.setItem(mp4::kAtomKeyAlternativeKey, TagLib::MP4::Item(TagLib::StringList("Am")));
    TrackMetadata metadata;
    mp4::importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(QStringLiteral("Am"), metadata.getTrackInfo().getKeyText());

    metadata.refTrackInfo().setBpm(Bpm(127.6));
    metadata.refTrackInfo().setTrackNumber(QStringLiteral("3"));
    metadata.refTrackInfo().setTrackTotal(QStringLiteral("12"));
    metadata.refTrackInfo().setKeyText(QStringLiteral("C#m"));
    ASSERT_TRUE(mp4::exportTrackMetadataIntoTag(&tag, metadata));
    EXPECT_EQ(128, tag.item("tmpo").toInt());
    EXPECT_EQ(QStringLiteral("127.6"), mp4Text(tag, mp4::kAtomKeyBpm));
    EXPECT_EQ(3, tag.item("trkn").toIntPair().first);
    EXPECT_EQ(12, tag.item("trkn").toIntPair().second);
    EXPECT_EQ(QStringLiteral("C#m"), mp4Text(tag, mp4::kAtomKeyInitialKey));
    EXPECT_EQ(QStringLiteral("C#m"), mp4Text(tag, mp4::kAtomKeyAlternativeKey));

    // Rejected numbers leave the atom; empty ones remove it.
    metadata.refTrackInfo().setTrackNumber(QStringLiteral("x"));
    mp4::exportTrackMetadataIntoTag(&tag, metadata);
    EXPECT_TRUE(capture.contains(QtWarningMsg, "Invalid track numbers in MP4 atom:"));
    EXPECT_EQ(3, tag.item("trkn").toIntPair().first);
    metadata.refTrackInfo().setTrackNumber(QStringLiteral(" "));
    metadata.refTrackInfo().setTrackTotal(QString());
    metadata.refTrackInfo().setBpm(Bpm());
    mp4::exportTrackMetadataIntoTag(&tag, metadata);
    EXPECT_FALSE(tag.contains("trkn"));
    EXPECT_FALSE(tag.contains("tmpo"));
    EXPECT_FALSE(tag.contains(mp4::kAtomKeyBpm));
}

TEST(ApeTagTest, firstAlbumArtistKeyWins) {
    TagLib::APE::Tag tag;
    tag.addValue("ALBUMARTIST", "Second");
    tag.addValue("Album Artist", "First");
    tag.addValue("Track", "4/9");
    TrackMetadata metadata;
    ape::importTrackMetadataFromTag(&metadata, tag, false);
    EXPECT_EQ(QStringLiteral("First"), metadata.getAlbumInfo().getArtist());
    EXPECT_EQ(QStringLiteral("4"), metadata.getTrackInfo().getTrackNumber());
    EXPECT_EQ(QStringLiteral("9"), metadata.getTrackInfo().getTrackTotal());
    ape::importTrackMetadataFromTag(&metadata, TagLib::APE::Tag(), true);
    EXPECT_TRUE(metadata.getAlbumInfo().getArtist().isNull());
    EXPECT_TRUE(metadata.getTrackInfo().getTrackNumber().isNull());
}

QString xiphText(const TagLib::Ogg::XiphComment& tag, const char* key) {
    const auto& map = tag.fieldListMap();
    const auto it = map.find(key);
    return it == map.end() ? QString() : toQString(it->second.toString());
}

TEST(XiphCommentTest, commentTrackAndAlbumArtistFields) {
    TagLib::Ogg::XiphComment tag;
    tag.addField("DESCRIPTION", "Described");
    tag.addField("TRACKNUMBER", "4/12");
    tag.addField("TRACKTOTAL", "10");
    tag.addField("ALBUM_ARTIST", "Old");
    TrackMetadata metadata;
    xiph::importTrackMetadataFromTag(&metadata, tag, FileType::OggVorbis, false);
    EXPECT_EQ(QStringLiteral("Described"), metadata.getTrackInfo().getComment());
    EXPECT_EQ(QStringLiteral("4"), metadata.getTrackInfo().getTrackNumber());
    EXPECT_EQ(QStringLiteral("10"), metadata.getTrackInfo().getTrackTotal());
    EXPECT_EQ(QStringLiteral("Old"), metadata.getAlbumInfo().getArtist());

    metadata.refTrackInfo().setComment(QStringLiteral("New"));
    metadata.refAlbumInfo().setArtist(QStringLiteral("New AA"));
    ASSERT_TRUE(xiph::exportTrackMetadataIntoTag(&tag, metadata, FileType::OggVorbis));
    // The comment stays in the field it came from.
    EXPECT_EQ(QStringLiteral("New"), xiphText(tag, "DESCRIPTION"));
    EXPECT_FALSE(tag.contains("COMMENT"));
    EXPECT_EQ(QStringLiteral("New AA"), xiphText(tag, "ALBUMARTIST"));
    EXPECT_EQ(QStringLiteral("New AA"), xiphText(tag, "ALBUM_ARTIST"));
    EXPECT_FALSE(tag.contains("ENSEMBLE"));
    EXPECT_FALSE(tag.contains(xiph::kCommentFieldKeySeratoBeatGrid));

    tag.addField("COMMENT", "Both");
    metadata.refTrackInfo().setComment(QStringLiteral("Newer"));
    xiph::exportTrackMetadataIntoTag(&tag, metadata, FileType::OggVorbis);
    EXPECT_EQ(QStringLiteral("Newer"), xiphText(tag, "COMMENT"));
    EXPECT_EQ(QStringLiteral("New"), xiphText(tag, "DESCRIPTION"));
}

TEST(XiphCommentTest, tempoFieldIsKeptWhenItIsTheOnlyOne) {
    TagLib::Ogg::XiphComment tag;
    tag.addField("TEMPO", "99");
    TrackMetadata metadata;
    xiph::importTrackMetadataFromTag(&metadata, tag, FileType::OggVorbis, false);
    EXPECT_EQ(Bpm(99), metadata.getTrackInfo().getBpm());
    metadata.refTrackInfo().setBpm(Bpm(100.5));
    xiph::exportTrackMetadataIntoTag(&tag, metadata, FileType::OggVorbis);
    EXPECT_EQ(QStringLiteral("100.5"), xiphText(tag, "TEMPO"));
    EXPECT_FALSE(tag.contains("BPM"));
}

TagLib::FLAC::Picture* picture(TagLib::FLAC::Picture::Type type, QRgb color) {
    auto* pPicture = new TagLib::FLAC::Picture();
    pPicture->setType(type);
    pPicture->setMimeType("image/png");
    pPicture->setData(test::pngBytes(color));
    return pPicture;
}

TEST(XiphCommentTest, pictureListPrefersTheFrontCover) {
    test::LogCapture capture;
    TagLib::List<TagLib::FLAC::Picture*> pictures;
    pictures.setAutoDelete(true);
    EXPECT_TRUE(xiph::importCoverImageFromPictureList(pictures).isNull());
    pictures.append(picture(TagLib::FLAC::Picture::BackCover, qRgb(255, 0, 0)));
    EXPECT_EQ(qRgb(255, 0, 0), xiph::importCoverImageFromPictureList(pictures).pixel(0, 0));
    pictures.append(picture(TagLib::FLAC::Picture::FrontCover, qRgb(0, 0, 255)));
    EXPECT_EQ(qRgb(0, 0, 255), xiph::importCoverImageFromPictureList(pictures).pixel(0, 0));
}

} // namespace
} // namespace kwelo::taglib
