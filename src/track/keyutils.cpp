#include "track/keyutils.h"

#include <QDebug>
#include <QRegularExpression>
#include <array>
#include <cmath>

#include "track/keys.h"
#include "util/assert.h"
#include "util/color/colorpalette.h"
#include "util/logging.h"

using namespace kwelo::track::io::key;

namespace {

constexpr int kKeyCount = 24;

const QString kFlat = QStringLiteral("\u266D");
const QString kSharp = QStringLiteral("\u266F");

// Index 0 is the invalid key.
const std::array<QString, kKeyCount + 1> s_traditionalKeyNames = {
        QStringLiteral("INVALID"),
        QStringLiteral("C"),
        QStringLiteral("D") + kFlat,
        QStringLiteral("D"),
        QStringLiteral("E") + kFlat,
        QStringLiteral("E"),
        QStringLiteral("F"),
        QStringLiteral("F") + kSharp + QStringLiteral("/G") + kFlat,
        QStringLiteral("G"),
        QStringLiteral("A") + kFlat,
        QStringLiteral("A"),
        QStringLiteral("B") + kFlat,
        QStringLiteral("B"),
        QStringLiteral("Cm"),
        QStringLiteral("C") + kSharp + QStringLiteral("m"),
        QStringLiteral("Dm"),
        QStringLiteral("D") + kSharp + QStringLiteral("m/E") + kFlat + QStringLiteral("m"),
        QStringLiteral("Em"),
        QStringLiteral("Fm"),
        QStringLiteral("F") + kSharp + QStringLiteral("m"),
        QStringLiteral("Gm"),
        QStringLiteral("G") + kSharp + QStringLiteral("m"),
        QStringLiteral("Am"),
        QStringLiteral("B") + kFlat + QStringLiteral("m"),
        QStringLiteral("Bm"),
};

// The names of the ID3v2 key frame; "o" marks a key that is off.
const std::array<QString, kKeyCount + 1> s_IDv3KeyNames = {
        QStringLiteral("o"),
        QStringLiteral("C"),
        QStringLiteral("Db"),
        QStringLiteral("D"),
        QStringLiteral("Eb"),
        QStringLiteral("E"),
        QStringLiteral("F"),
        QStringLiteral("F#"),
        QStringLiteral("G"),
        QStringLiteral("Ab"),
        QStringLiteral("A"),
        QStringLiteral("Bb"),
        QStringLiteral("B"),
        QStringLiteral("Cm"),
        QStringLiteral("C#m"),
        QStringLiteral("Dm"),
        QStringLiteral("Ebm"),
        QStringLiteral("Em"),
        QStringLiteral("Fm"),
        QStringLiteral("F#m"),
        QStringLiteral("Gm"),
        QStringLiteral("G#m"),
        QStringLiteral("Am"),
        QStringLiteral("Bbm"),
        QStringLiteral("Bm"),
};

// The OpenKey number of each key.
constexpr std::array<int, kKeyCount + 1> s_keyToOpenKeyNumber = {
        0, 1, 8, 3, 10, 5, 12, 7, 2, 9, 4, 11, 6, 10, 5, 12, 7, 2, 9, 4, 11, 6, 1, 8, 3};

// The major and the minor key of each OpenKey number.
constexpr std::array<std::pair<ChromaticKey, ChromaticKey>, 13> s_openKeyToKeys = {{
        {INVALID, INVALID},
        {C_MAJOR, A_MINOR},
        {G_MAJOR, E_MINOR},
        {D_MAJOR, B_MINOR},
        {A_MAJOR, F_SHARP_MINOR},
        {E_MAJOR, C_SHARP_MINOR},
        {B_MAJOR, G_SHARP_MINOR},
        {F_SHARP_MAJOR, E_FLAT_MINOR},
        {D_FLAT_MAJOR, B_FLAT_MINOR},
        {A_FLAT_MAJOR, F_MINOR},
        {E_FLAT_MAJOR, C_MINOR},
        {B_FLAT_MAJOR, G_MINOR},
        {F_MAJOR, D_MINOR},
}};

// The major key of each note letter a..g.
constexpr std::array<ChromaticKey, 7> s_letterToMajorKey = {
        A_MAJOR, B_MAJOR, C_MAJOR, D_MAJOR, E_MAJOR, F_MAJOR, G_MAJOR};

struct ScaleModeInfo {
    const char* name;
    const char* prefix;
    bool major;
    // Semitones to the relative major or minor key.
    int shift;
};

constexpr std::array<ScaleModeInfo, 7> s_scaleModeInfo = {{
        {"ionian", "ion", true, 0},
        {"aeolian", "aeo", false, 0},
        {"lydian", "lyd", true, -5},
        {"mixolydian", "mix", true, 5},
        {"dorian", "dor", false, -5},
        {"phrygian", "phr", false, 5},
        {"locrian", "loc", false, -2},
}};

const QRegularExpression s_openKeyRegex(
        QRegularExpression::anchoredPattern(QStringLiteral("^\\s*(1[0-2]|[1-9])([dm])\\s*$")));
const QRegularExpression s_lancelotKeyRegex(QRegularExpression::anchoredPattern(QStringLiteral(
                                                    "^\\s*0*(1[0-2]|[1-9])([ABILMDPC])\\s*$")),
        QRegularExpression::CaseInsensitiveOption);
const QRegularExpression s_keyRegex(
        QRegularExpression::anchoredPattern(QStringLiteral("^\\s*([a-g])([#") + kSharp +
                                            QStringLiteral("b") + kFlat +
                                            QStringLiteral("]*) *([a-z]{3}.*|m)?\\s*$")),
        QRegularExpression::CaseInsensitiveOption);

int lancelotNumber(int openKeyNumber) {
    return ((openKeyNumber + 6) % 12) + 1;
}

// Wraps into 1..12.
int wrapOpenKeyNumber(int openKeyNumber) {
    return ((openKeyNumber - 1 + 12) % 12) + 1;
}

ChromaticKey relativeKey(ChromaticKey key) {
    return KeyUtils::openKeyNumberToKey(
            KeyUtils::keyToOpenKeyNumber(key), !KeyUtils::keyIsMajor(key));
}

// Semitones from one pitch class to another, brought into -6..6.
int shortestPitchClassSteps(int fromPitchClass, int toPitchClass) {
    int steps = toPitchClass - fromPitchClass;
    if (steps >= 7) {
        steps -= 12;
    } else if (steps < -6) {
        steps += 12;
    }
    return steps;
}

}  // namespace

