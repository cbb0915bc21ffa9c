#pragma once

#include <QFileInfo>
#include <QString>
#include <QUrl>

#include "sources/audiosource.h"
#include "sources/metadatasourcetaglib.h"

namespace kwelo {

// The base of every decoder: the audio source of one local file that is also
// the metadata source of its tags, tagged with the file's type ("mp3",
// "flac", "stem.mp4", ...).
class SoundSource : public AudioSource, public MetadataSourceTagLib {
  public:
    // The type by content where it can be detected, else by the suffix.
    static QString getTypeFromUrl(const QUrl& url);
    static QString getTypeFromFile(const QFileInfo& fileInfo);

    const QString& getType() const {
        return m_type;
    }

  protected:
    SoundSource(const QUrl& url, const QString& type);
    explicit SoundSource(const QUrl& url) :
            SoundSource(url, getTypeFromUrl(url)) {
    }

  private:
    const QString m_type;
};

typedef std::shared_ptr<SoundSource> SoundSourcePointer;

} // namespace kwelo
