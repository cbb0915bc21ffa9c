#pragma once

#include <QDebug>
#include <QString>

namespace kwelo {

// The album tags of a track.
class AlbumInfo final {
  public:
    const QString& getArtist() const {
        return m_artist;
    }
    void setArtist(const QString& artist) {
        m_artist = artist;
    }
    QString* ptrArtist() {
        return &m_artist;
    }

    const QString& getTitle() const {
        return m_title;
    }
    void setTitle(const QString& title) {
        m_title = title;
    }
    QString* ptrTitle() {
        return &m_title;
    }

    friend bool operator==(const AlbumInfo& lhs, const AlbumInfo& rhs) {
        return lhs.m_artist == rhs.m_artist && lhs.m_title == rhs.m_title;
    }
    friend bool operator!=(const AlbumInfo& lhs, const AlbumInfo& rhs) {
        return !(lhs == rhs);
    }

  private:
    QString m_artist;
    QString m_title;
};

// "AlbumInfo{artist: "..." title: "..."}"
QDebug operator<<(QDebug dbg, const AlbumInfo& arg);

}  // namespace kwelo
