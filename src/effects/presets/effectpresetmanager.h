#pragma once

#include <QHash>
#include <QSharedPointer>
#include <QString>

#include "effects/backends/effectsbackendmanager.h"
#include "effects/defs.h"
#include "effects/presets/effectpreset.h"
#include "preferences/usersettings.h"

// The default preset of every effect: what a slot loads the effect with
// when it has no preset of its own. Manifest defaults until the user saves a
// slot's state as the default; saved defaults live in one file per effect in
// "effects/defaults" under the settings folder, read at construction and
// all written again at destruction.
//
// Threads: the effects model's thread; file access blocks.
class EffectPresetManager {
  public:
    // Reads the default files at once.
    EffectPresetManager(UserSettingsPointer pConfig,
            EffectsBackendManagerPointer pBackendManager);
    // Writes every cached default that has parameters.
    ~EffectPresetManager();

    EffectPresetManager(const EffectPresetManager&) = delete;
    EffectPresetManager& operator=(const EffectPresetManager&) = delete;

    // Never null for a non-null manifest; the same object on every call
    // while the default and the registered manifest stay the same.
    EffectPresetPointer getDefaultPreset(const EffectManifestPointer& pManifest);

    // The slot's current state becomes its effect's default.
    bool saveDefaultForEffect(const EffectSlotPointer& pEffectSlot);
    // Makes the preset its effect's default, in memory and in its file.
    // Nothing happens for a preset without parameters. False when the effect
    // is unknown or the file could not be written (the in-memory default is
    // replaced all the same).
    bool saveDefaultForEffect(const EffectPresetPointer& pEffectPreset);

    // The file of an effect's default: its id made safe for file names.
    QString defaultPresetPath(const QString& effectId) const;

  private:
    void loadDefaultEffectPresets();
    EffectPresetPointer readDefaultFile(const QString& path) const;

    QHash<EffectManifestPointer, EffectPresetPointer> m_defaultPresets;
    UserSettingsPointer m_pConfig;
    EffectsBackendManagerPointer m_pBackendManager;
};

typedef QSharedPointer<EffectPresetManager> EffectPresetManagerPointer;
