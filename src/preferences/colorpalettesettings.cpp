#include "preferences/colorpalettesettings.h"

#include <QRegularExpression>
#include <algorithm>

#include "util/assert.h"
#include "util/color/predefinedcolorpalettes.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("ColorPaletteSettings");

const QString kColorPaletteConfigGroup = QStringLiteral("[Config]");
const QString kColorPaletteGroupStart = QStringLiteral("[ColorPalette ");
const QString kColorPaletteGroupEnd = QStringLiteral("]");
const QRegularExpression kColorPaletteGroupNameRegex(QStringLiteral("^\\[ColorPalette (.+)\\]$"));
const QString kColorPaletteHotcueIndicesConfigItem = QStringLiteral("hotcue_indices");
const QString kColorPaletteHotcueIndicesConfigSeparator = QStringLiteral(" ");
const ConfigKey kHotcueColorPaletteConfigKey(
        kColorPaletteConfigGroup, QStringLiteral("HotcueColorPalette"));
const ConfigKey kTrackColorPaletteConfigKey(
        kColorPaletteConfigGroup, QStringLiteral("TrackColorPalette"));
const ConfigKey kKeyColorPaletteConfigKey(
        kColorPaletteConfigGroup, QStringLiteral("KeyColorPalette"));

const kwelo::RgbColor kFallbackColor(0x000000);

QString paletteGroup(const QString& name) {
    return kColorPaletteGroupStart + name + kColorPaletteGroupEnd;
}

bool isBuiltInPalette(const QString& name) {
    for (const auto& palette : kwelo::PredefinedColorPalettes::kPalettes) {
        if (palette.getName() == name) {
            return true;
        }
    }
    return false;
}

} // namespace

ColorPalette ColorPaletteSettings::getColorPalette(
        const QString& name, const ColorPalette& defaultPalette) const {
    if (name.isEmpty()) {
        return defaultPalette;
    }
    // Built-in palettes win over stored groups of the same name.
    for (const auto& palette : kwelo::PredefinedColorPalettes::kPalettes) {
        if (palette.getName() == name) {
            return palette;
        }
    }

    QList<kwelo::RgbColor> colorList;
    QList<int> hotcueIndices;
    for (const ConfigKey& key : m_pConfig->getKeysWithGroup(paletteGroup(name))) {
        if (key.item == kColorPaletteHotcueIndicesConfigItem) {
            const QStringList parts = m_pConfig->getValueString(key).split(
                    kColorPaletteHotcueIndicesConfigSeparator, Qt::SkipEmptyParts);
            for (const QString& part : parts) {
                bool ok = false;
                const int index = part.toInt(&ok);
                if (ok && index >= 0) {
                    hotcueIndices.append(index);
                }
            }
        } else {
            colorList.append(m_pConfig->getValue(key, kFallbackColor));
        }
    }
    if (colorList.isEmpty()) {
        return defaultPalette;
    }
    return ColorPalette(name, colorList, hotcueIndices);
}

void ColorPaletteSettings::setColorPalette(const QString& name, const ColorPalette& colorPalette) {
    VERIFY_OR_DEBUG_ASSERT(!name.isEmpty()) {
        kLogger.warning() << "Palette name must not be empty!";
        return;
    }
    if (isBuiltInPalette(name)) {
        kLogger.debug() << "Color Palette" << name << "is a built-in palette, not writing to config!";
        return;
    }

    // No item of an earlier, longer version may survive.
    removePalette(name);
    const QString group = paletteGroup(name);

    const int numDigits = static_cast<int>(
            QString::number(std::max<qsizetype>(colorPalette.size() - 1, 0)).size());
    for (qsizetype index = 0; index < colorPalette.size(); ++index) {
        m_pConfig->setValue(
                ConfigKey(group, QStringLiteral("%1").arg(index, numDigits, 10, QChar('0'))),
                colorPalette.at(index));
    }

    const QList<int>& hotcueIndices = colorPalette.getHotcueIndices();
    if (!hotcueIndices.isEmpty()) {
        QStringList parts;
        parts.reserve(hotcueIndices.size());
        for (const int index : hotcueIndices) {
            parts.append(QString::number(index));
        }
        m_pConfig->setValue(ConfigKey(group, kColorPaletteHotcueIndicesConfigItem),
                parts.join(kColorPaletteHotcueIndicesConfigSeparator));
    }
}

void ColorPaletteSettings::removePalette(const QString& name) {
    for (const ConfigKey& key : m_pConfig->getKeysWithGroup(paletteGroup(name))) {
        m_pConfig->remove(key);
    }
}

void ColorPaletteSettings::setChosenPalette(const ConfigKey& key, const ColorPalette& colorPalette) {
    const QString& name = colorPalette.getName();
    VERIFY_OR_DEBUG_ASSERT(!name.isEmpty()) {
        kLogger.warning() << "Palette name must not be empty!";
        return;
    }
    m_pConfig->setValue(key, name);
    setColorPalette(name, colorPalette);
}

ColorPalette ColorPaletteSettings::getHotcueColorPalette() const {
    return getHotcueColorPalette(m_pConfig->getValueString(kHotcueColorPaletteConfigKey));
}

ColorPalette ColorPaletteSettings::getHotcueColorPalette(const QString& name) const {
    return getColorPalette(name, kwelo::PredefinedColorPalettes::kDefaultHotcueColorPalette);
}

void ColorPaletteSettings::setHotcueColorPalette(const ColorPalette& colorPalette) {
    setChosenPalette(kHotcueColorPaletteConfigKey, colorPalette);
}

ColorPalette ColorPaletteSettings::getTrackColorPalette() const {
    return getTrackColorPalette(m_pConfig->getValueString(kTrackColorPaletteConfigKey));
}

ColorPalette ColorPaletteSettings::getTrackColorPalette(const QString& name) const {
    return getColorPalette(name, kwelo::PredefinedColorPalettes::kDefaultTrackColorPalette);
}

void ColorPaletteSettings::setTrackColorPalette(const ColorPalette& colorPalette) {
    setChosenPalette(kTrackColorPaletteConfigKey, colorPalette);
}

ColorPalette ColorPaletteSettings::getConfigKeyColorPalette() const {
    return getKeyColorPalette(m_pConfig->getValueString(kKeyColorPaletteConfigKey));
}

ColorPalette ColorPaletteSettings::getKeyColorPalette(const QString& name) const {
    return getColorPalette(name, kwelo::PredefinedColorPalettes::kDefaultKeyColorPalette);
}

void ColorPaletteSettings::setKeyColorPalette(const ColorPalette& colorPalette) {
    setChosenPalette(kKeyColorPaletteConfigKey, colorPalette);
}

QSet<QString> ColorPaletteSettings::getColorPaletteNames() const {
    QSet<QString> names;
    for (const QString& group : m_pConfig->getGroups()) {
        const QRegularExpressionMatch match = kColorPaletteGroupNameRegex.match(group);
        if (match.hasMatch()) {
            names.insert(match.captured(1));
        }
    }
    return names;
}
