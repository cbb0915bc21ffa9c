#pragma once

#include <QDateTime>
#include <QDebug>
#include <QString>

#include "audio/streaminfo.h"
#include "track/albuminfo.h"
#include "track/trackinfo.h"
#include "util/duration.h"

namespace kwelo {

// Between artist and title in file names.
inline const QString kArtistTitleSeparatorWithSpaces = QStringLiteral(" - ");
inline const QString kArtistTitleSeparator = QStringLiteral("_-_");

// The tags of a track together with the properties of its audio stream.
class TrackMetadata final {
  public:
    const audio::StreamInfo& getStreamInfo() const {
        return m_streamInfo;
    }
    void setStreamInfo(const audio::StreamInfo& streamInfo) {
        m_streamInfo = streamInfo;
    }
    audio::StreamInfo* ptrStreamInfo() {
        return &m_streamInfo;
    }
    // Replaces the stream info when it differs; logs each valid property
    // that changes to another valid value.
    bool updateStreamInfoFromSource(const audio::StreamInfo& streamInfo);

    const AlbumInfo& getAlbumInfo() const {
        return m_albumInfo;
    }
    void setAlbumInfo(const AlbumInfo& albumInfo) {
        m_albumInfo = albumInfo;
    }
    AlbumInfo* ptrAlbumInfo() {
        return &m_albumInfo;
    }
    AlbumInfo& refAlbumInfo() {
        return m_albumInfo;
    }

    const TrackInfo& getTrackInfo() const {
        return m_trackInfo;
    }
    void setTrackInfo(const TrackInfo& trackInfo) {
        m_trackInfo = trackInfo;
    }
    TrackInfo* ptrTrackInfo() {
        return &m_trackInfo;
    }
    TrackInfo& refTrackInfo() {
        return m_trackInfo;
    }

    // Whether a file tag differs; the stream info is not a tag.
    bool anyFileTagsModified(
            const TrackMetadata& other, Bpm::Comparison cmp = Bpm::Comparison::Exact) const;

    // BPM and replay gain as they survive formatting and parsing.
    void normalizeBeforeExport();

    // Empty when the bitrate is not valid.
    QString getBitrateText() const;
    // Whole seconds are rounded first.
    QString getDurationText(Duration::Precision precision) const;

    // The trimmed text without blanks as an ISO 8601 date, or date and
    // time (a date alone gives midnight; a bare year is not valid).
    static QDate parseDate(const QString& text);
    static QDateTime parseDateTime(const QString& text);

    // The year of a date text, or of the number before the first "-";
    // 0 with ok cleared when there is none.
    static int parseCalendarYear(const QString& text, bool* pValid = nullptr);
    static QString formatCalendarYear(const QString& text, bool* pValid = nullptr);

    friend bool operator==(const TrackMetadata& lhs, const TrackMetadata& rhs) {
        return lhs.m_streamInfo == rhs.m_streamInfo && lhs.m_albumInfo == rhs.m_albumInfo &&
               lhs.m_trackInfo.compareEq(rhs.m_trackInfo, Bpm::Comparison::Exact);
    }
    friend bool operator!=(const TrackMetadata& lhs, const TrackMetadata& rhs) {
        return !(lhs == rhs);
    }

  private:
    audio::StreamInfo m_streamInfo;
    AlbumInfo m_albumInfo;
    TrackInfo m_trackInfo;
};

QDebug operator<<(QDebug dbg, const TrackMetadata& arg);

}  // namespace kwelo
