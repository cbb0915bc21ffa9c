#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>
#include <utility>

#include "audio/frame.h"
#include "audio/types.h"
#include "track/cueinfo.h"
#include "util/color/rgbcolor.h"
#include "util/db/dbid.h"

class CuePointer;

// A live cue point of a track: main cue, hotcue, saved loop or jump, intro,
// outro or the audible range. Shared between threads; every accessor takes
// the cue's own (non-recursive) mutex, which is never held while a signal is
// emitted. The cue lives in the thread of its track, where `updated()` is
// delivered.
class Cue : public QObject {
    Q_OBJECT

  public:
    static constexpr int kNoHotCue = -1;

    // A cue loaded from the library: clean, with its row id. A length of 0
    // means no end.
    Cue(DbId id,
            kwelo::CueType type,
            kwelo::audio::FramePos position,
            double length,
            int hotCue,
            const QString& label,
            kwelo::RgbColor color);

    // A new cue made by the program: dirty, not stored yet.
    Cue(kwelo::CueType type,
            int hotCueIndex,
            kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition,
            kwelo::RgbColor color);

    // A cue from a description; positions need a valid sample rate.
    Cue(const kwelo::CueInfo& cueInfo, kwelo::audio::SampleRate sampleRate, bool setDirty);

    ~Cue() override = default;

    bool isDirty() const;
    // Used by the library after saving; no revision change, no signal.
    void setDirty(bool dirty);

    DbId getId() const;
    void setId(DbId dbId);

    kwelo::CueType getType() const;
    void setType(kwelo::CueType type);

    kwelo::audio::FramePos getPosition() const;
    void setStartPosition(kwelo::audio::FramePos position);

    kwelo::audio::FramePos getEndPosition() const;
    void setEndPosition(kwelo::audio::FramePos position);

    struct StartAndEndPositions {
        kwelo::audio::FramePos startPosition;
        kwelo::audio::FramePos endPosition;
    };
    // Both under one lock.
    StartAndEndPositions getStartAndEndPosition() const;
    void setStartAndEndPosition(
            kwelo::audio::FramePos startPosition, kwelo::audio::FramePos endPosition);

    // Moves the valid positions; always counts as a change.
    void shiftPositionFrames(kwelo::audio::FrameDiff_t frameOffset);

    // 0 without an end; the end itself when only the end is valid.
    double getLengthFrames() const;

    int getHotCue() const;
    // A negative index is refused. A new index makes the cue dirty (so that
    // the library saves it) but emits nothing: whoever renumbers hotcues
    // reports it through the track.
    void setHotCue(int hotCue);

    QString getLabel() const;
    void setLabel(const QString& label);

    kwelo::RgbColor getColor() const;
    void setColor(kwelo::RgbColor color);

    kwelo::CueInfo getCueInfo(kwelo::audio::SampleRate sampleRate) const;

    // The change revision when the lock is free at once, else nothing.
    std::optional<quint64> projectCaptureRevision() const;

  signals:
    void updated();

  private:
    // Called with m_mutex held; releases it.
    void markChangedAndUnlock(QMutexLocker<QMutex>* pLock);

    mutable QMutex m_mutex;

    quint64 m_changeRevision;
    bool m_bDirty;
    DbId m_dbId;
    kwelo::CueType m_type;
    kwelo::audio::FramePos m_startPosition;
    kwelo::audio::FramePos m_endPosition;
    int m_iHotCue;
    QString m_label;
    kwelo::RgbColor m_color;
};

// A shared cue whose last release deletes it later in its own thread.
class CuePointer : public std::shared_ptr<Cue> {
  public:
    CuePointer() = default;
    explicit CuePointer(Cue* pCue) :
            std::shared_ptr<Cue>(pCue, deleteLater) {
    }

  private:
    static void deleteLater(Cue* pCue);
};
