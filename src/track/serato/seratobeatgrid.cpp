#include "track/serato/seratobeatgrid.h"

#include <QBuffer>
#include <QDataStream>
#include <QIODevice>
#include <cmath>

#include "track/serato/seratobase64.h"
#include "track/serato/seratotags.h"
#include "util/assert.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("SeratoBeatGrid");

constexpr quint16 kVersion = 0x0100;
constexpr int kMarkerSize = 8;
const QByteArray kSeratoBeatGridBase64EncodedPrefix =
        serato::base64EncodedPrefix("Serato BeatGrid");

void setUpStream(QDataStream* pStream) {
    pStream->setByteOrder(QDataStream::BigEndian);
    pStream->setFloatingPointPrecision(QDataStream::SinglePrecision);
}

bool checkMarkerSize(const char* type, const QByteArray& data) {
    if (data.size() != kMarkerSize) {
        kLogger.warning() << "Parsing" << type << "failed:"
                          << "Length" << data.size() << "!=" << kMarkerSize;
        return false;
    }
    return true;
}

// A marker value other tools may have written as NaN or infinity: no
// comparison catches those, so they are rejected by name.
bool checkValue(const char* type, const char* name, float value) {
    if (!std::isfinite(value)) {
        kLogger.warning() << "Parsing" << type << "failed:" << name << value << "is not finite";
        return false;
    }
    if (value < 0) {
        kLogger.warning() << "Parsing" << type << "failed:" << name << value << "is negative";
        return false;
    }
    return true;
}

bool checkStreamEnd(const char* type, const QDataStream& stream) {
    if (stream.status() != QDataStream::Ok) {
        kLogger.warning() << "Parsing" << type << "failed:"
                          << "Stream read failed with status" << stream.status();
        return false;
    }
    if (!stream.atEnd()) {
        kLogger.warning() << "Parsing" << type << "failed:"
                          << "Unexpected trailing data";
        return false;
    }
    return true;
}

}  // namespace

// static
SeratoBeatGridNonTerminalMarkerPointer SeratoBeatGridNonTerminalMarker::parseID3(
        const QByteArray& data) {
    constexpr const char* kType = "SeratoBeatGridNonTerminalMarker";
    if (!checkMarkerSize(kType, data)) {
        return nullptr;
    }
    QDataStream stream(data);
    setUpStream(&stream);
    float positionSecs = 0;
    quint32 beatsTillNextMarker = 0;
    stream >> positionSecs >> beatsTillNextMarker;
    if (!checkValue(kType, "Position value", positionSecs) || !checkStreamEnd(kType, stream)) {
        return nullptr;
    }
    auto pMarker =
            std::make_shared<SeratoBeatGridNonTerminalMarker>(positionSecs, beatsTillNextMarker);
    if (Logging::traceEnabled()) {
        kLogger.trace() << kType << *pMarker;
    }
    return pMarker;
}

QByteArray SeratoBeatGridNonTerminalMarker::dumpID3() const {
    QByteArray data;
    data.reserve(kMarkerSize);
    QDataStream stream(&data, QIODevice::WriteOnly);
    setUpStream(&stream);
    stream << m_positionSecs << m_beatsTillNextMarker;
    return data;
}

QDebug operator<<(QDebug dbg, const SeratoBeatGridNonTerminalMarker& arg) {
    return dbg << "SeratoBeatGridNonTerminalMarker"
               << "PositionSecs =" << arg.positionSecs()
               << "BeatTillNextMarker = " << arg.beatsTillNextMarker();
}

// static
SeratoBeatGridTerminalMarkerPointer SeratoBeatGridTerminalMarker::parseID3(const QByteArray& data) {
    constexpr const char* kType = "SeratoBeatGridTerminalMarker";
    if (!checkMarkerSize(kType, data)) {
        return nullptr;
    }
    QDataStream stream(data);
    setUpStream(&stream);
    float positionSecs = 0;
    float bpm = 0;
    stream >> positionSecs >> bpm;
    if (!checkValue(kType, "Position value", positionSecs) ||
            !checkValue(kType, "BPM value", bpm) || !checkStreamEnd(kType, stream)) {
        return nullptr;
    }
    auto pMarker = std::make_shared<SeratoBeatGridTerminalMarker>(positionSecs, bpm);
    if (Logging::traceEnabled()) {
        kLogger.trace() << kType << *pMarker;
    }
    return pMarker;
}

QByteArray SeratoBeatGridTerminalMarker::dumpID3() const {
    QByteArray data;
    data.reserve(kMarkerSize);
    QDataStream stream(&data, QIODevice::WriteOnly);
    setUpStream(&stream);
    stream << m_positionSecs << m_bpm;
    return data;
}

