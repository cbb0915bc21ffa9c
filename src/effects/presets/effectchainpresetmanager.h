#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/presets/effectchainpreset.h"
#include "preferences/usersettings.h"

// Every chain preset the effects know: a table by name, the chain preset list
// the effect units step through and the quick effect preset list of the
// decks' quick effect chains, both headed by the empty read-only preset
// "---". Each preset is one file in "effects/chains" under the settings
// folder; default presets are copied there from the resource folder's
// "effects/chains" the first time, and every effect with meta knob linking
// gets a generated single-effect quick preset.
//
// Threads: the effects model's thread; file access blocks.
struct EffectsXmlData;
struct EffectXmlDataSingleDeck;

class EffectChainPresetManager : public QObject {
    Q_OBJECT
  public:
    // What the user is told, as a critical message box, when a preset file
    // could not be saved.
    struct SaveFailure {
        QString text;
        QString infoText;
        QString details;
    };
    // The engine layer has no widgets: whoever creates the manager above it
    // hands the box to the dialog presenter. Without one, only the warning
    // is logged (what the presenter does when nobody can answer).
    using SaveFailureReporter = std::function<void(const SaveFailure&)>;

    EffectChainPresetManager(UserSettingsPointer pConfig,
            EffectsBackendManagerPointer pBackendManager);
    ~EffectChainPresetManager() override;

    // The position of the named preset; -1 when unknown or not listed.
    int presetIndex(const QString& presetName) const;
    // Wraps: below 0 gives the last, at or beyond the end the first. Null
    // on an empty list.
    EffectChainPresetPointer presetAtIndex(int index) const;
    int quickEffectPresetIndex(const QString& presetName) const;
    EffectChainPresetPointer quickEffectPresetAtIndex(int index) const;

    EffectChainPresetPointer getPreset(const QString& name) const {
        return m_effectChainPresets.value(name);
    }
    const QList<EffectChainPresetPointer>& getPresetsSorted() const {
        return m_effectChainPresetsSorted;
    }
    const QList<EffectChainPresetPointer>& getQuickEffectPresetsSorted() const {
        return m_quickEffectChainPresetsSorted;
    }

    // Rebuild one list from names; unknown names are skipped, "---" is
    // put first.
    void setPresetOrder(const QStringList& chainPresetNames);
    void setQuickEffectPresetOrder(const QStringList& chainPresetNames);

    // Overwrites the preset the chain has loaded with the chain's state.
    void updatePreset(const EffectChain* pChain);

    // Puts newPreset in the place of the listed preset of the same name, in
    // both lists, and writes its file. What overwriting a preset with a
    // chain's state does once it has the chain's snapshot.
    void replacePreset(const EffectChainPresetPointer& pNewPreset);

    // Rebuilds table and lists from the preset files.
    void resetToDefaults();

    // The building blocks of start-up and reset.
    void importUserPresets();
    void importDefaultPresets();
    void generateDefaultQuickEffectPresets();
    void prependRemainingPresetsToLists();
    // The empty read-only preset into the table and at the front of both
    // lists (the last step of start-up and reset).
    void addEmptyReadOnlyPreset();

    // A new preset named "---" without effects, not kept anywhere.
    static EffectChainPresetPointer createEmptyNamelessChainPreset();
    // The built-in full-kill equalizer; null (reported) when missing.
    EffectManifestPointer getDefaultEqEffect() const;
    // A new preset of the built-in filter, or an empty one without it.
    EffectChainPresetPointer getDefaultQuickEffectPreset() const;

    void setSaveFailureReporter(SaveFailureReporter reporter) {
        m_saveFailureReporter = std::move(reporter);
    }

    // Writes the preset's file, through a temporary file renamed over the
    // old one. False, after telling the user, when it could not be written.
    bool savePresetXml(const EffectChainPresetPointer& pPreset);

    // The folder of the user's preset files, and the file a preset of that
    // name is (or would be) written to: its name made safe for file names,
    // with a number added when another preset's file has that name already.
    QString userPresetsFolder() const;
    QString presetFilePath(const QString& presetName) const;

    // The chain and preset sections of "effects.xml" (defined with the state
    // file). Reading the whole file also rebuilds both preset lists.
    void saveEffectsXml(QDomDocument* pDoc, const EffectsXmlData& data) const;
    EffectsXmlData readEffectsXml(const QDomDocument& doc, const QStringList& deckGroups);
    EffectXmlDataSingleDeck readEffectsXmlSingleDeck(
            const QDomDocument& doc, const QString& deckGroup) const;
    EffectChainPresetPointer readEffectsXmlSingleDeckStem(
            const QDomDocument& doc, const QString& stemGroup) const;

  signals:
    void effectChainPresetRenamed(const QString& oldName, const QString& newName);
    void effectChainPresetListUpdated();
    void quickEffectChainPresetListUpdated();

  private:
    QString defaultPresetsFolder() const;
    void setOrder(QList<EffectChainPresetPointer>* pList, const QStringList& chainPresetNames);
    static int indexOf(const QList<EffectChainPresetPointer>& list,
            const EffectChainPresetPointer& pPreset);
    static EffectChainPresetPointer atWrappedIndex(
            const QList<EffectChainPresetPointer>& list, int index);
    void enterPreset(const EffectChainPresetPointer& pPreset, const QString& filePath);

    QHash<QString, EffectChainPresetPointer> m_effectChainPresets;
    QList<EffectChainPresetPointer> m_effectChainPresetsSorted;
    QList<EffectChainPresetPointer> m_quickEffectChainPresetsSorted;
    UserSettingsPointer m_pConfig;
    EffectsBackendManagerPointer m_pBackendManager;
    // The file each preset was read from or written to, by preset name, so
    // that names which make the same file name keep files of their own.
    QHash<QString, QString> m_presetFiles;
    SaveFailureReporter m_saveFailureReporter;
};

typedef QSharedPointer<EffectChainPresetManager> EffectChainPresetManagerPointer;
