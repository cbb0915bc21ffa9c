#include "track/serato/seratomarkers2.h"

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

const Logger kLogger("SeratoMarkers2");

const QByteArray kVersion("\x01\x01", 2);
constexpr int kMinimumFilledSize = 470;
constexpr quint32 kLoopMagic = 0xFFFFFFFF;
const QByteArray kSeratoMarkers2Base64EncodedPrefix =
        serato::base64EncodedPrefix("Serato Markers2");

void setUpStream(QDataStream* pStream) {
    pStream->setByteOrder(QDataStream::BigEndian);
}

void appendRgb(QByteArray* pData, quint32 color) {
    pData->append(static_cast<char>((color >> 16) & 0xFF));
    pData->append(static_cast<char>((color >> 8) & 0xFF));
    pData->append(static_cast<char>(color & 0xFF));
}

quint32 readRgb(QDataStream& stream) {
    quint8 red = 0;
    quint8 green = 0;
    quint8 blue = 0;
    stream >> red >> green >> blue;
    return (static_cast<quint32>(red) << 16) | (static_cast<quint32>(green) << 8) |
           static_cast<quint32>(blue);
}

// The label up to its 0x00, which must end the data.
std::optional<QString> readLabel(QDataStream& stream, const QByteArray& data) {
    QByteArray label;
    quint8 byte = 0;
    while (true) {
        stream >> byte;
        if (stream.status() != QDataStream::Ok) {
            kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                              << "Stream read failed with status" << stream.status();
            return std::nullopt;
        }
        if (byte == 0) {
            break;
        }
        label.append(static_cast<char>(byte));
    }
    if (!stream.atEnd()) {
        kLogger.warning() << "Parsing SeratoMarkersEntry failed:"
                          << "Unexpected trailing data" << data.mid(stream.device()->pos());
        return std::nullopt;
    }
    return QString::fromUtf8(label);
}

// Milliseconds as the 32-bit fields hold them, or nothing.
std::optional<quint32> positionMillisToField(double positionMillis) {
    const double truncated = std::trunc(positionMillis);
    if (!(truncated >= 0 && truncated <= 0xFFFFFFFF)) {
        return std::nullopt;
    }
    return static_cast<quint32>(truncated);
}

}  // namespace

QDebug operator<<(QDebug dbg, const SeratoMarkers2Entry& arg) {
    return dbg << "type =" << arg.type() << "data =" << arg.dump() << "("
               << "length =" << arg.length() << ")";
}

// static
SeratoMarkers2EntryPointer SeratoMarkers2BpmLockEntry::parse(const QByteArray& data) {
    if (data.size() != 1) {
        kLogger.warning() << "Parsing SeratoMarkers2BpmLockEntry failed:"
                          << "Length" << data.size() << "!= 1";
        return nullptr;
    }
    auto pEntry = std::make_shared<SeratoMarkers2BpmLockEntry>(data.at(0) != '\0');
    if (Logging::traceEnabled()) {
        kLogger.trace() << "SeratoMarkers2BpmLockEntry" << *pEntry;
    }
    return pEntry;
}

QByteArray SeratoMarkers2BpmLockEntry::dump() const {
    return QByteArray(1, m_locked ? '\x01' : '\x00');
}

QDebug operator<<(QDebug dbg, const SeratoMarkers2BpmLockEntry& arg) {
    return dbg << "locked =" << (arg.isLocked() ? "true" : "false");
}

// static
SeratoMarkers2EntryPointer SeratoMarkers2ColorEntry::parse(const QByteArray& data) {
    if (data.size() != 4) {
        kLogger.warning() << "Parsing SeratoMarkers2ColorEntry failed:"
                          << "Length" << data.size() << "!= 4";
        return nullptr;
    }
    if (data.at(0) != '\0') {
        kLogger.warning() << "Parsing SeratoMarkers2ColorEntry failed:"
                          << "Byte 0: " << static_cast<quint8>(data.at(0)) << "!= '\\0'";
        return nullptr;
    }
    QDataStream stream(data.mid(1));
    setUpStream(&stream);
    auto pEntry =
            std::make_shared<SeratoMarkers2ColorEntry>(SeratoStoredTrackColor(readRgb(stream)));
    if (Logging::traceEnabled()) {
        kLogger.trace() << "SeratoMarkers2ColorEntry" << *pEntry;
    }
    return pEntry;
}

