#pragma once

#include <QDebug>
#include <QString>

#include "track/bpm.h"
#include "track/replaygain.h"
#include "track/serato/seratotags.h"

namespace kwelo {

// The descriptive tags of one track, as read from or written into a file.
// Setters store their values unchanged (no trimming).
class TrackInfo final {
  public:
    // Sets the artist and/or the title from a file name (without directory);
    // with splitArtistTitle "Artist - Title.ext" gives both. Fields that are
    // not found keep their values. Returns whether anything was set.
    bool parseArtistTitleFromFileName(const QString& fileName, bool splitArtistTitle);

    // Texts exactly (a null and an empty text are equal), the BPM with the
    // given comparison, replay gain and Serato tags.
    bool compareEq(const TrackInfo& other, Bpm::Comparison cmp = Bpm::Comparison::Exact) const;

#define KWELO_TRACKINFO_FIELD(Type, Name, Member) \
    const Type& get##Name() const {               \
        return Member;                            \
    }                                             \
    void set##Name(const Type& value) {           \
        Member = value;                           \
    }                                             \
    Type* ptr##Name() {                           \
        return &Member;                           \
    }

    KWELO_TRACKINFO_FIELD(QString, Artist, m_artist)
    KWELO_TRACKINFO_FIELD(Bpm, Bpm, m_bpm)
    KWELO_TRACKINFO_FIELD(QString, Comment, m_comment)
    KWELO_TRACKINFO_FIELD(QString, Composer, m_composer)
    KWELO_TRACKINFO_FIELD(QString, Genre, m_genre)
    KWELO_TRACKINFO_FIELD(QString, Grouping, m_grouping)
    KWELO_TRACKINFO_FIELD(QString, KeyText, m_keyText)
    KWELO_TRACKINFO_FIELD(ReplayGain, ReplayGain, m_replayGain)
    KWELO_TRACKINFO_FIELD(SeratoTags, SeratoTags, m_seratoTags)
    KWELO_TRACKINFO_FIELD(QString, Title, m_title)
    KWELO_TRACKINFO_FIELD(QString, TrackNumber, m_trackNumber)
    KWELO_TRACKINFO_FIELD(QString, TrackTotal, m_trackTotal)
    KWELO_TRACKINFO_FIELD(QString, Year, m_year)

#undef KWELO_TRACKINFO_FIELD

  private:
    QString m_artist;
    Bpm m_bpm;
    QString m_comment;
    QString m_composer;
    QString m_genre;
    QString m_grouping;
    QString m_keyText;
    ReplayGain m_replayGain;
    SeratoTags m_seratoTags;
    QString m_title;
    QString m_trackNumber;
    QString m_trackTotal;
    QString m_year;
};

inline bool operator==(const TrackInfo& lhs, const TrackInfo& rhs) {
    return lhs.compareEq(rhs);
}
inline bool operator!=(const TrackInfo& lhs, const TrackInfo& rhs) {
    return !(lhs == rhs);
}

QDebug operator<<(QDebug dbg, const TrackInfo& arg);

}  // namespace kwelo
