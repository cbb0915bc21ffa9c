#pragma once

#include <QRegularExpression>
#include <QString>
#include <array>

namespace kwelo::filename {

// Replaced, in this order, by the replacement text.
inline const std::array<QString, 11> forbiddenCharacters = {
        QStringLiteral("<"),
        QStringLiteral(">"),
        QStringLiteral("."),
        QStringLiteral(":"),
        QStringLiteral("\""),
        QStringLiteral("'"),
        QStringLiteral("|"),
        QStringLiteral("?"),
        QStringLiteral("*"),
        QStringLiteral("\\"),
        QStringLiteral("/"),
};

inline const QString replacement = QStringLiteral("-");

// Device names that some file systems refuse as file names.
inline const QRegularExpression forbiddenWindowsFileNames(
        QStringLiteral("^(?i)(CON|PRN|AUX|NUL|COM\\d|LPT\\d)$"));

// A user-given name made safe as a file name: forbidden characters replaced
// by "-", and "-" appended to a reserved device name.
QString sanitize(const QString& fileName);

} // namespace kwelo::filename
