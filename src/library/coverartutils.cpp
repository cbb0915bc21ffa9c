#include "library/coverartutils.h"

#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QRegularExpression>
#include <QThreadPool>
#include <iterator>

#include "sources/soundsourceproxy.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/regexutils.h"
#include "util/sandbox.h"

namespace {

using LoadedImage = CoverInfo::LoadedImage;

QImage decodeImageFile(const QString& filePath) {
    QImageReader reader(filePath);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

LoadedImage loadEmbeddedImage(const QString& trackLocation, const TrackPointer& pTrack) {
    LoadedImage loaded;
    if (trackLocation.isEmpty()) {
        loaded.result = LoadedImage::Result::ErrorMetadataWithEmptyTrackLocation;
        return loaded;
    }
    loaded.location = trackLocation;
    loaded.image = pTrack ? CoverArtUtils::extractEmbeddedCover(pTrack)
                          : CoverArtUtils::extractEmbeddedCover(
                                    kwelo::FileAccess(kwelo::FileInfo(trackLocation)));
    loaded.result = loaded.image.isNull() ? LoadedImage::Result::NoImage : LoadedImage::Result::Ok;
    return loaded;
}

LoadedImage loadImageFile(const QString& coverLocation, const QString& trackLocation) {
    LoadedImage loaded;
    QFileInfo coverFile(coverLocation);
    if (coverFile.isRelative()) {
        if (trackLocation.isEmpty()) {
            loaded.result = LoadedImage::Result::ErrorRelativeFilePathWithEmptyTrackLocation;
            return loaded;
        }
        coverFile = QFileInfo(QFileInfo(trackLocation).absolutePath(), coverLocation);
    }
    loaded.location = coverFile.absoluteFilePath();
    if (!coverFile.exists()) {
        loaded.result = LoadedImage::Result::ErrorFilePathDoesNotExist;
        return loaded;
    }
    kwelo::FileInfo fileInfo(coverFile);
    // Held while the file is read.
    const SecurityTokenPointer pToken = Sandbox::openSecurityToken(&fileInfo, true);
    loaded.image = decodeImageFile(loaded.location);
    loaded.result = loaded.image.isNull() ? LoadedImage::Result::ErrorLoadingFailed
                                          : LoadedImage::Result::Ok;
    return loaded;
}

}  // namespace

CoverInfo::LoadedImage CoverInfo::loadImage(const TrackPointer& pTrack) const {
    DEBUG_ASSERT(!pTrack || pTrack->getLocation() == trackLocation);
    switch (type) {
        case NONE: {
            LoadedImage loaded;
            loaded.result = LoadedImage::Result::NoImage;
            return loaded;
        }
        case METADATA:
            return loadEmbeddedImage(trackLocation, pTrack);
        case FILE:
            return loadImageFile(coverLocation, trackLocation);
    }
    DEBUG_ASSERT(!"unknown cover type");
    return LoadedImage();
}

// static
QImage CoverArtUtils::extractEmbeddedCover(kwelo::FileAccess trackFileAccess) {
    QImage image;
    kwelo::SoundSourceProxy::importTrackMetadataAndCoverImageFromFile(
            std::move(trackFileAccess), nullptr, &image, false);
    return image;
}

// static
QImage CoverArtUtils::extractEmbeddedCover(const TrackPointer& pTrack) {
    VERIFY_OR_DEBUG_ASSERT(pTrack) {
        return QImage();
    }
    QImage image;
    kwelo::SoundSourceProxy(pTrack).importTrackMetadataAndCoverImage(nullptr, &image, false);
    return image;
}

// static
QStringList CoverArtUtils::supportedCoverArtExtensions() {
    return {
            QStringLiteral("jpg"),
            QStringLiteral("jpeg"),
            QStringLiteral("png"),
            QStringLiteral("gif"),
            QStringLiteral("bmp"),
    };
}

// static
QString CoverArtUtils::supportedCoverArtExtensionsRegex() {
    return RegexUtils::fileExtensionsRegex(supportedCoverArtExtensions());
}

// static
QList<QFileInfo> CoverArtUtils::findPossibleCoversInFolder(const QString& folder) {
    const QRegularExpression coverArtFileNames(
            supportedCoverArtExtensionsRegex(), QRegularExpression::CaseInsensitiveOption);
    QList<QFileInfo> possibleCovers;
    QDirIterator it(folder, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fileInfo = it.fileInfo();
        if (fileInfo.isFile() && coverArtFileNames.match(fileInfo.fileName()).hasMatch()) {
            possibleCovers.append(fileInfo);
        }
    }
    return possibleCovers;
}

// static
CoverInfoRelative CoverArtUtils::selectCoverArtForTrack(const kwelo::FileInfo& trackFile,
        const QString& albumName,
        const QList<QFileInfo>& covers) {
    CoverInfoRelative coverInfo;
    coverInfo.source = CoverInfo::GUESSED;
    if (covers.isEmpty()) {
        return coverInfo;
    }

    const QFileInfo* pChosen = nullptr;
    if (covers.size() == 1) {
        pChosen = &covers.first();
    } else {
        const QString trackBaseName = trackFile.asQFileInfo().completeBaseName();
        const QString trackFileName = trackFile.fileName();
        const QString preferredNames[] = {
                albumName,
                QStringLiteral("cover"),
                QStringLiteral("front"),
                QStringLiteral("album"),
                QStringLiteral("folder"),
        };
        const int kNoLevel = 1 + static_cast<int>(std::size(preferredNames));
        int bestLevel = kNoLevel;
        for (const QFileInfo& cover : covers) {
            const QString baseName = cover.completeBaseName();
            auto matches = [&baseName](const QString& name) {
                return baseName.compare(name, Qt::CaseInsensitive) == 0;
            };
            // Only levels better than the best so far are worth a look.
            int level = 0;
            if (!matches(trackBaseName) && !matches(trackFileName)) {
                level = 1;
                while (level < bestLevel && !matches(preferredNames[level - 1])) {
                    ++level;
                }
            }
            if (level < bestLevel) {
                bestLevel = level;
                pChosen = &cover;
                if (level == 0) {
                    break;
                }
            }
        }
    }
    if (!pChosen) {
        return coverInfo;
    }
    QImageReader reader(pChosen->absoluteFilePath());
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    if (image.isNull()) {
        return coverInfo;
    }
    coverInfo.type = CoverInfo::FILE;
    coverInfo.coverLocation = pChosen->fileName();
    coverInfo.setImageDigest(image);
    return coverInfo;
}

CoverInfoRelative CoverInfoGuesser::guessCoverInfo(
        const kwelo::FileInfo& trackFile, const QString& albumName, const QImage& embeddedCover) {
    if (!embeddedCover.isNull()) {
        CoverInfoRelative coverInfo;
        coverInfo.source = CoverInfo::GUESSED;
        coverInfo.type = CoverInfo::METADATA;
        coverInfo.setImageDigest(embeddedCover);
        return coverInfo;
    }
    const QString folder = trackFile.asQFileInfo().absolutePath();
    if (folder != m_cachedFolder) {
        m_cachedPossibleCoversInFolder = CoverArtUtils::findPossibleCoversInFolder(folder);
        m_cachedFolder = folder;
    }
    return CoverArtUtils::selectCoverArtForTrack(
            trackFile, albumName, m_cachedPossibleCoversInFolder);
}

// static
void CoverInfoGuesser::installForTrackImports() {
    kwelo::SoundSourceProxy::setCoverInfoGuess(
            [](const kwelo::FileInfo& trackFile, const QString& albumName,
                    const QImage& embeddedCover) {
                return CoverInfoGuesser().guessCoverInfo(trackFile, albumName, embeddedCover);
            });
}

void guessTrackCoverInfoConcurrently(TrackPointer pTrack) {
    VERIFY_OR_DEBUG_ASSERT(pTrack) {
        return;
    }
    QThreadPool::globalInstance()->start([pTrack = std::move(pTrack)] {
        const QImage embeddedCover = CoverArtUtils::extractEmbeddedCover(pTrack);
        pTrack->setCoverInfo(CoverInfoGuesser().guessCoverInfo(
                pTrack->getFileInfo(), pTrack->getAlbum(), embeddedCover));
    });
}
