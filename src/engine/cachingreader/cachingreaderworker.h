#pragma once

#include <QMutex>
#include <QString>
#include <atomic>

#include "audio/frame.h"
#include "audio/types.h"
#include "engine/engineworker.h"
#include "sources/audiosource.h"
#include "sources/stemchannel.h"
#include "track/track_decl.h"
#include "util/fifo.h"
#include "util/indexrange.h"
#include "util/samplebuffer.h"

class CachingReaderChunk;

// A chunk handed to the worker for filling.
struct CachingReaderChunkReadRequest {
    CachingReaderChunk* chunk = nullptr;
};

// What the worker reports back to the reader: a track opened or closed, or a
// chunk's outcome, with the worker's current view of the readable frames.
struct ReaderStatusUpdate {
    enum Status : std::int32_t {
        TRACK_LOADED = 0,
        TRACK_UNLOADED = 1,
        CHUNK_READ_SUCCESS = 2,
        CHUNK_READ_EOF = 3,
        CHUNK_READ_INVALID = 4,
        CHUNK_READ_DISCARDED = 5,
    };

    CachingReaderChunk* chunk = nullptr;
    kwelo::IndexRange readableFrameIndexRange;
    Status status = TRACK_UNLOADED;

    static ReaderStatusUpdate trackLoaded(kwelo::IndexRange readableFrameIndexRange) {
        return {nullptr, readableFrameIndexRange, TRACK_LOADED};
    }
    static ReaderStatusUpdate trackUnloaded() {
        return {nullptr, kwelo::IndexRange(), TRACK_UNLOADED};
    }
    static ReaderStatusUpdate readDiscarded(CachingReaderChunk* pChunk) {
        return {pChunk, kwelo::IndexRange(), CHUNK_READ_DISCARDED};
    }
};

// The background thread of one deck's caching reader: opens the deck's track,
// reports the outcome, and decodes the chunks the reader requests.
//
// Threads: its own thread runs run() and everything it calls, and emits the
// signals there. newTrack from the thread that loads tracks (takes a mutex,
// never the engine thread); quitWait from the reader's destructor (blocks).
class CachingReaderWorker : public EngineWorker {
    Q_OBJECT
  public:
    CachingReaderWorker(const QString& group,
            kwelo::FIFO<CachingReaderChunkReadRequest>* pChunkReadRequestFIFO,
            kwelo::FIFO<ReaderStatusUpdate>* pReaderStatusFIFO,
            kwelo::audio::ChannelCount maxSupportedChannel);
    ~CachingReaderWorker() override;

    // Hands over a track to load (null to unload), replacing one that was
    // not yet taken, and announces the work.
    void newTrack(TrackPointer pTrack, kwelo::StemChannelSelection stemMask);

    // Stops the thread and waits for it to end.
    void quitWait();

    void run() override;

  signals:
    void trackLoading();
    void trackLoaded(TrackPointer pTrack,
            kwelo::audio::SampleRate sampleRate,
            kwelo::audio::ChannelCount channelCount,
            kwelo::audio::FramePos numFrame);
    void trackLoadFailed(TrackPointer pTrack, const QString& reason);

  private:
    void loadTrack(const TrackPointer& pTrack, kwelo::StemChannelSelection stemMask);
    void failLoad(const TrackPointer& pTrack, const QString& reason);
    ReaderStatusUpdate processReadRequest(const CachingReaderChunkReadRequest& request);
    void verifyFirstSound(const CachingReaderChunk* pChunk, int channelCount);
    void closeAudioSource();
    // Writes an update, backing off while the queue is full; gives up once
    // the stop flag is set.
    void writeStatusUpdate(const ReaderStatusUpdate& update);

    const QString m_group;
    const QString m_tag;
    kwelo::FIFO<CachingReaderChunkReadRequest>* const m_pChunkReadRequestFIFO;
    kwelo::FIFO<ReaderStatusUpdate>* const m_pReaderStatusFIFO;

    QMutex m_newTrackMutex;
    std::atomic<bool> m_newTrackAvailable{false};
    TrackPointer m_pNewTrack;
    kwelo::StemChannelSelection m_newStemMask;

    kwelo::AudioSourcePointer m_pAudioSource;
    kwelo::audio::FramePos m_firstSoundFrameToVerify;
    kwelo::SampleBuffer m_tempReadBuffer;
    const kwelo::audio::ChannelCount m_maxSupportedChannel;
    std::atomic<bool> m_stop{false};
    // Set as run()'s last step and read after the thread ended: an ordering
    // that tools which do not see inside the thread library can follow.
    std::atomic<bool> m_runEnded{false};
};
