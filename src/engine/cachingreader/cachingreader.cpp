#include "engine/cachingreader/cachingreader.h"

#include <bit>

#include "track/track.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/sampleutil.h"

namespace {

const kwelo::Logger kLogger("CachingReader");

// Chunk index of a frame index.
SINT chunkIndexOf(SINT frameIndex) {
    return frameIndex / CachingReaderChunk::kFrames;
}

// Reports a sample count or position that is not a whole number of frames.
bool isWholeFrames(SINT samples, SINT channelCount) {
    VERIFY_OR_DEBUG_ASSERT(0 == (samples % channelCount)) {
        return false;
    }
    return true;
}

// The callback thread logs nothing above debug: the reader's complaints
// there are debug lines, composed only when they are written.
bool debugEnabled() {
    return kwelo::Logging::debugEnabled();
}

} // namespace

CachingReader::ChunkIndexMap::ChunkIndexMap(std::size_t maxEntries) :
        m_entries(std::bit_ceil(2 * std::max<std::size_t>(maxEntries, 1))),
        m_mask(m_entries.size() - 1) {
}

std::size_t CachingReader::ChunkIndexMap::slotOf(SINT chunkIndex) const {
    // Fibonacci hashing spreads neighbouring indices.
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    return static_cast<std::size_t>(
                   (static_cast<std::uint64_t>(chunkIndex) * kMultiplier) >> 32) &
            m_mask;
}

std::size_t CachingReader::ChunkIndexMap::find(SINT chunkIndex) const {
    for (std::size_t slot = slotOf(chunkIndex);; slot = (slot + 1) & m_mask) {
        const Entry& entry = m_entries[slot];
        if (entry.chunkIndex == chunkIndex) {
            return slot;
        }
        if (entry.chunkIndex == CachingReaderChunk::kInvalidChunkIndex) {
            return m_entries.size();
        }
    }
}

CachingReaderChunkForOwner* CachingReader::ChunkIndexMap::value(SINT chunkIndex) const {
    const std::size_t slot = find(chunkIndex);
    return slot < m_entries.size() ? m_entries[slot].pChunk : nullptr;
}

bool CachingReader::ChunkIndexMap::insert(
        SINT chunkIndex, CachingReaderChunkForOwner* pChunk) {
    DEBUG_ASSERT(chunkIndex != CachingReaderChunk::kInvalidChunkIndex);
    std::size_t slot = slotOf(chunkIndex);
    while (m_entries[slot].chunkIndex != CachingReaderChunk::kInvalidChunkIndex &&
            m_entries[slot].chunkIndex != chunkIndex) {
        slot = (slot + 1) & m_mask;
    }
    if (m_entries[slot].chunkIndex == CachingReaderChunk::kInvalidChunkIndex) {
        // Keep one slot empty so that every probe ends.
        VERIFY_OR_DEBUG_ASSERT(m_size + 1 < m_entries.size()) {
            return false;
        }
        ++m_size;
    }
    m_entries[slot] = Entry{chunkIndex, pChunk};
    return true;
}

void CachingReader::ChunkIndexMap::remove(SINT chunkIndex) {
    std::size_t hole = find(chunkIndex);
    if (hole >= m_entries.size()) {
        return;
    }
    // Move later entries of the probe run back into the hole, so that no
    // entry is cut off from its home slot.
    for (std::size_t next = (hole + 1) & m_mask;
            m_entries[next].chunkIndex != CachingReaderChunk::kInvalidChunkIndex;
            next = (next + 1) & m_mask) {
        const std::size_t home = slotOf(m_entries[next].chunkIndex);
        // Whether home lies cyclically in (hole, next]: then the entry must
        // stay where it is.
        const bool stays = (hole <= next) ? (hole < home && home <= next)
                                          : (hole < home || home <= next);
        if (!stays) {
            m_entries[hole] = m_entries[next];
            hole = next;
        }
    }
    m_entries[hole] = Entry{};
    --m_size;
}

void CachingReader::ChunkIndexMap::clear() {
    std::fill(m_entries.begin(), m_entries.end(), Entry{});
    m_size = 0;
}