QMutex KeyUtils::s_notationMutex;
QMap<ChromaticKey, QString> KeyUtils::s_notation;
QMap<QString, ChromaticKey> KeyUtils::s_reverseNotation;

// static
int KeyUtils::keyToPitchClass(ChromaticKey key) {
    if (!keyIsValid(key)) {
        return -1;
    }
    return keyIsMajor(key) ? key - C_MAJOR : key - C_MINOR;
}

// static
QString KeyUtils::keyToString(ChromaticKey key, KeyNotation notation) {
    if (!keyIsValid(key)) {
        return QString();
    }
    const bool major = keyIsMajor(key);
    const int openKeyNumber = keyToOpenKeyNumber(key);
    const QString openKey =
            QString::number(openKeyNumber) + (major ? QLatin1Char('d') : QLatin1Char('m'));
    const QString lancelot = QString::number(lancelotNumber(openKeyNumber)) +
                             (major ? QLatin1Char('B') : QLatin1Char('A'));
    switch (notation) {
        case KeyNotation::Custom: {
            const QMutexLocker locker(&s_notationMutex);
            const auto it = s_notation.constFind(key);
            if (it != s_notation.constEnd()) {
                return it.value();
            }
            break;
        }
        case KeyNotation::OpenKey:
            return openKey;
        case KeyNotation::Lancelot:
            return lancelot;
        case KeyNotation::OpenKeyAndTraditional:
            return openKey + QStringLiteral(" (") + s_traditionalKeyNames[key] + QLatin1Char(')');
        case KeyNotation::LancelotAndTraditional:
            return lancelot + QStringLiteral(" (") + s_traditionalKeyNames[key] + QLatin1Char(')');
        case KeyNotation::ID3v2:
            return s_IDv3KeyNames[key];
        case KeyNotation::Traditional:
        case KeyNotation::Invalid:
            break;
    }
    return s_traditionalKeyNames[key];
}

// static
QString KeyUtils::formatGlobalKey(const Keys& keys, KeyNotation notation) {
    const ChromaticKey globalKey = keys.getGlobalKey();
    if (keyIsValid(globalKey)) {
        return keyToString(globalKey, notation);
    }
    return keys.getGlobalKeyText();
}

