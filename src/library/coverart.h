#pragma once

#include <QByteArray>
#include <QDebug>
#include <QImage>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include "track/track_decl.h"
#include "util/cache.h"
#include "util/color/rgbcolor.h"
#include "util/imageutils.h"

// Where a track's cover comes from, relative to the track file.
class CoverInfoRelative {
  public:
    // Stored in the library: never renumber.
    enum Source : quint16 {
        UNKNOWN = 0,
        GUESSED = 1,
        USER_SELECTED = 2,
    };
    enum Type : quint16 {
        NONE = 0,
        METADATA = 1,  // an image in the file's tags
        FILE = 2,      // an image file beside the track
    };

    CoverInfoRelative() = default;
    CoverInfoRelative(const CoverInfoRelative&) = default;
    CoverInfoRelative(CoverInfoRelative&&) = default;
    CoverInfoRelative& operator=(const CoverInfoRelative&) = default;
    CoverInfoRelative& operator=(CoverInfoRelative&&) = default;
    virtual ~CoverInfoRelative() = default;

    Source source = UNKNOWN;
    Type type = NONE;
    kwelo::RgbColor::optional_t color;
    QString coverLocation;
    // SHA-256 of the pixels; empty when unknown. Stored rows restore it as
    // it is.
    QByteArray imageDigest;
    // CRC-16 of the pixels; defaultLegacyHash() means none.
    quint16 legacyHash = 0;

    static constexpr quint16 defaultLegacyHash() {
        return 0;
    }

    // Background colour, digest and legacy hash of the image; source, type
    // and location stay. A null image leaves no colour, no digest and 0.
    void setImageDigest(const QImage& image) {
        color = kwelo::RgbColor::fromQColor(kwelo::extractImageBackgroundColor(image));
        imageDigest = kwelo::digestImage(image);
        legacyHash = kwelo::checksumImage(image);
    }

    // Keyed by the picture, not the track: the digest when there is one,
    // else the legacy hash of rows stored before digests existed.
    kwelo::cache_key_t cacheKey() const {
        if (!imageDigest.isEmpty()) {
            return kwelo::cacheKeyFromMessageDigest(imageDigest);
        }
        return legacyHash;
    }
    bool hasCacheKey() const {
        return kwelo::isValidCacheKey(cacheKey());
    }

    friend bool operator==(const CoverInfoRelative& lhs, const CoverInfoRelative& rhs) {
        return lhs.source == rhs.source && lhs.type == rhs.type && lhs.color == rhs.color &&
               lhs.coverLocation == rhs.coverLocation && lhs.imageDigest == rhs.imageDigest &&
               lhs.legacyHash == rhs.legacyHash;
    }
    friend bool operator!=(const CoverInfoRelative& lhs, const CoverInfoRelative& rhs) {
        return !(lhs == rhs);
    }
};

// A cover reference together with the track's absolute file path, so that
// it can be resolved without the track object.
class CoverInfo : public CoverInfoRelative {
  public:
    CoverInfo() = default;
    CoverInfo(const CoverInfoRelative& base, const QString& trackLocation) :
            CoverInfoRelative(base),
            trackLocation(trackLocation) {
    }

    QString trackLocation;

    struct LoadedImage {
        enum class Result : qint32 {
            Ok = 0,
            NoImage = 1,
            ErrorMetadataWithEmptyTrackLocation = 2,
            ErrorRelativeFilePathWithEmptyTrackLocation = 3,
            ErrorFilePathDoesNotExist = 4,
            ErrorLoadingFailed = 5,
            ErrorUnknown = 6,
        };

        QImage image;
        // The cover file for FILE, the track file for METADATA.
        QString location;
        Result result = Result::ErrorUnknown;
    };

    // Any thread. pTrack, when given, must be the track at trackLocation;
    // the embedded image is then read through it. The image is not checked
    // against the stored digest.
    LoadedImage loadImage(const TrackPointer& pTrack = TrackPointer()) const;

    friend bool operator==(const CoverInfo& lhs, const CoverInfo& rhs) {
        return static_cast<const CoverInfoRelative&>(lhs) ==
                       static_cast<const CoverInfoRelative&>(rhs) &&
               lhs.trackLocation == rhs.trackLocation;
    }
    friend bool operator!=(const CoverInfo& lhs, const CoverInfo& rhs) {
        return !(lhs == rhs);
    }
};

// A reference with its loaded (possibly scaled) image, as the cover cache
// hands it back.
class CoverArt : public CoverInfo {
  public:
    CoverArt() {
        loadedImage.result = LoadedImage::Result::NoImage;
    }
    CoverArt(const CoverInfo& base, LoadedImage loadedImage, int scaledWidth) :
            CoverInfo(base),
            loadedImage(std::move(loadedImage)),
            scaledWidth(scaledWidth) {
    }

    LoadedImage loadedImage;
    // 0: full size.
    int scaledWidth = 0;
};

QDebug operator<<(QDebug dbg, const CoverInfoRelative& info);
QDebug operator<<(QDebug dbg, const CoverInfo& info);
QDebug operator<<(QDebug dbg, CoverInfo::LoadedImage::Result result);
QDebug operator<<(QDebug dbg, const CoverInfo::LoadedImage& loadedImage);
QDebug operator<<(QDebug dbg, const CoverArt& coverArt);

Q_DECLARE_METATYPE(CoverInfoRelative)
Q_DECLARE_METATYPE(CoverInfo)
