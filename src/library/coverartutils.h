#pragma once

#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include "library/coverart.h"
#include "track/track_decl.h"
#include "util/fileaccess.h"
#include "util/fileinfo.h"

// Finding a track's cover among the image files beside it.
class CoverArtUtils {
  public:
    // The cover in the file's tags; null when there is none or the file
    // cannot be read. Any thread.
    static QImage extractEmbeddedCover(kwelo::FileAccess trackFileAccess);
    // The same, read through the track's own decoder.
    static QImage extractEmbeddedCover(const TrackPointer& pTrack);

    // Lower case, without the dot.
    static QStringList supportedCoverArtExtensions();
    static QString supportedCoverArtExtensionsRegex();

    // The image files directly in the folder, in the order the file system
    // lists them; empty for a folder that cannot be read.
    static QList<QFileInfo> findPossibleCoversInFolder(const QString& folder);

    // The single candidate, or the best named one: the track's own name,
    // the album, "cover", "front", "album", "folder". Source GUESSED; type
    // NONE when nothing fits or the chosen file does not decode.
    static CoverInfoRelative selectCoverArtForTrack(const kwelo::FileInfo& trackFile,
            const QString& albumName,
            const QList<QFileInfo>& covers);
};

// Guesses covers, remembering the candidates of the folder it looked at last
// so that tracks of one folder list it once. Used by one thread at a time.
class CoverInfoGuesser {
  public:
    // An embedded cover wins; otherwise an image file beside the track.
    CoverInfoRelative guessCoverInfo(const kwelo::FileInfo& trackFile,
            const QString& albumName,
            const QImage& embeddedCover);

    // Makes the decoders' proxy guess the cover of every track import, with
    // a guesser of its own per import. Called once at start-up.
    static void installForTrackImports();

  private:
    QString m_cachedFolder;
    QList<QFileInfo> m_cachedPossibleCoversInFolder;
};

// Guesses the track's cover on the shared worker pool and stores it in the
// track; returns at once.
void guessTrackCoverInfoConcurrently(TrackPointer pTrack);
