#include "track/cue.h"

#include <limits>

#include "util/assert.h"
#include "util/color/predefinedcolorpalettes.h"

using kwelo::CueType;
using kwelo::audio::FramePos;

namespace {

std::optional<double> positionFramesToMillis(
        FramePos position, kwelo::audio::SampleRate sampleRate) {
    VERIFY_OR_DEBUG_ASSERT(sampleRate.isValid()) {
        return std::nullopt;
    }
    if (!position.isValid()) {
        return std::nullopt;
    }
    return position.value() * 1000 / sampleRate.toDouble();
}

FramePos positionMillisToFrames(
        const std::optional<double>& positionMillis, kwelo::audio::SampleRate sampleRate) {
    if (!positionMillis) {
        return FramePos();
    }
    VERIFY_OR_DEBUG_ASSERT(sampleRate.isValid()) {
        return FramePos();
    }
    return FramePos(sampleRate.toDouble() * 0.001 * *positionMillis);
}

void advanceRevision(quint64* pRevision) {
    if (*pRevision < std::numeric_limits<quint64>::max()) {
        ++*pRevision;
    }
}

}  // namespace

Cue::Cue(DbId id,
        CueType type,
        FramePos position,
        double length,
        int hotCue,
        const QString& label,
        kwelo::RgbColor color) :
        m_changeRevision(0),
        m_bDirty(false),
        m_dbId(id),
        m_type(type),
        m_startPosition(position),
        m_iHotCue(hotCue),
        m_label(label),
        m_color(color) {
    DEBUG_ASSERT(m_dbId.isValid());
    if (length != 0) {
        m_endPosition = position.isValid() ? position + length : FramePos(0) + length;
    }
}

Cue::Cue(CueType type,
        int hotCueIndex,
        FramePos startPosition,
        FramePos endPosition,
        kwelo::RgbColor color) :
        m_changeRevision(0),
        m_bDirty(true),
        m_type(type),
        m_startPosition(startPosition),
        m_endPosition(endPosition),
        m_iHotCue(hotCueIndex),
        m_color(color) {
    DEBUG_ASSERT(m_iHotCue == kNoHotCue || m_iHotCue >= kwelo::kFirstHotCueIndex);
    DEBUG_ASSERT(m_startPosition.isValid() || m_endPosition.isValid());
    DEBUG_ASSERT(!m_dbId.isValid());
}

Cue::Cue(const kwelo::CueInfo& cueInfo, kwelo::audio::SampleRate sampleRate, bool setDirty) :
        m_changeRevision(0),
        m_bDirty(setDirty),
        m_type(cueInfo.getType()),
        m_startPosition(positionMillisToFrames(cueInfo.getStartPositionMillis(), sampleRate)),
        m_endPosition(positionMillisToFrames(cueInfo.getEndPositionMillis(), sampleRate)),
        m_iHotCue(cueInfo.getHotCueIndex().value_or(kNoHotCue)),
        m_label(cueInfo.getLabel()),
        m_color(cueInfo.getColor().value_or(kwelo::PredefinedColorPalettes::kDefaultCueColor)) {
}

void Cue::markChangedAndUnlock(QMutexLocker<QMutex>* pLock) {
    m_bDirty = true;
    advanceRevision(&m_changeRevision);
    pLock->unlock();
    emit updated();
}

bool Cue::isDirty() const {
    const QMutexLocker lock(&m_mutex);
    return m_bDirty;
}

void Cue::setDirty(bool dirty) {
    const QMutexLocker lock(&m_mutex);
    m_bDirty = dirty;
}

DbId Cue::getId() const {
    const QMutexLocker lock(&m_mutex);
    return m_dbId;
}

void Cue::setId(DbId dbId) {
    const QMutexLocker lock(&m_mutex);
    m_dbId = dbId;
}

CueType Cue::getType() const {
    const QMutexLocker lock(&m_mutex);
    return m_type;
}

