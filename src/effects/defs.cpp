#include "effects/defs.h"

namespace {

const QString kDrySlashWetString = QStringLiteral("DRY/WET");
const QString kDryPlusWetString = QStringLiteral("DRY+WET");

} // namespace

QString EffectChainMixMode::toString(Type type) {
    return type == Type::DryPlusWet ? kDryPlusWetString : kDrySlashWetString;
}

EffectChainMixMode::Type EffectChainMixMode::fromString(const QString& text) {
    return text == kDryPlusWetString ? Type::DryPlusWet : Type::DrySlashWet;
}
