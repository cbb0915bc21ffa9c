#include "track/taglib/trackmetadata_ape.h"

#include "track/taglib/trackmetadata_keys.h"
#include "track/tracknumbers.h"
#include "util/logger.h"
#include "util/logging.h"

namespace kwelo::taglib::ape {

namespace {

const Logger kLogger("TagLib");

TagLib::StringList itemValues(const TagLib::APE::Item& item) {
    return item.values();
}

void readItemsOrReset(const TagLib::APE::Tag& tag,
        std::initializer_list<const char*> keys,
        QString* pField,
        bool reset) {
    QString value;
    assignReadOrReset(
            pField, readFirstKey(tag.itemListMap(), keys, &value, itemValues), value, reset);
}

void writeItem(TagLib::APE::Tag* pTag, const TagLib::String& key, const QString& value) {
    if (value.isEmpty()) {
        pTag->removeItem(key);
    } else {
        pTag->addValue(key, toTString(value), true);
    }
}

} // namespace

void importTrackMetadataFromTag(
        TrackMetadata* pTrackMetadata, const TagLib::APE::Tag& tag, bool resetMissingTagMetadata) {
    if (!pTrackMetadata) {
        return;
    }
    const bool reset = resetMissingTagMetadata;
    taglib::importTrackMetadataFromTag(pTrackMetadata, tag);
    TrackInfo& trackInfo = pTrackMetadata->refTrackInfo();

    readItemsOrReset(tag,
            {"Album Artist", "ALBUM ARTIST", "ALBUMARTIST"},
            pTrackMetadata->refAlbumInfo().ptrArtist(),
            reset);
    readItemsOrReset(tag, {"Composer", "COMPOSER"}, trackInfo.ptrComposer(), reset);
    readItemsOrReset(tag, {"Grouping", "GROUPING"}, trackInfo.ptrGrouping(), reset);
    readItemsOrReset(tag, {"Year", "YEAR"}, trackInfo.ptrYear(), reset);

    QString track;
    if (readFirstKey(tag.itemListMap(), {"Track", "TRACK"}, &track, itemValues)) {
        QString number;
        QString total;
        TrackNumbers::splitString(track, &number, &total);
        trackInfo.setTrackNumber(number);
        trackInfo.setTrackTotal(total);
    } else if (reset) {
        trackInfo.setTrackNumber(QString());
        trackInfo.setTrackTotal(QString());
    }

    QString value;
    if (readKey(tag.itemListMap(), "BPM", &value, itemValues) || reset) {
        parseBpm(pTrackMetadata, value, reset);
    }
    value.clear();
    if (readKey(tag.itemListMap(), "REPLAYGAIN_TRACK_GAIN", &value, itemValues) || reset) {
        parseTrackGain(pTrackMetadata, value, reset);
    }
    value.clear();
    if (readKey(tag.itemListMap(), "REPLAYGAIN_TRACK_PEAK", &value, itemValues) || reset) {
        parseTrackPeak(pTrackMetadata, value, reset);
    }
}

bool exportTrackMetadataIntoTag(TagLib::APE::Tag* pTag, const TrackMetadata& trackMetadata) {
    if (!pTag) {
        return false;
    }
    taglib::exportTrackMetadataIntoTag(
            pTag, trackMetadata, WriteTagFlag::OmitTrackNumber | WriteTagFlag::OmitYear);
    const TrackInfo& trackInfo = trackMetadata.getTrackInfo();
    writeItem(pTag,
            "Track",
            TrackNumbers::joinAsString(trackInfo.getTrackNumber(), trackInfo.getTrackTotal()));
    writeItem(pTag, "Year", trackInfo.getYear());
    writeItem(pTag, "Album Artist", trackMetadata.getAlbumInfo().getArtist());
    writeItem(pTag, "Composer", trackInfo.getComposer());
    writeItem(pTag, "Grouping", trackInfo.getGrouping());
    writeItem(pTag,
            "BPM",
            trackInfo.getBpm().isValid() ? Bpm::valueToString(trackInfo.getBpm().value())
                                         : QString());
    writeItem(pTag, "INITIALKEY", trackInfo.getKeyText());
    writeItem(pTag,
            "REPLAYGAIN_TRACK_GAIN",
            ReplayGain::ratioToString(trackInfo.getReplayGain().getRatio()));
    writeItem(pTag,
            "REPLAYGAIN_TRACK_PEAK",
            ReplayGain::peakToString(trackInfo.getReplayGain().getPeak()));
    return true;
}

bool importCoverImageFromTag(QImage* pCoverArt, const TagLib::APE::Tag& tag) {
    if (!pCoverArt) {
        return false;
    }
    const auto& map = tag.itemListMap();
    const auto it = map.find("COVER ART (FRONT)");
    if (it != map.end()) {
        // A file name, a zero byte, then the image.
        const TagLib::ByteVector item = it->second.binaryData();
        const int nullPos = item.find('\0');
        if (nullPos >= 0) {
            const TagLib::ByteVector data = item.mid(static_cast<unsigned int>(nullPos) + 1);
            const QImage image = loadImageFromByteVector(data);
            if (!image.isNull()) {
                *pCoverArt = image;
                return true;
            }
            kLogger.warning() << "Failed to load image from APE tag";
        }
    }
    if (Logging::debugEnabled()) {
        kLogger.debug() << "No cover art found in APE tag";
    }
    return false;
}

} // namespace kwelo::taglib::ape
