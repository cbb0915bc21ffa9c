#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QString>
#include <QVector>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "audio/frame.h"
#include "audio/types.h"
#include "track/bpm.h"

namespace kwelo {

class Beats;

}  // namespace kwelo

// Beats are shared read-only; an edit makes a new object.
typedef std::shared_ptr<const kwelo::Beats> BeatsPointer;

namespace kwelo {

// The first beat of a stretch of evenly spaced beats and the number of
// beats until the next marker (or the last marker position).
class BeatMarker final {
  public:
    // Reports a position that is invalid or not a whole frame and a count
    // below 1, and keeps the values.
    BeatMarker(audio::FramePos position, int beatsTillNextMarker);

    audio::FramePos position() const {
        return m_position;
    }
    int beatsTillNextMarker() const {
        return m_beatsTillNextMarker;
    }

    friend bool operator==(const BeatMarker& lhs, const BeatMarker& rhs) {
        return lhs.m_position == rhs.m_position &&
               lhs.m_beatsTillNextMarker == rhs.m_beatsTillNextMarker;
    }

  private:
    audio::FramePos m_position;
    int m_beatsTillNextMarker;
};

QDebug operator<<(QDebug dbg, const BeatMarker& arg);

// Where the beats of a track lie, in frames at a given sample rate: a beat
// grid (constant tempo from one anchor beat) or a beat map (markers, each
// starting a stretch of evenly spaced beats, followed by a constant-tempo
// tail from the last marker position on).
//
// Objects never change after construction; holders share them through
// BeatsPointer and use them without locks from any thread. The queries the
// audio thread uses neither allocate nor lock; getBpmInRange is the one
// query that allocates.
class Beats final {
  public:
    // The tempo factors of tryScale.
    enum class BpmScale {
        Halve = 0,
        TwoThirds = 1,
        ThreeFourths = 2,
        FourFifths = 3,
        FiveFourths = 4,
        FourThirds = 5,
        ThreeHalves = 6,
        Double = 7,
    };

    // The stored-form versions (see toByteArray).
    static const QString kBeatGridVersion1;
    static const QString kBeatGridVersion2;
    static const QString kBeatMapVersion1;

    // A random-access iterator over beat positions. cbegin() and cend() are
    // the outermost beats that a 32-bit beat offset can express; stepping
    // beyond them stays on them.
    class ConstIterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = audio::FramePos;
        using difference_type = int;
        using pointer = const audio::FramePos*;
        using reference = const audio::FramePos&;

        ConstIterator() = default;

        reference operator*() const {
            return m_value;
        }
        pointer operator->() const {
            return &m_value;
        }

        // The length of the beat interval that starts at this beat.
        audio::FrameDiff_t beatLengthFrames() const;

        ConstIterator& operator+=(int n);
        ConstIterator& operator-=(int n);

        ConstIterator& operator++() {
            return *this += 1;
        }
        ConstIterator operator++(int) {
            ConstIterator result = *this;
            *this += 1;
            return result;
        }
        ConstIterator& operator--() {
            return *this -= 1;
        }
        ConstIterator operator--(int) {
            ConstIterator result = *this;
            *this -= 1;
            return result;
        }
        friend ConstIterator operator+(ConstIterator it, int n) {
            return it += n;
        }
        friend ConstIterator operator+(int n, ConstIterator it) {
            return it += n;
        }
        friend ConstIterator operator-(ConstIterator it, int n) {
            return it -= n;
        }
        value_type operator[](int n) const {
            return *(*this + n);
        }

        // The number of beats from `rhs` to `lhs`, clamped to 32 bits.
        friend difference_type operator-(const ConstIterator& lhs, const ConstIterator& rhs);

        friend bool operator==(const ConstIterator& lhs, const ConstIterator& rhs) {
            return lhs.m_beats == rhs.m_beats && lhs.m_it == rhs.m_it &&
                   lhs.m_beatOffset == rhs.m_beatOffset;
        }
        friend bool operator<(const ConstIterator& lhs, const ConstIterator& rhs) {
            return (lhs - rhs) < 0;
        }
        friend bool operator>(const ConstIterator& lhs, const ConstIterator& rhs) {
            return rhs < lhs;
        }
        friend bool operator<=(const ConstIterator& lhs, const ConstIterator& rhs) {
            return !(rhs < lhs);
        }
        friend bool operator>=(const ConstIterator& lhs, const ConstIterator& rhs) {
            return !(lhs < rhs);
        }

