#pragma once

#include <QColor>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QVariant>
#include <utility>

#include "audio/types.h"
#include "proto/keys.pb.h"
#include "util/types.h"

class ColorPalette;
class Keys;

// Key changes along a track: the key and the frame position where it starts.
typedef QList<QPair<kwelo::track::io::key::ChromaticKey, double>> KeyChangeList;

// Naming, parsing, transposing and comparing musical keys. All functions are
// reentrant; the installed custom notation is guarded by a lock of its own,
// held only for a lookup or a replacement.
class KeyUtils final {
  public:
    enum class KeyNotation {
        Invalid = 0,
        Custom = 1,
        OpenKey = 2,
        Lancelot = 3,
        Traditional = 4,
        OpenKeyAndTraditional = 5,
        LancelotAndTraditional = 6,
        ID3v2 = 7,
    };

    // The name of a key in a notation; empty for a key outside 1..24.
    // Custom names come from setNotation, else the traditional ones.
    static QString keyToString(
            kwelo::track::io::key::ChromaticKey key, KeyNotation notation = KeyNotation::Custom);
    // The global key by name when valid, else the keys' stored text.
    static QString formatGlobalKey(const Keys& keys, KeyNotation notation = KeyNotation::Custom);

    // The key named by a text in any notation (an offset such as "+50" after
    // it is ignored); INVALID when it names none.
    static kwelo::track::io::key::ChromaticKey guessKeyFromText(const QString& text);

    // Installs the user's names; a name used twice names the higher key.
    static void setNotation(const QMap<kwelo::track::io::key::ChromaticKey, QString>& notation);

    // "Custom", "OpenKey", "Lancelot", "Traditional", "OpenKey/Traditional",
    // "Lancelot/Traditional"; Invalid for any other text.
    static KeyNotation keyNotationFromString(const QString& notationName);
    // The text of a notation; empty for Invalid and ID3v2.
    static QString keyNotationToString(KeyNotation notation);
    static KeyNotation keyNotationFromNumericValue(double value);

    static kwelo::track::io::key::ChromaticKey keyFromNumericValue(double value);
    static kwelo::track::io::key::ChromaticKey keyFromNumericValue(int value);
    static double keyToNumericValue(kwelo::track::io::key::ChromaticKey key) {
        return static_cast<double>(key);
    }

    static bool keyIsValid(int key) {
        return key >= kwelo::track::io::key::C_MAJOR && key <= kwelo::track::io::key::B_MINOR;
    }
    static bool keyIsMajor(kwelo::track::io::key::ChromaticKey key) {
        return key >= kwelo::track::io::key::C_MAJOR && key <= kwelo::track::io::key::B_MAJOR;
    }
    // The semitone of the key's tonic, 0 = C; -1 for an invalid key.
    static int keyToPitchClass(kwelo::track::io::key::ChromaticKey key);

    // 1..12, or 0 for an invalid key.
    static int keyToOpenKeyNumber(kwelo::track::io::key::ChromaticKey key);
    // The key of a mode with an OpenKey number 1..12.
    static kwelo::track::io::key::ChromaticKey openKeyNumberToKey(int openKeyNumber, bool major);

    // The key transposed by semitones, in the same mode.
    static kwelo::track::io::key::ChromaticKey scaleKeySteps(
            kwelo::track::io::key::ChromaticKey key, int steps);
    // The key transposed by the nearest whole number of semitones, and the
    // semitones that remain.
    static std::pair<kwelo::track::io::key::ChromaticKey, double> scaleKeyOctaves(
            kwelo::track::io::key::ChromaticKey key, double octaves);

    // Semitones -6..6 from one tonic to the other, modes ignored.
    static int shortestStepsToKey(
            kwelo::track::io::key::ChromaticKey fromKey, kwelo::track::io::key::ChromaticKey toKey);
    // The smallest transposition -2..2 of `fromKey` onto `toKey` or a key a
    // fifth away from it (in `fromKey`'s mode).
    static int shortestStepsToCompatibleKey(
            kwelo::track::io::key::ChromaticKey fromKey, kwelo::track::io::key::ChromaticKey toKey);
    // The key, its relative key and the keys one OpenKey number up and down.
    static QList<kwelo::track::io::key::ChromaticKey> getCompatibleKeys(
            kwelo::track::io::key::ChromaticKey key);

    // Sort position 1..24 around the circle of fifths in the notation's own
    // numbering; 0 for an invalid key.
    static int keyToCircleOfFifthsOrder(
            kwelo::track::io::key::ChromaticKey key, KeyNotation notation);

    // The palette's colour at OpenKey number - 1, so relative keys share a
    // colour; invalid for an invalid key or a palette without that colour.
    static QColor keyToColor(kwelo::track::io::key::ChromaticKey key, const ColorPalette& palette);

    // The library's key column: the key id's custom name, else the stored
    // key text.
    static QVariant keyFromKeyTextAndIdFields(
            const QVariant& keyTextField, const QVariant& keyIdField);
    static QString keyFromKeyTextAndIdValues(
            const QString& keyText, const kwelo::track::io::key::ChromaticKey& key);

    // The key that lasts longest in total; each change lasts until the next
    // one, the last until `totalFrames`. Equal totals go to the lower key.
    static kwelo::track::io::key::ChromaticKey calculateGlobalKey(
            const KeyChangeList& keyChanges, SINT totalFrames, kwelo::audio::SampleRate sampleRate);

  private:
    static QMutex s_notationMutex;
    static QMap<kwelo::track::io::key::ChromaticKey, QString> s_notation;
    static QMap<QString, kwelo::track::io::key::ChromaticKey> s_reverseNotation;
};

Q_DECLARE_METATYPE(KeyUtils::KeyNotation)