QByteArray SeratoMarkers2ColorEntry::dump() const {
    QByteArray data;
    data.reserve(4);
    data.append('\0');
    appendRgb(&data, m_color.value());
    return data;
}

QDebug operator<<(QDebug dbg, const SeratoMarkers2ColorEntry& arg) {
    return dbg << "color =" << RgbColor(arg.getColor().value());
}

// static
SeratoMarkers2EntryPointer SeratoMarkers2CueEntry::parse(const QByteArray& data) {
    constexpr const char* kWhat = "Parsing SeratoMarkers2CueEntry failed:";
    if (data.size() < 13) {
        kLogger.warning() << kWhat << "Length" << data.size() << "< 13";
        return nullptr;
    }
    QDataStream stream(data);
    setUpStream(&stream);
    quint8 byte = 0;
    quint8 index = 0;
    quint32 position = 0;
    stream >> byte;
    if (byte != 0) {
        kLogger.warning() << kWhat << "Byte 0: " << byte << "!= '\\0'";
        return nullptr;
    }
    stream >> index >> position >> byte;
    if (byte != 0) {
        kLogger.warning() << kWhat << "Byte 6: " << byte << "!= '\\0'";
        return nullptr;
    }
    const quint32 color = readRgb(stream);
    quint16 reserved = 0;
    stream >> reserved;
    if (reserved != 0) {
        kLogger.warning() << kWhat << "Bytes 10-11:" << reserved << "!= \"\\0\\0\"";
        return nullptr;
    }
    const std::optional<QString> label = readLabel(stream, data);
    if (!label) {
        return nullptr;
    }
    auto pEntry = std::make_shared<SeratoMarkers2CueEntry>(
            index, position, SeratoStoredHotcueColor(color), *label);
    if (Logging::traceEnabled()) {
        kLogger.trace() << "SeratoMarkers2CueEntry" << *pEntry;
    }
    return pEntry;
}

QByteArray SeratoMarkers2CueEntry::dump() const {
    QByteArray data;
    data.reserve(static_cast<qsizetype>(length()));
    data.append('\0');
    data.append(static_cast<char>(m_index));
    serato::appendUInt32(&data, m_position);
    data.append('\0');
    appendRgb(&data, m_color.value());
    data.append("\x00\x00", 2);
    data.append(m_label.toUtf8());
    data.append('\0');
    return data;
}

quint32 SeratoMarkers2CueEntry::length() const {
    return 13 + static_cast<quint32>(m_label.toUtf8().size());
}

QDebug operator<<(QDebug dbg, const SeratoMarkers2CueEntry& arg) {
    return dbg << "index =" << arg.getIndex() << "/"
               << "position =" << arg.getPosition() << "/"
               << "color =" << RgbColor(arg.getColor().value()) << "/"
               << "label =" << arg.getLabel();
}

