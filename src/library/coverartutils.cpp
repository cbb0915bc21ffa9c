#include "library/coverartutils.h"

#include <QDir>
#include <QDirIterator>
#include <QImageReader>
#include <QRegularExpression>
#include <iterator>

#include "sources/soundsourceproxy.h"
#include "util/regexutils.h"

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