void Cue::setType(CueType type) {
    QMutexLocker lock(&m_mutex);
    if (m_type == type) {
        return;
    }
    m_type = type;
    markChangedAndUnlock(&lock);
}

FramePos Cue::getPosition() const {
    const QMutexLocker lock(&m_mutex);
    return m_startPosition;
}

void Cue::setStartPosition(FramePos position) {
    QMutexLocker lock(&m_mutex);
    if (m_startPosition == position) {
        return;
    }
    m_startPosition = position;
    markChangedAndUnlock(&lock);
}

FramePos Cue::getEndPosition() const {
    const QMutexLocker lock(&m_mutex);
    return m_endPosition;
}

void Cue::setEndPosition(FramePos position) {
    QMutexLocker lock(&m_mutex);
    if (m_endPosition == position) {
        return;
    }
    m_endPosition = position;
    markChangedAndUnlock(&lock);
}

Cue::StartAndEndPositions Cue::getStartAndEndPosition() const {
    const QMutexLocker lock(&m_mutex);
    return StartAndEndPositions{m_startPosition, m_endPosition};
}

void Cue::setStartAndEndPosition(FramePos startPosition, FramePos endPosition) {
    QMutexLocker lock(&m_mutex);
    if (m_startPosition == startPosition && m_endPosition == endPosition) {
        return;
    }
    m_startPosition = startPosition;
    m_endPosition = endPosition;
    markChangedAndUnlock(&lock);
}

void Cue::shiftPositionFrames(kwelo::audio::FrameDiff_t frameOffset) {
    QMutexLocker lock(&m_mutex);
    if (m_startPosition.isValid()) {
        m_startPosition += frameOffset;
    }
    if (m_endPosition.isValid()) {
        m_endPosition += frameOffset;
    }
    markChangedAndUnlock(&lock);
}

double Cue::getLengthFrames() const {
    const QMutexLocker lock(&m_mutex);
    if (!m_endPosition.isValid()) {
        return 0;
    }
    if (!m_startPosition.isValid()) {
        return m_endPosition.value();
    }
    return m_endPosition - m_startPosition;
}

int Cue::getHotCue() const {
    const QMutexLocker lock(&m_mutex);
    return m_iHotCue;
}

void Cue::setHotCue(int n) {
    VERIFY_OR_DEBUG_ASSERT(n >= kwelo::kFirstHotCueIndex) {
        return;
    }
    const QMutexLocker lock(&m_mutex);
    if (m_iHotCue == n) {
        return;
    }
    m_iHotCue = n;
    m_bDirty = true;
    advanceRevision(&m_changeRevision);
}

QString Cue::getLabel() const {
    const QMutexLocker lock(&m_mutex);
    return m_label;
}

void Cue::setLabel(const QString& label) {
    QMutexLocker lock(&m_mutex);
    if (m_label == label) {
        return;
    }
    m_label = label;
    markChangedAndUnlock(&lock);
}

kwelo::RgbColor Cue::getColor() const {
    const QMutexLocker lock(&m_mutex);
    return m_color;
}

void Cue::setColor(kwelo::RgbColor color) {
    QMutexLocker lock(&m_mutex);
    if (m_color == color) {
        return;
    }
    m_color = color;
    markChangedAndUnlock(&lock);
}

kwelo::CueInfo Cue::getCueInfo(kwelo::audio::SampleRate sampleRate) const {
    const QMutexLocker lock(&m_mutex);
    return kwelo::CueInfo(m_type, positionFramesToMillis(m_startPosition, sampleRate),
            positionFramesToMillis(m_endPosition, sampleRate),
            m_iHotCue == kNoHotCue ? std::nullopt : std::make_optional(m_iHotCue), m_label,
            m_color);
}

std::optional<quint64> Cue::projectCaptureRevision() const {
    if (!m_mutex.tryLock()) {
        return std::nullopt;
    }
    const quint64 revision = m_changeRevision;
    m_mutex.unlock();
    return revision;
}

void CuePointer::deleteLater(Cue* pCue) {
    if (pCue) {
        pCue->deleteLater();
    }
}