// static
SeratoMarkers2EntryPointer SeratoMarkers2LoopEntry::parse(const QByteArray& data) {
    constexpr const char* kWhat = "Parsing SeratoMarkers2LoopEntry failed:";
    if (data.size() < 21) {
        kLogger.warning() << kWhat << "Length" << data.size() << "< 21";
        return nullptr;
    }
    QDataStream stream(data);
    setUpStream(&stream);
    quint8 byte = 0;
    quint8 index = 0;
    quint32 startPosition = 0;
    quint32 endPosition = 0;
    quint32 magic = 0;
    stream >> byte;
    if (byte != 0) {
        kLogger.warning() << kWhat << "Byte 0: " << byte << "!= '\\0'";
        return nullptr;
    }
    stream >> index >> startPosition >> endPosition >> magic;
    if (magic != kLoopMagic) {
        kLogger.warning() << kWhat << "Invalid magic value" << magic << "!=" << kLoopMagic
                          << "at offset 10";
        return nullptr;
    }
    stream >> byte;
    if (byte != 0) {
        kLogger.warning() << kWhat << "Invalid magic value" << byte << "!=" << 0 << "at offset 14";
        return nullptr;
    }
    const quint32 color = readRgb(stream);
    stream >> byte;
    if (byte != 0) {
        kLogger.warning() << kWhat << "Byte 18:" << byte << "!=" << 0;
        return nullptr;
    }
    quint8 locked = 0;
    stream >> locked;
    const std::optional<QString> label = readLabel(stream, data);
    if (!label) {
        return nullptr;
    }
    auto pEntry = std::make_shared<SeratoMarkers2LoopEntry>(
            index, startPosition, endPosition, SeratoStoredHotcueColor(color), locked != 0, *label);
    if (Logging::traceEnabled()) {
        kLogger.trace() << "SeratoMarkers2LoopEntry" << *pEntry;
    }
    return pEntry;
}

QByteArray SeratoMarkers2LoopEntry::dump() const {
    QByteArray data;
    data.reserve(static_cast<qsizetype>(length()));
    data.append('\0');
    data.append(static_cast<char>(m_index));
    serato::appendUInt32(&data, m_startPosition);
    serato::appendUInt32(&data, m_endPosition);
    serato::appendUInt32(&data, kLoopMagic);
    data.append('\0');
    appendRgb(&data, m_color.value());
    data.append('\0');
    data.append(m_locked ? '\x01' : '\x00');
    data.append(m_label.toUtf8());
    data.append('\0');
    return data;
}

quint32 SeratoMarkers2LoopEntry::length() const {
    return 21 + static_cast<quint32>(m_label.toUtf8().size());
}

QDebug operator<<(QDebug dbg, const SeratoMarkers2LoopEntry& arg) {
    return dbg << "index =" << arg.getIndex() << "/"
               << "startposition =" << arg.getStartPosition() << "/"
               << "endposition =" << arg.getEndPosition() << "/"
               << "locked =" << (arg.isLocked() ? "true" : "false") << "/"
               << "label =" << arg.getLabel();
}

void SeratoMarkers2::setAllocatedSize(int size) {
    VERIFY_OR_DEBUG_ASSERT(size >= 0) {
        return;
    }
    m_allocatedSize = size;
}

// static
bool SeratoMarkers2::parse(
        SeratoMarkers2* seratoMarkers2, const QByteArray& data, taglib::FileType fileType) {
    VERIFY_OR_DEBUG_ASSERT(seratoMarkers2) {
        return false;
    }
    switch (fileType) {
        case taglib::FileType::MPEG:
        case taglib::FileType::AIFF:
            return parseID3(seratoMarkers2, data);
        case taglib::FileType::OggVorbis:
            return parseCommon(seratoMarkers2, data);
        case taglib::FileType::FLAC:
            if (data.isEmpty() || !parseBase64Encoded(seratoMarkers2, data)) {
                return false;
            }
            seratoMarkers2->m_base64Footer = data.back();
            return true;
        case taglib::FileType::MP4:
            return parseBase64Encoded(seratoMarkers2, data);
        default:
            return false;
    }
}

// static
bool SeratoMarkers2::parseID3(SeratoMarkers2* seratoMarkers2, const QByteArray& data) {
    if (!data.startsWith(kVersion)) {
        kLogger.warning() << "Parsing SeratoMarkers2 failed:"
                          << "Unknown outer Serato Markers2 tag version";
        return false;
    }
    if (!parseCommon(seratoMarkers2, data.mid(kVersion.size()))) {
        return false;
    }
    seratoMarkers2->setAllocatedSize(static_cast<int>(data.size()));
    return true;
}

