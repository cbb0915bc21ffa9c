#include "track/serato/seratomarkers.h"

#include <QBuffer>
#include <QDataStream>
#include <QMap>
#include <cmath>

#include "track/serato/seratobase64.h"
#include "track/serato/seratocuemaps.h"
#include "util/assert.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("SeratoMarkers");

constexpr quint16 kVersion = 0x0205;
constexpr int kEntrySizeID3 = 22;
constexpr int kEntrySizeMP4 = 19;
constexpr quint32 kNoPositionID3 = 0x7F7F7F7F;
constexpr quint32 kNoPositionMP4 = 0xFFFFFFFF;
constexpr quint8 kNoPositionMarker = 0x7F;
constexpr quint8 kTypeEmptyCue = 0;
constexpr quint8 kTypeCue = 1;
constexpr quint8 kTypeLoop = 3;
// The largest value the 7-bit packing keeps.
constexpr double kMaxPackedValue = 0xFFFFFF;
const QByteArray kSeratoMarkersBase64EncodedPrefix = serato::base64EncodedPrefix("Serato Markers_");

void setUpStream(QDataStream* pStream) {
    pStream->setByteOrder(QDataStream::BigEndian);
}

// Bits 0..2 of the first byte and 0..6 of the others, most significant first.
quint32 unpack7Bit(quint32 packed) {
    return ((packed & 0x07000000) >> 3) | ((packed & 0x007F0000) >> 2) |
           ((packed & 0x00007F00) >> 1) | (packed & 0x0000007F);
}

quint32 pack7Bit(quint32 value) {
    return ((value << 3) & 0x07000000) | ((value << 2) & 0x007F0000) | ((value << 1) & 0x00007F00) |
           (value & 0x0000007F);
}

void appendUInt16(QByteArray* pData, quint16 value) {
    pData->append(static_cast<char>((value >> 8) & 0xFF));
    pData->append(static_cast<char>(value & 0xFF));
}

// Whole milliseconds that the 24-bit fields can hold, or nothing.
std::optional<quint32> positionMillisToField(double positionMillis) {
    const double truncated = std::trunc(positionMillis);
    if (!(truncated >= 0 && truncated <= kMaxPackedValue)) {
        return std::nullopt;
    }
    return static_cast<quint32>(truncated);
}

bool checkStreamEnd(const char* what, QDataStream& stream, const QByteArray& data) {
    if (stream.status() != QDataStream::Ok) {
        kLogger.warning() << what << "Stream read failed with status" << stream.status();
        return false;
    }
    if (!stream.atEnd()) {
        const qint64 pos = stream.device()->pos();
        kLogger.warning() << what << "Unexpected trailing data" << data.mid(pos);
        return false;
    }
    return true;
}

SeratoMarkersEntryPointer emptyEntry(quint8 type) {
    return std::make_shared<SeratoMarkersEntry>(false, 0, false, 0, 0, type, false);
}

}  // namespace