// static
ChromaticKey KeyUtils::guessKeyFromText(const QString& text) {
    // An offset such as "+50" or "-50" after the key is not part of it.
    QString trimmed = text;
    const qsizetype plusIndex = text.indexOf(QLatin1Char('+'));
    if (plusIndex >= 0) {
        trimmed = text.left(plusIndex);
    } else {
        const qsizetype minusIndex = text.indexOf(QLatin1Char('-'));
        if (minusIndex >= 0) {
            trimmed = text.left(minusIndex);
        }
    }
    trimmed = trimmed.trimmed();
    if (trimmed.isEmpty()) {
        return INVALID;
    }

    {
        const QMutexLocker locker(&s_notationMutex);
        const auto it = s_reverseNotation.constFind(text);
        if (it != s_reverseNotation.constEnd()) {
            return it.value();
        }
    }

    const QRegularExpressionMatch openKeyMatch = s_openKeyRegex.match(trimmed);
    if (openKeyMatch.hasMatch()) {
        const int openKeyNumber = openKeyMatch.captured(1).toInt();
        const bool major = openKeyMatch.captured(2) == QLatin1String("d");
        return openKeyNumberToKey(openKeyNumber, major);
    }

    const QRegularExpressionMatch lancelotMatch = s_lancelotKeyRegex.match(trimmed);
    if (lancelotMatch.hasMatch()) {
        const int number = lancelotMatch.captured(1).toInt();
        const int openKeyNumber = number >= 8 ? number - 7 : number + 5;
        const QChar letter = lancelotMatch.captured(2).toUpper().at(0);
        const bool major = letter == QLatin1Char('B') || letter == QLatin1Char('I') ||
                           letter == QLatin1Char('L') || letter == QLatin1Char('M');
        return openKeyNumberToKey(openKeyNumber, major);
    }

    const QRegularExpressionMatch keyMatch = s_keyRegex.match(trimmed);
    if (!keyMatch.hasMatch()) {
        return INVALID;
    }
    const QChar letter = keyMatch.captured(1).at(0);
    const ChromaticKey letterKey =
            s_letterToMajorKey[static_cast<std::size_t>(letter.toLower().unicode() - 'a')];
    bool major = letter.isUpper();

    int steps = 0;
    for (const QChar accidental : keyMatch.captured(2)) {
        if (accidental == QLatin1Char('#') || accidental == kSharp.at(0)) {
            ++steps;
        } else {
            --steps;
        }
    }

    const QString mode = keyMatch.captured(3);
    if (!mode.isEmpty()) {
        if (mode.compare(QLatin1String("m"), Qt::CaseInsensitive) == 0 ||
                mode.startsWith(QLatin1String("min"), Qt::CaseInsensitive)) {
            major = false;
        } else if (mode.startsWith(QLatin1String("maj"), Qt::CaseInsensitive)) {
            major = true;
        } else {
            const ScaleModeInfo* pModeInfo = nullptr;
            for (const ScaleModeInfo& modeInfo : s_scaleModeInfo) {
                if (mode.startsWith(QLatin1String(modeInfo.prefix), Qt::CaseInsensitive)) {
                    pModeInfo = &modeInfo;
                    break;
                }
            }
            if (!pModeInfo) {
                return INVALID;
            }
            major = pModeInfo->major;
            steps += pModeInfo->shift;
        }
    }

    ChromaticKey key = major ? letterKey : static_cast<ChromaticKey>(letterKey + 12);
    if (steps != 0) {
        key = scaleKeySteps(key, steps);
    }
    return key;
}

// static
void KeyUtils::setNotation(const QMap<ChromaticKey, QString>& notation) {
    const QMutexLocker locker(&s_notationMutex);
    s_notation = notation;
    s_reverseNotation.clear();
    for (auto it = notation.constBegin(); it != notation.constEnd(); ++it) {
        if (s_reverseNotation.contains(it.value())) {
            qWarning() << "Key notation is surjective (has duplicate values).";
        }
        s_reverseNotation.insert(it.value(), it.key());
    }
}

namespace {

struct NotationName {
    KeyUtils::KeyNotation notation;
    const char* name;
};

constexpr std::array<NotationName, 6> kNotationNames = {{
        {KeyUtils::KeyNotation::Custom, "Custom"},
        {KeyUtils::KeyNotation::OpenKey, "OpenKey"},
        {KeyUtils::KeyNotation::Lancelot, "Lancelot"},
        {KeyUtils::KeyNotation::Traditional, "Traditional"},
        {KeyUtils::KeyNotation::OpenKeyAndTraditional, "OpenKey/Traditional"},
        {KeyUtils::KeyNotation::LancelotAndTraditional, "Lancelot/Traditional"},
}};

}  // namespace

