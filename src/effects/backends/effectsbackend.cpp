#include "effects/backends/effectsbackend.h"

#include <QCoreApplication>

namespace {

const QString kBuiltInString = QStringLiteral("Built-In");
const QString kAudioUnitString = QStringLiteral("AudioUnit");
const QString kLV2String = QStringLiteral("LV2");
const QString kUnknownString = QStringLiteral("Unknown");

} // namespace

EffectManifestPointer EffectsBackend::prepareManifest(const QString& effectId) const {
    return getManifest(effectId);
}

QString EffectsBackend::backendTypeToString(EffectBackendType type) {
    switch (type) {
    case EffectBackendType::BuiltIn:
        return kBuiltInString;
    case EffectBackendType::AudioUnit:
        return kAudioUnitString;
    case EffectBackendType::LV2:
        return kLV2String;
    default:
        return kUnknownString;
    }
}

EffectBackendType EffectsBackend::backendTypeFromString(const QString& text) {
    if (text == kLV2String) {
        return EffectBackendType::LV2;
    }
    if (text == kAudioUnitString) {
        return EffectBackendType::AudioUnit;
    }
    return EffectBackendType::BuiltIn;
}

QString EffectsBackend::translatedBackendName(EffectBackendType type) {
    switch (type) {
    case EffectBackendType::BuiltIn:
        return QCoreApplication::translate("EffectsBackend", "Built-In");
    case EffectBackendType::AudioUnit:
        return kAudioUnitString;
    case EffectBackendType::LV2:
        return kLV2String;
    default:
        return QCoreApplication::translate("EffectsBackend", "Unknown");
    }
}