// static
bool SeratoMarkers2::parseBase64Encoded(SeratoMarkers2* seratoMarkers2, const QByteArray& data) {
    const QByteArray decoded = serato::base64Decode(data);
    if (!decoded.startsWith(kSeratoMarkers2Base64EncodedPrefix)) {
        kLogger.warning() << "Decoding SeratoMarkers2 from base64 failed:"
                          << "Unexpected prefix"
                          << decoded.left(kSeratoMarkers2Base64EncodedPrefix.size())
                          << "!=" << kSeratoMarkers2Base64EncodedPrefix;
        return false;
    }
    if (!parseID3(seratoMarkers2, decoded.mid(kSeratoMarkers2Base64EncodedPrefix.size()))) {
        kLogger.warning() << "Parsing base64encoded SeratoMarkers2 failed!";
        return false;
    }
    seratoMarkers2->setAllocatedSize(static_cast<int>(decoded.size()));
    return true;
}

// static
bool SeratoMarkers2::parseCommon(SeratoMarkers2* seratoMarkers2, const QByteArray& text) {
    const QByteArray data = serato::base64Decode(text);
    if (!data.startsWith(kVersion)) {
        kLogger.warning() << "Parsing SeratoMarkers2 failed:"
                          << "Unknown inner Serato Markers2 tag version";
        return false;
    }
    QList<SeratoMarkers2EntryPointer> entries;
    qsizetype offset = kVersion.size();
    while (true) {
        const qsizetype nameEnd = data.indexOf('\0', offset);
        if (nameEnd < 0) {
            break;
        }
        const QString name = QString::fromUtf8(data.constData() + offset, nameEnd - offset);
        offset = nameEnd + 1;
        if (name.isEmpty()) {
            if (offset == data.size()) {
                break;
            }
            kLogger.warning() << "Parsing SeratoMarkers2 failed:"
                              << "Trailing content" << data.mid(offset);
            return false;
        }
        // The length field must be there: reading it from beyond the end
        // would invent an entry.
        if (data.size() - offset < 4) {
            kLogger.warning() << "Parsing SeratoMarkers2 failed:"
                              << "No length for entry of type " << name;
            return false;
        }
        const quint32 length =
                (static_cast<quint32>(static_cast<quint8>(data.at(offset))) << 24) |
                (static_cast<quint32>(static_cast<quint8>(data.at(offset + 1))) << 16) |
                (static_cast<quint32>(static_cast<quint8>(data.at(offset + 2))) << 8) |
                static_cast<quint32>(static_cast<quint8>(data.at(offset + 3)));
        offset += 4;
        const qsizetype available = data.size() - offset;
        const qsizetype entrySize =
                static_cast<qsizetype>(std::min<quint64>(length, static_cast<quint64>(available)));
        const QByteArray entryData = data.mid(offset, entrySize);

        SeratoMarkers2EntryPointer pEntry;
        if (name == QLatin1String("BPMLOCK")) {
            pEntry = SeratoMarkers2BpmLockEntry::parse(entryData);
        } else if (name == QLatin1String("COLOR")) {
            pEntry = SeratoMarkers2ColorEntry::parse(entryData);
        } else if (name == QLatin1String("CUE")) {
            pEntry = SeratoMarkers2CueEntry::parse(entryData);
        } else if (name == QLatin1String("LOOP")) {
            pEntry = SeratoMarkers2LoopEntry::parse(entryData);
        } else {
            pEntry = std::make_shared<SeratoMarkers2UnknownEntry>(name, entryData);
            if (Logging::traceEnabled()) {
                kLogger.trace() << "SeratoMarkers2UnknownEntry" << *pEntry;
            }
        }
        if (!pEntry) {
            kLogger.warning() << "Parsing SeratoMarkers2 failed:"
                              << "Unable to parse entry of type " << name;
            return false;
        }
        entries.append(std::move(pEntry));
        offset += entrySize;
        if (entrySize < static_cast<qsizetype>(length)) {
            break;
        }
    }
    seratoMarkers2->setAllocatedSize(static_cast<int>(text.size()));
    seratoMarkers2->m_entries = std::move(entries);
    return true;
}

