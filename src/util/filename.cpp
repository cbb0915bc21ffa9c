#include "util/filename.h"

namespace kwelo::filename {

QString sanitize(const QString& fileName) {
    QString sanitized = fileName;
    for (const QString& forbidden : forbiddenCharacters) {
        sanitized.replace(forbidden, replacement, Qt::CaseSensitive);
    }
    if (forbiddenWindowsFileNames.match(sanitized).hasMatch()) {
        sanitized += replacement;
    }
    return sanitized;
}

} // namespace kwelo::filename
