#pragma once

#include <QList>
#include <QMimeType>
#include <QString>

#include "track/steminfo.h"

namespace kwelo {

// Reads the stem manifest of multi-stem files: MP4 containers with a stereo
// mix, four stereo stems and a JSON manifest in the atom "moov/udta/stem".
// Stateless and reentrant: every call opens the file anew.
class StemInfoImporter {
  public:
    // Whether the file may hold stems. An invalid or default MIME type is
    // detected from the content, then decided by the file name.
    static bool maybeStemFile(const QString& filePath, QMimeType mimeType = QMimeType());

    // Whether the file carries a non-empty stem manifest.
    static bool hasStemAtom(const QString& filePath);

    // The stems listed in the file's manifest, in stem order; empty when the
    // file has no usable manifest.
    static QList<StemInfo> importStemInfos(const QString& filePath);
};

}  // namespace kwelo