CachingReader::CachingReader(const QString& group,
        UserSettingsPointer pConfig,
        kwelo::audio::ChannelCount maxSupportedChannel) :
        m_pConfig(std::move(pConfig)),
        m_chunkReadRequestFIFO(kRequestQueueSize),
        m_readerStatusUpdateFIFO(kStatusQueueSize),
        m_allocatedCachingReaderChunks(kChunks),
        m_sampleBuffer(kChunks * CachingReaderChunk::kFrames * maxSupportedChannel),
        m_cacheMissCounter(
                QStringLiteral("CachingReader::read(): Failed to read chunk on cache miss")),
        m_worker(group,
                &m_chunkReadRequestFIFO,
                &m_readerStatusUpdateFIFO,
                maxSupportedChannel) {
    const SINT samplesPerChunk = CachingReaderChunk::kFrames * maxSupportedChannel;
    m_chunks.reserve(kChunks);
    m_freeChunks.resize(kChunks);
    for (SINT i = 0; i < kChunks; ++i) {
        const kwelo::SampleBuffer::WritableSlice slice = m_sampleBuffer.size() > 0
                ? kwelo::SampleBuffer::WritableSlice(
                          m_sampleBuffer, i * samplesPerChunk, samplesPerChunk)
                : kwelo::SampleBuffer::WritableSlice();
        m_chunks.push_back(std::make_unique<CachingReaderChunkForOwner>(slice));
        m_freeChunks[static_cast<std::size_t>(i)] = m_chunks.back().get();
    }
    m_freeChunksCount = m_chunks.size();

    connect(&m_worker,
            &CachingReaderWorker::trackLoading,
            this,
            &CachingReader::trackLoading,
            Qt::DirectConnection);
    connect(&m_worker,
            &CachingReaderWorker::trackLoaded,
            this,
            &CachingReader::trackLoaded,
            Qt::DirectConnection);
    connect(&m_worker,
            &CachingReaderWorker::trackLoadFailed,
            this,
            &CachingReader::trackLoadFailed,
            Qt::DirectConnection);

    m_worker.start(QThread::HighPriority);
}

CachingReader::~CachingReader() {
    m_worker.quitWait();
}

CachingReaderChunkForOwner* CachingReader::lookupChunk(SINT chunkIndex) {
    CachingReaderChunkForOwner* pChunk = m_allocatedCachingReaderChunks.value(chunkIndex);
    DEBUG_ASSERT(!pChunk || pChunk->getIndex() == chunkIndex);
    return pChunk;
}

CachingReaderChunkForOwner* CachingReader::allocateChunk(SINT chunkIndex) {
    if (m_freeChunksCount == 0) {
        return nullptr;
    }
    CachingReaderChunkForOwner* pChunk = m_freeChunks[m_freeChunksFront];
    m_freeChunksFront = (m_freeChunksFront + 1) % m_freeChunks.size();
    --m_freeChunksCount;
    pChunk->init(chunkIndex);
    m_allocatedCachingReaderChunks.insert(chunkIndex, pChunk);
    return pChunk;
}

CachingReaderChunkForOwner* CachingReader::allocateChunkExpireLRU(SINT chunkIndex) {
    CachingReaderChunkForOwner* pChunk = allocateChunk(chunkIndex);
    if (!pChunk) {
        if (m_lruCachingReaderChunk) {
            freeChunk(m_lruCachingReaderChunk);
            pChunk = allocateChunk(chunkIndex);
        } else if (debugEnabled()) {
            kLogger.debug() << "No cached LRU chunk available for freeing";
        }
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "allocateChunkExpireLRU" << chunkIndex << pChunk;
    }
    return pChunk;
}

void CachingReader::freshenChunk(CachingReaderChunkForOwner* pChunk) {
    DEBUG_ASSERT(pChunk);
    DEBUG_ASSERT(pChunk->getState() == CachingReaderChunkForOwner::READY);
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "freshenChunk()" << pChunk->getIndex() << pChunk;
    }
    if (pChunk == m_mruCachingReaderChunk) {
        return;
    }
    pChunk->removeFromList(&m_mruCachingReaderChunk, &m_lruCachingReaderChunk);
    pChunk->insertIntoListBefore(
            &m_mruCachingReaderChunk, &m_lruCachingReaderChunk, m_mruCachingReaderChunk);
}

