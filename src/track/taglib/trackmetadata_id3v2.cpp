#include "track/taglib/trackmetadata_id3v2.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/generalencapsulatedobjectframe.h>
#include <taglib/textidentificationframe.h>
#include <taglib/unknownframe.h>

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "track/tracknumbers.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/logging.h"

namespace kwelo::taglib::id3v2 {

namespace {

const Logger kLogger("TagLib");

// Front cover, media, illustration, other.
constexpr std::array<TagLib::ID3v2::AttachedPictureFrame::Type, 4> kPreferredPictureTypes = {
        TagLib::ID3v2::AttachedPictureFrame::FrontCover,
        TagLib::ID3v2::AttachedPictureFrame::Media,
        TagLib::ID3v2::AttachedPictureFrame::Illustration,
        TagLib::ID3v2::AttachedPictureFrame::Other,
};

const TagLib::String kMimeTypeOctetStream("application/octet-stream");

// BPM values above this are not tempos in any notation.
constexpr double kBpmValueMaxFromTag = 500000.0;
// Some taggers store tenths or hundredths of a beat per minute.
constexpr double kBpmValueMaxPlausible = 500.0;

bool checkHeaderVersionSupported(const TagLib::ID3v2::Tag& tag) {
    const TagLib::ID3v2::Header* pHeader = tag.header();
    VERIFY_OR_DEBUG_ASSERT(pHeader) {
        return false;
    }
    if (pHeader->majorVersion() > 2) {
        return true;
    }
    kLogger.warning().noquote()
            << QStringLiteral(
                       "ID3v2.%1 is only partially supported - please convert your file tags to "
                       "at least ID3v2.%2")
                       .arg(pHeader->majorVersion())
                       .arg(3);
    return false;
}

bool isID3v24(const TagLib::ID3v2::Tag& tag) {
    return tag.header() && tag.header()->majorVersion() >= 4;
}

bool isUnsupportedID3v2FrameThenLogWarning(const TagLib::ID3v2::Frame& frame) {
    if (dynamic_cast<const TagLib::ID3v2::UnknownFrame*>(&frame)) {
        kLogger.warning() << "ID3v2 frame" << QByteArray(frame.frameID().data(),
                                                      static_cast<int>(frame.frameID().size()))
                          << "is not yet supported by TagLib";
        return true;
    }
    return false;
}

void logWarningAboutUnsupportedOrUnexpectedID3v2Frame(const TagLib::ID3v2::Frame& frame) {
    if (!isUnsupportedID3v2FrameThenLogWarning(frame)) {
        kLogger.warning() << "Unexpected ID3v2 frame"
                          << QByteArray(frame.frameID().data(),
                                     static_cast<int>(frame.frameID().size()));
    }
}

const TagLib::ID3v2::FrameList& framesOf(const TagLib::ID3v2::Tag& tag, const char* frameId) {
    static const TagLib::ID3v2::FrameList kEmpty;
    const auto& map = tag.frameListMap();
    const auto it = map.find(frameId);
    return it == map.end() ? kEmpty : it->second;
}

bool hasFrames(const TagLib::ID3v2::Tag& tag, const char* frameId) {
    return !framesOf(tag, frameId).isEmpty();
}

QString firstNonEmptyFrameToQString(const TagLib::ID3v2::FrameList& frames) {
    for (const TagLib::ID3v2::Frame* pFrame : frames) {
        DEBUG_ASSERT(pFrame);
        if (!pFrame) {
            continue;
        }
        const TagLib::String text = pFrame->toString();
        if (!text.isEmpty()) {
            return toQString(text);
        }
        isUnsupportedID3v2FrameThenLogWarning(*pFrame);
    }
    return QString();
}

QString frameText(const TagLib::ID3v2::Tag& tag, const char* frameId) {
    return firstNonEmptyFrameToQString(framesOf(tag, frameId));
}

bool equalsIgnoreCase(const TagLib::String& lhs, const TagLib::String& rhs) {
    return toQString(lhs).compare(toQString(rhs), Qt::CaseInsensitive) == 0;
}

// The first matching frame with non-empty text, else the first matching one.
template <typename FrameType, typename Matches>
FrameType* findFirstFrame(const TagLib::ID3v2::Tag& tag,
        const char* frameId,
        Matches matches,
        const std::function<bool(const FrameType&)>& hasText) {
    FrameType* pFirstMatch = nullptr;
    for (TagLib::ID3v2::Frame* pFrame : framesOf(tag, frameId)) {
        auto* pDowncastFrame = dynamic_cast<FrameType*>(pFrame);
        VERIFY_OR_DEBUG_ASSERT(pDowncastFrame) {
            if (pFrame) {
                logWarningAboutUnsupportedOrUnexpectedID3v2Frame(*pFrame);
            }
            continue;
        }
        if (!matches(*pDowncastFrame)) {
            continue;
        }
        if (hasText(*pDowncastFrame)) {
            return pDowncastFrame;
        }
        if (!pFirstMatch) {
            pFirstMatch = pDowncastFrame;
        }
    }
    return pFirstMatch;
}

TagLib::ID3v2::CommentsFrame* findFirstCommentsFrame(
        const TagLib::ID3v2::Tag& tag, const TagLib::String& description = TagLib::String()) {
    return findFirstFrame<TagLib::ID3v2::CommentsFrame>(
            tag,
            "COMM",
            [&description](const TagLib::ID3v2::CommentsFrame& frame) {
                return equalsIgnoreCase(frame.description(), description);
            },
            [](const TagLib::ID3v2::CommentsFrame& frame) {
                return !frame.toString().isEmpty();
            });
}

TagLib::ID3v2::UserTextIdentificationFrame* findFirstUserTextIdentificationFrame(
        const TagLib::ID3v2::Tag& tag, const TagLib::String& description) {
    VERIFY_OR_DEBUG_ASSERT(!description.isEmpty()) {
        return nullptr;
    }
    return findFirstFrame<TagLib::ID3v2::UserTextIdentificationFrame>(
            tag,
            "TXXX",
            [&description](const TagLib::ID3v2::UserTextIdentificationFrame& frame) {
                return equalsIgnoreCase(frame.description(), description);
            },
            [](const TagLib::ID3v2::UserTextIdentificationFrame& frame) {
                return !frame.toString().isEmpty();
            });
}

TagLib::ID3v2::GeneralEncapsulatedObjectFrame* findFirstGeneralEncapsulatedObjectFrame(
        const TagLib::ID3v2::Tag& tag,
        const TagLib::String& description,
        const TagLib::String& mimeType = TagLib::String()) {
    VERIFY_OR_DEBUG_ASSERT(!description.isEmpty()) {
        return nullptr;
    }
    return findFirstFrame<TagLib::ID3v2::GeneralEncapsulatedObjectFrame>(
            tag,
            "GEOB",
            [&](const TagLib::ID3v2::GeneralEncapsulatedObjectFrame& frame) {
                return equalsIgnoreCase(frame.description(), description) &&
                        (mimeType.isEmpty() || frame.mimeType() == mimeType);
            },
            [](const TagLib::ID3v2::GeneralEncapsulatedObjectFrame& frame) {
                return !frame.toString().isEmpty();
            });
}

QString readFirstUserTextIdentificationFrame(
        const TagLib::ID3v2::Tag& tag, const TagLib::String& description) {
    const auto* pFrame = findFirstUserTextIdentificationFrame(tag, description);
    if (!pFrame) {
        return QString();
    }
    // The first field is the description.
    const TagLib::StringList fields = pFrame->fieldList();
    if (fields.size() < 2) {
        return QString();
    }
    return toQString(fields[1]);
}

QByteArray readFirstGeneralEncapsulatedObjectFrame(
        const TagLib::ID3v2::Tag& tag, const TagLib::String& description) {
    const auto* pFrame = findFirstGeneralEncapsulatedObjectFrame(tag, description);
    if (!pFrame) {
        return QByteArray();
    }
    const TagLib::ByteVector data = pFrame->object();
    return QByteArray(data.data(), static_cast<int>(data.size()));
}

// Frames of numbers are Latin-1 in ID3v2.3, where UTF-8 does not exist.
TagLib::String::Type textEncoding(const TagLib::ID3v2::Tag& tag, bool isNumeric) {
    if (isID3v24(tag)) {
        return TagLib::String::UTF8;
    }
    return isNumeric ? TagLib::String::Latin1 : TagLib::String::UTF16;
}

void writeTextIdentificationFrame(TagLib::ID3v2::Tag* pTag,
        const TagLib::ByteVector& id,
        const QString& text,
        bool isNumeric = false) {
    pTag->removeFrames(id);
    if (text.isEmpty()) {
        return;
    }
    auto pFrame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(
            id, textEncoding(*pTag, isNumeric));
    pFrame->setText(toTString(text));
    pTag->addFrame(pFrame.release());
}

void writeUserTextIdentificationFrame(
        TagLib::ID3v2::Tag* pTag, const TagLib::String& description, const QString& value) {
    auto* pFrame = findFirstUserTextIdentificationFrame(*pTag, description);
    if (value.isEmpty()) {
        if (pFrame) {
            // Removing deletes the frame.
            pTag->removeFrame(pFrame, true);
        }
        return;
    }
    if (pFrame) {
        pFrame->setDescription(description);
        pFrame->setText(toTString(value));
        return;
    }
    const TagLib::String::Type encoding =
            isID3v24(*pTag) ? TagLib::String::UTF8 : TagLib::String::Latin1;
    auto pNewFrame = std::make_unique<TagLib::ID3v2::UserTextIdentificationFrame>(encoding);
    pNewFrame->setDescription(description);
    pNewFrame->setText(toTString(value));
    pTag->addFrame(pNewFrame.release());
}

void writeCommentsFrame(TagLib::ID3v2::Tag* pTag, const QString& text) {
    auto* pFrame = findFirstCommentsFrame(*pTag);
    if (pFrame) {
        if (text.isEmpty()) {
            pTag->removeFrame(pFrame, true);
        } else {
            pFrame->setDescription(TagLib::String());
            pFrame->setText(toTString(text));
        }
        return;
    }
    if (text.isEmpty()) {
        return;
    }
    auto pNewFrame = std::make_unique<TagLib::ID3v2::CommentsFrame>(
            isID3v24(*pTag) ? TagLib::String::UTF8 : TagLib::String::UTF16);
    pNewFrame->setDescription(TagLib::String());
    pNewFrame->setText(toTString(text));
    pTag->addFrame(pNewFrame.release());
}

void writeGeneralEncapsulatedObjectFrame(TagLib::ID3v2::Tag* pTag,
        const TagLib::String& description,
        const QByteArray& data,
        const TagLib::String& mimeType = kMimeTypeOctetStream) {
    auto* pFrame = findFirstGeneralEncapsulatedObjectFrame(*pTag, description);
    if (data.isEmpty()) {
        if (pFrame) {
            pTag->removeFrame(pFrame, true);
        }
        return;
    }
    std::unique_ptr<TagLib::ID3v2::GeneralEncapsulatedObjectFrame> pNewFrame;
    if (!pFrame) {
        pNewFrame = std::make_unique<TagLib::ID3v2::GeneralEncapsulatedObjectFrame>();
        pFrame = pNewFrame.get();
    }
    pFrame->setDescription(description);
    pFrame->setObject(TagLib::ByteVector(data.constData(), static_cast<unsigned int>(data.size())));
    pFrame->setMimeType(mimeType);
    if (pNewFrame) {
        pTag->addFrame(pNewFrame.release());
    }
}

int removeUserTextIdentificationFrames(TagLib::ID3v2::Tag* pTag, const TagLib::String& description) {
    int count = 0;
    bool found;
    do {
        found = false;
        for (TagLib::ID3v2::Frame* pFrame : framesOf(*pTag, "TXXX")) {
            auto* pTxxx = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(pFrame);
            if (pTxxx && equalsIgnoreCase(pTxxx->description(), description)) {
                if (Logging::debugEnabled()) {
                    kLogger.debug() << "Removing ID3v2 TXXX frame:" << toQString(pTxxx->description());
                }
                pTag->removeFrame(pTxxx, true);
                ++count;
                found = true;
                break;
            }
        }
    } while (found);
    return count;
}

QString readYear(const TagLib::ID3v2::Tag& tag) {
    // TagLib presents the year of an ID3v2.3 tag (TYER, with TDAT) as TDRC.
    const QString tdrc = frameText(tag, "TDRC");
    if (!tdrc.trimmed().isEmpty()) {
        return tdrc;
    }
    QString year = frameText(tag, "TYER").trimmed();
    if (year.length() == 4) {
        const QString tdat = frameText(tag, "TDAT").trimmed();
        if (tdat.length() == 4) {
            const QDate date = QDate::fromString(year + tdat, kFormatTYER + kFormatTDAT);
            if (date.isValid()) {
                year = date.toString(Qt::ISODate);
            }
        }
    }
    return year;
}

} // namespace

void importTrackMetadataFromTag(
        TrackMetadata* pTrackMetadata, const TagLib::ID3v2::Tag& tag, bool resetMissingTagMetadata) {
    if (!pTrackMetadata) {
        return;
    }
    const bool reset = resetMissingTagMetadata;
    if (!checkHeaderVersionSupported(tag)) {
        kLogger.warning() << "Legacy ID3v2 version - importing only basic tags";
        taglib::importTrackMetadataFromTag(pTrackMetadata, tag);
        return;
    }
    taglib::importTrackMetadataFromTag(pTrackMetadata, tag, ReadTagFlag::OmitComment);
    TrackInfo& trackInfo = pTrackMetadata->refTrackInfo();
    AlbumInfo& albumInfo = pTrackMetadata->refAlbumInfo();

    if (const auto* pCommentsFrame = findFirstCommentsFrame(tag)) {
        trackInfo.setComment(toQString(pCommentsFrame->toString()));
    } else {
        const QString comment = readFirstUserTextIdentificationFrame(tag, "COMMENT");
        if (!comment.isEmpty() || reset) {
            trackInfo.setComment(comment);
        }
    }

    if (hasFrames(tag, "TPE2") || reset) {
        albumInfo.setArtist(frameText(tag, "TPE2"));
    }
    if (albumInfo.getTitle().isEmpty() && hasFrames(tag, "TOAL")) {
        albumInfo.setTitle(frameText(tag, "TOAL"));
    }
    if (hasFrames(tag, "TCOM") || reset) {
        trackInfo.setComposer(frameText(tag, "TCOM"));
    }

    if (hasFrames(tag, "GRP1")) {
        const QString grp1 = frameText(tag, "GRP1");
        trackInfo.setGrouping(grp1);
        const QString tit1 = frameText(tag, "TIT1");
        if (!tit1.trimmed().isEmpty() && tit1 != grp1) {
            kLogger.info() << "ID3v2: Discarding content of TIT1" << tit1 << "in favor of GRP1"
                           << grp1 << "for grouping (content group) field";
        }
    } else if (hasFrames(tag, "TIT1") || reset) {
        trackInfo.setGrouping(frameText(tag, "TIT1"));
    }

    const QString year = readYear(tag);
    if (!year.isEmpty() || reset) {
        trackInfo.setYear(year);
    }

    if (hasFrames(tag, "TRCK")) {
        QString number;
        QString total;
        TrackNumbers::splitString(frameText(tag, "TRCK"), &number, &total);
        trackInfo.setTrackNumber(number);
        trackInfo.setTrackTotal(total);
    } else if (reset) {
        trackInfo.setTrackNumber(QString());
        trackInfo.setTrackTotal(QString());
    }

    if (hasFrames(tag, "TBPM") || reset) {
        parseBpm(pTrackMetadata, frameText(tag, "TBPM"), reset);
        if (trackInfo.getBpm().isValid()) {
            const double bpm = trackInfo.getBpm().value();
            if (bpm > kBpmValueMaxFromTag) {
                kLogger.warning() << "Ignoring invalid bpm value" << bpm;
            } else if (bpm > kBpmValueMaxPlausible) {
                double adjusted = bpm;
                while (adjusted > kBpmValueMaxPlausible) {
                    adjusted /= 10;
                }
                kLogger.info() << "Adjusted bpm value from" << bpm << "to" << adjusted;
                trackInfo.setBpm(Bpm(adjusted));
            }
        }
    }

    if (hasFrames(tag, "TKEY") || reset) {
        trackInfo.setKeyText(frameText(tag, "TKEY"));
    }

    const QString trackGain = readFirstUserTextIdentificationFrame(tag, "REPLAYGAIN_TRACK_GAIN");
    if (!trackGain.isEmpty() || reset) {
        parseTrackGain(pTrackMetadata, trackGain, reset);
    }
    const QString trackPeak = readFirstUserTextIdentificationFrame(tag, "REPLAYGAIN_TRACK_PEAK");
    if (!trackPeak.isEmpty() || reset) {
        parseTrackPeak(pTrackMetadata, trackPeak, reset);
    }

    // Serato keeps raw payloads in ID3v2 whatever the container.
    const QByteArray beatGrid =
            readFirstGeneralEncapsulatedObjectFrame(tag, kFrameDescriptionSeratoBeatGrid);
    if (!beatGrid.isEmpty()) {
        parseSeratoBeatGrid(pTrackMetadata, beatGrid, FileType::MPEG);
    }
    const QByteArray markers =
            readFirstGeneralEncapsulatedObjectFrame(tag, kFrameDescriptionSeratoMarkers);
    if (!markers.isEmpty()) {
        parseSeratoMarkers(pTrackMetadata, markers, FileType::MPEG);
    }
    const QByteArray markers2 =
            readFirstGeneralEncapsulatedObjectFrame(tag, kFrameDescriptionSeratoMarkers2);
    if (!markers2.isEmpty()) {
        parseSeratoMarkers2(pTrackMetadata, markers2, FileType::MPEG);
    }
}

bool exportTrackMetadataIntoTag(TagLib::ID3v2::Tag* pTag, const TrackMetadata& trackMetadata) {
    if (!pTag) {
        return false;
    }
    if (!checkHeaderVersionSupported(*pTag)) {
        kLogger.warning() << "Legacy ID3v2 version - exporting only basic tags";
        taglib::exportTrackMetadataIntoTag(pTag, trackMetadata, WriteTagMask());
        return true;
    }
    taglib::exportTrackMetadataIntoTag(pTag,
            trackMetadata,
            WriteTagFlag::OmitComment | WriteTagFlag::OmitTrackNumber | WriteTagFlag::OmitYear);
    const TrackInfo& trackInfo = trackMetadata.getTrackInfo();

    writeCommentsFrame(pTag, trackInfo.getComment());
    const int removed = removeUserTextIdentificationFrames(pTag, "COMMENT");
    if (removed > 0) {
        kLogger.warning() << "Removed" << removed << "non-standard ID3v2 TXXX comment frames";
    }

    writeTextIdentificationFrame(pTag,
            "TRCK",
            TrackNumbers::joinAsString(trackInfo.getTrackNumber(), trackInfo.getTrackTotal()));

    const bool id3v24 = isID3v24(*pTag);
    if (id3v24 || hasFrames(*pTag, "TDRC")) {
        writeTextIdentificationFrame(pTag, "TDRC", trackInfo.getYear());
    }
    if (!id3v24) {
        const QDate date = TrackMetadata::parseDate(trackInfo.getYear());
        if (date.isValid()) {
            writeTextIdentificationFrame(pTag, "TYER", date.toString(kFormatTYER), true);
            writeTextIdentificationFrame(pTag, "TDAT", date.toString(kFormatTDAT), true);
        } else {
            bool valid = false;
            const QString calendarYear =
                    TrackMetadata::formatCalendarYear(trackInfo.getYear(), &valid);
            if (valid) {
                writeTextIdentificationFrame(pTag, "TYER", calendarYear, true);
            }
        }
    }

    writeTextIdentificationFrame(pTag, "TPE2", trackMetadata.getAlbumInfo().getArtist());
    writeTextIdentificationFrame(pTag, "TCOM", trackInfo.getComposer());
    if (pTag->frameListMap().contains("GRP1")) {
        writeTextIdentificationFrame(pTag, "GRP1", trackInfo.getGrouping());
    } else {
        writeTextIdentificationFrame(pTag, "TIT1", trackInfo.getGrouping());
    }

    const QString bpmText = trackInfo.getBpm().isValid()
            ? QString::number(static_cast<qlonglong>(std::round(trackInfo.getBpm().value())))
            : QString();
    writeTextIdentificationFrame(pTag, "TBPM", bpmText, true);

    writeTextIdentificationFrame(pTag, "TKEY", trackInfo.getKeyText());

    writeUserTextIdentificationFrame(pTag,
            "REPLAYGAIN_TRACK_GAIN",
            ReplayGain::ratioToString(trackInfo.getReplayGain().getRatio()));
    writeUserTextIdentificationFrame(pTag,
            "REPLAYGAIN_TRACK_PEAK",
            ReplayGain::peakToString(trackInfo.getReplayGain().getPeak()));

    if (mayExportSeratoTags(trackMetadata)) {
        writeGeneralEncapsulatedObjectFrame(pTag,
                kFrameDescriptionSeratoBeatGrid,
                dumpSeratoBeatGridBytes(trackMetadata, FileType::MPEG));
        writeGeneralEncapsulatedObjectFrame(pTag,
                kFrameDescriptionSeratoMarkers,
                dumpSeratoMarkersBytes(trackMetadata, FileType::MPEG));
        writeGeneralEncapsulatedObjectFrame(pTag,
                kFrameDescriptionSeratoMarkers2,
                dumpSeratoMarkers2Bytes(trackMetadata, FileType::MPEG));
    }
    return true;
}

bool importCoverImageFromTag(QImage* pCoverArt, const TagLib::ID3v2::Tag& tag) {
    if (!pCoverArt) {
        return false;
    }
    const TagLib::ID3v2::FrameList& frames = framesOf(tag, "APIC");
    if (frames.isEmpty()) {
        if (Logging::debugEnabled()) {
            kLogger.debug() << "No cover art: None or empty list of ID3v2 APIC frames";
        }
        return false;
    }
    const auto tryFrame = [pCoverArt](const TagLib::ID3v2::AttachedPictureFrame& frame) {
        const QImage image = loadImageFromByteVector(frame.picture());
        if (image.isNull()) {
            kLogger.warning() << "Failed to load image from ID3v2 APIC frame of type"
                              << static_cast<int>(frame.type());
            return false;
        }
        *pCoverArt = image;
        return true;
    };
    for (const auto pictureType : kPreferredPictureTypes) {
        for (const TagLib::ID3v2::Frame* pFrame : frames) {
            const auto* pPicture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(pFrame);
            if (pPicture && pPicture->type() == pictureType && tryFrame(*pPicture)) {
                return true;
            }
        }
    }
    for (const TagLib::ID3v2::Frame* pFrame : frames) {
        const auto* pPicture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(pFrame);
        if (pPicture && tryFrame(*pPicture)) {
            return true;
        }
    }
    if (Logging::debugEnabled()) {
        kLogger.debug() << "No cover art found in ID3v2 tag";
    }
    return false;
}

} // namespace kwelo::taglib::id3v2
