#pragma once

#include <QDomDocument>
#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>

#include "effects/defs.h"

class EffectChainPreset;
typedef QSharedPointer<EffectChainPreset> EffectChainPresetPointer;

// The state of the effects as "effects.xml" keeps it, collected from the live
// chains before a save and handed from the chain preset manager to the
// effects manager after a read.
struct EffectsXmlData {
    // A null manifest: the deck's equalizer slot is empty.
    QHash<QString, EffectManifestPointer> eqEffectManifests;
    QHash<QString, EffectChainPresetPointer> quickEffectChainPresets;
    QHash<QString, EffectChainPresetPointer> quickStemEffectChainPresets;
    // In unit order.
    QList<EffectChainPresetPointer> standardEffectChainPresets;
    // Null when the file has none.
    EffectChainPresetPointer outputChainPreset;
};

// The entries of one deck.
struct EffectXmlDataSingleDeck {
    EffectManifestPointer eqEffectManifest;
    EffectChainPresetPointer quickEffectChainPreset;
};

// Reading and writing the document of "effects.xml".
//
// Threads: the effects manager's owner thread; blocks on file I/O.
namespace EffectsXmlState {

inline const QString kEffectsXmlFile = QStringLiteral("effects.xml");

enum class SaveResult {
    Written,
    // The settings folder does not exist: nothing to keep the file in.
    NoSettingsFolder,
    // The old file, if any, is untouched.
    Failed,
};

QString filePath(const QString& settingsFolder);

// The parsed file; an empty document when it is missing, unreadable or
// malformed, so that every section reads as absent. Nothing is reported.
QDomDocument readDocument(const QString& settingsFolder);

// The header and the root element "KweloEffects" with schemaVersion 0.
QDomDocument newDocument();

// Writes the document to a new file in the same folder and renames it over
// the old one, so a failure leaves the old file whole. A failure is logged.
SaveResult writeDocument(const QDomDocument& document, const QString& settingsFolder);

} // namespace EffectsXmlState
