#pragma once

#include <QObject>
#include <QString>
#include <QVarLengthArray>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/frame.h"
#include "audio/types.h"
#include "engine/cachingreader/cachingreaderchunk.h"
#include "engine/cachingreader/cachingreaderworker.h"
#include "preferences/usersettings.h"
#include "sources/stemchannel.h"
#include "track/track_decl.h"
#include "util/counter.h"
#include "util/fifo.h"
#include "util/indexrange.h"
#include "util/samplebuffer.h"
#include "util/types.h"

// One read-ahead request of a callback: the frames the deck will soon need.
struct Hint {
    // Where the hint came from; the reader does not look at it.
    enum class Type : std::int64_t {
        SeekTarget = 0,
        ReadAhead = 1,
        ActiveLoopStart = 2,
        MainCue = 3,
        HotCue = 4,
        ActiveLoopEnd = 5,
        InactiveLoopStart = 6,
        FirstSound = 7,
        IntroStart = 8,
        IntroEnd = 9,
        OutroStart = 10,
    };

    // A frameCount of kFrameCountForward stands for the default length
    // forward from frame, kFrameCountBackward for the default length before
    // it.
    static constexpr SINT kFrameCountForward = 0;
    static constexpr SINT kFrameCountBackward = -1;

    SINT frame = 0;
    SINT frameCount = kFrameCountForward;
    Type type = Type::ReadAhead;
};

// The hints of one callback; room for 512 inline before it allocates.
typedef QVarLengthArray<Hint, 512> HintVector;

// One deck's cache of decoded audio. The engine thread reads samples from it,
// tells it which regions it will need soon and takes in the worker's results;
// none of this waits for decoding. A worker thread (CachingReaderWorker)
// opens the track and fills chunks on request; the two talk only through two
// lock-free queues. A cache miss is answered with silence.
//
// Threads: read, process and hintAndMaybeWake on the engine thread only:
// they never block, allocate, free, emit or log above debug. newTrack on the
// thread that loads tracks (not the engine thread). Construction and
// destruction (which waits for the worker) elsewhere. The signals are emitted
// on the worker thread.
class CachingReader : public QObject {
    Q_OBJECT
  public:
    enum class ReadResult {
        UNAVAILABLE = 0,
        PARTIALLY_AVAILABLE = 1,
        AVAILABLE = 2,
    };

    static constexpr SINT kChunks = 80;
    static constexpr int kRequestQueueSize = 32;
    static constexpr int kStatusQueueSize = 128;
    static constexpr SINT kDefaultHintFrames = 1024;

    CachingReader(const QString& group,
            UserSettingsPointer pConfig,
            kwelo::audio::ChannelCount maxSupportedChannel);
    ~CachingReader() override;

    // Takes in every pending status update of the worker.
    void process();

    // Fills numSamples samples from startSample (sample index: frame index
    // times channelCount) into buffer; in reverse the samples before
    // startSample, last frame first. Missing frames are zeros.
    virtual ReadResult read(SINT startSample,
            SINT numSamples,
            bool reverse,
            CSAMPLE* buffer,
            kwelo::audio::ChannelCount channelCount);

    // Requests the chunks the hints cover and wakes the worker when there is
    // work.
    void hintAndMaybeWake(const HintVector& hintList);

    // Loads a track (null unloads); the outcome arrives as a signal.
    void newTrack(TrackPointer pTrack, kwelo::StemChannelSelection stemMask);

    // Binds the worker to the engine's worker scheduler.
    void setScheduler(EngineWorkerScheduler* pScheduler) {
        m_worker.setScheduler(pScheduler);
    }

  signals:
    void trackLoading();
    void trackLoaded(TrackPointer pTrack,
            kwelo::audio::SampleRate sampleRate,
            kwelo::audio::ChannelCount channelCount,
            kwelo::audio::FramePos numFrame);
    void trackLoadFailed(TrackPointer pTrack, const QString& reason);

  private:
    // Chunk index to allocated chunk with room for every chunk, so that
    // entering and removing never allocates: open addressing with linear
    // probing over a power-of-two table at most half full.
    class ChunkIndexMap {
      public:
        explicit ChunkIndexMap(std::size_t maxEntries);
        CachingReaderChunkForOwner* value(SINT chunkIndex) const;
        // False when the table is full (never, with at most maxEntries).
        bool insert(SINT chunkIndex, CachingReaderChunkForOwner* pChunk);
        void remove(SINT chunkIndex);
        void clear();
        std::size_t size() const {
            return m_size;
        }

      private:
        struct Entry {
            SINT chunkIndex = CachingReaderChunk::kInvalidChunkIndex;
            CachingReaderChunkForOwner* pChunk = nullptr;
        };
        std::size_t slotOf(SINT chunkIndex) const;
        std::size_t find(SINT chunkIndex) const;

        std::vector<Entry> m_entries;
        std::size_t m_mask;
        std::size_t m_size = 0;
    };

    enum State : int {
        STATE_IDLE = 0,
        STATE_TRACK_LOADING = 1,
        STATE_TRACK_UNLOADING = 2,
        STATE_TRACK_LOADED = 3,
    };

    CachingReaderChunkForOwner* lookupChunk(SINT chunkIndex);
    CachingReaderChunkForOwner* allocateChunk(SINT chunkIndex);
    CachingReaderChunkForOwner* allocateChunkExpireLRU(SINT chunkIndex);
    void freshenChunk(CachingReaderChunkForOwner* pChunk);
    void freeChunk(CachingReaderChunkForOwner* pChunk);
    void freeAllChunks();

    void takeStatusUpdate(const ReaderStatusUpdate& update);
    void takeChunkUpdate(const ReaderStatusUpdate& update);
    void requestChunk(SINT chunkIndex);

    const UserSettingsPointer m_pConfig;
    kwelo::FIFO<CachingReaderChunkReadRequest> m_chunkReadRequestFIFO;
    kwelo::FIFO<ReaderStatusUpdate> m_readerStatusUpdateFIFO;
    std::atomic<int> m_state{STATE_IDLE};

    std::vector<std::unique_ptr<CachingReaderChunkForOwner>> m_chunks;
    // Fixed capacity (all chunks), so that taking and returning never
    // allocates: a ring of chunk pointers.
    std::vector<CachingReaderChunkForOwner*> m_freeChunks;
    std::size_t m_freeChunksFront = 0;
    std::size_t m_freeChunksCount = 0;
    // Chunk index to chunk.
    ChunkIndexMap m_allocatedCachingReaderChunks;
    CachingReaderChunkForOwner* m_mruCachingReaderChunk = nullptr;
    CachingReaderChunkForOwner* m_lruCachingReaderChunk = nullptr;

    kwelo::SampleBuffer m_sampleBuffer;
    kwelo::IndexRange m_readableFrameIndexRange;
    Counter m_cacheMissCounter;

    CachingReaderWorker m_worker;
};