QDebug operator<<(QDebug dbg, const SeratoBeatGridTerminalMarker& arg) {
    return dbg << "SeratoBeatGridTerminalMarker"
               << "PositionSecs =" << arg.positionSecs() << "BPM =" << arg.bpm();
}

// static
bool SeratoBeatGrid::parse(
        SeratoBeatGrid* seratoBeatGrid, const QByteArray& data, taglib::FileType fileType) {
    VERIFY_OR_DEBUG_ASSERT(seratoBeatGrid) {
        return false;
    }
    switch (fileType) {
        case taglib::FileType::MPEG:
        case taglib::FileType::AIFF:
            return parseID3(seratoBeatGrid, data);
        case taglib::FileType::FLAC:
        case taglib::FileType::MP4:
            return parseBase64Encoded(seratoBeatGrid, data);
        default:
            return false;
    }
}

// static
bool SeratoBeatGrid::parseID3(SeratoBeatGrid* seratoBeatGrid, const QByteArray& data) {
    QDataStream stream(data);
    setUpStream(&stream);
    quint16 version = 0;
    stream >> version;
    if (stream.status() != QDataStream::Ok || version != kVersion) {
        kLogger.warning() << "Parsing SeratoBeatGrid failed:"
                          << "Unknown Serato BeatGrid tag version";
        return false;
    }
    quint32 numMarkers = 0;
    stream >> numMarkers;
    if (numMarkers == 0) {
        kLogger.warning() << "Parsing SeratoBeatGrid failed:"
                          << "Expected at least one marker, but found" << numMarkers;
        return false;
    }

    QByteArray buffer(kMarkerSize, '\0');
    // Each marker comes after the one before it. Negative positions never get
    // here: the marker parsers refuse them.
    double previousPositionSecs = -1.0;
    const auto followsPrevious = [&previousPositionSecs](const char* what, float positionSecs) {
        if (previousPositionSecs >= positionSecs) {
            kLogger.warning() << "Parsing SeratoBeatGrid failed:" << what << positionSecs
                              << "must be greater than the previous marker's position"
                              << previousPositionSecs;
            return false;
        }
        previousPositionSecs = positionSecs;
        return true;
    };
    QList<SeratoBeatGridNonTerminalMarkerPointer> nonTerminalMarkers;
    // The count comes from the file: the markers present bound the loop.
    for (quint32 i = 0; i + 1 < numMarkers; ++i) {
        if (stream.readRawData(buffer.data(), kMarkerSize) != kMarkerSize) {
            kLogger.warning() << "Parsing SeratoBeatGrid failed:"
                              << "unable to read non-terminal marker data";
            return false;
        }
        const auto pMarker = SeratoBeatGridNonTerminalMarker::parseID3(buffer);
        if (!pMarker) {
            kLogger.warning() << "Parsing SeratoBeatGrid failed:"
                              << "Unable to parse non-terminal marker!";
            return false;
        }
        if (pMarker->beatsTillNextMarker() == 0) {
            kLogger.warning() << "Parsing SeratoBeatGrid failed:"
                              << "Non-terminal marker's beatsTillNextMarker"
                              << pMarker->beatsTillNextMarker() << "must be greater than 0";
            return false;
        }
        if (!followsPrevious("Non-terminal marker's position", pMarker->positionSecs())) {
            return false;
        }
        nonTerminalMarkers.append(pMarker);
    }

    if (stream.readRawData(buffer.data(), kMarkerSize) != kMarkerSize) {
        kLogger.warning() << "Parsing SeratoBeatGrid failed:"
                          << "unable to read terminal marker data";
        return false;
    }
    const auto pTerminalMarker = SeratoBeatGridTerminalMarker::parseID3(buffer);
    if (!pTerminalMarker) {
        kLogger.warning() << "Parsing SeratoBeatGrid failed:"
                          << "Unable to parse terminal marker!";
        return false;
    }
    if (pTerminalMarker->bpm() <= 0) {
        kLogger.warning() << "Parsing SeratoBeatGrid failed:"
                          << "Terminal marker's BPM" << pTerminalMarker->bpm()
                          << "must be greater than 0";
        return false;
    }
    if (!followsPrevious("Terminal marker's position", pTerminalMarker->positionSecs())) {
        return false;
    }

    quint8 footer = 0;
    stream >> footer;
    if (!checkStreamEnd("SeratoBeatGrid", stream)) {
        return false;
    }

    seratoBeatGrid->m_nonTerminalMarkers = std::move(nonTerminalMarkers);
    seratoBeatGrid->m_pTerminalMarker = pTerminalMarker;
    seratoBeatGrid->m_footer = footer;
    return true;
}

