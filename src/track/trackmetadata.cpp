#include "track/trackmetadata.h"

#include <cmath>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("TrackMetadata");

QString prepareDateText(const QString& text) {
    QString prepared = text.trimmed();
    prepared.remove(QChar(' '));
    return prepared;
}

}  // namespace

bool TrackMetadata::updateStreamInfoFromSource(const audio::StreamInfo& streamInfo) {
    if (m_streamInfo == streamInfo) {
        return false;
    }
    if (Logging::debugEnabled()) {
        const auto& oldSignal = m_streamInfo.getSignalInfo();
        const auto& newSignal = streamInfo.getSignalInfo();
        if (oldSignal.getChannelCount().isValid() && newSignal.getChannelCount().isValid() &&
                oldSignal.getChannelCount() != newSignal.getChannelCount()) {
            kLogger.debug() << "Modifying channel count:" << oldSignal.getChannelCount() << "->"
                            << newSignal.getChannelCount();
        }
        if (oldSignal.getSampleRate().isValid() && newSignal.getSampleRate().isValid() &&
                oldSignal.getSampleRate() != newSignal.getSampleRate()) {
            kLogger.debug() << "Modifying sample rate:" << oldSignal.getSampleRate() << "->"
                            << newSignal.getSampleRate();
        }
        if (m_streamInfo.getBitrate().isValid() && streamInfo.getBitrate().isValid() &&
                m_streamInfo.getBitrate() != streamInfo.getBitrate()) {
            kLogger.debug() << "Modifying bitrate:" << m_streamInfo.getBitrate() << "->"
                            << streamInfo.getBitrate();
        }
        if (m_streamInfo.getDuration() > Duration::empty() &&
                streamInfo.getDuration() > Duration::empty() &&
                m_streamInfo.getDuration() != streamInfo.getDuration()) {
            kLogger.debug() << "Modifying duration:" << m_streamInfo.getDuration() << "->"
                            << streamInfo.getDuration();
        }
    }
    m_streamInfo = streamInfo;
    return true;
}

bool TrackMetadata::anyFileTagsModified(const TrackMetadata& other, Bpm::Comparison cmp) const {
    return m_albumInfo != other.m_albumInfo || !m_trackInfo.compareEq(other.m_trackInfo, cmp);
}

void TrackMetadata::normalizeBeforeExport() {
    m_trackInfo.ptrBpm()->normalizeBeforeExport();
    m_trackInfo.ptrReplayGain()->normalizeBeforeExport();
}

QString TrackMetadata::getBitrateText() const {
    if (!m_streamInfo.getBitrate().isValid()) {
        return QString();
    }
    return QString::number(m_streamInfo.getBitrate().value());
}

QString TrackMetadata::getDurationText(Duration::Precision precision) const {
    double seconds = m_streamInfo.getDuration().toDoubleSeconds();
    if (precision == Duration::Precision::Seconds) {
        seconds = std::round(seconds);
    }
    return DurationBase::formatTime(seconds, precision);
}

QDate TrackMetadata::parseDate(const QString& text) {
    return QDate::fromString(prepareDateText(text), Qt::ISODate);
}

QDateTime TrackMetadata::parseDateTime(const QString& text) {
    const QString prepared = prepareDateText(text);
    // A bare year or year and month is not a date.
    if (prepared.size() < 10) {
        return QDateTime();
    }
    QDateTime dateTime = QDateTime::fromString(prepared, Qt::ISODate);
    if (!dateTime.isValid()) {
        const QDate date = QDate::fromString(prepared, Qt::ISODate);
        if (date.isValid()) {
            dateTime = date.startOfDay();
        }
    }
    return dateTime;
}

int TrackMetadata::parseCalendarYear(const QString& text, bool* pValid) {
    const QDateTime dateTime = parseDateTime(text);
    if (dateTime.isValid() && dateTime.date().year() > 0) {
        if (pValid) {
            *pValid = true;
        }
        return dateTime.date().year();
    }
    bool ok = false;
    const int year = text.section(QChar('-'), 0, 0).trimmed().toInt(&ok);
    ok = ok && year > 0;
    if (pValid) {
        *pValid = ok;
    }
    return ok ? year : 0;
}

QString TrackMetadata::formatCalendarYear(const QString& text, bool* pValid) {
    bool ok = false;
    const int year = parseCalendarYear(text, &ok);
    if (pValid) {
        *pValid = ok;
    }
    return ok ? QString::number(year) : QString();
}

QDebug operator<<(QDebug dbg, const TrackMetadata& arg) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "TrackMetadata{streamInfo:" << arg.getStreamInfo()
                  << " trackInfo:" << arg.getTrackInfo() << " albumInfo:" << arg.getAlbumInfo()
                  << '}';
    return dbg;
}

}  // namespace kwelo
