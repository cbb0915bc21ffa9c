#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstdint>

#include "audio/frame.h"
#include "audio/types.h"
#include "engine/cachingreader/cachingreader.h"
#include "preferences/usersettings.h"
#include "track/beats.h"
#include "track/track_decl.h"

class EngineBuffer;
class EngineMixer;
struct GroupFeatureState;

// The values the engine publishes for a deck's controls before they run.
struct PlayheadInfo {
    kwelo::audio::FramePos playPosition;
    kwelo::audio::FramePos trackEndPosition;
    kwelo::audio::SampleRate sampleRate;
};

// A lock-free single-writer snapshot of PlayheadInfo. The writer takes a free
// slot, fills it and makes it the newest; a reader marks the newest slot as
// read while it copies it, and falls back to the slot before when the writer
// holds that one. Neither side ever waits for the other.
class PlayheadSnapshot {
  public:
    PlayheadSnapshot();

    // Engine thread only (one writer); never blocks, allocates or emits.
    void publish(const PlayheadInfo& info);
    // Any thread; never blocks, allocates or emits.
    PlayheadInfo read() const;

  private:
    static constexpr std::int64_t kSlotCount = 8;
    static constexpr std::int64_t kFree = -1;
    static constexpr std::int64_t kWriting = 0;

    struct Slot {
        PlayheadInfo info;
        mutable std::atomic<std::int64_t> state{kFree};
    };

    static std::int64_t slotOf(std::int64_t index) {
        return index % kSlotCount;
    }

    std::array<Slot, kSlotCount> m_slots;
    std::atomic<std::int64_t> m_readIndex{0};
    std::atomic<std::int64_t> m_writeIndex{1};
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

  private:
    const QString m_group;
    const UserSettingsPointer m_pConfig;
    PlayheadSnapshot m_playheadInfo;
    EngineMixer* m_pEngineMixer = nullptr;
    EngineBuffer* m_pEngineBuffer = nullptr;
};
