#include "track/taglib/trackmetadata_mp4.h"

#include <taglib/mp4coverart.h>

#include <cmath>

#include "track/taglib/trackmetadata_keys.h"
#include "track/tracknumbers.h"
#include "util/logger.h"
#include "util/logging.h"

namespace kwelo::taglib::mp4 {

namespace {

const Logger kLogger("TagLib");

const TagLib::String kAtomKeyAlbumArtist("aART");
const TagLib::String kAtomKeyComposer("\251wrt", TagLib::String::Latin1);
const TagLib::String kAtomKeyGrouping("\251grp", TagLib::String::Latin1);
const TagLib::String kAtomKeyYear("\251day", TagLib::String::Latin1);
const TagLib::String kAtomKeyTrackNumber("trkn");
const TagLib::String kAtomKeyBpmInteger("tmpo");
const TagLib::String kAtomKeyCover("covr");

bool readAtom(const TagLib::MP4::Tag& tag, const TagLib::String& key, QString* pValue) {
    const auto& map = tag.itemMap();
    const auto it = map.find(key);
    if (it == map.end()) {
        return false;
    }
    *pValue = toQString(firstNonEmptyStringListItem(it->second.toStringList()));
    return true;
}

void writeAtom(TagLib::MP4::Tag* pTag, const TagLib::String& key, const QString& value) {
    if (value.isEmpty()) {
        pTag->removeItem(key);
    } else {
        pTag->setItem(key, TagLib::MP4::Item(TagLib::StringList(toTString(value))));
    }
}

void readAtomOrReset(const TagLib::MP4::Tag& tag,
        const TagLib::String& key,
        QString* pField,
        bool reset) {
    QString value;
    assignReadOrReset(pField, readAtom(tag, key, &value), value, reset);
}

} // namespace

void importTrackMetadataFromTag(
        TrackMetadata* pTrackMetadata, const TagLib::MP4::Tag& tag, bool resetMissingTagMetadata) {
    if (!pTrackMetadata) {
        return;
    }
    const bool reset = resetMissingTagMetadata;
    taglib::importTrackMetadataFromTag(pTrackMetadata, tag);
    TrackInfo& trackInfo = pTrackMetadata->refTrackInfo();

    readAtomOrReset(tag, kAtomKeyAlbumArtist, pTrackMetadata->refAlbumInfo().ptrArtist(), reset);
    readAtomOrReset(tag, kAtomKeyComposer, trackInfo.ptrComposer(), reset);
    readAtomOrReset(tag, kAtomKeyGrouping, trackInfo.ptrGrouping(), reset);
    readAtomOrReset(tag, kAtomKeyYear, trackInfo.ptrYear(), reset);

    const auto& map = tag.itemMap();
    const auto trkn = map.find(kAtomKeyTrackNumber);
    if (trkn != map.end()) {
        const TagLib::MP4::Item::IntPair pair = trkn->second.toIntPair();
        QString number;
        QString total;
        TrackNumbers(pair.first, pair.second).toStrings(&number, &total);
        trackInfo.setTrackNumber(number);
        trackInfo.setTrackTotal(total);
    } else if (reset) {
        trackInfo.setTrackNumber(QString());
        trackInfo.setTrackTotal(QString());
    }

    QString bpmText;
    if (readAtom(tag, kAtomKeyBpm, &bpmText)) {
        parseBpm(pTrackMetadata, bpmText, reset);
    } else {
        const auto tmpo = map.find(kAtomKeyBpmInteger);
        if (tmpo != map.end()) {
            const int bpm = tmpo->second.toInt();
            if (bpm > 0) {
                trackInfo.setBpm(Bpm(bpm));
            } else if (reset) {
                trackInfo.setBpm(Bpm());
            }
        } else if (reset) {
            trackInfo.setBpm(Bpm());
        }
    }

    QString keyText;
    const bool keyRead = readAtom(tag, kAtomKeyInitialKey, &keyText) ||
            readAtom(tag, kAtomKeyAlternativeKey, &keyText);
    assignReadOrReset(trackInfo.ptrKeyText(), keyRead, keyText, reset);

    QString gain;
    if (readAtom(tag, kAtomKeyReplayGainTrackGain, &gain) || reset) {
        parseTrackGain(pTrackMetadata, gain, reset);
    }
    QString peak;
    if (readAtom(tag, kAtomKeyReplayGainTrackPeak, &peak) || reset) {
        parseTrackPeak(pTrackMetadata, peak, reset);
    }

    const auto readSerato = [&](const char* key, auto parse) {
        const auto it = map.find(key);
        if (it != map.end()) {
            parse(pTrackMetadata,
                    firstNonEmptyStringListItem(it->second.toStringList()),
                    FileType::MP4);
        }
    };
    readSerato(kAtomKeySeratoBeatGrid,
            static_cast<bool (*)(TrackMetadata*, const TagLib::String&, FileType)>(
                    parseSeratoBeatGrid));
    readSerato(kAtomKeySeratoMarkers,
            static_cast<bool (*)(TrackMetadata*, const TagLib::String&, FileType)>(
                    parseSeratoMarkers));
    readSerato(kAtomKeySeratoMarkers2,
            static_cast<bool (*)(TrackMetadata*, const TagLib::String&, FileType)>(
                    parseSeratoMarkers2));
}

bool exportTrackMetadataIntoTag(TagLib::MP4::Tag* pTag, const TrackMetadata& trackMetadata) {
    if (!pTag) {
        return false;
    }
    taglib::exportTrackMetadataIntoTag(
            pTag, trackMetadata, WriteTagFlag::OmitTrackNumber | WriteTagFlag::OmitYear);
    const TrackInfo& trackInfo = trackMetadata.getTrackInfo();

    TrackNumbers trackNumbers;
    const TrackNumbers::ParseResult parsed = TrackNumbers::parseFromStrings(
            trackInfo.getTrackNumber(), trackInfo.getTrackTotal(), &trackNumbers);
    if (parsed == TrackNumbers::ParseResult::Valid) {
        pTag->setItem(kAtomKeyTrackNumber,
                TagLib::MP4::Item(trackNumbers.getActual(), trackNumbers.getTotal()));
    } else if (trackInfo.getTrackNumber().trimmed().isEmpty() &&
            trackInfo.getTrackTotal().trimmed().isEmpty()) {
        pTag->removeItem(kAtomKeyTrackNumber);
    } else {
        kLogger.warning() << "Invalid track numbers in MP4 atom:"
                          << TrackNumbers::joinAsString(
                                     trackInfo.getTrackNumber(), trackInfo.getTrackTotal());
    }

    writeAtom(pTag, kAtomKeyYear, trackInfo.getYear());
    writeAtom(pTag, kAtomKeyAlbumArtist, trackMetadata.getAlbumInfo().getArtist());
    writeAtom(pTag, kAtomKeyComposer, trackInfo.getComposer());
    writeAtom(pTag, kAtomKeyGrouping, trackInfo.getGrouping());

    if (trackInfo.getBpm().isValid()) {
        const double bpm = trackInfo.getBpm().value();
        pTag->setItem(kAtomKeyBpmInteger, TagLib::MP4::Item(static_cast<int>(std::round(bpm))));
        writeAtom(pTag, kAtomKeyBpm, Bpm::valueToString(bpm));
    } else {
        pTag->removeItem(kAtomKeyBpmInteger);
        writeAtom(pTag, kAtomKeyBpm, QString());
    }

    writeAtom(pTag, kAtomKeyInitialKey, trackInfo.getKeyText());
    if (pTag->contains(kAtomKeyAlternativeKey)) {
        writeAtom(pTag, kAtomKeyAlternativeKey, trackInfo.getKeyText());
    }

    writeAtom(pTag,
            kAtomKeyReplayGainTrackGain,
            ReplayGain::ratioToString(trackInfo.getReplayGain().getRatio()));
    writeAtom(pTag,
            kAtomKeyReplayGainTrackPeak,
            ReplayGain::peakToString(trackInfo.getReplayGain().getPeak()));

    if (mayExportSeratoTags(trackMetadata)) {
        writeAtom(pTag,
                kAtomKeySeratoBeatGrid,
                toQString(dumpSeratoBeatGrid(trackMetadata, FileType::MP4)));
        writeAtom(pTag,
                kAtomKeySeratoMarkers,
                toQString(dumpSeratoMarkers(trackMetadata, FileType::MP4)));
        writeAtom(pTag,
                kAtomKeySeratoMarkers2,
                toQString(dumpSeratoMarkers2(trackMetadata, FileType::MP4)));
    }
    return true;
}

bool importCoverImageFromTag(QImage* pCoverArt, const TagLib::MP4::Tag& tag) {
    if (!pCoverArt) {
        return false;
    }
    const auto& map = tag.itemMap();
    const auto it = map.find(kAtomKeyCover);
    if (it != map.end()) {
        for (const auto& coverArt : it->second.toCoverArtList()) {
            const QImage image = loadImageFromByteVector(coverArt.data());
            if (!image.isNull()) {
                *pCoverArt = image;
                return true;
            }
            kLogger.warning() << "Failed to load image from MP4 atom covr";
        }
    }
    if (Logging::debugEnabled()) {
        kLogger.debug() << "No cover art found in MP4 tag";
    }
    return false;
}

} // namespace kwelo::taglib::mp4
