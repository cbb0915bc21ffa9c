#pragma once

#include <QHash>
#include <QString>
#include <QVector>

#include "audio/frame.h"
#include "audio/types.h"
#include "track/beats.h"

// Makes the stored beats of an analysed track and the version texts that
// record how they were made.
class BeatFactory final {
  public:
    // The version of the BPM rounding rules, part of every sub-version.
    static const QString kRoundingVersion;

    // "BeatGrid-2.0" when a fixed tempo is assumed, else "BeatMap-1.0".
    static QString getPreferredVersion(bool fixedTempo);
    // The analyzer's settings as sorted "key=value" fragments with
    // "rounding=V4", joined with "|".
    static QString getPreferredSubVersion(const QHash<QString, QString>& extraVersionInfo);

    // A grid or a map from the beats a detector found; empty when nothing
    // could be made.
    static BeatsPointer makePreferredBeats(const QVector<kwelo::audio::FramePos>& beats,
            const QHash<QString, QString>& extraVersionInfo,
            bool fixedTempo,
            kwelo::audio::SampleRate sampleRate);
};