int SeratoMarkers2::filledSize(int unfilledSize) const {
    if (unfilledSize < m_allocatedSize) {
        return m_allocatedSize;
    }
    return std::max(unfilledSize + 1, kMinimumFilledSize);
}

QByteArray SeratoMarkers2::dump(taglib::FileType fileType) const {
    switch (fileType) {
        case taglib::FileType::MPEG:
        case taglib::FileType::AIFF:
            return dumpID3();
        case taglib::FileType::OggVorbis:
            return dumpCommon();
        case taglib::FileType::MP4:
            return dumpBase64Encoded();
        case taglib::FileType::FLAC: {
            QByteArray text = dumpBase64Encoded();
            if (!text.isEmpty()) {
                text.back() = m_base64Footer;
            }
            return text;
        }
        default:
            DEBUG_ASSERT(false);
            return QByteArray();
    }
}

QByteArray SeratoMarkers2::dumpCommon() const {
    if (m_entries.isEmpty() && m_allocatedSize == 0) {
        return QByteArray();
    }
    QByteArray content(kVersion);
    for (const auto& pEntry : m_entries) {
        content.append(pEntry->type().toUtf8());
        content.append('\0');
        const QByteArray entryData = pEntry->dump();
        serato::appendUInt32(&content, static_cast<quint32>(entryData.size()));
        content.append(entryData);
    }
    content.append('\0');
    return serato::base64Encode(content, true);
}

QByteArray SeratoMarkers2::dumpID3() const {
    const QByteArray text = dumpCommon();
    if (text.isEmpty()) {
        return QByteArray();
    }
    QByteArray data(kVersion);
    data.append(text);
    data.append(filledSize(static_cast<int>(data.size())) - data.size(), '\0');
    return data;
}

QByteArray SeratoMarkers2::dumpBase64Encoded() const {
    const QByteArray text = dumpCommon();
    if (text.isEmpty()) {
        return QByteArray();
    }
    QByteArray data(kSeratoMarkers2Base64EncodedPrefix);
    data.append(kVersion);
    data.append(text);
    data.append(filledSize(static_cast<int>(data.size())) - data.size(), '\0');
    return serato::base64Encode(data);
}

QList<SeratoMarkers2EntryPointer> SeratoMarkers2::findEntriesByType(
        SeratoMarkers2Entry::TypeId typeId) const {
    QList<SeratoMarkers2EntryPointer> result;
    for (const auto& pEntry : m_entries) {
        VERIFY_OR_DEBUG_ASSERT(pEntry) {
            continue;
        }
        if (pEntry->typeId() == typeId) {
            result.append(pEntry);
        }
    }
    return result;
}

SeratoMarkers2EntryPointer SeratoMarkers2::findEntryByType(
        SeratoMarkers2Entry::TypeId typeId) const {
    for (const auto& pEntry : m_entries) {
        VERIFY_OR_DEBUG_ASSERT(pEntry) {
            continue;
        }
        if (pEntry->typeId() == typeId) {
            return pEntry;
        }
    }
    return nullptr;
}

QList<CueInfo> SeratoMarkers2::getCues() const {
    QList<CueInfo> cueInfos;
    for (const auto& pEntry : findEntriesByType(SeratoMarkers2Entry::TypeId::Cue)) {
        const auto& cue = static_cast<const SeratoMarkers2CueEntry&>(*pEntry);
        cueInfos.append(CueInfo(CueType::HotCue, cue.getPosition(), std::nullopt, cue.getIndex(),
                cue.getLabel(), cue.getColor().toDisplayedColor()));
    }
    for (const auto& pEntry : findEntriesByType(SeratoMarkers2Entry::TypeId::Loop)) {
        const auto& loop = static_cast<const SeratoMarkers2LoopEntry&>(*pEntry);
        cueInfos.append(CueInfo(CueType::Loop, loop.getStartPosition(), loop.getEndPosition(),
                loop.getIndex(), loop.getLabel(), loop.getColor().toDisplayedColor(),
                loop.isLocked() ? CueFlag::Locked : CueFlag::None));
    }
    return cueInfos;
}