void CachingReader::freeChunk(CachingReaderChunkForOwner* pChunk) {
    VERIFY_OR_DEBUG_ASSERT(pChunk) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(pChunk->getState() != CachingReaderChunkForOwner::READ_PENDING) {
        return;
    }
    if (pChunk->getState() == CachingReaderChunkForOwner::FREE) {
        return;
    }
    m_allocatedCachingReaderChunks.remove(pChunk->getIndex());
    pChunk->removeFromList(&m_mruCachingReaderChunk, &m_lruCachingReaderChunk);
    pChunk->free();
    m_freeChunks[(m_freeChunksFront + m_freeChunksCount) % m_freeChunks.size()] = pChunk;
    ++m_freeChunksCount;
}

void CachingReader::freeAllChunks() {
    for (const auto& pChunk : m_chunks) {
        if (pChunk->getState() == CachingReaderChunkForOwner::READY) {
            // Chunks with a read pending come back as updates.
            freeChunk(pChunk.get());
        }
    }
    DEBUG_ASSERT(!m_mruCachingReaderChunk);
    DEBUG_ASSERT(!m_lruCachingReaderChunk);
    m_allocatedCachingReaderChunks.clear();
}

void CachingReader::newTrack(TrackPointer pTrack, kwelo::StemChannelSelection stemMask) {
    const int previous = m_state.exchange(pTrack ? STATE_TRACK_LOADING : STATE_TRACK_UNLOADING);
    if (pTrack && previous == STATE_TRACK_LOADING) {
        kLogger.warning()
                << "Loading a new track while loading a track may lead to inconsistent states";
    }
    m_worker.newTrack(std::move(pTrack), stemMask);
}

void CachingReader::process() {
    ReaderStatusUpdate update;
    while (m_readerStatusUpdateFIFO.read(&update, 1) == 1) {
        if (update.chunk) {
            takeChunkUpdate(update);
        } else {
            takeStatusUpdate(update);
        }
    }
}

void CachingReader::takeChunkUpdate(const ReaderStatusUpdate& update) {
    auto* const pChunk = dynamic_cast<CachingReaderChunkForOwner*>(update.chunk);
    VERIFY_OR_DEBUG_ASSERT(pChunk) {
        return;
    }
    pChunk->takeFromWorker();
    const int state = m_state.load(std::memory_order_relaxed);
    DEBUG_ASSERT(state != STATE_IDLE);
    DEBUG_ASSERT(update.status >= ReaderStatusUpdate::CHUNK_READ_SUCCESS &&
            update.status <= ReaderStatusUpdate::CHUNK_READ_DISCARDED);
    if (state != STATE_TRACK_LOADED) {
        // The chunk belongs to a track before the one now loading.
        DEBUG_ASSERT(state == STATE_TRACK_LOADING || state == STATE_TRACK_UNLOADING);
        freeChunk(pChunk);
        return;
    }
    if (update.status == ReaderStatusUpdate::CHUNK_READ_SUCCESS) {
        freshenChunk(pChunk);
    } else {
        freeChunk(pChunk);
    }
    if (update.status != ReaderStatusUpdate::CHUNK_READ_DISCARDED) {
        // The readable range only shrinks while a track stays loaded.
        m_readableFrameIndexRange =
                kwelo::intersect(m_readableFrameIndexRange, update.readableFrameIndexRange);
    }
}

void CachingReader::takeStatusUpdate(const ReaderStatusUpdate& update) {
    switch (update.status) {
    case ReaderStatusUpdate::TRACK_UNLOADED: {
        int expected = STATE_TRACK_UNLOADING;
        if (!m_state.compare_exchange_strong(expected, STATE_IDLE)) {
            DEBUG_ASSERT(expected == STATE_TRACK_LOADING || expected == STATE_IDLE);
        }
        return;
    }
    case ReaderStatusUpdate::TRACK_LOADED: {
        int state = m_state.load();
        if (state == STATE_TRACK_UNLOADING || state == STATE_IDLE) {
            // Ejected while it loaded: the worker's TRACK_UNLOADED follows.
            return;
        }
        if (m_mruCachingReaderChunk) {
            DEBUG_ASSERT(state == STATE_TRACK_LOADING);
            freeAllChunks();
        }
        DEBUG_ASSERT(!update.readableFrameIndexRange.empty());
        m_readableFrameIndexRange = update.readableFrameIndexRange;
        // An eject arriving meanwhile keeps its state.
        m_state.compare_exchange_strong(state, STATE_TRACK_LOADED);
        return;
    }
    default:
        DEBUG_ASSERT(!"a chunk status without a chunk");
        return;
    }
}

