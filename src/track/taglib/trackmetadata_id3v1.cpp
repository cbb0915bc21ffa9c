#include "track/taglib/trackmetadata_id3v1.h"

#include <string>

#include "track/tracknumbers.h"
#include "util/assert.h"

namespace kwelo::taglib::id3v1 {

namespace {

// Field widths in bytes. The comment leaves room for the track number
// (ID3v1.1), which is always written.
constexpr int kTextFieldWidth = 30;
constexpr int kCommentFieldWidth = 28;
constexpr int kMaxYear = 9999;
constexpr int kMaxTrackNumber = 255;
constexpr char32_t kMaxLatin1 = 0xFF;
constexpr char kReplacementChar = '?';

// Without this, TagLib writes nothing for a text that is not Latin-1.
TagLib::String toLatin1Field(const QString& text, int width) {
    std::string latin1;
    for (const char32_t codePoint : text.toUcs4()) {
        if (static_cast<int>(latin1.size()) == width) {
            break;
        }
        latin1.push_back(codePoint <= kMaxLatin1 ? static_cast<char>(codePoint) : kReplacementChar);
    }
    return TagLib::String(latin1, TagLib::String::Latin1);
}

unsigned int yearField(const QString& yearText) {
    bool valid = false;
    const int year = TrackMetadata::parseCalendarYear(yearText, &valid);
    return valid && year > 0 && year <= kMaxYear ? static_cast<unsigned int>(year) : 0;
}

unsigned int trackNumberField(const QString& trackNumberText) {
    TrackNumbers trackNumbers;
    if (TrackNumbers::parseFromString(trackNumberText, &trackNumbers) !=
            TrackNumbers::ParseResult::Valid) {
        return 0;
    }
    const int number = trackNumbers.getActual();
    return number > 0 && number <= kMaxTrackNumber ? static_cast<unsigned int>(number) : 0;
}

}  // namespace

bool exportTrackMetadataIntoTag(TagLib::ID3v1::Tag* pTag, const TrackMetadata& trackMetadata) {
    VERIFY_OR_DEBUG_ASSERT(pTag) {
        return false;
    }
    const TagLib::ByteVector before = pTag->render();
    const TrackInfo& trackInfo = trackMetadata.getTrackInfo();
    pTag->setTitle(toLatin1Field(trackInfo.getTitle(), kTextFieldWidth));
    pTag->setArtist(toLatin1Field(trackInfo.getArtist(), kTextFieldWidth));
    pTag->setAlbum(toLatin1Field(trackMetadata.getAlbumInfo().getTitle(), kTextFieldWidth));
    pTag->setComment(toLatin1Field(trackInfo.getComment(), kCommentFieldWidth));
    // A name outside the standard list gives "no genre".
    pTag->setGenre(toTString(trackInfo.getGenre()));
    pTag->setYear(yearField(trackInfo.getYear()));
    pTag->setTrack(trackNumberField(trackInfo.getTrackNumber()));
    return pTag->render() != before;
}

}  // namespace kwelo::taglib::id3v1