// static
SeratoMarkersEntryPointer SeratoMarkersEntry::parseID3(const QByteArray& data) {
    if (data.size() != kEntrySizeID3) {
        kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                          << "Length" << data.size() << "!=" << kEntrySizeID3;
        return nullptr;
    }
    QDataStream stream(data);
    setUpStream(&stream);
    quint8 startMarker = 0;
    quint32 startRaw = 0;
    quint8 endMarker = 0;
    quint32 endRaw = 0;
    stream >> startMarker >> startRaw >> endMarker >> endRaw;
    QByteArray unknown(6, '\0');
    if (stream.readRawData(unknown.data(), 6) != 6) {
        kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                          << "unable to read bytes 10..16";
        return nullptr;
    }
    quint32 colorRaw = 0;
    quint8 type = 0;
    quint8 locked = 0;
    stream >> colorRaw >> type >> locked;
    const bool isLocked = locked != 0;

    if (isLocked && type != kTypeLoop) {
        kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                          << "isLocked field is not false for non-loop type" << kTypeLoop;
        return nullptr;
    }
    if (startMarker == kNoPositionMarker && startRaw != kNoPositionID3) {
        kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                          << "startPosition" << startRaw
                          << "!=" << QString::number(kNoPositionID3, 16);
        return nullptr;
    }
    if (endMarker == kNoPositionMarker && endRaw != kNoPositionID3) {
        kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                          << "endPosition" << endRaw << "!=" << QString::number(kNoPositionID3, 16);
        return nullptr;
    }
    if (unknown.at(0) != '\0') {
        kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                          << "Unexpected value at offset 10" << unknown;
        return nullptr;
    }
    if (!checkStreamEnd("Parsing SeratoMarkersEntry failed:", stream, data)) {
        return nullptr;
    }

    const bool hasStartPosition = startMarker != kNoPositionMarker;
    const bool hasEndPosition = endMarker != kNoPositionMarker;
    auto pEntry = std::make_shared<SeratoMarkersEntry>(hasStartPosition,
            hasStartPosition ? unpack7Bit(startRaw) : startRaw, hasEndPosition,
            hasEndPosition ? unpack7Bit(endRaw) : endRaw, unpack7Bit(colorRaw), type, isLocked);
    if (Logging::traceEnabled()) {
        kLogger.trace() << "SeratoMarkersEntry (ID3)" << *pEntry;
    }
    return pEntry;
}

// static
SeratoMarkersEntryPointer SeratoMarkersEntry::parseMP4(const QByteArray& data) {
    if (data.size() != kEntrySizeMP4) {
        kLogger.warning() << "Parsing SeratoMarkersEntry (MP4) failed:"
                          << "Length" << data.size() << "!=" << kEntrySizeMP4;
        return nullptr;
    }
    QDataStream stream(data);
    setUpStream(&stream);
    quint32 startPosition = 0;
    quint32 endPosition = 0;
    stream >> startPosition >> endPosition;
    QByteArray unknown(6, '\0');
    if (stream.readRawData(unknown.data(), 6) != 6) {
        kLogger.warning() << "Parsing SeratoMarkersEntry (MP4) failed:"
                          << "unable to read bytes 8..14";
        return nullptr;
    }
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;
    quint8 type = 0;
    quint8 locked = 0;
    stream >> red >> green >> blue >> type >> locked;
    const bool isLocked = locked != 0;

    if (isLocked && type != kTypeLoop) {
        kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                          << "isLocked field is not false for non-loop type" << kTypeLoop;
        return nullptr;
    }
    if (unknown.at(0) != '\0') {
        kLogger.warning() << "Parsing SeratoMarkersEntry (MP4) failed:"
                          << "Unexpected value at offset 8" << unknown;
        return nullptr;
    }
    if (!checkStreamEnd("Parsing SeratoMarkersEntry failed:", stream, data)) {
        return nullptr;
    }

    const bool hasStartPosition = startPosition != kNoPositionMP4;
    // Only loops keep an end.
    const bool hasEndPosition = endPosition != kNoPositionMP4 && type == kTypeLoop;
    const quint32 color = (static_cast<quint32>(red) << 16) | (static_cast<quint32>(green) << 8) |
                          static_cast<quint32>(blue);
    auto pEntry = std::make_shared<SeratoMarkersEntry>(
            hasStartPosition, startPosition, hasEndPosition, endPosition, color, type, isLocked);
    if (Logging::traceEnabled()) {
        kLogger.trace() << "SeratoMarkersEntry (MP4)" << *pEntry;
    }
    return pEntry;
}

QByteArray SeratoMarkersEntry::dumpID3() const {
    QByteArray data;
    data.reserve(kEntrySizeID3);
    data.append(static_cast<char>(m_hasStartPosition ? 0x00 : kNoPositionMarker));
    serato::appendUInt32(&data, m_hasStartPosition ? pack7Bit(m_startPosition) : kNoPositionID3);
    data.append(static_cast<char>(m_hasEndPosition ? 0x00 : kNoPositionMarker));
    serato::appendUInt32(&data, m_hasEndPosition ? pack7Bit(m_endPosition) : kNoPositionID3);
    data.append("\x00\x7F\x7F\x7F\x7F\x7F", 6);
    serato::appendUInt32(&data, pack7Bit(m_color));
    data.append(static_cast<char>(m_type));
    data.append(static_cast<char>(m_isLocked ? 1 : 0));
    return data;
}