// static
bool SeratoBeatGrid::parseBase64Encoded(SeratoBeatGrid* seratoBeatGrid, const QByteArray& data) {
    if (data.isEmpty()) {
        kLogger.warning() << "Decoding SeratoBeatGrid from base64 failed:"
                          << "No data";
        return true;
    }
    const QByteArray decoded = serato::base64Decode(data.left(data.size() - 1));
    if (!decoded.startsWith(kSeratoBeatGridBase64EncodedPrefix)) {
        kLogger.warning() << "Decoding SeratoBeatGrid from base64 failed:"
                          << "Unexpected prefix"
                          << decoded.left(kSeratoBeatGridBase64EncodedPrefix.size())
                          << "!=" << kSeratoBeatGridBase64EncodedPrefix;
        return false;
    }
    if (!parseID3(seratoBeatGrid, decoded.mid(kSeratoBeatGridBase64EncodedPrefix.size()))) {
        kLogger.warning() << "Parsing base64encoded SeratoBeatGrid failed!";
        return false;
    }
    seratoBeatGrid->m_lastBase64Byte = data.back();
    return true;
}

QByteArray SeratoBeatGrid::dump(taglib::FileType fileType) const {
    switch (fileType) {
        case taglib::FileType::MPEG:
        case taglib::FileType::AIFF:
            return dumpID3();
        case taglib::FileType::FLAC:
        case taglib::FileType::MP4:
            return dumpBase64Encoded();
        default:
            DEBUG_ASSERT(false);
            return QByteArray();
    }
}

QByteArray SeratoBeatGrid::dumpID3() const {
    if (!m_pTerminalMarker) {
        return QByteArray();
    }
    QByteArray data;
    data.reserve(kMarkerSize * m_nonTerminalMarkers.size() + 15);
    QDataStream stream(&data, QIODevice::WriteOnly);
    setUpStream(&stream);
    stream << kVersion << static_cast<quint32>(m_nonTerminalMarkers.size() + 1);
    for (const auto& pMarker : m_nonTerminalMarkers) {
        const QByteArray markerData = pMarker->dumpID3();
        stream.writeRawData(markerData.constData(), markerData.size());
    }
    const QByteArray terminalData = m_pTerminalMarker->dumpID3();
    stream.writeRawData(terminalData.constData(), terminalData.size());
    stream << m_footer;
    return data;
}

QByteArray SeratoBeatGrid::dumpBase64Encoded() const {
    if (isEmpty()) {
        return QByteArray();
    }
    QByteArray text = serato::base64Encode(kSeratoBeatGridBase64EncodedPrefix + dumpID3());
    text.append(m_lastBase64Byte);
    return text;
}

void SeratoBeatGrid::setBeats(std::shared_ptr<const Beats> pBeats,
        const audio::SignalInfo& signalInfo,
        const Duration& duration,
        double timingOffsetMillis) {
    Q_UNUSED(duration);
    if (!pBeats) {
        m_pTerminalMarker.reset();
        m_nonTerminalMarkers.clear();
        return;
    }
    DEBUG_ASSERT(signalInfo.getSampleRate().isValid());
    const double timingOffsetSecs = timingOffsetMillis * 0.001;
    const double sampleRate = signalInfo.getSampleRate().toDouble();
    const auto toSecs = [sampleRate, timingOffsetSecs](audio::FramePos position) {
        return position.value() / sampleRate - timingOffsetSecs;
    };
    const auto bpm = static_cast<float>(pBeats->getLastMarkerBpm().value());

    const auto& markers = pBeats->getMarkers();
    const double beatsSampleRate = pBeats->getSampleRate().toDouble();
    bool constantTempo = markers.empty();
    if (markers.size() == 1) {
        const BeatMarker& marker = markers.front();
        const double expectedBeatLengthFrames = beatsSampleRate * 60.0 / bpm;
        const double actualBeatLengthFrames =
                (pBeats->getLastMarkerPosition() - marker.position()) /
                marker.beatsTillNextMarker();
        constantTempo = std::abs(expectedBeatLengthFrames - actualBeatLengthFrames) < 0.0001;
    }

    if (constantTempo) {
        const audio::FramePos anchor =
                markers.empty() ? pBeats->getLastMarkerPosition() : markers.front().position();
        double positionSecs = toSecs(anchor);
        // A grid may start before the file does, and Serato cannot hold a
        // negative position: start at the first beat that is not.
        if (positionSecs < 0 && bpm > 0) {
            const double beatLengthSecs = 60.0 / bpm;
            positionSecs += std::ceil(-positionSecs / beatLengthSecs) * beatLengthSecs;
            positionSecs = std::max(positionSecs, 0.0);
        }
        m_nonTerminalMarkers.clear();
        m_pTerminalMarker = std::make_shared<SeratoBeatGridTerminalMarker>(
                static_cast<float>(positionSecs), bpm);
        return;
    }

    QList<SeratoBeatGridNonTerminalMarkerPointer> nonTerminalMarkers;
    nonTerminalMarkers.reserve(static_cast<qsizetype>(markers.size()));
    for (const BeatMarker& marker : markers) {
        nonTerminalMarkers.append(std::make_shared<SeratoBeatGridNonTerminalMarker>(
                static_cast<float>(toSecs(marker.position())),
                static_cast<quint32>(marker.beatsTillNextMarker())));
    }
    m_nonTerminalMarkers = std::move(nonTerminalMarkers);
    m_pTerminalMarker = std::make_shared<SeratoBeatGridTerminalMarker>(
            static_cast<float>(toSecs(pBeats->getLastMarkerPosition())), bpm);
}

