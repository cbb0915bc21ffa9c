#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include "audio/types.h"
#include "track/keys.h"
#include "track/keyutils.h"
#include "util/types.h"

// Makes Keys from stored bytes, key texts, single keys and the key changes
// an analyzer found.
class KeyFactory final {
  public:
    // Empty keys unless the version is exactly "KeyMap-1.0".
    static Keys loadKeysFromByteArray(const QString& keysVersion,
            const QString& keysSubVersion,
            const QByteArray* keysSerialized);

    // The key with its ID3v2 name as text.
    static Keys makeBasicKeys(
            kwelo::track::io::key::ChromaticKey globalKey, kwelo::track::io::key::Source source);
    // The key a text names, with its ID3v2 name as text.
    static Keys makeBasicKeysNormalized(
            const QString& globalKeyText, kwelo::track::io::key::Source source);
    // The key a text names, keeping the text; a trailing cent offset such as
    // "+50" moves the key by whole semitones and sets the tuning frequency
    // from the rest.
    static Keys makeBasicKeysKeepText(
            const QString& globalKeyText, kwelo::track::io::key::Source source);

    static QString getPreferredVersion();
    static QString getPreferredSubVersion(const QHash<QString, QString>& extraVersionInfo);

    // The key changes in order, the key that lasts longest as global key.
    static Keys makePreferredKeys(const KeyChangeList& keyChanges,
            const QHash<QString, QString>& extraVersionInfo,
            kwelo::audio::SampleRate sampleRate,
            SINT totalFrames,
            double tuningFrequencyHz);
};
