#include "track/taglib/trackmetadata_xiph.h"

#include <array>

#include "track/taglib/trackmetadata_keys.h"
#include "track/tracknumbers.h"
#include "util/logger.h"
#include "util/logging.h"

namespace kwelo::taglib::xiph {

namespace {

const Logger kLogger("TagLib");

// Front cover, media, illustration, other.
constexpr std::array<TagLib::FLAC::Picture::Type, 4> kPreferredPictureTypes = {
        TagLib::FLAC::Picture::FrontCover,
        TagLib::FLAC::Picture::Media,
        TagLib::FLAC::Picture::Illustration,
        TagLib::FLAC::Picture::Other,
};

TagLib::StringList sameList(const TagLib::StringList& list) {
    return list;
}

bool readField(const TagLib::Ogg::XiphComment& tag, const char* key, QString* pValue) {
    return readKey(tag.fieldListMap(), key, pValue, sameList);
}

void readFieldsOrReset(const TagLib::Ogg::XiphComment& tag,
        std::initializer_list<const char*> keys,
        QString* pField,
        bool reset) {
    QString value;
    assignReadOrReset(
            pField, readFirstKey(tag.fieldListMap(), keys, &value, sameList), value, reset);
}

void writeField(TagLib::Ogg::XiphComment* pTag, const TagLib::String& key, const QString& value) {
    if (value.isEmpty()) {
        pTag->removeFields(key);
    } else {
        pTag->addField(key, toTString(value), true);
    }
}

// Only a field that exists already is touched.
void updateField(TagLib::Ogg::XiphComment* pTag, const TagLib::String& key, const QString& value) {
    if (pTag->contains(key)) {
        writeField(pTag, key, value);
    }
}

QImage loadImage(const TagLib::ByteVector& data, const TagLib::String& mimeType = {}) {
    const QByteArray format = mimeType.isEmpty()
            ? QByteArray()
            : toQString(mimeType).section(QLatin1Char('/'), 1).toLatin1();
    QImage image = loadImageFromByteVector(data, format.isEmpty() ? nullptr : format.constData());
    if (image.isNull() && !format.isEmpty()) {
        // The MIME type is only a hint.
        image = loadImageFromByteVector(data);
    }
    return image;
}

QImage loadPicture(const TagLib::FLAC::Picture& picture) {
    const QImage image = loadImage(picture.data(), picture.mimeType());
    if (image.isNull()) {
        kLogger.warning() << "Failed to load image from VorbisComment picture of type"
                          << static_cast<int>(picture.type());
    }
    return image;
}

} // namespace

void importTrackMetadataFromTag(TrackMetadata* pTrackMetadata,
        const TagLib::Ogg::XiphComment& tag,
        FileType fileType,
        bool resetMissingTagMetadata) {
    if (!pTrackMetadata) {
        return;
    }
    const bool reset = resetMissingTagMetadata;
    taglib::importTrackMetadataFromTag(pTrackMetadata, tag, ReadTagFlag::OmitComment);
    TrackInfo& trackInfo = pTrackMetadata->refTrackInfo();

    QString comment;
    if ((readField(tag, "COMMENT", &comment) && !comment.isEmpty()) ||
            (readField(tag, "DESCRIPTION", &comment) && !comment.isEmpty())) {
        trackInfo.setComment(comment);
    } else if (reset) {
        trackInfo.setComment(QString());
    }

    readFieldsOrReset(tag,
            {"ALBUMARTIST", "ALBUM_ARTIST", "ALBUM ARTIST", "ENSEMBLE"},
            pTrackMetadata->refAlbumInfo().ptrArtist(),
            reset);
    readFieldsOrReset(tag, {"COMPOSER"}, trackInfo.ptrComposer(), reset);
    readFieldsOrReset(tag, {"GROUPING"}, trackInfo.ptrGrouping(), reset);

    QString trackNumber;
    if (readField(tag, "TRACKNUMBER", &trackNumber)) {
        QString number;
        QString total;
        TrackNumbers::splitString(trackNumber, &number, &total);
        QString trackTotal;
        if (readField(tag, "TRACKTOTAL", &trackTotal) ||
                readField(tag, "TOTALTRACKS", &trackTotal)) {
            total = trackTotal;
        }
        trackInfo.setTrackNumber(number);
        trackInfo.setTrackTotal(total);
    } else if (reset) {
        trackInfo.setTrackNumber(QString());
        trackInfo.setTrackTotal(QString());
    }

    readFieldsOrReset(tag, {"DATE"}, trackInfo.ptrYear(), reset);

    QString value;
    if (readFirstKey(tag.fieldListMap(), {"BPM", "TEMPO"}, &value, sameList) || reset) {
        parseBpm(pTrackMetadata, value, reset);
    }
    readFieldsOrReset(tag, {"INITIALKEY", "KEY"}, trackInfo.ptrKeyText(), reset);
    value.clear();
    if (readField(tag, "REPLAYGAIN_TRACK_GAIN", &value) || reset) {
        parseTrackGain(pTrackMetadata, value, reset);
    }
    value.clear();
    if (readField(tag, "REPLAYGAIN_TRACK_PEAK", &value) || reset) {
        parseTrackPeak(pTrackMetadata, value, reset);
    }

    if (fileType == FileType::FLAC) {
        const auto& map = tag.fieldListMap();
        const auto beatGrid = map.find(kCommentFieldKeySeratoBeatGrid);
        if (beatGrid != map.end()) {
            parseSeratoBeatGrid(
                    pTrackMetadata, firstNonEmptyStringListItem(beatGrid->second), FileType::FLAC);
        }
        const auto markers2 = map.find(kCommentFieldKeySeratoMarkers2FLAC);
        if (markers2 != map.end()) {
            parseSeratoMarkers2(
                    pTrackMetadata, firstNonEmptyStringListItem(markers2->second), FileType::FLAC);
        }
    }
}

bool exportTrackMetadataIntoTag(
        TagLib::Ogg::XiphComment* pTag, const TrackMetadata& trackMetadata, FileType fileType) {
    if (!pTag) {
        return false;
    }
    taglib::exportTrackMetadataIntoTag(pTag,
            trackMetadata,
            WriteTagFlag::OmitComment | WriteTagFlag::OmitTrackNumber | WriteTagFlag::OmitYear);
    const TrackInfo& trackInfo = trackMetadata.getTrackInfo();

    if (pTag->contains("DESCRIPTION") && !pTag->contains("COMMENT")) {
        writeField(pTag, "DESCRIPTION", trackInfo.getComment());
    } else {
        writeField(pTag, "COMMENT", trackInfo.getComment());
    }

    writeField(pTag, "DATE", trackInfo.getYear());
    writeField(pTag, "COMPOSER", trackInfo.getComposer());
    writeField(pTag, "GROUPING", trackInfo.getGrouping());
    writeField(pTag, "TRACKNUMBER", trackInfo.getTrackNumber());
    writeField(pTag, "TRACKTOTAL", trackInfo.getTrackTotal());
    updateField(pTag, "TOTALTRACKS", trackInfo.getTrackTotal());

    const QString& albumArtist = trackMetadata.getAlbumInfo().getArtist();
    writeField(pTag, "ALBUMARTIST", albumArtist);
    updateField(pTag, "ALBUM_ARTIST", albumArtist);
    updateField(pTag, "ALBUM ARTIST", albumArtist);
    updateField(pTag, "ENSEMBLE", albumArtist);

    const QString bpmText = trackInfo.getBpm().isValid()
            ? Bpm::valueToString(trackInfo.getBpm().value())
            : QString();
    if (pTag->contains("TEMPO") && !pTag->contains("BPM")) {
        writeField(pTag, "TEMPO", bpmText);
    } else {
        writeField(pTag, "BPM", bpmText);
    }

    writeField(pTag, "INITIALKEY", trackInfo.getKeyText());
    updateField(pTag, "KEY", trackInfo.getKeyText());

    writeField(pTag,
            "REPLAYGAIN_TRACK_GAIN",
            ReplayGain::ratioToString(trackInfo.getReplayGain().getRatio()));
    writeField(pTag,
            "REPLAYGAIN_TRACK_PEAK",
            ReplayGain::peakToString(trackInfo.getReplayGain().getPeak()));

    // Serato reads its data from the comments of FLAC files only.
    if (fileType == FileType::FLAC && mayExportSeratoTags(trackMetadata)) {
        writeField(pTag,
                kCommentFieldKeySeratoBeatGrid,
                toQString(dumpSeratoBeatGrid(trackMetadata, FileType::FLAC)));
        writeField(pTag,
                kCommentFieldKeySeratoMarkers2FLAC,
                toQString(dumpSeratoMarkers2(trackMetadata, FileType::FLAC)));
    }
    return true;
}

QImage importCoverImageFromPictureList(const TagLib::List<TagLib::FLAC::Picture*>& pictures) {
    if (pictures.isEmpty()) {
        if (Logging::debugEnabled()) {
            kLogger.debug() << "VorbisComment picture list is empty";
        }
        return QImage();
    }
    for (const auto pictureType : kPreferredPictureTypes) {
        for (const TagLib::FLAC::Picture* pPicture : pictures) {
            if (pPicture && pPicture->type() == pictureType) {
                const QImage image = loadPicture(*pPicture);
                if (!image.isNull()) {
                    return image;
                }
            }
        }
    }
    for (const TagLib::FLAC::Picture* pPicture : pictures) {
        if (pPicture) {
            const QImage image = loadPicture(*pPicture);
            if (!image.isNull()) {
                return image;
            }
        }
    }
    kLogger.warning() << "Failed to load cover art image from VorbisComment pictures";
    return QImage();
}

bool importCoverImageFromTag(QImage* pCoverArt, TagLib::Ogg::XiphComment& tag) {
    if (!pCoverArt) {
        return false;
    }
    const QImage image = importCoverImageFromPictureList(tag.pictureList());
    if (!image.isNull()) {
        *pCoverArt = image;
        return true;
    }
    const auto& map = tag.fieldListMap();
    const auto blocks = map.find("METADATA_BLOCK_PICTURE");
    if (blocks != map.end() && !blocks->second.isEmpty()) {
        kLogger.warning() << "Taking legacy code path for reading cover art from VorbisComment "
                             "field METADATA_BLOCK_PICTURE";
        for (const auto& value : blocks->second) {
            TagLib::FLAC::Picture picture;
            if (!picture.parse(TagLib::ByteVector::fromBase64(value.data(TagLib::String::Latin1)))) {
                kLogger.warning() << "Failed to parse picture from VorbisComment metadata block";
                continue;
            }
            const QImage blockImage = loadPicture(picture);
            if (!blockImage.isNull()) {
                *pCoverArt = blockImage;
                return true;
            }
        }
    }
    const auto coverArt = map.find("COVERART");
    if (coverArt != map.end() && !coverArt->second.isEmpty()) {
        kLogger.warning()
                << "Fallback: Trying to parse image from deprecated VorbisComment field COVERART";
        for (const auto& value : coverArt->second) {
            const QImage coverImage =
                    loadImage(TagLib::ByteVector::fromBase64(value.data(TagLib::String::Latin1)));
            if (!coverImage.isNull()) {
                *pCoverArt = coverImage;
                return true;
            }
            kLogger.warning() << "Failed to parse image from deprecated VorbisComment field COVERART";
        }
    }
    if (Logging::debugEnabled()) {
        kLogger.debug() << "No cover art found in VorbisComment tag";
    }
    return false;
}

} // namespace kwelo::taglib::xiph
