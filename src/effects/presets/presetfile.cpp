#include "effects/presets/presetfile.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace kwelo::presetfile {

namespace {

constexpr int kIndentation = 1;
const QString kXmlDeclarationTarget = QStringLiteral("xml");
const QString kXmlDeclarationData = QStringLiteral("version=\"1.0\" encoding=\"utf-8\"");

} // namespace

QString folderBelow(const QString& baseFolder, const QString& subFolder) {
    QString folder = baseFolder;
    while (folder.endsWith(QLatin1Char('/'))) {
        folder.chop(1);
    }
    if (!subFolder.startsWith(QLatin1Char('/'))) {
        folder.append(QLatin1Char('/'));
    }
    return folder + subFolder;
}

QDomDocument makeDocument(const QString& docTypeName) {
    QDomDocument document(docTypeName);
    document.appendChild(
            document.createProcessingInstruction(kXmlDeclarationTarget, kXmlDeclarationData));
    return document;
}

WriteStatus writeDocument(
        const QString& path, const QDomDocument& document, QString* pErrorString) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        *pErrorString = QStringLiteral("Could not create the folder %1").arg(folder);
        return WriteStatus::NotOpened;
    }
    // Whatever else is in the way (reached through a link too) is not a
    // file to replace: the rename would put ours in place of a device.
    const QFileInfo target(path);
    if (target.exists() && !target.isFile()) {
        *pErrorString = QStringLiteral("%1 is not a regular file").arg(path);
        return WriteStatus::NotOpened;
    }
    // The temporary file is created exclusively beside the target and only
    // renamed over it once complete; a failed rename removes it.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *pErrorString = file.errorString();
        return WriteStatus::NotOpened;
    }
    const QByteArray content = document.toByteArray(kIndentation);
    if (file.write(content) != content.size()) {
        *pErrorString = file.errorString();
        file.cancelWriting();
        return WriteStatus::NotWritten;
    }
    if (!file.commit()) {
        *pErrorString = file.errorString();
        return WriteStatus::NotWritten;
    }
    return WriteStatus::Written;
}

} // namespace kwelo::presetfile