// static
KeyUtils::KeyNotation KeyUtils::keyNotationFromString(const QString& notationName) {
    for (const NotationName& entry : kNotationNames) {
        if (notationName == QLatin1String(entry.name)) {
            return entry.notation;
        }
    }
    return KeyNotation::Invalid;
}

// static
QString KeyUtils::keyNotationToString(KeyNotation notation) {
    for (const NotationName& entry : kNotationNames) {
        if (entry.notation == notation) {
            return QString::fromLatin1(entry.name);
        }
    }
    return QString();
}

// static
KeyUtils::KeyNotation KeyUtils::keyNotationFromNumericValue(double value) {
    // Truncation towards zero; NaN fails both comparisons.
    if (!(value > -1.0 && value < 8.0)) {
        return KeyNotation::Invalid;
    }
    return static_cast<KeyNotation>(static_cast<int>(value));
}

// static
ChromaticKey KeyUtils::keyFromNumericValue(double value) {
    if (!(value > -1.0 && value < kKeyCount + 1.0)) {
        return INVALID;
    }
    return static_cast<ChromaticKey>(static_cast<int>(value));
}

// static
ChromaticKey KeyUtils::keyFromNumericValue(int value) {
    if (value < 0 || value > kKeyCount) {
        return INVALID;
    }
    return static_cast<ChromaticKey>(value);
}

// static
int KeyUtils::keyToOpenKeyNumber(ChromaticKey key) {
    if (!keyIsValid(key)) {
        return 0;
    }
    return s_keyToOpenKeyNumber[key];
}

// static
ChromaticKey KeyUtils::openKeyNumberToKey(int openKeyNumber, bool major) {
    if (openKeyNumber < 1 || openKeyNumber > 12) {
        return INVALID;
    }
    const auto& keys = s_openKeyToKeys[static_cast<std::size_t>(openKeyNumber)];
    return major ? keys.first : keys.second;
}

// static
ChromaticKey KeyUtils::scaleKeySteps(ChromaticKey key, int steps) {
    if (!keyIsValid(key)) {
        return INVALID;
    }
    if (steps == 0) {
        return key;
    }
    // Modulo first: no overflow for any number of steps.
    int pitchClass = (keyToPitchClass(key) + steps % 12) % 12;
    if (pitchClass < 0) {
        pitchClass += 12;
    }
    return static_cast<ChromaticKey>(pitchClass + (keyIsMajor(key) ? C_MAJOR : C_MINOR));
}

// static
std::pair<ChromaticKey, double> KeyUtils::scaleKeyOctaves(ChromaticKey key, double octaves) {
    const double semitones = octaves * 12;
    // Halves away from zero; far out-of-range values saturate (the key
    // only depends on the steps modulo 12 anyway).
    const double rounded = std::trunc(semitones + (semitones > 0 ? 0.5 : -0.5));
    int steps = 0;
    if (rounded >= std::numeric_limits<int>::max()) {
        steps = std::numeric_limits<int>::max();
    } else if (rounded <= std::numeric_limits<int>::min()) {
        steps = std::numeric_limits<int>::min();
    } else if (rounded == rounded) {
        steps = static_cast<int>(rounded);
    }
    return {scaleKeySteps(key, steps), semitones - steps};
}

// static
int KeyUtils::shortestStepsToKey(ChromaticKey fromKey, ChromaticKey toKey) {
    if (!keyIsValid(fromKey) || !keyIsValid(toKey)) {
        return 0;
    }
    return shortestPitchClassSteps(keyToPitchClass(fromKey), keyToPitchClass(toKey));
}

// static
int KeyUtils::shortestStepsToCompatibleKey(ChromaticKey fromKey, ChromaticKey toKey) {
    if (!keyIsValid(fromKey) || !keyIsValid(toKey) || fromKey == toKey) {
        return 0;
    }
    if (keyIsMajor(fromKey) != keyIsMajor(toKey)) {
        toKey = relativeKey(toKey);
    }
    int steps = shortestPitchClassSteps(keyToPitchClass(fromKey), keyToPitchClass(toKey));
    // A fifth up or down is as good as the key itself.
    if (steps <= -3) {
        steps += 5;
    } else if (steps >= 3) {
        steps -= 5;
    }
    return steps;
}

