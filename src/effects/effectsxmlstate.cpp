#include "effects/effectsxmlstate.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "effects/effectxml.h"

namespace {

constexpr int kIndent = 1;
constexpr int kSchemaVersion = 0;
const QString kSchemaVersionAttribute = QStringLiteral("schemaVersion");

void warnNotSaved(const QSaveFile& file) {
    qWarning().noquote() << "EffectsManager: could not save effects.xml file" << file.fileName()
                         << file.errorString();
}

} // namespace

namespace EffectsXmlState {

QString filePath(const QString& settingsFolder) {
    return QDir(settingsFolder).filePath(kEffectsXmlFile);
}

QDomDocument readDocument(const QString& settingsFolder) {
    QDomDocument document;
    QFile file(filePath(settingsFolder));
    if (!file.open(QIODevice::ReadOnly)) {
        return document;
    }
    if (!document.setContent(&file)) {
        // A broken file reads as no file.
        return QDomDocument();
    }
    return document;
}

QDomDocument newDocument() {
    QDomDocument document(EffectXml::kRoot);
    document.setContent(EffectXml::kFileHeader);
    QDomElement root = document.createElement(EffectXml::kRoot);
    root.setAttribute(kSchemaVersionAttribute, QString::number(kSchemaVersion));
    document.appendChild(root);
    return document;
}

SaveResult writeDocument(const QDomDocument& document, const QString& settingsFolder) {
    if (settingsFolder.isEmpty() || !QDir(settingsFolder).exists()) {
        return SaveResult::NoSettingsFolder;
    }
    QSaveFile file(filePath(settingsFolder));
    if (!file.open(QIODevice::WriteOnly)) {
        warnNotSaved(file);
        return SaveResult::Failed;
    }
    file.write(document.toByteArray(kIndent));
    if (!file.commit()) {
        warnNotSaved(file);
        return SaveResult::Failed;
    }
    return SaveResult::Written;
}

} // namespace EffectsXmlState