void SeratoMarkers2::setCues(const QList<CueInfo>& cueInfos) {
    const SeratoCueMaps maps = SeratoCueMaps::fromCueInfos(cueInfos);
    const QMap<int, CueInfo>& cueMap = maps.cues;
    const QMap<int, CueInfo>& loopMap = maps.loops;

    QList<SeratoMarkers2EntryPointer> entries;
    if (auto pColor = findEntryByType(SeratoMarkers2Entry::TypeId::Color)) {
        entries.append(pColor);
    }
    for (auto it = cueMap.constBegin(); it != cueMap.constEnd(); ++it) {
        // Positions the field cannot hold would come back elsewhere.
        const auto position = positionMillisToField(*it->getStartPositionMillis());
        if (!position) {
            continue;
        }
        entries.append(std::make_shared<SeratoMarkers2CueEntry>(static_cast<quint8>(it.key()),
                *position, SeratoStoredHotcueColor::fromDisplayedColor(it->getColor()),
                it->getLabel()));
    }
    for (auto it = loopMap.constBegin(); it != loopMap.constEnd(); ++it) {
        const auto start = positionMillisToField(*it->getStartPositionMillis());
        const auto end = positionMillisToField(*it->getEndPositionMillis());
        if (!start || !end) {
            continue;
        }
        entries.append(std::make_shared<SeratoMarkers2LoopEntry>(static_cast<quint8>(it.key()),
                *start, *end, SeratoStoredHotcueColor::fromDisplayedColor(it->getColor()),
                it->isLocked(), it->getLabel()));
    }
    if (auto pBpmLock = findEntryByType(SeratoMarkers2Entry::TypeId::BpmLock)) {
        entries.append(pBpmLock);
    }
    entries.append(findEntriesByType(SeratoMarkers2Entry::TypeId::Unknown));
    m_entries = std::move(entries);
}

std::optional<SeratoStoredTrackColor> SeratoMarkers2::getTrackColor() const {
    const auto pEntry = findEntryByType(SeratoMarkers2Entry::TypeId::Color);
    if (!pEntry) {
        return std::nullopt;
    }
    return static_cast<const SeratoMarkers2ColorEntry&>(*pEntry).getColor();
}

void SeratoMarkers2::setTrackColor(SeratoStoredTrackColor color) {
    QList<SeratoMarkers2EntryPointer> entries;
    entries.append(std::make_shared<SeratoMarkers2ColorEntry>(color));
    entries.append(findEntriesByType(SeratoMarkers2Entry::TypeId::Cue));
    entries.append(findEntriesByType(SeratoMarkers2Entry::TypeId::Loop));
    if (auto pBpmLock = findEntryByType(SeratoMarkers2Entry::TypeId::BpmLock)) {
        entries.append(pBpmLock);
    }
    entries.append(findEntriesByType(SeratoMarkers2Entry::TypeId::Unknown));
    m_entries = std::move(entries);
}

bool SeratoMarkers2::isBpmLocked() const {
    const auto pEntry = findEntryByType(SeratoMarkers2Entry::TypeId::BpmLock);
    return pEntry && static_cast<const SeratoMarkers2BpmLockEntry&>(*pEntry).isLocked();
}

void SeratoMarkers2::setBpmLocked(bool bpmLocked) {
    QList<SeratoMarkers2EntryPointer> entries;
    if (auto pColor = findEntryByType(SeratoMarkers2Entry::TypeId::Color)) {
        entries.append(pColor);
    }
    entries.append(findEntriesByType(SeratoMarkers2Entry::TypeId::Cue));
    entries.append(findEntriesByType(SeratoMarkers2Entry::TypeId::Loop));
    entries.append(std::make_shared<SeratoMarkers2BpmLockEntry>(bpmLocked));
    entries.append(findEntriesByType(SeratoMarkers2Entry::TypeId::Unknown));
    m_entries = std::move(entries);
}

}  // namespace kwelo