// static
QList<ChromaticKey> KeyUtils::getCompatibleKeys(ChromaticKey key) {
    if (!keyIsValid(key)) {
        return {};
    }
    const bool major = keyIsMajor(key);
    const int openKeyNumber = keyToOpenKeyNumber(key);
    const int up = wrapOpenKeyNumber(openKeyNumber + 1);
    const int down = wrapOpenKeyNumber(openKeyNumber - 1);
    return {
            key,
            openKeyNumberToKey(openKeyNumber, !major),
            openKeyNumberToKey(up, major),
            openKeyNumberToKey(up, !major),
            openKeyNumberToKey(down, major),
            openKeyNumberToKey(down, !major),
    };
}

// static
int KeyUtils::keyToCircleOfFifthsOrder(ChromaticKey key, KeyNotation notation) {
    if (!keyIsValid(key)) {
        return 0;
    }
    const bool major = keyIsMajor(key);
    const int openKeyNumber = keyToOpenKeyNumber(key);
    if (notation == KeyNotation::Lancelot || notation == KeyNotation::LancelotAndTraditional) {
        // 1A, 1B, 2A, ...
        return 2 * (lancelotNumber(openKeyNumber) - 1) + (major ? 2 : 1);
    }
    // 1d, 1m, 2d, ...
    return 2 * (openKeyNumber - 1) + (major ? 1 : 2);
}

// static
QColor KeyUtils::keyToColor(ChromaticKey key, const ColorPalette& palette) {
    if (!keyIsValid(key)) {
        return QColor();
    }
    const int openKeyNumber = keyToOpenKeyNumber(key);
    VERIFY_OR_DEBUG_ASSERT(openKeyNumber <= palette.size() && openKeyNumber >= 1) {
        // A palette too short for this key has no colour for it.
        return QColor();
    }
    return palette.at(openKeyNumber - 1).toQColor();
}

// static
QVariant KeyUtils::keyFromKeyTextAndIdFields(
        const QVariant& keyTextField, const QVariant& keyIdField) {
    if (keyIdField.isNull()) {
        return keyTextField;
    }
    VERIFY_OR_DEBUG_ASSERT(keyIdField.canConvert<int>()) {
        return keyTextField;
    }
    bool ok = false;
    const int keyId = keyIdField.toInt(&ok);
    VERIFY_OR_DEBUG_ASSERT(ok) {
        return keyTextField;
    }
    if (keyIsValid(keyId)) {
        return keyToString(static_cast<ChromaticKey>(keyId), KeyNotation::Custom);
    }
    return keyTextField;
}

// static
QString KeyUtils::keyFromKeyTextAndIdValues(const QString& keyText, const ChromaticKey& key) {
    return key == INVALID ? keyText : keyToString(key, KeyNotation::Custom);
}

// static
ChromaticKey KeyUtils::calculateGlobalKey(
        const KeyChangeList& keyChanges, SINT totalFrames, kwelo::audio::SampleRate sampleRate) {
    if (keyChanges.size() == 1) {
        qDebug() << "Global key:"
                 << keyToString(keyChanges.first().first, KeyNotation::Traditional);
        return keyChanges.first().first;
    }
    QMap<ChromaticKey, double> keyHistogram;
    for (qsizetype i = 0; i < keyChanges.size(); ++i) {
        const double start = keyChanges[i].second;
        const double end = i + 1 < keyChanges.size() ? keyChanges[i + 1].second
                                                     : static_cast<double>(totalFrames);
        keyHistogram[keyChanges[i].first] += end - start;
    }
    if (kwelo::Logging::debugEnabled()) {
        qDebug() << "Key Histogram";
        for (auto it = keyHistogram.constBegin(); it != keyHistogram.constEnd(); ++it) {
            qDebug() << it.key() << ":" << keyToString(it.key(), KeyNotation::Traditional)
                     << it.value() / sampleRate.toDouble();
        }
    }
    ChromaticKey globalKey = INVALID;
    double maxDuration = 0;
    for (auto it = keyHistogram.constBegin(); it != keyHistogram.constEnd(); ++it) {
        if (it.value() > maxDuration) {
            maxDuration = it.value();
            globalKey = it.key();
        }
    }
    return globalKey;
}
