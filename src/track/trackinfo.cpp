#include "track/trackinfo.h"

#include "track/trackmetadata.h"

namespace kwelo {

bool TrackInfo::parseArtistTitleFromFileName(const QString& fileName, bool splitArtistTitle) {
    bool modified = false;
    const QString trimmedName = fileName.trimmed();
    QString titleWithFileType = trimmedName;
    if (splitArtistTitle) {
        QString joined = trimmedName;
        joined.replace(kArtistTitleSeparatorWithSpaces, kArtistTitleSeparator);
        if (joined.count(kArtistTitleSeparator) == 1) {
            const qsizetype index = joined.indexOf(kArtistTitleSeparator);
            const QString artist = joined.left(index).trimmed();
            if (!artist.isEmpty()) {
                setArtist(artist);
                modified = true;
            }
            titleWithFileType = joined.mid(index + kArtistTitleSeparator.size()).trimmed();
        }
    }
    QString title = titleWithFileType;
    const qsizetype lastDot = title.lastIndexOf(QChar('.'));
    if (lastDot >= 0) {
        title = title.left(lastDot);
    }
    title = title.trimmed();
    if (!title.isEmpty()) {
        setTitle(title);
        modified = true;
    }
    return modified;
}

namespace {

// A null and an empty text are equal.
bool textEq(const QString& lhs, const QString& rhs) {
    return lhs.isEmpty() ? rhs.isEmpty() : lhs == rhs;
}

}  // namespace

bool TrackInfo::compareEq(const TrackInfo& other, Bpm::Comparison cmp) const {
    return textEq(m_artist, other.m_artist) && m_bpm.compareEq(other.m_bpm, cmp) &&
           textEq(m_comment, other.m_comment) && textEq(m_composer, other.m_composer) &&
           textEq(m_genre, other.m_genre) && textEq(m_grouping, other.m_grouping) &&
           textEq(m_keyText, other.m_keyText) && m_replayGain == other.m_replayGain &&
           m_seratoTags == other.m_seratoTags && textEq(m_title, other.m_title) &&
           textEq(m_trackNumber, other.m_trackNumber) && textEq(m_trackTotal, other.m_trackTotal) &&
           textEq(m_year, other.m_year);
}

QDebug operator<<(QDebug dbg, const TrackInfo& arg) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "TrackInfo{";
    dbg << "artist:" << arg.getArtist();
    dbg << " bpm:" << arg.getBpm();
    dbg << " comment:" << arg.getComment();
    dbg << " composer:" << arg.getComposer();
    dbg << " genre:" << arg.getGenre();
    dbg << " grouping:" << arg.getGrouping();
    dbg << " keyText:" << arg.getKeyText();
    dbg << " replayGain:" << arg.getReplayGain();
    dbg << " seratoTags:"
        << "SeratoTags";
    dbg << " title:" << arg.getTitle();
    dbg << " trackNumber:" << arg.getTrackNumber();
    dbg << " trackTotal:" << arg.getTrackTotal();
    dbg << " year:" << arg.getYear();
    dbg << '}';
    return dbg;
}

QDebug operator<<(QDebug dbg, const AlbumInfo& arg) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "AlbumInfo{artist:" << arg.getArtist() << " title:" << arg.getTitle() << '}';
    return dbg;
}

}  // namespace kwelo
