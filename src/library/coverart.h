#pragma once

#include <QByteArray>
#include <QDebug>
#include <QImage>
#include <QString>
#include <QtGlobal>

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

    Source source = UNKNOWN;
    Type type = NONE;
    kwelo::RgbColor::optional_t color;
    QString coverLocation;
    QByteArray imageDigest;
    quint16 legacyHash = 0;

    // Background colour, digest and legacy hash of the image; source, type
    // and location stay. A null image leaves no colour, no digest and 0.
    void setImageDigest(const QImage& image) {
        color = kwelo::RgbColor::fromQColor(kwelo::extractImageBackgroundColor(image));
        imageDigest = kwelo::digestImage(image);
        legacyHash = kwelo::checksumImage(image);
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

inline QDebug operator<<(QDebug dbg, const CoverInfoRelative& info) {
    const QDebugStateSaver saver(dbg);
    dbg.nospace() << "CoverInfoRelative(" << static_cast<int>(info.type) << ','
                  << static_cast<int>(info.source) << ',' << info.color << ',' << info.coverLocation
                  << ',' << info.imageDigest.toHex() << ')';
    return dbg;
}

// A cover reference together with the track's absolute file path.
class CoverInfo : public CoverInfoRelative {
  public:
    CoverInfo() = default;
    CoverInfo(const CoverInfoRelative& base, const QString& trackLocation) :
            CoverInfoRelative(base),
            trackLocation(trackLocation) {
    }

    QString trackLocation;

    friend bool operator==(const CoverInfo& lhs, const CoverInfo& rhs) {
        return static_cast<const CoverInfoRelative&>(lhs) ==
                       static_cast<const CoverInfoRelative&>(rhs) &&
               lhs.trackLocation == rhs.trackLocation;
    }
    friend bool operator!=(const CoverInfo& lhs, const CoverInfo& rhs) {
        return !(lhs == rhs);
    }
};
