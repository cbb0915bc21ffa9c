#pragma once

#include <QMap>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

#include "util/performancetimer.h"
#include "util/snapshotring.h"

// Where a deck's background (slip) position stands.
enum class SlipModeState : int {
    Off = 0,
    // Slip on while an active loop keeps the background position inside it.
    InLoop = 1,
    // Slip on, the background position runs on its own or follows repeat.
    Running = 2,
};

// One state of a deck as the engine published it for the displays.
struct VisualPlayPositionData {
    double playPos = 0;
    double rate = 0;
    double positionStep = 0;
    double slipPosition = 0;
    double slipRate = 0;
    SlipModeState slipModeState = SlipModeState::Off;
    bool loopEnabled = false;
    bool loopInAdjust = false;
    bool loopOutAdjust = false;
    double loopStartPosition = 0;
    double loopEndPosition = 0;
    double tempoTrackSeconds = 0;
    double audioBufferMicroS = 0;
    // False after the history was emptied and before the next set.
    bool valid = false;
};

// When the output of the current audio callback will be heard: the time
// from the callback's entry, and the timer started at that entry.
struct CallbackEntryToDac {
    double seconds = 0;
    PerformanceTimer entryTimer;
};

// One deck's play position for the displays, written by the engine once per
// callback and read from any thread without locking. The decks share one
// object per group.
class VisualPlayPosition {
  public:
    // An object made with an empty key belongs to its creator alone.
    explicit VisualPlayPosition(const QString& key);
    ~VisualPlayPosition();

    // Engine thread; never blocks, allocates or emits. Positions are
    // fractions of the track.
    void set(double playPos,
            double rate,
            double positionStep,
            double slipPosition,
            double slipRate,
            SlipModeState slipModeState,
            bool loopEnabled,
            bool loopInAdjust,
            bool loopOutAdjust,
            double loopStartPosition,
            double loopEndPosition,
            double tempoTrackSeconds,
            double audioBufferMicroS);
    // Engine thread or the loading thread; never blocks, allocates or emits.
    // Readers get no position until the next set.
    void setInvalid();

    // Any thread; never blocks or allocates. The newest published play
    // fraction; 0 when none was published since the history was emptied.
    double getEnginePlayPos() const;
    // Any thread; never blocks or allocates.
    VisualPlayPositionData snapshot() const {
        return m_data.read();
    }

    const QString& getKey() const {
        return m_key;
    }

    // Clock reference's callback thread, once per callback; never blocks,
    // allocates or emits. Stored process-wide for the decks' next sets.
    static void setCallbackEntryToDacSecs(double secs, const PerformanceTimer& time);
    // Any thread; never blocks or allocates. The value of the latest
    // callback; an invalid timer before the first one.
    static CallbackEntryToDac callbackEntryToDac() {
        return s_callbackEntryToDac.read();
    }

    // Not the engine thread; may block and allocate. The group's shared
    // object, created on first use.
    static QSharedPointer<VisualPlayPosition> getVisualPlayPosition(const QString& group);

  private:
    const QString m_key;
    kwelo::SnapshotRing<VisualPlayPositionData> m_data;

    static kwelo::SnapshotRing<CallbackEntryToDac> s_callbackEntryToDac;
    static QMutex s_registryMutex;
    static QMap<QString, QWeakPointer<VisualPlayPosition>> s_registry;
};