QByteArray SeratoMarkersEntry::dumpMP4() const {
    QByteArray data;
    data.reserve(kEntrySizeMP4);
    serato::appendUInt32(&data, m_hasStartPosition ? m_startPosition : kNoPositionMP4);
    serato::appendUInt32(&data, m_hasEndPosition ? m_endPosition : kNoPositionMP4);
    data.append("\x00\xFF\xFF\xFF\xFF\x00", 6);
    data.append(static_cast<char>((m_color >> 16) & 0xFF));
    data.append(static_cast<char>((m_color >> 8) & 0xFF));
    data.append(static_cast<char>(m_color & 0xFF));
    data.append(static_cast<char>(m_type));
    data.append(static_cast<char>(m_isLocked ? 1 : 0));
    return data;
}

QDebug operator<<(QDebug dbg, const SeratoMarkersEntry& arg) {
    dbg << "type =" << arg.type();
    if (arg.hasStartPosition()) {
        dbg << "startPosition =" << arg.getStartPosition();
    }
    if (arg.hasEndPosition()) {
        dbg << "endPosition =" << arg.getEndPosition();
    }
    return dbg << "color =" << RgbColor(arg.colorValue())
               << "isLocked =" << (arg.isLocked() ? "true" : "false");
}

void SeratoMarkers::setEntries(QList<SeratoMarkersEntryPointer> entries) {
    if (!entries.isEmpty() && !m_pTrackColor) {
        m_pTrackColor = SeratoStoredTrackColor(SeratoStoredTrackColor::kNoColor);
    }
    m_entries = std::move(entries);
}

// static
bool SeratoMarkers::parse(
        SeratoMarkers* seratoMarkers, const QByteArray& data, taglib::FileType fileType) {
    VERIFY_OR_DEBUG_ASSERT(seratoMarkers) {
        return false;
    }
    switch (fileType) {
        case taglib::FileType::MPEG:
        case taglib::FileType::AIFF:
            return parseID3(seratoMarkers, data);
        case taglib::FileType::MP4:
            return parseMP4(seratoMarkers, data);
        default:
            return false;
    }
}

namespace {

// Whether the slot holds an entry of the kind it must hold; logs otherwise.
bool checkSlotType(const char* what, int slot, quint8 type) {
    if (slot < SeratoMarkers::kNumCueEntries) {
        if (type != kTypeEmptyCue && type != kTypeCue) {
            kLogger.warning() << what << "Expected cue entry but found type" << type;
            return false;
        }
    } else if (type != kTypeLoop) {
        kLogger.warning() << what << "Expected loop entry but found type" << type;
        return false;
    }
    return true;
}

// Reads the entry count and the fixed number of entries that follow the
// version in both container forms; logs and returns false on any mismatch.
bool readEntries(const char* what,
        QDataStream* pStream,
        int entrySize,
        SeratoMarkersEntryPointer (*parseEntry)(const QByteArray&),
        const char* readFailure,
        QList<SeratoMarkersEntryPointer>* pEntries) {
    quint32 numEntries = 0;
    *pStream >> numEntries;
    if (numEntries != SeratoMarkers::kNumEntries) {
        kLogger.warning() << what << "Expected" << SeratoMarkers::kNumEntries
                          << "entries but found" << numEntries;
        return false;
    }
    pEntries->reserve(SeratoMarkers::kNumEntries);
    QByteArray buffer(entrySize, '\0');
    for (int i = 0; i < SeratoMarkers::kNumEntries; ++i) {
        if (pStream->readRawData(buffer.data(), entrySize) != entrySize) {
            kLogger.warning() << readFailure << "unable to read entry data";
            return false;
        }
        auto pEntry = parseEntry(buffer);
        if (!pEntry) {
            kLogger.warning() << what << "Unable to parse entry!";
            return false;
        }
        if (!checkSlotType(what, i, pEntry->type())) {
            return false;
        }
        pEntries->append(std::move(pEntry));
    }
    return true;
}

}  // namespace

