#include "util/filedialog.h"

#include <QFileInfo>

#include "util/assert.h"

QString filePathWithSelectedExtension(
        const QString& filePath, const QString& selectedFilter, const QString& filters) {
    if (filePath.isEmpty()) {
        return QString();
    }
    if (selectedFilter.isEmpty()) {
        return filePath;
    }
    const QString ext = kExtractExtensionRegex.match(selectedFilter).captured(1);
    VERIFY_OR_DEBUG_ASSERT(!ext.isEmpty()) {
        return filePath;
    }
    const QString suffix = QFileInfo(filePath).suffix();
    if (suffix.isEmpty()) {
        return filePath + QLatin1Char('.') + ext;
    }
    if (suffix == ext) {
        return filePath;
    }
    QString result = filePath;
    auto matches = kFileFilterRegex.globalMatch(filters);
    while (matches.hasNext()) {
        if (matches.next().captured(1) == suffix) {
            result.chop(suffix.size() + 1);
            break;
        }
    }
    return result + QLatin1Char('.') + ext;
}

QString getFilePathWithVerifiedExtensionFromFileDialog(const QString& caption,
        const QString& directory,
        const QString& filters,
        const QString& selectedFilter,
        const SaveFileDialogFunction& showSaveFileDialog) {
    QString startDirectory = directory;
    QString filter = selectedFilter;
    while (true) {
        const QString answer = showSaveFileDialog(caption, startDirectory, filters, &filter);
        if (answer.isEmpty()) {
            return QString();
        }
        const QString adjusted = filePathWithSelectedExtension(answer, filter, filters);
        // The dialog itself confirmed overwriting the name it returned.
        if (adjusted == answer || !QFileInfo::exists(adjusted)) {
            return adjusted;
        }
        // Open the dialog on the existing file so that the user confirms it.
        startDirectory = adjusted;
    }
}