      private:
        friend class Beats;
        using MarkerIt = std::vector<BeatMarker>::const_iterator;

        ConstIterator(const Beats* beats, MarkerIt it, int beatOffset);

        // Recomputes m_value from the other fields.
        void updateValue();
        // The value as a plain number (NaN for invalid beats).
        double rawValue() const;

        audio::FramePos m_value;
        const Beats* m_beats = nullptr;
        // One past the last marker stands for the last marker position.
        MarkerIt m_it;
        // Beats from the beat at m_it (negative before it).
        int m_beatOffset = 0;
    };

    // A grid anchored at `lastMarkerPosition`; empty for an invalid sample
    // rate, position or tempo.
    static BeatsPointer fromConstTempo(audio::SampleRate sampleRate,
            audio::FramePos lastMarkerPosition,
            Bpm lastMarkerBpm,
            const QString& subVersion = QString());

    // Markers from detected beats: beats whose spacing differs by less than
    // one frame from the stretch's first spacing share a marker. Empty for
    // an invalid sample rate, fewer than 2 positions or positions that are
    // invalid or not strictly increasing.
    static BeatsPointer fromBeatPositions(audio::SampleRate sampleRate,
            const QVector<audio::FramePos>& beatPositions,
            const QString& subVersion = QString());

    // The given markers and tail, unchecked.
    static BeatsPointer fromBeatMarkers(audio::SampleRate sampleRate,
            const std::vector<BeatMarker>& markers,
            audio::FramePos lastMarkerPosition,
            Bpm lastMarkerBpm,
            const QString& subVersion = QString());

    // Stored form: the version decides which message the bytes hold.
    static BeatsPointer fromByteArray(audio::SampleRate sampleRate,
            const QString& beatsVersion,
            const QString& beatsSubVersion,
            const QByteArray& byteArray);
    static BeatsPointer fromBeatGridByteArray(
            audio::SampleRate sampleRate, const QString& subVersion, const QByteArray& byteArray);
    static BeatsPointer fromBeatMapByteArray(
            audio::SampleRate sampleRate, const QString& subVersion, const QByteArray& byteArray);

    // The grid message without markers, else the map message; store it with
    // getVersion().
    QByteArray toByteArray() const;
    QByteArray toBeatGridByteArray() const;
    QByteArray toBeatMapByteArray() const;

    // "BeatGrid-2.0" without markers, else "BeatMap-1.0".
    QString getVersion() const;
    const QString& getSubVersion() const {
        return m_subVersion;
    }

    const std::vector<BeatMarker>& getMarkers() const {
        return m_markers;
    }
    audio::FramePos getLastMarkerPosition() const {
        return m_lastMarkerPosition;
    }
    Bpm getLastMarkerBpm() const {
        return m_lastMarkerBpm;
    }
    audio::SampleRate getSampleRate() const {
        return m_sampleRate;
    }
    bool hasConstantTempo() const {
        return m_markers.empty();
    }

    // The earliest representable beat.
    ConstIterator cbegin() const {
        return ConstIterator(this, m_markers.cbegin(), std::numeric_limits<int>::min());
    }
    // The first marker (the anchor of a grid).
    ConstIterator cfirstmarker() const {
        return ConstIterator(this, m_markers.cbegin(), 0);
    }
    // The last marker position.
    ConstIterator clastmarker() const {
        return ConstIterator(this, m_markers.cend(), 0);
    }
    // The latest representable beat.
    ConstIterator cend() const {
        return ConstIterator(this, m_markers.cend(), std::numeric_limits<int>::max());
    }

    // Finite last marker position and tempo, finite marker positions and
    // marker counts above 0.
    bool isValid() const;

    // The first beat at or after `position`; cend() for an invalid position.
    ConstIterator iteratorFrom(audio::FramePos position) const;