CachingReader::ReadResult CachingReader::read(SINT startSample,
        SINT numSamples,
        bool reverse,
        CSAMPLE* buffer,
        kwelo::audio::ChannelCount channelCount) {
    const SINT channels = channelCount;
    // Each check reports on its own; && stops at the first that fails.
    const bool validArguments = [&] {
        VERIFY_OR_DEBUG_ASSERT(channels > 0 && numSamples >= 0 && buffer) {
            return false;
        }
        return isWholeFrames(startSample, channels) && isWholeFrames(numSamples, channels);
    }();
    if (!validArguments) {
        if (debugEnabled()) {
            kLogger.debug() << "Invalid arguments for read():"
                            << "startSample =" << startSample
                            << "numSamples =" << numSamples
                            << "buffer =" << buffer;
        }
        return ReadResult::UNAVAILABLE;
    }
    if (m_state.load(std::memory_order_relaxed) != STATE_TRACK_LOADED) {
        return ReadResult::UNAVAILABLE;
    }
    if (numSamples == 0) {
        return ReadResult::AVAILABLE;
    }
    if (reverse) {
        // The samples before startSample, filled back to front.
        startSample -= numSamples;
    }

    process();
    ReadResult result = ReadResult::AVAILABLE;
    // The samples still to be written: forwards from pWrite, in reverse the
    // part of the buffer before pReverseEnd.
    CSAMPLE* pWrite = buffer;
    CSAMPLE* pReverseEnd = buffer + numSamples;
    SINT samplesRemaining = numSamples;
    // The frame whose samples come next.
    SINT nextFrame = startSample / channels;
    const SINT endFrame = nextFrame + numSamples / channels;

    auto fillSilence = [&](SINT frames) {
        const SINT samples = frames * channels;
        if (reverse) {
            pReverseEnd -= samples;
            SampleUtil::clear(pReverseEnd, samples);
        } else {
            SampleUtil::clear(pWrite, samples);
            pWrite += samples;
        }
        samplesRemaining -= samples;
        nextFrame += frames;
    };

    kwelo::IndexRange remainingFrameIndexRange(nextFrame, endFrame);
    const std::optional<kwelo::IndexRange> readable =
            kwelo::intersect2(remainingFrameIndexRange, m_readableFrameIndexRange);
    if (!readable || readable->empty()) {
        SampleUtil::clear(buffer, numSamples);
        return ReadResult::PARTIALLY_AVAILABLE;
    }

    if (nextFrame < m_readableFrameIndexRange.start()) {
        const kwelo::IndexRange prerollFrameIndexRange(
                nextFrame, m_readableFrameIndexRange.start());
        DEBUG_ASSERT(prerollFrameIndexRange.length() <= remainingFrameIndexRange.length());
        const SINT prerollSamples = prerollFrameIndexRange.length() * channels;
        DEBUG_ASSERT(samplesRemaining >= prerollSamples);
        if (debugEnabled()) {
            kLogger.debug() << "Preroll: Filling the first" << prerollFrameIndexRange.length()
                            << "sample frames in" << remainingFrameIndexRange
                            << "with silence. Audio signal starts at"
                            << m_readableFrameIndexRange.start();
        }
        fillSilence(prerollFrameIndexRange.length());
        remainingFrameIndexRange = kwelo::IndexRange(nextFrame, endFrame);
        result = ReadResult::PARTIALLY_AVAILABLE;
    }
    DEBUG_ASSERT(!intersect(remainingFrameIndexRange, m_readableFrameIndexRange).empty());

    SINT lastFrameEnd = endFrame;
    const SINT firstChunkIndex = chunkIndexOf(nextFrame);
    for (SINT chunkIndex = firstChunkIndex; chunkIndex <= chunkIndexOf(lastFrameEnd - 1);
            ++chunkIndex) {
        process();
        // Only the end is cut: the write position stays tied to nextFrame,
        // and frames the readable range lost at the front become silence
        // below.
        lastFrameEnd = std::min(lastFrameEnd, m_readableFrameIndexRange.end());
        if (lastFrameEnd <= nextFrame) {
            if (debugEnabled()) {
                kLogger.debug() << "Failed to read more sample data";
            }
            break;
        }
        if (chunkIndexOf(lastFrameEnd - 1) < chunkIndex) {
            if (debugEnabled()) {
                kLogger.debug() << "Abort reading of sample data";
            }
            break;
        }
        const kwelo::IndexRange remaining(nextFrame, lastFrameEnd);
        CachingReaderChunkForOwner* const pChunk = lookupChunk(chunkIndex);
        kwelo::IndexRange copied;
        if (pChunk && pChunk->getState() == CachingReaderChunkForOwner::READY) {
            freshenChunk(pChunk);
            copied = reverse
                    ? pChunk->readBufferedSampleFramesReverse(pReverseEnd, channels, remaining)
                    : pChunk->readBufferedSampleFrames(pWrite, channels, remaining);
        } else {
            m_cacheMissCounter.increment();
            if (kwelo::Logging::traceEnabled()) {
                kLogger.trace() << "Cache miss for chunk with index" << chunkIndex
                                << "- abort reading";
            }
        }
        if (copied.empty()) {
            if (samplesRemaining == numSamples) {
                return ReadResult::UNAVAILABLE;
            }
            break;
        }
        if (copied.start() > nextFrame) {
            // Only the first chunk may start after the readable range.
            DEBUG_ASSERT(chunkIndex == firstChunkIndex);
            const SINT gapFrames = copied.start() - nextFrame;
            if (debugEnabled()) {
                kLogger.debug() << "Inserting" << gapFrames
                                << "frames of silence for unreadable audio data";
            }
            fillSilence(gapFrames);
            result = ReadResult::PARTIALLY_AVAILABLE;
        }
        const SINT copiedSamples = copied.length() * channels;
        if (reverse) {
            pReverseEnd -= copiedSamples;
        } else {
            pWrite += copiedSamples;
        }
        samplesRemaining -= copiedSamples;
        DEBUG_ASSERT(samplesRemaining >= 0);
        nextFrame = copied.end();
    }

    if (samplesRemaining > 0) {
        SampleUtil::clear(reverse ? buffer : pWrite, samplesRemaining);
        result = ReadResult::PARTIALLY_AVAILABLE;
    }
    return result;
}

