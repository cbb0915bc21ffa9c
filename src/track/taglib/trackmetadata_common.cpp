#include "track/taglib/trackmetadata_common.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <cmath>

#include "track/tracknumbers.h"
#include "util/assert.h"
#include "util/logger.h"

namespace kwelo::taglib {

namespace {

const Logger kLogger("TagLib");

template <typename SeratoTag>
bool parseSeratoTag(SeratoTag* pTarget, const QByteArray& data, FileType fileType) {
    return SeratoTag::parse(pTarget, data, fileType);
}

template <typename SeratoTag>
QByteArray dumpSeratoTag(const SeratoTag& tag, FileType fileType) {
    return tag.dump(fileType);
}

// Parses into a copy and takes the copy only on success, so a rejected
// payload leaves the track's tag values as they were. The failure itself is
// recorded: a tag set with a failed parse is never written back, so Serato
// data that cannot be read survives every export.
template <typename SeratoTag>
bool parseSeratoTagIntoTrack(TrackMetadata* pTrackMetadata,
        const QByteArray& data,
        FileType fileType,
        SeratoTag* (SeratoTags::*refTag)(),
        void (SeratoTags::*setStatus)(SeratoTags::ParserStatus)) {
    VERIFY_OR_DEBUG_ASSERT(pTrackMetadata) {
        return false;
    }
    SeratoTags seratoTags = pTrackMetadata->getTrackInfo().getSeratoTags();
    const bool parsed = parseSeratoTag((seratoTags.*refTag)(), data, fileType);
    (seratoTags.*setStatus)(
            parsed ? SeratoTags::ParserStatus::Parsed : SeratoTags::ParserStatus::Failed);
    if (parsed) {
        pTrackMetadata->refTrackInfo().setSeratoTags(seratoTags);
    } else {
        SeratoTags* pTrackTags = pTrackMetadata->refTrackInfo().ptrSeratoTags();
        (pTrackTags->*setStatus)(SeratoTags::ParserStatus::Failed);
    }
    return parsed;
}

QByteArray toUtf8Bytes(const TagLib::String& str) {
    const TagLib::ByteVector bytes = str.data(TagLib::String::UTF8);
    return QByteArray(bytes.data(), static_cast<int>(bytes.size()));
}

TagLib::String utf8BytesToTString(const QByteArray& bytes) {
    return TagLib::String(std::string(bytes.constData(), bytes.size()), TagLib::String::UTF8);
}

QString removeBlankSlashes(QString text) {
    return text.remove(QStringLiteral(" /"));
}

} // namespace

QString toQString(const TagLib::String& tString) {
    if (tString.isEmpty()) {
        return QString();
    }
    return QString::fromStdString(tString.to8Bit(true));
}

TagLib::String toTString(const QString& qString) {
    if (qString.isEmpty()) {
        return TagLib::String();
    }
    return TagLib::String(qString.toStdString(), TagLib::String::UTF8);
}

QImage loadImageFromByteVector(const TagLib::ByteVector& imageData, const char* format) {
    return QImage::fromData(reinterpret_cast<const uchar*>(imageData.data()),
            static_cast<int>(imageData.size()), format);
}

TagLib::String firstNonEmptyStringListItem(const TagLib::StringList& strList) {
    for (const auto& str : strList) {
        if (!str.isEmpty()) {
            return str;
        }
    }
    return TagLib::String();
}

bool parseBpm(TrackMetadata* pTrackMetadata, const QString& sBpm, bool resetIfEmpty) {
    VERIFY_OR_DEBUG_ASSERT(pTrackMetadata) {
        return false;
    }
    if (resetIfEmpty && sBpm.trimmed().isEmpty()) {
        pTrackMetadata->refTrackInfo().setBpm(Bpm());
        return true;
    }
    bool ok = false;
    const Bpm::value_t value = Bpm::valueFromString(sBpm, &ok);
    if (!ok) {
        return false;
    }
    pTrackMetadata->refTrackInfo().setBpm(Bpm(value));
    return true;
}

bool parseTrackGain(TrackMetadata* pTrackMetadata, const QString& dbGain, bool resetIfEmpty) {
    VERIFY_OR_DEBUG_ASSERT(pTrackMetadata) {
        return false;
    }
    ReplayGain replayGain = pTrackMetadata->getTrackInfo().getReplayGain();
    if (resetIfEmpty && dbGain.trimmed().isEmpty()) {
        replayGain.resetRatio();
    } else {
        bool ok = false;
        const double ratio = ReplayGain::ratioFromString(dbGain, &ok);
        if (!ok) {
            return false;
        }
        // Some taggers write 0 dB for a gain that was never computed.
        if (ratio == ReplayGain::kRatio0dB) {
            kLogger.info() << "Ignoring possibly undefined gain:" << dbGain;
            replayGain.resetRatio();
        } else {
            replayGain.setRatio(ratio);
        }
    }
    pTrackMetadata->refTrackInfo().setReplayGain(replayGain);
    return true;
}

bool parseTrackPeak(TrackMetadata* pTrackMetadata, const QString& strPeak, bool resetIfEmpty) {
    VERIFY_OR_DEBUG_ASSERT(pTrackMetadata) {
        return false;
    }
    ReplayGain replayGain = pTrackMetadata->getTrackInfo().getReplayGain();
    if (resetIfEmpty && strPeak.trimmed().isEmpty()) {
        replayGain.resetPeak();
    } else {
        bool ok = false;
        const CSAMPLE peak = ReplayGain::peakFromString(strPeak, &ok);
        if (!ok) {
            return false;
        }
        replayGain.setPeak(peak);
    }
    pTrackMetadata->refTrackInfo().setReplayGain(replayGain);
    return true;
}

bool parseSeratoBeatGrid(
        TrackMetadata* pTrackMetadata, const QByteArray& data, FileType fileType) {
    return parseSeratoTagIntoTrack(pTrackMetadata,
            data,
            fileType,
            &SeratoTags::refBeatGrid,
            &SeratoTags::setBeatGridParserStatus);
}

bool parseSeratoBeatGrid(
        TrackMetadata* pTrackMetadata, const TagLib::String& data, FileType fileType) {
    return parseSeratoBeatGrid(pTrackMetadata, toUtf8Bytes(data), fileType);
}

bool parseSeratoMarkers(TrackMetadata* pTrackMetadata, const QByteArray& data, FileType fileType) {
    return parseSeratoTagIntoTrack(pTrackMetadata,
            data,
            fileType,
            &SeratoTags::refMarkers,
            &SeratoTags::setMarkersParserStatus);
}

bool parseSeratoMarkers(
        TrackMetadata* pTrackMetadata, const TagLib::String& data, FileType fileType) {
    return parseSeratoMarkers(pTrackMetadata, toUtf8Bytes(data), fileType);
}

bool parseSeratoMarkers2(
        TrackMetadata* pTrackMetadata, const QByteArray& data, FileType fileType) {
    return parseSeratoTagIntoTrack(pTrackMetadata,
            data,
            fileType,
            &SeratoTags::refMarkers2,
            &SeratoTags::setMarkers2ParserStatus);
}

bool parseSeratoMarkers2(
        TrackMetadata* pTrackMetadata, const TagLib::String& data, FileType fileType) {
    return parseSeratoMarkers2(pTrackMetadata, toUtf8Bytes(data), fileType);
}

QByteArray dumpSeratoBeatGridBytes(const TrackMetadata& trackMetadata, FileType fileType) {
    return dumpSeratoTag(trackMetadata.getTrackInfo().getSeratoTags().getBeatGrid(), fileType);
}

QByteArray dumpSeratoMarkersBytes(const TrackMetadata& trackMetadata, FileType fileType) {
    return dumpSeratoTag(trackMetadata.getTrackInfo().getSeratoTags().getMarkers(), fileType);
}

QByteArray dumpSeratoMarkers2Bytes(const TrackMetadata& trackMetadata, FileType fileType) {
    return dumpSeratoTag(trackMetadata.getTrackInfo().getSeratoTags().getMarkers2(), fileType);
}

TagLib::String dumpSeratoBeatGrid(const TrackMetadata& trackMetadata, FileType fileType) {
    return utf8BytesToTString(dumpSeratoBeatGridBytes(trackMetadata, fileType));
}

TagLib::String dumpSeratoMarkers(const TrackMetadata& trackMetadata, FileType fileType) {
    return utf8BytesToTString(dumpSeratoMarkersBytes(trackMetadata, fileType));
}

TagLib::String dumpSeratoMarkers2(const TrackMetadata& trackMetadata, FileType fileType) {
    return utf8BytesToTString(dumpSeratoMarkers2Bytes(trackMetadata, fileType));
}

void importTrackMetadataFromTag(
        TrackMetadata* pTrackMetadata, const TagLib::Tag& tag, ReadTagMask readMask) {
    if (!pTrackMetadata) {
        return;
    }
    TrackInfo& trackInfo = pTrackMetadata->refTrackInfo();
    trackInfo.setTitle(toQString(tag.title()));
    trackInfo.setArtist(toQString(tag.artist()));
    trackInfo.setGenre(toQString(tag.genre()));
    pTrackMetadata->refAlbumInfo().setTitle(toQString(tag.album()));
    if (!readMask.testFlag(ReadTagFlag::OmitComment)) {
        trackInfo.setComment(toQString(tag.comment()));
    }
    const unsigned int year = tag.year();
    if (year > 0) {
        trackInfo.setYear(QString::number(year));
    }
    const unsigned int track = tag.track();
    if (track >= 1) {
        trackInfo.setTrackNumber(QString::number(track));
    }
}

bool isMultiValueTagEqual(const TagLib::String& tagValue, const QString& fieldValue) {
    return removeBlankSlashes(toQString(tagValue)) == removeBlankSlashes(fieldValue);
}

void exportTrackMetadataIntoTag(
        TagLib::Tag* pTag, const TrackMetadata& trackMetadata, WriteTagMask writeMask) {
    VERIFY_OR_DEBUG_ASSERT(pTag) {
        return;
    }
    const TrackInfo& trackInfo = trackMetadata.getTrackInfo();
    if (!isMultiValueTagEqual(pTag->title(), trackInfo.getTitle())) {
        pTag->setTitle(toTString(trackInfo.getTitle()));
    }
    if (!isMultiValueTagEqual(pTag->album(), trackMetadata.getAlbumInfo().getTitle())) {
        pTag->setAlbum(toTString(trackMetadata.getAlbumInfo().getTitle()));
    }
    if (!isMultiValueTagEqual(pTag->artist(), trackInfo.getArtist())) {
        pTag->setArtist(toTString(trackInfo.getArtist()));
    }
    if (!isMultiValueTagEqual(pTag->genre(), trackInfo.getGenre())) {
        pTag->setGenre(toTString(trackInfo.getGenre()));
    }
    if (!writeMask.testFlag(WriteTagFlag::OmitComment) &&
            !isMultiValueTagEqual(pTag->comment(), trackInfo.getComment())) {
        pTag->setComment(toTString(trackInfo.getComment()));
    }
    if (!writeMask.testFlag(WriteTagFlag::OmitYear)) {
        // Only a full date sets the numeric year.
        const QDate date = TrackMetadata::parseDateTime(trackInfo.getYear()).date();
        if (date.isValid() && date.year() > 0) {
            pTag->setYear(static_cast<unsigned int>(date.year()));
        }
    }
    if (!writeMask.testFlag(WriteTagFlag::OmitTrackNumber)) {
        TrackNumbers trackNumbers;
        if (TrackNumbers::parseFromString(trackInfo.getTrackNumber(), &trackNumbers) ==
                TrackNumbers::ParseResult::Valid) {
            pTag->setTrack(static_cast<unsigned int>(trackNumbers.getActual()));
        }
    }
}

bool readAudioPropertiesFromFile(TrackMetadata* pTrackMetadata, const TagLib::File& file) {
    if (!file.isValid()) {
        kLogger.warning() << "Cannot read audio properties from "
                             "inaccessible/unreadable/invalid file:"
                          << file.name();
        return false;
    }
    if (!pTrackMetadata) {
        return true;
    }
    const TagLib::AudioProperties* pAudioProperties = file.audioProperties();
    if (!pAudioProperties) {
        kLogger.warning() << "Failed to read audio properties from file" << file.name();
        return false;
    }
    audio::StreamInfo streamInfo(
            audio::SignalInfo(audio::ChannelCount::fromInt(pAudioProperties->channels()),
                    audio::SampleRate(static_cast<audio::SampleRate::value_t>(
                            std::max(0, pAudioProperties->sampleRate())))),
            audio::Bitrate(static_cast<audio::Bitrate::value_t>(
                    std::max(0, pAudioProperties->bitrate()))),
            Duration::fromMillis(pAudioProperties->lengthInMilliseconds()));
    pTrackMetadata->setStreamInfo(streamInfo);
    return true;
}

bool hasID3v1Tag(const TagLib::MPEG::File& file) {
    return file.hasID3v1Tag();
}

bool hasID3v2Tag(const TagLib::MPEG::File& file) {
    return file.hasID3v2Tag();
}

bool hasAPETag(const TagLib::MPEG::File& file) {
    return file.hasAPETag();
}

bool hasID3v2Tag(const TagLib::FLAC::File& file) {
    return file.hasID3v2Tag();
}

bool hasXiphComment(const TagLib::FLAC::File& file) {
    return file.hasXiphComment();
}

bool hasAPETag(const TagLib::WavPack::File& file) {
    return file.hasAPETag();
}

bool hasID3v2Tag(const TagLib::RIFF::WAV::File& file) {
    return file.hasID3v2Tag();
}

bool hasID3v2Tag(const TagLib::RIFF::AIFF::File& file) {
    return file.hasID3v2Tag();
}

bool hasMP4Tag(const TagLib::MP4::File& file) {
    return file.hasMP4Tag() && file.tag() && !file.tag()->isEmpty();
}

} // namespace kwelo::taglib
