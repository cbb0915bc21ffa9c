#include "effects/effectsxmlstate.h"

#include <QDir>
#include <QFile>

#include "effects/effectxml.h"
#include "effects/presets/presetfile.h"

namespace {

constexpr int kSchemaVersion = 0;
const QString kSchemaVersionAttribute = QStringLiteral("schemaVersion");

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
    const QString path = filePath(settingsFolder);
    QString error;
    if (kwelo::presetfile::writeDocument(path, document, &error) !=
            kwelo::presetfile::WriteStatus::Written) {
        qWarning().noquote() << "EffectsManager: could not save effects.xml file" << path << error;
        return SaveResult::Failed;
    }
    return SaveResult::Written;
}

} // namespace EffectsXmlState
