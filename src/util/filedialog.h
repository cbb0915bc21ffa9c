#pragma once

#include <QRegularExpression>
#include <QString>
#include <functional>

// Captures the extension of a filter such as "M3U Playlist (*.m3u)".
inline const QRegularExpression kExtractExtensionRegex(QStringLiteral("\\(\\*\\.(.*)\\)$"));
// Matched repeatedly over a filter list ("A (*.a);;B (*.b)") to enumerate
// its extensions.
inline const QRegularExpression kFileFilterRegex(QStringLiteral("\\(\\*\\.(.[^\\)]*)\\)"));

// The path with the selected filter's extension: appended when the name has
// no suffix, in place of the suffix when that is another extension of the
// filter list, appended after any other dotted part.
QString filePathWithSelectedExtension(
        const QString& filePath, const QString& selectedFilter, const QString& filters);

// Shows a save-file dialog: caption, start directory, filter list and the
// selected filter, which the dialog updates. Returns the chosen path, empty
// when cancelled.
using SaveFileDialogFunction = std::function<QString(const QString& caption,
        const QString& directory,
        const QString& filters,
        QString* pSelectedFilter)>;

// Asks for a file name until it carries the selected filter's extension
// and, when the extension had to be added, names no existing file the
// user has not confirmed. Empty when cancelled.
QString getFilePathWithVerifiedExtensionFromFileDialog(const QString& caption,
        const QString& directory,
        const QString& filters,
        const QString& selectedFilter,
        const SaveFileDialogFunction& showSaveFileDialog);
