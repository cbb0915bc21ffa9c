#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/frame.h"
#include "audio/types.h"
#include "engine/cachingreader/cachingreader.h"
#include "util/types.h"

class CueControl;
class LoopingControl;
class RateControl;

// Stands between a deck's chunk cache and its scalers, which call it whenever
// they need more source samples. It keeps its own read position, reads
// forward or backward, ends a read exactly at the next loop or jump-cue
// trigger and continues at the trigger's target with a crossfade, and logs
// the ranges it read so that the samples a scaler consumed can be mapped back
// to a file position. Positions and counts are samples of the track's channel
// count.
//
// Threads: construction and destruction on any thread but the engine thread
// (they allocate and free). Everything else only on the engine thread of the
// deck; it never blocks, allocates, frees, emits, takes a lock or logs above
// debug.
class ReadAheadManager {
  public:
    // One range read and not yet consumed: forward when start <= end.
    struct ReadLogEntry {
        double startPosition = 0.0;
        double endPosition = 0.0;

        bool direction() const {
            return startPosition <= endPosition;
        }
        double length() const;
        // Moves the start by up to numSamples towards the end and returns
        // the new start.
        double consume(double numSamples);
        bool merge(const ReadLogEntry& other);
    };

    // Samples of the crossfade buffer, and so the most one read may ask for.
    static constexpr SINT kCrossfadeBufferSize = 160000;
    // The read-ahead hint's length.
    static constexpr SINT kReadAheadHintFrames = 16384;
    // The most read ranges kept before the oldest is dropped; the engine
    // consumes them every callback.
    static constexpr std::size_t kReadLogCapacity = 4096;

    // None may be null; the three are not owned and must outlive the
    // manager.
    ReadAheadManager(CachingReader* pReader,
            LoopingControl* pLoopingControl,
            CueControl* pCueControl);
    virtual ~ReadAheadManager();

    ReadAheadManager(const ReadAheadManager&) = delete;
    ReadAheadManager& operator=(const ReadAheadManager&) = delete;

    // The thread that builds the deck, once right after construction.
    void addRateControl(RateControl* pRateControl) {
        m_pRateControl = pRateControl;
    }

    // Engine thread; never blocks, allocates or emits.
    // Reads up to requestedSamples (whole frames) into pOutput at the read
    // position, backward when dRate is below 0 (only its sign matters), and
    // returns the samples written: fewer when a loop or jump-cue trigger
    // ends the read, whose target is where the next read starts.
    virtual SINT getNextSamples(double dRate,
            CSAMPLE* pOutput,
            SINT requestedSamples,
            kwelo::audio::ChannelCount channelCount);

    // Engine thread; never blocks or allocates.
    virtual double getPlaypos() const {
        return m_readPosition;
    }

    // Engine thread; never blocks or allocates.
    // The next read starts at seekPosition (samples); the log is emptied and
    // the cache misses right after are expected.
    virtual void notifySeek(double seekPosition);

    // Engine thread; never blocks; allocates only beyond the hint list's
    // inline room. Appends the hint for the region just ahead of the read
    // position.
    virtual void hintReader(double dRate,
            HintVector* pHintList,
            kwelo::audio::ChannelCount channelCount);

    // Engine thread; never blocks or allocates.
    // The file position (samples) reached from currentFilePlayposition after
    // numConsumedSamples, following the read log (jumps included).
    virtual double getFilePlaypositionFromLog(double currentFilePlayposition,
            double numConsumedSamples);

    // Engine thread; never blocks or allocates. The same in frames.
    kwelo::audio::FramePos getFilePlaypositionFromLog(
            kwelo::audio::FramePos currentPosition,
            double numConsumedFrames,
            kwelo::audio::ChannelCount channelCount);

  protected:
    // For test doubles that override the reading operations: no
    // collaborators and no crossfade buffer.
    ReadAheadManager();

  private:
    struct Jump {
        double trigger;
        double target;
        double distance;
        SINT preRead;
    };

    // The read a request makes: up to the nearest trigger within it, if any.
    struct ReadPlan {
        Jump jump;
        bool reachedTrigger;
        SINT samplesToRead;
    };

    ReadPlan planRead(bool reverse,
            SINT requestedSamples,
            kwelo::audio::ChannelCount channelCount) const;
    // Reads at the read position; silence on a cache miss, a fade-in on the
    // first read served after misses.
    void readFromCache(CSAMPLE* pOutput,
            SINT numSamples,
            bool reverse,
            kwelo::audio::ChannelCount channelCount);
    void addReadLogEntry(double virtualPlaypositionStart, double virtualPlaypositionEnd);
    void crossfadeIntoTarget(CSAMPLE* pOutput,
            SINT samplesRead,
            SINT preRead,
            bool reverse,
            kwelo::audio::ChannelCount channelCount);

    LoopingControl* m_pLoopingControl;
    CueControl* m_pCueControl;
    RateControl* m_pRateControl;
    // A fixed ring, so that logging a read never allocates.
    std::array<ReadLogEntry, kReadLogCapacity> m_readLog;
    std::size_t m_readLogFront;
    std::size_t m_readLogSize;
    double m_readPosition;
    CachingReader* m_pReader;
    CSAMPLE* m_crossfadeBuffer;
    std::int32_t m_cacheMissCount;
    bool m_cacheMissesExpected;
};
