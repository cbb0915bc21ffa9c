#pragma once

#include <QObject>
#include <QString>

#include "audio/frame.h"
#include "audio/types.h"
#include "engine/cachingreader/cachingreader.h"
#include "preferences/usersettings.h"
#include "track/beats.h"
#include "track/track_decl.h"
#include "util/snapshotring.h"

class EngineBuffer;
class EngineMixer;
struct GroupFeatureState;

// The values the engine publishes for a deck's controls before they run.
struct PlayheadInfo {
    kwelo::audio::FramePos playPosition;
    kwelo::audio::FramePos trackEndPosition;
    kwelo::audio::SampleRate sampleRate;
};

// Base of the per-deck controls the deck's EngineBuffer runs in the audio
// callback. Every hook is empty or a plain forward here; the controls
// override what they need. The EngineBuffer owns and deletes its controls.
class EngineControl : public QObject {
    Q_OBJECT
  public:
    // GUI thread; allocates.
    EngineControl(const QString& group, UserSettingsPointer pConfig);
    ~EngineControl() override;

    // Engine thread; must not block, allocate or free.
    virtual void process(double rate,
            kwelo::audio::FramePos currentPosition,
            std::size_t bufferSize);
    // Engine thread; appends hints to the inline list without allocating.
    virtual void hintReader(HintVector* pHintList);
    // GUI thread, once at set-up.
    virtual void setEngineMixer(EngineMixer* pEngineMixer);
    // Engine thread (also the loading thread before trackLoaded); never
    // blocks or allocates.
    virtual void setFrameInfo(kwelo::audio::FramePos currentPosition,
            kwelo::audio::FramePos trackEndPosition,
            kwelo::audio::SampleRate sampleRate);
    // Any thread; never blocks.
    virtual void collectFeatureState(GroupFeatureState* pGroupFeatures) const;
    // Engine thread; must not block, allocate or free.
    virtual void notifySeek(kwelo::audio::FramePos position);
    // The thread that finished the load (not the engine thread); may allocate.
    virtual void trackLoaded(TrackPointer pNewTrack);
    // The thread that changed the beats; may allocate.
    virtual void trackBeatsUpdated(BeatsPointer pBeats);
    // Any thread; never blocks or allocates.
    virtual void seekExact(kwelo::audio::FramePos position);

    QString getGroup() const {
        return m_group;
    }
    UserSettingsPointer getConfig() const {
        return m_pConfig;
    }
    EngineMixer* getEngineMixer() const {
        return m_pEngineMixer;
    }
    EngineBuffer* getEngineBuffer() const {
        return m_pEngineBuffer;
    }
    // Set once by the EngineBuffer when it appends this control.
    void setEngineBuffer(EngineBuffer* pEngineBuffer) {
        m_pEngineBuffer = pEngineBuffer;
    }

    // Any thread; never blocks or allocates.
    PlayheadInfo playheadInfo() const {
        return m_playheadInfo.read();
    }

    // Any thread; never blocks or allocates. Do nothing without a buffer.
    void seekAbs(kwelo::audio::FramePos position);
    void setBeatLoop(kwelo::audio::FramePos startPosition, bool enabled);
    void setLoop(kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition,
            bool enabled);

    // Any thread (the phase lookups of control threads too); never blocks
    // or allocates. The deck to take tempo or phase from, or null: null
    // without a mixer or a sync coordinator.
    EngineBuffer* pickSyncTarget();

  private:
    const QString m_group;
    const UserSettingsPointer m_pConfig;
    kwelo::SnapshotRing<PlayheadInfo> m_playheadInfo;
    EngineMixer* m_pEngineMixer = nullptr;
    EngineBuffer* m_pEngineBuffer = nullptr;
};