// static
bool SeratoMarkers::parseID3(SeratoMarkers* seratoMarkers, const QByteArray& data) {
    constexpr const char* kWhat = "Parsing SeratoMarkers_ failed:";
    QDataStream stream(data);
    setUpStream(&stream);
    quint16 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok || version != kVersion) {
        kLogger.warning() << kWhat << "Unknown Serato Markers_ tag version";
        return false;
    }
    QList<SeratoMarkersEntryPointer> entries;
    if (!readEntries(kWhat,
                &stream,
                kEntrySizeID3,
                &SeratoMarkersEntry::parseID3,
                "Parsing SeratoMarkersEntry failed:",
                &entries)) {
        return false;
    }
    quint32 trackColorRaw = 0;
    stream >> trackColorRaw;
    if (!checkStreamEnd(kWhat, stream, data)) {
        return false;
    }
    seratoMarkers->setEntries(std::move(entries));
    seratoMarkers->setTrackColor(SeratoStoredTrackColor(unpack7Bit(trackColorRaw)));
    return true;
}

// static
bool SeratoMarkers::parseMP4(SeratoMarkers* seratoMarkers, const QByteArray& data) {
    constexpr const char* kWhat = "Parsing SeratoMarkers_ (MP4) failed:";
    const QByteArray decoded = serato::base64Decode(data);
    if (!decoded.startsWith(kSeratoMarkersBase64EncodedPrefix)) {
        kLogger.warning() << "Decoding SeratoMarkers_ from base64 failed:"
                          << "Unexpected prefix"
                          << decoded.left(kSeratoMarkersBase64EncodedPrefix.size())
                          << "!=" << kSeratoMarkersBase64EncodedPrefix;
        return false;
    }
    const QByteArray payload = decoded.mid(kSeratoMarkersBase64EncodedPrefix.size());
    QDataStream stream(payload);
    setUpStream(&stream);
    quint16 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok || version != kVersion) {
        kLogger.warning() << kWhat << "Unknown Serato Markers_ tag version"
                          << QString::number(version, 16);
        return false;
    }
    QList<SeratoMarkersEntryPointer> entries;
    if (!readEntries(kWhat,
                &stream,
                kEntrySizeMP4,
                &SeratoMarkersEntry::parseMP4,
                "Parsing SeratoMarkersEntry (MP4) failed:",
                &entries)) {
        return false;
    }
    quint8 field0 = 0;
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;
    stream >> field0;
    if (field0 != 0) {
        kLogger.warning() << kWhat << "Unexpected value before track color" << field0;
        return false;
    }
    stream >> red >> green >> blue;
    if (!checkStreamEnd("Parsing SeratoMarkers_ failed:", stream, payload)) {
        return false;
    }
    seratoMarkers->setEntries(std::move(entries));
    seratoMarkers->setTrackColor(SeratoStoredTrackColor((static_cast<quint32>(red) << 16) |
                                                        (static_cast<quint32>(green) << 8) |
                                                        static_cast<quint32>(blue)));
    return true;
}

QByteArray SeratoMarkers::dump(taglib::FileType fileType) const {
    switch (fileType) {
        case taglib::FileType::MPEG:
        case taglib::FileType::AIFF:
            return dumpID3();
        case taglib::FileType::MP4:
            return dumpMP4();
        default:
            DEBUG_ASSERT(false);
            return QByteArray();
    }
}

quint32 SeratoMarkers::trackColorToWrite() const {
    VERIFY_OR_DEBUG_ASSERT(m_pTrackColor) {
        return SeratoStoredTrackColor::kNoColor;
    }
    return m_pTrackColor->value();
}

QByteArray SeratoMarkers::dumpID3() const {
    if (isEmpty()) {
        return QByteArray();
    }
    QByteArray data;
    data.reserve(kEntrySizeID3 * m_entries.size() + 10);
    appendUInt16(&data, kVersion);
    serato::appendUInt32(&data, static_cast<quint32>(m_entries.size()));
    for (const auto& pEntry : m_entries) {
        data.append(pEntry->dumpID3());
    }
    serato::appendUInt32(&data, pack7Bit(trackColorToWrite()));
    return data;
}

