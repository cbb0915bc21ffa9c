#include "track/keyfactory.h"

#include <QDebug>
#include <QRegularExpression>
#include <cmath>
#include <limits>

#include "track/subversion.h"

using namespace kwelo::track::io::key;

namespace {

// A signed number of cents at the end of a key text.
const QRegularExpression kKeyOffsetRegex(QStringLiteral("([+-]\\d+)\\s*$"));

constexpr double kStandardTuningFrequencyHz = 440.0;

}  // namespace

// static
Keys KeyFactory::loadKeysFromByteArray(const QString& keysVersion,
        const QString& keysSubVersion,
        const QByteArray* keysSerialized) {
    if (keysVersion != Keys::kKeyMapVersion) {
        return Keys();
    }
    Keys keys(keysSerialized);
    keys.setSubVersion(keysSubVersion);
    qDebug() << "Successfully deserialized KeyMap";
    return keys;
}

// static
Keys KeyFactory::makeBasicKeys(ChromaticKey globalKey, Source source) {
    KeyMap keyMap;
    keyMap.set_global_key(globalKey);
    keyMap.set_global_key_text(
            KeyUtils::keyToString(globalKey, KeyUtils::KeyNotation::ID3v2).toStdString());
    keyMap.set_source(source);
    return Keys(keyMap);
}

// static
Keys KeyFactory::makeBasicKeysNormalized(const QString& globalKeyText, Source source) {
    return makeBasicKeys(KeyUtils::guessKeyFromText(globalKeyText), source);
}

// static
Keys KeyFactory::makeBasicKeysKeepText(const QString& globalKeyText, Source source) {
    KeyMap keyMap;
    keyMap.set_source(source);
    keyMap.set_global_key_text(globalKeyText.toStdString());
    ChromaticKey globalKey = KeyUtils::guessKeyFromText(globalKeyText);
    const QRegularExpressionMatch match = kKeyOffsetRegex.match(globalKeyText);
    if (match.hasMatch()) {
        bool ok = false;
        const int cents = match.captured(1).toInt(&ok);
        if (ok) {
            // Whole semitones move the key, halves away from zero; the rest
            // detunes it.
            const int steps = static_cast<int>(std::round(cents / 100.0));
            if (steps != 0 && KeyUtils::keyIsValid(globalKey)) {
                globalKey = KeyUtils::scaleKeySteps(globalKey, steps);
            }
            keyMap.set_global_tuning_frequency_hz(
                    kStandardTuningFrequencyHz * std::pow(2.0, (cents - 100.0 * steps) / 1200.0));
        }
    }
    keyMap.set_global_key(globalKey);
    return Keys(keyMap);
}

// static
QString KeyFactory::getPreferredVersion() {
    return Keys::kKeyMapVersion;
}

// static
QString KeyFactory::getPreferredSubVersion(const QHash<QString, QString>& extraVersionInfo) {
    return kwelo::composeAnalysisSubVersion(extraVersionInfo);
}

// static
Keys KeyFactory::makePreferredKeys(const KeyChangeList& keyChanges,
        const QHash<QString, QString>& extraVersionInfo,
        kwelo::audio::SampleRate sampleRate,
        SINT totalFrames,
        double tuningFrequencyHz) {
    const QString subVersion = getPreferredSubVersion(extraVersionInfo);
    KeyMap keyMap;
    for (const auto& [key, framePosition] : keyChanges) {
        const double frame = std::floor(framePosition);
        // The stored position has 32 bits; a change beyond them is left out
        // of the list (it still counts for the global key).
        if (!(frame >= std::numeric_limits<std::int32_t>::min() &&
                    frame <= std::numeric_limits<std::int32_t>::max())) {
            continue;
        }
        KeyMap::KeyChange* pChange = keyMap.add_key_change();
        pChange->set_key(key);
        pChange->set_frame_position(static_cast<std::int32_t>(frame));
    }
    const ChromaticKey globalKey =
            KeyUtils::calculateGlobalKey(keyChanges, totalFrames, sampleRate);
    keyMap.set_global_key(globalKey);
    keyMap.set_global_key_text(
            KeyUtils::keyToString(globalKey, KeyUtils::KeyNotation::ID3v2).toStdString());
    keyMap.set_source(ANALYZER);
    keyMap.set_global_tuning_frequency_hz(tuningFrequencyHz);
    Keys keys(keyMap);
    keys.setSubVersion(subVersion);
    return keys;
}
