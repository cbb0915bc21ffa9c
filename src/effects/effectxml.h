#pragma once

#include <QString>

// Element names shared by "effects.xml" and the chain preset files. The
// attribute "group" of the state file's deck and stem entries is a literal of
// its writer and readers, not one of these.
namespace EffectXml {

inline const QString kFileHeader = QStringLiteral("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");

// Root element and document type of "effects.xml".
inline const QString kRoot = QStringLiteral("KweloEffects");
// Not used by "effects.xml": its root carries "schemaVersion" instead.
inline const QString kSchemaVersion = QStringLiteral("SchemaVersion");

inline const QString kRack = QStringLiteral("Rack");
inline const QString kRackGroup = QStringLiteral("Group");
inline const QString kChainsRoot = QStringLiteral("Chains");
// One chain preset: inside the rack and the main equalizer, and the root of
// a chain preset file.
inline const QString kChain = QStringLiteral("EffectChain");
inline const QString kMainEq = QStringLiteral("MainEQ");
inline const QString kChainPresetList = QStringLiteral("ChainPresetList");
inline const QString kQuickEffectList = QStringLiteral("QuickEffectPresetList");
inline const QString kEqualizerEffects = QStringLiteral("EqualizerEffects");
inline const QString kQuickEffectChainPresets = QStringLiteral("QuickEffectChains");
inline const QString kStemQuickEffectChainPresets = QStringLiteral("StemQuickEffectChains");
inline const QString kChainPresetName = QStringLiteral("ChainPresetName");
inline const QString kVisibleEffects = QStringLiteral("VisibleEffects");
inline const QString kHiddenEffects = QStringLiteral("HiddenEffects");

// Chain presets.
inline const QString kChainId = QStringLiteral("Id");
inline const QString kChainName = QStringLiteral("Name");
inline const QString kChainDescription = QStringLiteral("Description");
inline const QString kChainMixMode = QStringLiteral("MixMode");
inline const QString kChainSuperParameter = QStringLiteral("SuperParameterValue");

// One effect and its parameters.
inline const QString kEffectsRoot = QStringLiteral("Effects");
inline const QString kEffect = QStringLiteral("Effect");
inline const QString kEffectId = QStringLiteral("Id");
inline const QString kEffectBackendType = QStringLiteral("BackendType");
inline const QString kEffectMetaParameter = QStringLiteral("MetaParameterValue");
inline const QString kParametersRoot = QStringLiteral("Parameters");
inline const QString kParameter = QStringLiteral("Parameter");
inline const QString kParameterId = QStringLiteral("Id");
inline const QString kParameterValue = QStringLiteral("Value");
inline const QString kParameterLinkType = QStringLiteral("LinkType");
inline const QString kParameterLinkInversion = QStringLiteral("LinkInversion");
inline const QString kParameterHidden = QStringLiteral("Hidden");

} // namespace EffectXml
