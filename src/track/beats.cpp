#include "track/beats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "proto/beats.pb.h"
#include "track/beatutils.h"
#include "util/assert.h"

namespace kwelo {

using audio::FrameDiff_t;
using audio::FramePos;
using audio::SampleRate;

namespace {

constexpr int kIntMin = std::numeric_limits<int>::min();
constexpr int kIntMax = std::numeric_limits<int>::max();

// The last beat map version that stores the exact markers.
constexpr quint32 kBeatMarkersVersion = 1;

// Positions of stored markers are read back only where a double holds every
// integer exactly.
constexpr std::int64_t kMaxExactFramePosition = (std::int64_t{1} << 53) - 1;

// A position less than this part of a beat before a beat counts as on it.
constexpr double kSnapToBeatFraction = 0.01;

// The part of the beat from `prevBeat` to `nextBeat` that lies between
// `position` and `nextBeat`. For a position strictly between the two beats
// it is inside (0, 1), but one floating-point step beside a beat the
// subtraction swallows the step or the division rounds to 0 or 1; it is
// kept inside, which changes no comparison with a fraction inside it.
// Beats out of order are left for the caller's check to report.
double fractionOfBeatBefore(FramePos prevBeat, FramePos position, FramePos nextBeat) {
    constexpr double kAboveZero = std::numeric_limits<double>::denorm_min();
    constexpr double kBelowOne = 1.0 - std::numeric_limits<double>::epsilon() / 2;
    const double fraction = (nextBeat - position) / (nextBeat - prevBeat);
    if (!(prevBeat < position && position < nextBeat)) {
        return fraction;
    }
    return std::clamp(fraction, kAboveZero, kBelowOne);
}

int clampToInt(std::int64_t value) {
    return static_cast<int>(std::clamp<std::int64_t>(value, kIntMin, kIntMax));
}

// The whole frame at or before a valid position.
FramePos lowerFrameBoundary(FramePos position) {
    return FramePos(std::floor(position.value()));
}

// The tempo factor of a scale as an exact fraction.
struct ScaleFraction {
    int numerator;
    int denominator;
};

std::optional<ScaleFraction> scaleFraction(Beats::BpmScale scale) {
    switch (scale) {
        case Beats::BpmScale::Halve:
            return ScaleFraction{1, 2};
        case Beats::BpmScale::TwoThirds:
            return ScaleFraction{2, 3};
        case Beats::BpmScale::ThreeFourths:
            return ScaleFraction{3, 4};
        case Beats::BpmScale::FourFifths:
            return ScaleFraction{4, 5};
        case Beats::BpmScale::FiveFourths:
            return ScaleFraction{5, 4};
        case Beats::BpmScale::FourThirds:
            return ScaleFraction{4, 3};
        case Beats::BpmScale::ThreeHalves:
            return ScaleFraction{3, 2};
        case Beats::BpmScale::Double:
            return ScaleFraction{2, 1};
    }
    return std::nullopt;
}

// The smallest beat number k in [kMin, kMax] whose beat firstBeat + k x
// beatLength (the very expression the iterator computes) is at or after
// `position`, starting from an estimate that is off by rounding at most.
int firstBeatAtOrAfter(double firstBeat,
        FrameDiff_t beatLength,
        double position,
        double estimate,
        int kMin,
        int kMax) {
    int k = kMin;
    if (estimate >= kMax) {
        k = kMax;
    } else if (estimate > kMin) {
        k = static_cast<int>(estimate);
    }
    while (k > kMin && firstBeat + (k - 1) * beatLength >= position) {
        --k;
    }
    while (k < kMax && firstBeat + k * beatLength < position) {
        ++k;
    }
    return k;
}

QByteArray serialize(const google::protobuf::MessageLite& message) {
    QByteArray bytes(static_cast<qsizetype>(message.ByteSizeLong()), Qt::Uninitialized);
    if (!message.SerializeToArray(bytes.data(), static_cast<int>(bytes.size()))) {
        return QByteArray();
    }
    return bytes;
}

}  // namespace

const QString Beats::kBeatGridVersion1 = QStringLiteral("BeatGrid-1.0");
const QString Beats::kBeatGridVersion2 = QStringLiteral("BeatGrid-2.0");
const QString Beats::kBeatMapVersion1 = QStringLiteral("BeatMap-1.0");

BeatMarker::BeatMarker(FramePos position, int beatsTillNextMarker) :
        m_position(position),
        m_beatsTillNextMarker(beatsTillNextMarker) {
    DEBUG_ASSERT(m_position.isValid());
    DEBUG_ASSERT(!m_position.isFractional());
    DEBUG_ASSERT(m_beatsTillNextMarker > 0);
}

QDebug operator<<(QDebug dbg, const BeatMarker& arg) {
    const QDebugStateSaver saver(dbg);
    return dbg.nospace() << "BeatMarker(" << arg.position() << ", " << arg.beatsTillNextMarker()
                         << ")";
}

// --- iterator ---

Beats::ConstIterator::ConstIterator(const Beats* beats, MarkerIt it, int beatOffset) :
        m_beats(beats),
        m_it(it),
        m_beatOffset(beatOffset) {
    updateValue();
}

void Beats::ConstIterator::updateValue() {
    m_value = FramePos(rawValue());
}

double Beats::ConstIterator::rawValue() const {
    return m_beats->markerPositionValue(m_it) + m_beatOffset * beatLengthFrames();
}

FrameDiff_t Beats::ConstIterator::beatLengthFrames() const {
    return m_beats->beatLengthFrames(m_it);
}

Beats::ConstIterator& Beats::ConstIterator::operator+=(int n) {
    if (n == 0) {
        return *this;
    }
    if (n < 0) {
        if (n == kIntMin) {
            *this -= kIntMax;
            return *this -= 1;
        }
        return *this -= -n;
    }
    // Plain numbers for the checks: no out-of-line calls per step.
    const double origValue = rawValue();
    if (std::int64_t{m_beatOffset} + n > kIntMax) {
        qDebug() << "Beats: Iterator" << m_beatOffset << "+" << n
                 << "would go out of possible range, capping at latest possible "
                    "position.";
        *this = m_beats->cend();
        DEBUG_ASSERT(rawValue() >= origValue);
        return *this;
    }
    // 64 bits: a marker count below 1 (unchecked markers) must not overflow.
    std::int64_t beatOffset = std::int64_t{m_beatOffset} + n;
    const auto markersEnd = m_beats->m_markers.cend();
    while (m_it != markersEnd && beatOffset >= m_it->beatsTillNextMarker()) {
        beatOffset -= m_it->beatsTillNextMarker();
        ++m_it;
    }
    m_beatOffset = clampToInt(beatOffset);
    updateValue();
    DEBUG_ASSERT(rawValue() > origValue);
    return *this;
}

Beats::ConstIterator& Beats::ConstIterator::operator-=(int n) {
    if (n == 0) {
        return *this;
    }
    if (n < 0) {
        if (n == kIntMin) {
            *this += kIntMax;
            return *this += 1;
        }
        return *this += -n;
    }
    const double origValue = rawValue();
    if (std::int64_t{m_beatOffset} - n < kIntMin) {
        qDebug() << "Beats Iterator" << m_beatOffset << "-" << n
                 << "would go out of possible range, capping at earliest possible "
                    "position.";
        *this = m_beats->cbegin();
        DEBUG_ASSERT(rawValue() <= origValue);
        return *this;
    }
    std::int64_t beatOffset = std::int64_t{m_beatOffset} - n;
    const auto markersBegin = m_beats->m_markers.cbegin();
    while (m_it != markersBegin && beatOffset < 0) {
        --m_it;
        beatOffset += m_it->beatsTillNextMarker();
    }
    m_beatOffset = clampToInt(beatOffset);
    updateValue();
    DEBUG_ASSERT(rawValue() < origValue);
    return *this;
}

Beats::ConstIterator::difference_type operator-(
        const Beats::ConstIterator& lhs, const Beats::ConstIterator& rhs) {
    VERIFY_OR_DEBUG_ASSERT(lhs.m_beats == rhs.m_beats) {
        return 0;
    }
    // 64 bits, clamped: two far-apart iterators may be more than 2^31 beats
    // apart.
    std::int64_t difference = std::int64_t{lhs.m_beatOffset} - rhs.m_beatOffset;
    if (lhs.m_it > rhs.m_it) {
        for (auto it = rhs.m_it; it != lhs.m_it; ++it) {
            difference += it->beatsTillNextMarker();
        }
    } else if (lhs.m_it < rhs.m_it) {
        for (auto it = lhs.m_it; it != rhs.m_it; ++it) {
            difference -= it->beatsTillNextMarker();
        }
    }
    return clampToInt(difference);
}

// --- construction ---

Beats::Beats(std::vector<BeatMarker> markers,
        FramePos lastMarkerPosition,
        Bpm lastMarkerBpm,
        SampleRate sampleRate,
        QString subVersion) :
        m_markers(std::move(markers)),
        m_lastMarkerPosition(lastMarkerPosition),
        m_lastMarkerBpm(lastMarkerBpm),
        m_sampleRate(sampleRate),
        m_subVersion(std::move(subVersion)) {
    DEBUG_ASSERT(m_lastMarkerPosition.isValid());
    DEBUG_ASSERT(!m_lastMarkerPosition.isFractional());
    DEBUG_ASSERT(m_lastMarkerBpm.isValid());
    DEBUG_ASSERT(m_sampleRate.isValid());
    // Invalid values become NaN (or infinite lengths) here, reported once
    // by the checks above instead of at every query.
    const auto rawValue = [](FramePos position) {
        return position.isValid() ? position.value() : std::numeric_limits<double>::quiet_NaN();
    };
    m_markerPositions.reserve(m_markers.size() + 1);
    for (const BeatMarker& marker : m_markers) {
        m_markerPositions.push_back(rawValue(marker.position()));
    }
    m_markerPositions.push_back(rawValue(m_lastMarkerPosition));
    m_beatLengths.reserve(m_markers.size() + 1);
    for (std::size_t i = 0; i < m_markers.size(); ++i) {
        m_beatLengths.push_back((m_markerPositions[i + 1] - m_markerPositions[i]) /
                                m_markers[i].beatsTillNextMarker());
    }
    const double bpm = m_lastMarkerBpm.isValid() ? m_lastMarkerBpm.value() : 0.0;
    m_beatLengths.push_back(m_sampleRate.toDouble() * 60.0 / bpm);
    m_isValid = m_lastMarkerPosition.isValid() && m_lastMarkerBpm.isValid() &&
                std::all_of(m_markers.cbegin(), m_markers.cend(), [](const BeatMarker& marker) {
                    return marker.position().isValid() && marker.beatsTillNextMarker() > 0;
                });
}

// static
BeatsPointer Beats::make(std::vector<BeatMarker> markers,
        FramePos lastMarkerPosition,
        Bpm lastMarkerBpm,
        SampleRate sampleRate,
        const QString& subVersion) {
    // The constructor is private, so no make_shared.
    return BeatsPointer(new Beats(
            std::move(markers), lastMarkerPosition, lastMarkerBpm, sampleRate, subVersion));
}

// static
BeatsPointer Beats::fromConstTempo(SampleRate sampleRate,
        FramePos lastMarkerPosition,
        Bpm lastMarkerBpm,
        const QString& subVersion) {
    VERIFY_OR_DEBUG_ASSERT(
            sampleRate.isValid() && lastMarkerPosition.isValid() && lastMarkerBpm.isValid()) {
        return nullptr;
    }
    return make({}, lastMarkerPosition, lastMarkerBpm, sampleRate, subVersion);
}

// static
BeatsPointer Beats::fromBeatPositions(
        SampleRate sampleRate, const QVector<FramePos>& beatPositions, const QString& subVersion) {
    VERIFY_OR_DEBUG_ASSERT(sampleRate.isValid() && beatPositions.size() >= 2) {
        return nullptr;
    }
    FramePos markerPosition = beatPositions[0];
    VERIFY_OR_DEBUG_ASSERT(markerPosition.isValid()) {
        return nullptr;
    }
    std::vector<BeatMarker> markers;
    FrameDiff_t beatLength = beatPositions[1] - beatPositions[0];
    int beatsTillNextMarker = 0;
    for (qsizetype i = 1; i < beatPositions.size(); ++i) {
        VERIFY_OR_DEBUG_ASSERT(
                beatPositions[i].isValid() && beatPositions[i] > beatPositions[i - 1]) {
            return nullptr;
        }
        const FrameDiff_t newBeatLength = beatPositions[i] - beatPositions[i - 1];
        // Drift below one frame per beat stays in the stretch.
        if (std::abs(beatLength - newBeatLength) >= 1.0) {
            DEBUG_ASSERT(markerPosition.isValid());
            DEBUG_ASSERT(beatsTillNextMarker > 0);
            markers.emplace_back(lowerFrameBoundary(markerPosition), beatsTillNextMarker);
            beatLength = newBeatLength;
            beatsTillNextMarker = 1;
            markerPosition = beatPositions[i - 1];
        } else {
            beatsTillNextMarker++;
        }
    }
    if (!markers.empty()) {
        markers.emplace_back(lowerFrameBoundary(markerPosition), beatsTillNextMarker);
        markerPosition = beatPositions.last();
    }
    const Bpm bpm(sampleRate.toDouble() * 60.0 / beatLength);
    DEBUG_ASSERT(bpm.isValid());
    return make(
            std::move(markers), lowerFrameBoundary(markerPosition), bpm, sampleRate, subVersion);
}

// static
BeatsPointer Beats::fromBeatMarkers(SampleRate sampleRate,
        const std::vector<BeatMarker>& markers,
        FramePos lastMarkerPosition,
        Bpm lastMarkerBpm,
        const QString& subVersion) {
    return make(markers, lastMarkerPosition, lastMarkerBpm, sampleRate, subVersion);
}

// --- stored form ---

QString Beats::getVersion() const {
    return hasConstantTempo() ? kBeatGridVersion2 : kBeatMapVersion1;
}

QByteArray Beats::toByteArray() const {
    return hasConstantTempo() ? toBeatGridByteArray() : toBeatMapByteArray();
}

QByteArray Beats::toBeatGridByteArray() const {
    DEBUG_ASSERT(hasConstantTempo());
    // The stored anchor has 32 bits; an anchor beyond them (about 13 hours at
    // 44.1 kHz) is moved by whole beats onto the same grid.
    double anchor = std::floor(m_lastMarkerPosition.value());
    if (anchor < kIntMin || anchor > kIntMax) {
        const FrameDiff_t beatLength = lastBeatLengthFrames();
        if (util_isfinite(beatLength) && beatLength > 0) {
            const double beats = std::floor(anchor / beatLength);
            anchor = std::floor(anchor - beats * beatLength);
        }
        anchor = std::clamp(anchor, static_cast<double>(kIntMin), static_cast<double>(kIntMax));
    }
    track::io::BeatGrid grid;
    grid.mutable_first_beat()->set_frame_position(static_cast<std::int32_t>(anchor));
    grid.mutable_bpm()->set_bpm(m_lastMarkerBpm.value());
    return serialize(grid);
}

QByteArray Beats::toBeatMapByteArray() const {
    track::io::BeatMap map;
    track::io::OstrelBeatMarkers* pMarkers = map.mutable_beat_markers();
    pMarkers->set_version(kBeatMarkersVersion);
    pMarkers->set_last_marker_position(
            static_cast<std::int64_t>(lowerFrameBoundary(m_lastMarkerPosition).value()));
    pMarkers->set_last_marker_bpm(m_lastMarkerBpm.value());
    for (const BeatMarker& marker : m_markers) {
        track::io::OstrelBeatMarker* pMarker = pMarkers->add_markers();
        pMarker->set_frame_position(
                static_cast<std::int64_t>(lowerFrameBoundary(marker.position()).value()));
        pMarker->set_beats_till_next_marker(marker.beatsTillNextMarker());
    }
    // The plain beat list for readers without markers. Its positions have 32
    // bits; beats beyond them are left out (the markers keep them).
    const auto end = clastmarker() + 1;
    for (auto it = cfirstmarker(); it != end; ++it) {
        const double framePosition = std::floor(it->value());
        if (framePosition < kIntMin || framePosition > kIntMax) {
            continue;
        }
        map.add_beat()->set_frame_position(static_cast<std::int32_t>(framePosition));
    }
    return serialize(map);
}

// static
BeatsPointer Beats::fromByteArray(SampleRate sampleRate,
        const QString& beatsVersion,
        const QString& beatsSubVersion,
        const QByteArray& byteArray) {
    VERIFY_OR_DEBUG_ASSERT(!beatsVersion.isEmpty()) {
        return nullptr;
    }
    BeatsPointer pBeats;
    if (beatsVersion == kBeatGridVersion1 || beatsVersion == kBeatGridVersion2) {
        pBeats = fromBeatGridByteArray(sampleRate, beatsSubVersion, byteArray);
    } else if (beatsVersion == kBeatMapVersion1) {
        pBeats = fromBeatMapByteArray(sampleRate, beatsSubVersion, byteArray);
    } else {
        qWarning() << "Failed to deserialize Beats (" << beatsVersion << "): Invalid beats version";
        return nullptr;
    }
    if (!pBeats) {
        qWarning() << "Failed to deserialize Beats (" << beatsVersion << "): Parsing failed";
        return nullptr;
    }
    qDebug() << "Successfully deserialized Beats (" << beatsVersion << ")";
    return pBeats;
}

// static
BeatsPointer Beats::fromBeatGridByteArray(
        SampleRate sampleRate, const QString& subVersion, const QByteArray& byteArray) {
    VERIFY_OR_DEBUG_ASSERT(sampleRate.isValid()) {
        return nullptr;
    }
    double firstBeat = std::numeric_limits<double>::quiet_NaN();
    double bpm = 0;
    track::io::BeatGrid grid;
    if (grid.ParseFromArray(byteArray.constData(), static_cast<int>(byteArray.size()))) {
        firstBeat = grid.first_beat().frame_position();
        bpm = grid.bpm().bpm();
    } else if (byteArray.size() == 16) {
        // The oldest form: two little-endian doubles, BPM and first beat.
        const auto* pBytes = reinterpret_cast<const uchar*>(byteArray.constData());
        const auto readDouble = [pBytes](int offset) {
            quint64 bits = 0;
            for (int i = 7; i >= 0; --i) {
                bits = (bits << 8) | pBytes[offset + i];
            }
            double value;
            std::memcpy(&value, &bits, sizeof(value));
            return value;
        };
        bpm = readDouble(0);
        firstBeat = readDouble(8);
    }
    if (!util_isfinite(firstBeat) || !Bpm::isValidValue(bpm)) {
        return nullptr;
    }
    return fromConstTempo(sampleRate, FramePos(firstBeat), Bpm(bpm), subVersion);
}

// static
BeatsPointer Beats::fromBeatMapByteArray(
        SampleRate sampleRate, const QString& subVersion, const QByteArray& byteArray) {
    VERIFY_OR_DEBUG_ASSERT(sampleRate.isValid()) {
        return nullptr;
    }
    track::io::BeatMap map;
    if (!map.ParseFromArray(byteArray.constData(), static_cast<int>(byteArray.size()))) {
        return nullptr;
    }
    if (!map.has_beat_markers()) {
        // Written without markers: rebuild them from the beats.
        QVector<FramePos> beatPositions;
        beatPositions.reserve(map.beat_size());
        for (const track::io::Beat& beat : map.beat()) {
            beatPositions.append(FramePos(beat.frame_position()));
        }
        if (beatPositions.size() < 2) {
            qWarning() << "Failed to deserialize Beats: BeatMap contains only"
                       << beatPositions.size() << "beat(s), at least 2 are needed";
            return nullptr;
        }
        return fromBeatPositions(sampleRate, beatPositions, subVersion);
    }
    const track::io::OstrelBeatMarkers& stored = map.beat_markers();
    const auto isExact = [](std::int64_t position) {
        return position >= -kMaxExactFramePosition && position <= kMaxExactFramePosition;
    };
    if (!stored.has_version() || stored.version() != kBeatMarkersVersion ||
            !stored.has_last_marker_position() || !isExact(stored.last_marker_position()) ||
            !stored.has_last_marker_bpm() || !Bpm::isValidValue(stored.last_marker_bpm()) ||
            stored.markers_size() < 1) {
        return nullptr;
    }
    std::vector<BeatMarker> markers;
    markers.reserve(stored.markers_size());
    std::optional<std::int64_t> previousPosition;
    for (const track::io::OstrelBeatMarker& marker : stored.markers()) {
        if (!marker.has_frame_position() || !marker.has_beats_till_next_marker() ||
                !isExact(marker.frame_position()) || marker.beats_till_next_marker() <= 0 ||
                marker.frame_position() >= stored.last_marker_position() ||
                (previousPosition && marker.frame_position() <= *previousPosition)) {
            return nullptr;
        }
        previousPosition = marker.frame_position();
        markers.emplace_back(FramePos(static_cast<double>(marker.frame_position())),
                marker.beats_till_next_marker());
    }
    return fromBeatMarkers(sampleRate, markers,
            FramePos(static_cast<double>(stored.last_marker_position())),
            Bpm(stored.last_marker_bpm()), subVersion);
}

// --- queries ---

bool Beats::isValid() const {
    return m_isValid;
}

Beats::ConstIterator Beats::iteratorFromWithinMarkers(double position) const {
    if (m_markers.empty()) {
        return clastmarker();
    }
    // The stretch that holds the position, by bisection over the markers,
    // then the beat inside it in closed form, corrected against the same
    // values the iterator computes.
    const auto markerPositionsEnd =
            m_markerPositions.cbegin() + static_cast<std::ptrdiff_t>(m_markers.size());
    const auto found = std::upper_bound(m_markerPositions.cbegin(), markerPositionsEnd, position);
    const std::size_t index =
            found == m_markerPositions.cbegin()
                    ? 0
                    : static_cast<std::size_t>(found - m_markerPositions.cbegin()) - 1;
    const auto markerIt = m_markers.cbegin() + static_cast<std::ptrdiff_t>(index);
    const int beatCount = markerIt->beatsTillNextMarker();
    if (beatCount <= 0) {
        return ConstIterator(this, markerIt, 0);
    }
    const double markerPos = m_markerPositions[index];
    const double nextMarkerPos = m_markerPositions[index + 1];
    const FrameDiff_t beatLength = m_beatLengths[index];
    const auto beatValue = [&](int k) {
        return k == beatCount ? nextMarkerPos : markerPos + k * beatLength;
    };
    const double estimate = std::ceil((position - markerPos) / beatLength);
    int k = 0;
    if (estimate > 0) {
        k = estimate >= beatCount ? beatCount : static_cast<int>(estimate);
    }
    while (k > 0 && beatValue(k - 1) >= position) {
        --k;
    }
    while (k < beatCount && beatValue(k) < position) {
        ++k;
    }
    if (k == beatCount) {
        return ConstIterator(this, markerIt + 1, 0);
    }
    return ConstIterator(this, markerIt, k);
}

Beats::ConstIterator Beats::iteratorFrom(FramePos position) const {
    DEBUG_ASSERT(isValid());
    if (!position.isValid()) {
        return cend();
    }
    const double pos = position.value();
    if (pos > m_markerPositions.back()) {
        // In the tail: beat k lies at last marker position + k x L(tail).
        const double lastMarkerPos = m_markerPositions.back();
        const FrameDiff_t beatLength = m_beatLengths.back();
        const double estimate = std::ceil((pos - lastMarkerPos) / beatLength);
        if (!(estimate < kIntMax)) {
            return cend();
        }
        const int k = firstBeatAtOrAfter(lastMarkerPos, beatLength, pos, estimate, 1, kIntMax);
        return ConstIterator(this, m_markers.cend(), k);
    }
    if (m_markerPositions.front() <= pos) {
        return iteratorFromWithinMarkers(pos);
    }
    // Before the first marker the first stretch continues backwards.
    const double firstMarkerPos = m_markerPositions.front();
    const FrameDiff_t beatLength = m_beatLengths.front();
    const double estimate = std::floor((firstMarkerPos - pos) / beatLength);
    if (!(estimate <= kIntMax)) {
        return cbegin();
    }
    const int k = firstBeatAtOrAfter(firstMarkerPos, beatLength, pos, -estimate, kIntMin, 0);
    return ConstIterator(this, m_markers.cbegin(), k);
}

FramePos Beats::findNextBeat(FramePos position) const {
    if (!position.isValid()) {
        return audio::kInvalidFramePos;
    }
    return *iteratorFrom(position);
}

FramePos Beats::findPrevBeat(FramePos position) const {
    if (!position.isValid()) {
        return audio::kInvalidFramePos;
    }
    const ConstIterator it = iteratorFrom(position);
    if (*it == position) {
        return position;
    }
    return *(it - 1);
}

FramePos Beats::findNthBeat(FramePos position, int n) const {
    if (n == 0 || !position.isValid()) {
        return audio::kInvalidFramePos;
    }
    const ConstIterator it = iteratorFrom(position);
    if (n > 0) {
        return *(it + (n - 1));
    }
    if (*it == position) {
        return *(it + (n + 1));
    }
    return *(it + n);
}

bool Beats::findPrevNextBeats(FramePos position,
        FramePos* prevBeatPosition,
        FramePos* nextBeatPosition,
        bool snapToNearBeats) const {
    FramePos prev = audio::kInvalidFramePos;
    FramePos next = audio::kInvalidFramePos;
    bool result = false;
    if (position.isValid()) {
        ConstIterator it = iteratorFrom(position);
        if (it == cend()) {
            prev = *it;
        } else if (it == cbegin()) {
            next = *it;
        } else if (*it == position) {
            prev = *it;
            next = *(it + 1);
            result = true;
        } else {
            DEBUG_ASSERT(*it > position);
            const ConstIterator before = it - 1;
            bool onNextBeat = false;
            if (snapToNearBeats) {
                const double beatFraction = fractionOfBeatBefore(*before, position, *it);
                DEBUG_ASSERT(beatFraction > 0 && beatFraction < 1);
                onNextBeat = beatFraction < kSnapToBeatFraction;
            }
            if (onNextBeat) {
                prev = *it;
                next = *(it + 1);
            } else {
                prev = *before;
                next = *it;
            }
            result = true;
        }
    }
    if (prevBeatPosition) {
        *prevBeatPosition = prev;
    }
    if (nextBeatPosition) {
        *nextBeatPosition = next;
    }
    return result;
}

FramePos Beats::findClosestBeat(FramePos position) const {
    if (!isValid() || !position.isValid()) {
        return audio::kInvalidFramePos;
    }
    FramePos prev;
    FramePos next;
    findPrevNextBeats(position, &prev, &next, false);
    if (!prev.isValid()) {
        return next;
    }
    if (!next.isValid()) {
        return prev;
    }
    return (position - prev < next - position) ? prev : next;
}

FramePos Beats::snapPosToNearBeat(FramePos position) const {
    if (!position.isValid()) {
        return position;
    }
    FramePos prev;
    FramePos next;
    findPrevNextBeats(position, &prev, &next, true);
    if (prev.isValid() && prev > position) {
        return prev;
    }
    if (next.isValid() && next < position) {
        return next;
    }
    return position;
}

FramePos Beats::findNBeatsFromPosition(FramePos position, double beats) const {
    if (beats == 0 || !util_isfinite(beats) || !position.isValid()) {
        return position;
    }
    ConstIterator it = iteratorFrom(position);
    if (*it != position) {
        DEBUG_ASSERT(*it > position);
        beats += (position - *it) / (it - 1).beatLengthFrames();
    }
    const double fullBeats = std::trunc(beats);
    const double fractionBeats = beats - fullBeats;
    const int n = static_cast<int>(
            std::clamp(fullBeats, static_cast<double>(kIntMin), static_cast<double>(kIntMax)));
    DEBUG_ASSERT(n == fullBeats);
    it += n;
    if (fractionBeats >= 0) {
        return *it + fractionBeats * it.beatLengthFrames();
    }
    return *it + fractionBeats * (it - 1).beatLengthFrames();
}

int Beats::numBeatsInRange(FramePos startPosition, FramePos endPosition) const {
    if (!endPosition.isValid() || endPosition.value() <= 0) {
        return -1;
    }
    const FramePos start = snapPosToNearBeat(startPosition);
    if (!start.isValid()) {
        return 0;
    }
    // The beats from the start up to the first one at or after the end.
    const ConstIterator first = iteratorFrom(start);
    const ConstIterator last = iteratorFrom(endPosition);
    std::int64_t count = last - first;
    if (last == cend() && *last < endPosition) {
        // Capped: the latest representable beat lies before the end too.
        ++count;
    }
    return count > 0 ? clampToInt(count) : 0;
}

Bpm Beats::getBpmInRange(FramePos startPosition, FramePos endPosition) const {
    if (!startPosition.isValid() || !endPosition.isValid() || endPosition <= startPosition) {
        return Bpm();
    }
    if (m_markers.empty() || startPosition >= m_lastMarkerPosition) {
        return m_lastMarkerBpm;
    }
    // BPM x 100 of a stretch of `count` beats over `length` frames.
    const auto bpmKey = [this](double count, FrameDiff_t length) -> std::int64_t {
        const double key = std::round(count * 6000.0 * m_sampleRate.toDouble() / length);
        if (!(key >= 0 && key < 9.0e18)) {
            return 0;
        }
        return static_cast<std::int64_t>(key);
    };
    if (endPosition <= m_markers.front().position()) {
        // Before the first marker the first stretch continues backwards.
        const BeatMarker& first = m_markers.front();
        return Bpm(bpmKey(first.beatsTillNextMarker(),
                           markerPosition(m_markers.cbegin() + 1) - first.position()) *
                   0.01);
    }
    // Duration per tempo in the order met, so that the first of equal
    // durations wins.
    std::vector<std::pair<std::int64_t, FrameDiff_t>> durations;
    std::unordered_map<std::int64_t, std::size_t> indexOfKey;
    const auto addDuration = [&](std::int64_t key, FrameDiff_t duration) {
        const auto [it, inserted] = indexOfKey.try_emplace(key, durations.size());
        if (inserted) {
            durations.emplace_back(key, duration);
        } else {
            durations[it->second].second += duration;
        }
    };
    if (endPosition > m_lastMarkerPosition) {
        DEBUG_ASSERT(startPosition < m_lastMarkerPosition);
        addDuration(static_cast<std::int64_t>(std::round(m_lastMarkerBpm.value() * 100.0)),
                endPosition - m_lastMarkerPosition);
    }
    // From the last marker before the end of the range backwards (markers
    // at or after the end contribute nothing).
    const auto markerPositionsEnd =
            m_markerPositions.cbegin() + static_cast<std::ptrdiff_t>(m_markers.size());
    const auto firstAtOrAfterEnd =
            std::lower_bound(m_markerPositions.cbegin(), markerPositionsEnd, endPosition.value());
    const auto lastBeforeEnd =
            static_cast<std::size_t>(firstAtOrAfterEnd - m_markerPositions.cbegin());
    FramePos next = markerPosition(m_markers.cbegin() + static_cast<std::ptrdiff_t>(lastBeforeEnd));
    for (auto it = std::make_reverse_iterator(
                 m_markers.cbegin() + static_cast<std::ptrdiff_t>(lastBeforeEnd));
            it != m_markers.crend(); ++it) {
        if (startPosition >= next) {
            break;
        }
        const FramePos position = it->position();
        const FrameDiff_t length = next - position;
        FrameDiff_t overlap = length;
        if (endPosition < next) {
            overlap -= next - endPosition;
        }
        if (position < startPosition) {
            overlap -= startPosition - position;
        }
        if (std::next(it) == m_markers.crend() && position > startPosition) {
            overlap += position - startPosition;
        }
        addDuration(bpmKey(it->beatsTillNextMarker(), length), overlap);
        next = position;
    }
    if (durations.empty()) {
        return Bpm();
    }
    auto best = durations.cbegin();
    for (auto it = durations.cbegin(); it != durations.cend(); ++it) {
        if (it->second > best->second) {
            best = it;
        }
    }
    return Bpm(best->first * 0.01);
}

Bpm Beats::getBpmAroundPosition(FramePos position, int n) const {
    if (m_markers.empty()) {
        return m_lastMarkerBpm;
    }
    const std::int64_t numberOfBeats = std::int64_t{2} * n;
    if (numberOfBeats < 1 || !position.isValid()) {
        return Bpm();
    }
    const int steps = clampToInt(numberOfBeats);
    ConstIterator it = iteratorFrom(position);
    it -= n;
    FramePos lowerFrame = *it;
    it += steps;
    const FramePos upperFrame = *it;
    if (it == cend()) {
        it -= steps;
        lowerFrame = *it;
    }
    return BeatUtils::calculateAverageBpm(steps, m_sampleRate, lowerFrame, upperFrame);
}

// --- edits ---

std::optional<BeatsPointer> Beats::tryTranslate(FrameDiff_t offsetFrames) const {
    std::vector<BeatMarker> markers;
    markers.reserve(m_markers.size());
    for (const BeatMarker& marker : m_markers) {
        markers.emplace_back(
                lowerFrameBoundary(marker.position() + offsetFrames), marker.beatsTillNextMarker());
    }
    return make(std::move(markers), lowerFrameBoundary(m_lastMarkerPosition + offsetFrames),
            m_lastMarkerBpm, m_sampleRate, m_subVersion);
}

std::optional<BeatsPointer> Beats::tryTranslateBeats(double beats) const {
    if (!hasConstantTempo()) {
        return std::nullopt;
    }
    const FrameDiff_t offsetFrames = beats * lastBeatLengthFrames();
    return make({}, lowerFrameBoundary(m_lastMarkerPosition + offsetFrames), m_lastMarkerBpm,
            m_sampleRate, m_subVersion);
}

std::optional<BeatsPointer> Beats::tryScale(BpmScale scale) const {
    const std::optional<ScaleFraction> fraction = scaleFraction(scale);
    VERIFY_OR_DEBUG_ASSERT(fraction && "scale value invalid") {
        return std::nullopt;
    }
    // Exact in integers: 2/3 x 6 must give 4, not 3.9999999999999996.
    const double factor = static_cast<double>(fraction->numerator) / fraction->denominator;
    std::vector<BeatMarker> markers;
    markers.reserve(m_markers.size());
    for (const BeatMarker& marker : m_markers) {
        const std::int64_t scaled =
                std::int64_t{marker.beatsTillNextMarker()} * fraction->numerator;
        if (scaled % fraction->denominator != 0 || scaled / fraction->denominator > kIntMax) {
            qWarning() << "Marker with" << marker.beatsTillNextMarker()
                       << "beats till next marker cannot be scaled by" << factor;
            return std::nullopt;
        }
        markers.emplace_back(marker.position(), static_cast<int>(scaled / fraction->denominator));
    }
    return make(std::move(markers), m_lastMarkerPosition, m_lastMarkerBpm * factor, m_sampleRate,
            m_subVersion);
}

std::optional<BeatsPointer> Beats::trySetBpm(Bpm bpm) const {
    return make({}, *cfirstmarker(), bpm, m_sampleRate, m_subVersion);
}

}  // namespace kwelo