void CachingReader::requestChunk(SINT chunkIndex) {
    CachingReaderChunkForOwner* const pChunk = allocateChunkExpireLRU(chunkIndex);
    if (!pChunk) {
        if (debugEnabled()) {
            kLogger.debug() << "Failed to allocate chunk" << chunkIndex << "for read request";
        }
        return;
    }
    pChunk->giveToWorker();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "Requesting read of chunk" << pChunk;
    }
    const CachingReaderChunkReadRequest request{pChunk};
    if (m_chunkReadRequestFIFO.write(&request, 1) != 1) {
        if (debugEnabled()) {
            kLogger.debug() << "Failed to submit read request for chunk" << chunkIndex;
        }
        pChunk->takeFromWorker();
        freeChunk(pChunk);
    }
}

void CachingReader::hintAndMaybeWake(const HintVector& hintList) {
    if (m_state.load(std::memory_order_relaxed) != STATE_TRACK_LOADED) {
        return;
    }
    bool shouldWake = false;
    for (const Hint& hint : hintList) {
        SINT frame = hint.frame;
        SINT frameCount = hint.frameCount;
        if (frameCount == Hint::kFrameCountForward) {
            frameCount = kDefaultHintFrames;
        } else if (frameCount == Hint::kFrameCountBackward) {
            if (frame < 1) {
                continue;
            }
            frameCount = std::min(frame, kDefaultHintFrames);
            frame -= frameCount;
        } else if (frameCount < 0) {
            DEBUG_ASSERT(frameCount >= 0);
            if (debugEnabled()) {
                kLogger.debug() << "CachingReader: Ignoring negative hint length.";
            }
            continue;
        }
        const std::optional<kwelo::IndexRange> range = kwelo::intersect2(
                kwelo::IndexRange::forward(frame, frameCount), m_readableFrameIndexRange);
        if (!range || range->empty()) {
            continue;
        }
        const SINT lastChunkIndex = chunkIndexOf(range->end() - 1);
        for (SINT chunkIndex = chunkIndexOf(range->start()); chunkIndex <= lastChunkIndex;
                ++chunkIndex) {
            CachingReaderChunkForOwner* const pChunk = lookupChunk(chunkIndex);
            if (pChunk && pChunk->getState() == CachingReaderChunkForOwner::READY) {
                freshenChunk(pChunk);
                continue;
            }
            shouldWake = true;
            if (!pChunk) {
                requestChunk(chunkIndex);
            }
        }
    }
    if (shouldWake) {
        m_worker.workReady();
    }
}