SeratoBeatsImporter::SeratoBeatsImporter(
        QList<SeratoBeatGridNonTerminalMarkerPointer> nonTerminalMarkers,
        SeratoBeatGridTerminalMarkerPointer pTerminalMarker) :
        m_nonTerminalMarkers(std::move(nonTerminalMarkers)),
        m_pTerminalMarker(pTerminalMarker) {
    DEBUG_ASSERT(pTerminalMarker);
}

bool SeratoBeatsImporter::isEmpty() const {
    return !m_pTerminalMarker;
}

BeatsPointer SeratoBeatsImporter::importBeatsAndApplyTimingOffset(
        const QString& filePath, const QString& fileType, const audio::StreamInfo& streamInfo) {
    const double timingOffsetMillis =
            SeratoTags::guessTimingOffsetMillis(filePath, fileType, streamInfo.getSignalInfo());
    return importBeatsAndApplyTimingOffset(timingOffsetMillis, streamInfo.getSignalInfo());
}

BeatsPointer SeratoBeatsImporter::importBeatsAndApplyTimingOffset(
        double timingOffsetMillis, const audio::SignalInfo& signalInfo) {
    VERIFY_OR_DEBUG_ASSERT(!isEmpty()) {
        return nullptr;
    }
    const audio::SampleRate sampleRate = signalInfo.getSampleRate();
    DEBUG_ASSERT(sampleRate.isValid());
    const double sr = sampleRate.toDouble();
    const double timingOffsetFrames = sr * (timingOffsetMillis * 0.001);

    const QList<SeratoBeatGridNonTerminalMarkerPointer> nonTerminalMarkers =
            std::move(m_nonTerminalMarkers);
    m_nonTerminalMarkers.clear();
    const SeratoBeatGridTerminalMarkerPointer pTerminalMarker = std::move(m_pTerminalMarker);
    m_pTerminalMarker.reset();

    std::vector<BeatMarker> markers;
    markers.reserve(static_cast<std::size_t>(nonTerminalMarkers.size()));
    double previousPosition = -std::numeric_limits<double>::infinity();
    for (const auto& pMarker : nonTerminalMarkers) {
        VERIFY_OR_DEBUG_ASSERT(pMarker != nullptr) {
            return nullptr;
        }
        const double position = std::floor(sr * pMarker->positionSecs() + timingOffsetFrames);
        // Markers closer than a frame collapse on the same frame, and beats
        // need strictly increasing markers.
        if (!(position > previousPosition)) {
            kLogger.warning() << "Importing Serato beats failed:"
                              << "marker at frame" << position
                              << "does not follow the previous marker at frame" << previousPosition;
            return nullptr;
        }
        previousPosition = position;
        markers.emplace_back(audio::FramePos(position),
                static_cast<int>(std::min<quint32>(pMarker->beatsTillNextMarker(),
                        static_cast<quint32>(std::numeric_limits<int>::max()))));
    }
    const double lastMarkerPosition =
            std::floor(sr * pTerminalMarker->positionSecs() + timingOffsetFrames);
    if (!(lastMarkerPosition > previousPosition)) {
        kLogger.warning() << "Importing Serato beats failed:"
                          << "last marker at frame" << lastMarkerPosition
                          << "does not follow the previous marker at frame" << previousPosition;
        return nullptr;
    }
    return Beats::fromBeatMarkers(sampleRate, markers, audio::FramePos(lastMarkerPosition),
            Bpm(pTerminalMarker->bpm()), QString());
}

}  // namespace kwelo