QByteArray SeratoMarkers::dumpMP4() const {
    if (isEmpty()) {
        return QByteArray();
    }
    QByteArray data;
    data.reserve(kSeratoMarkersBase64EncodedPrefix.size() + kEntrySizeMP4 * m_entries.size() + 10);
    data.append(kSeratoMarkersBase64EncodedPrefix);
    appendUInt16(&data, kVersion);
    serato::appendUInt32(&data, static_cast<quint32>(m_entries.size()));
    for (const auto& pEntry : m_entries) {
        data.append(pEntry->dumpMP4());
    }
    // 0x00, red, green, blue.
    serato::appendUInt32(&data, trackColorToWrite());
    QByteArray text = serato::base64Encode(data);
    text.append('A');
    return text;
}

QList<CueInfo> SeratoMarkers::getCues() const {
    QList<CueInfo> cueInfos;
    int cueIndex = 0;
    int loopIndex = 0;
    for (const auto& pEntry : m_entries) {
        VERIFY_OR_DEBUG_ASSERT(pEntry) {
            continue;
        }
        switch (pEntry->type()) {
            case kTypeEmptyCue:
            case kTypeCue:
                if (pEntry->hasStartPosition()) {
                    cueInfos.append(
                            CueInfo(CueType::HotCue, pEntry->getStartPosition(), std::nullopt,
                                    cueIndex, QString(), pEntry->getColor().toDisplayedColor()));
                }
                ++cueIndex;
                break;
            case kTypeLoop:
                if (!pEntry->hasStartPosition()) {
                    ++loopIndex;
                } else if (pEntry->hasEndPosition()) {
                    cueInfos.append(CueInfo(CueType::Loop, pEntry->getStartPosition(),
                            pEntry->getEndPosition(), loopIndex, QString(),
                            pEntry->getColor().toDisplayedColor(),
                            pEntry->isLocked() ? CueFlag::Locked : CueFlag::None));
                    ++loopIndex;
                } else {
                    qWarning() << "SeratoMarkers: Loop" << loopIndex << "has no end position!";
                }
                break;
            default:
                break;
        }
    }
    return cueInfos;
}

void SeratoMarkers::setCues(const QList<CueInfo>& cueInfos) {
    const SeratoCueMaps maps = SeratoCueMaps::fromCueInfos(cueInfos);
    const QMap<int, CueInfo>& cueMap = maps.cues;
    const QMap<int, CueInfo>& loopMap = maps.loops;

    QList<SeratoMarkersEntryPointer> entries;
    entries.reserve(kNumEntries);
    for (int i = 0; i < kNumCueEntries; ++i) {
        const auto it = cueMap.constFind(i);
        std::optional<quint32> start;
        if (it != cueMap.constEnd() && it->getStartPositionMillis() && it->getColor()) {
            // Positions the field cannot hold would come back elsewhere.
            start = positionMillisToField(*it->getStartPositionMillis());
        }
        if (!start) {
            entries.append(emptyEntry(kTypeEmptyCue));
            continue;
        }
        entries.append(std::make_shared<SeratoMarkersEntry>(true, *start, false, 0,
                SeratoStoredHotcueColor::fromDisplayedColor(it->getColor()).value(), kTypeCue,
                false));
    }
    for (int i = 0; i < kNumLoopEntries; ++i) {
        const auto it = loopMap.constFind(i);
        std::optional<quint32> start;
        std::optional<quint32> end;
        if (it != loopMap.constEnd() && it->getStartPositionMillis()) {
            start = positionMillisToField(*it->getStartPositionMillis());
            end = positionMillisToField(it->getEndPositionMillis().value_or(-1));
        }
        if (!start || !end) {
            entries.append(emptyEntry(kTypeLoop));
            continue;
        }
        entries.append(std::make_shared<SeratoMarkersEntry>(true, *start, true, *end,
                SeratoStoredHotcueColor::fromDisplayedColor(it->getColor()).value(), kTypeLoop,
                it->isLocked()));
    }
    setEntries(std::move(entries));
}

}  // namespace kwelo