    // The first beat at or after `position`.
    audio::FramePos findNextBeat(audio::FramePos position) const;
    // The beat at `position`, else the one before it.
    audio::FramePos findPrevBeat(audio::FramePos position) const;
    // n > 0: the n-th beat at or after `position` (1 is the first);
    // n < 0: the beat at `position` is -1, else -1 is the last one before.
    // n = 0 gives an invalid position.
    audio::FramePos findNthBeat(audio::FramePos position, int n) const;
    // The beats around `position`: a beat exactly at the position is the
    // previous one. With snapping a position less than 1 % of a beat before
    // a beat counts as on it. False (one side invalid) at cbegin()/cend().
    bool findPrevNextBeats(audio::FramePos position,
            audio::FramePos* prevBeatPosition,
            audio::FramePos* nextBeatPosition,
            bool snapToNearBeats) const;
    // The nearer of the two neighbouring beats; a tie goes to the later one.
    audio::FramePos findClosestBeat(audio::FramePos position) const;
    // The beat just after `position` when less than 1 % of a beat away,
    // else `position`.
    audio::FramePos snapPosToNearBeat(audio::FramePos position) const;
    // Moves by a fractional number of beats, fractions measured in the local
    // beat length.
    audio::FramePos findNBeatsFromPosition(audio::FramePos position, double beats) const;
    // Beats from the (snapped) start before the end; -1 when the end is not
    // after frame 0.
    int numBeatsInRange(audio::FramePos startPosition, audio::FramePos endPosition) const;

    // The tempo covering the largest part of the range, rounded to 0.01 BPM
    // (the tail's tempo unrounded when the range starts in the tail).
    // Allocates a small map: not for the audio thread.
    Bpm getBpmInRange(audio::FramePos startPosition, audio::FramePos endPosition) const;
    // The average tempo over n beats before and after `position`.
    Bpm getBpmAroundPosition(audio::FramePos position, int n) const;

    // Edits: a new object, or no value when the edit is not possible. Sample
    // rate and sub-version are kept.
    std::optional<BeatsPointer> tryTranslate(audio::FrameDiff_t offsetFrames) const;
    std::optional<BeatsPointer> tryTranslateBeats(double beats) const;
    std::optional<BeatsPointer> tryScale(BpmScale scale) const;
    std::optional<BeatsPointer> trySetBpm(Bpm bpm) const;

  private:
    Beats(std::vector<BeatMarker> markers,
            audio::FramePos lastMarkerPosition,
            Bpm lastMarkerBpm,
            audio::SampleRate sampleRate,
            QString subVersion);

    static BeatsPointer make(std::vector<BeatMarker> markers,
            audio::FramePos lastMarkerPosition,
            Bpm lastMarkerBpm,
            audio::SampleRate sampleRate,
            const QString& subVersion);

    // Frames per beat of the tail.
    audio::FrameDiff_t lastBeatLengthFrames() const {
        return m_beatLengths.back();
    }
    // Frames per beat of the stretch of `it` (the tail for cend of markers).
    audio::FrameDiff_t beatLengthFrames(std::vector<BeatMarker>::const_iterator it) const {
        return m_beatLengths[static_cast<std::size_t>(it - m_markers.cbegin())];
    }
    audio::FramePos markerPosition(std::vector<BeatMarker>::const_iterator it) const {
        return audio::FramePos(markerPositionValue(it));
    }
    double markerPositionValue(std::vector<BeatMarker>::const_iterator it) const {
        return m_markerPositions[static_cast<std::size_t>(it - m_markers.cbegin())];
    }
    // The first beat at or after `position` between the first marker and
    // the last marker position, both included.
    ConstIterator iteratorFromWithinMarkers(double position) const;

    std::vector<BeatMarker> m_markers;
    audio::FramePos m_lastMarkerPosition;
    Bpm m_lastMarkerBpm;
    audio::SampleRate m_sampleRate;
    QString m_subVersion;

    // Derived once from the fields above, so that queries compute on plain
    // numbers and never walk all markers: the position of every marker and
    // the last marker position, the beat length of every stretch and the
    // tail's, and isValid().
    std::vector<double> m_markerPositions;
    std::vector<audio::FrameDiff_t> m_beatLengths;
    bool m_isValid;
};

}  // namespace kwelo

Q_DECLARE_METATYPE(kwelo::Beats::BpmScale)
Q_DECLARE_METATYPE(BeatsPointer)
