#pragma once

#include <QObject>
#include <QString>
#include <atomic>

#include "audio/frame.h"

class LoopingControl;
class VinylControlControl;

// One deck's playback engine.
class EngineBuffer : public QObject {
    Q_OBJECT
  public:
    enum SeekRequest : int {
        SEEK_NONE = 0,
        SEEK_PHASE = 1,
        SEEK_EXACT = 2,
        SEEK_ABS = 4,
        SEEK_CLONE = 8,
    };

    explicit EngineBuffer(const QString& group);
    ~EngineBuffer() override;

    const QString& getGroup() const {
        return m_group;
    }

    // Any thread; never blocks or allocates. Queue a jump for the next
    // callback; a newer request replaces one not yet carried out.
    void seekAbs(kwelo::audio::FramePos position);
    void seekExact(kwelo::audio::FramePos position);
    // Any thread; never blocks or allocates. The queued target, invalid
    // when nothing is queued.
    kwelo::audio::FramePos queuedSeekPosition() const;

    // Any thread; never blocks or allocates.
    void setBeatLoop(kwelo::audio::FramePos startPosition, bool enabled);
    void setLoop(kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition,
            bool enabled);

  private:
    struct QueuedSeek {
        kwelo::audio::FramePos position;
        SeekRequest seekType;
    };
    static constexpr QueuedSeek kNoQueuedSeek = {kwelo::audio::kInvalidFramePos, SEEK_NONE};

    void queueNewPlaypos(kwelo::audio::FramePos position, SeekRequest seekType);

    const QString m_group;
    LoopingControl* m_pLoopingControl = nullptr;
    VinylControlControl* m_pVinylControlControl = nullptr;
    std::atomic<QueuedSeek> m_queuedSeek{kNoQueuedSeek};
};
