#include "engine/cachingreader/cachingreaderworker.h"

#include <QDir>
#include <QMutexLocker>
#include <QThread>
#include <array>
#include <cmath>

#include "analyzer/analyzersilence.h"
#include "engine/cachingreader/cachingreaderchunk.h"
#include "sources/soundsourceproxy.h"
#include "track/cue.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/event.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("CachingReaderWorker");

// Numbers the worker threads of the process, from 1.
std::atomic<int> s_threadCounter{0};

// How long the worker waits before it offers a status update to a full queue
// again; the engine drains the queue once per callback.
constexpr unsigned long kStatusQueueBackoffMs = 1;

QString locationOf(const TrackPointer& pTrack) {
    return QDir::fromNativeSeparators(pTrack->getLocation());
}

} // namespace

CachingReaderWorker::CachingReaderWorker(const QString& group,
        kwelo::FIFO<CachingReaderChunkReadRequest>* pChunkReadRequestFIFO,
        kwelo::FIFO<ReaderStatusUpdate>* pReaderStatusFIFO,
        kwelo::audio::ChannelCount maxSupportedChannel) :
        m_group(group),
        m_tag(QStringLiteral("CachingReaderWorker %1").arg(group)),
        m_pChunkReadRequestFIFO(pChunkReadRequestFIFO),
        m_pReaderStatusFIFO(pReaderStatusFIFO),
        m_maxSupportedChannel(maxSupportedChannel) {
}

CachingReaderWorker::~CachingReaderWorker() = default;

void CachingReaderWorker::newTrack(TrackPointer pTrack, kwelo::StemChannelSelection stemMask) {
    {
        const QMutexLocker locker(&m_newTrackMutex);
        m_pNewTrack = std::move(pTrack);
        m_newStemMask = stemMask;
        m_newTrackAvailable.store(true, std::memory_order_release);
    }
    workReady();
}

void CachingReaderWorker::quitWait() {
    m_stop.store(true);
    m_semaRun.release();
    wait();
    const bool runEnded = m_runEnded.load(std::memory_order_acquire);
    DEBUG_ASSERT(runEnded || !isFinished());
}

void CachingReaderWorker::run() {
    setObjectName(QStringLiteral("CachingReaderWorker %1").arg(++s_threadCounter));
    Event::event(m_tag, Stat::START);
    while (!m_stop.load()) {
        CachingReaderChunkReadRequest request;
        if (m_newTrackAvailable.load(std::memory_order_acquire)) {
            TrackPointer pLoadTrack;
            kwelo::StemChannelSelection stemMask;
            {
                const QMutexLocker locker(&m_newTrackMutex);
                pLoadTrack = std::move(m_pNewTrack);
                m_pNewTrack.reset();
                stemMask = m_newStemMask;
                m_newTrackAvailable.store(false, std::memory_order_relaxed);
            }
            if (pLoadTrack) {
                loadTrack(pLoadTrack, stemMask);
            } else {
                closeAudioSource();
                writeStatusUpdate(ReaderStatusUpdate::trackUnloaded());
            }
        } else if (m_pChunkReadRequestFIFO->read(&request, 1) == 1) {
            const ReaderStatusUpdate update = processReadRequest(request);
            if (update.chunk) {
                writeStatusUpdate(update);
            }
        } else {
            Event::event(m_tag, Stat::END);
            m_semaRun.acquire();
            Event::event(m_tag, Stat::START);
        }
    }
    m_runEnded.store(true, std::memory_order_release);
}

void CachingReaderWorker::writeStatusUpdate(const ReaderStatusUpdate& update) {
    // A full queue drains only while the engine runs; retrying at once would
    // spin, and would keep the reader's destructor waiting for ever.
    while (m_pReaderStatusFIFO->write(&update, 1) != 1) {
        if (m_stop.load()) {
            kLogger.debug() << m_tag << "Status queue full while stopping: update dropped";
            return;
        }
        QThread::msleep(kStatusQueueBackoffMs);
    }
}

void CachingReaderWorker::failLoad(const TrackPointer& pTrack, const QString& reason) {
    writeStatusUpdate(ReaderStatusUpdate::trackUnloaded());
    emit trackLoadFailed(pTrack, reason);
}

void CachingReaderWorker::loadTrack(
        const TrackPointer& pTrack, kwelo::StemChannelSelection stemMask) {
    DEBUG_ASSERT(stemMask <= 2 << kwelo::kMaxSupportedStems);
    emit trackLoading();
    closeAudioSource();

    if (!pTrack->getFileInfo().exists()) {
        kLogger.warning() << m_tag << "File not found" << pTrack->getFileInfo();
        failLoad(pTrack,
                tr("The file '%1' could not be found.").arg(locationOf(pTrack)));
        return;
    }

    const kwelo::AudioSource::OpenParams params(m_maxSupportedChannel, stemMask);
    m_pAudioSource = kwelo::SoundSourceProxy(pTrack).openAudioSource(params);
    if (!m_pAudioSource) {
        kLogger.warning() << m_tag << "Failed to open file" << pTrack->getFileInfo();
        failLoad(pTrack,
                tr("The file '%1' could not be loaded.").arg(locationOf(pTrack)));
        return;
    }

    // Some decoders (FLAC among them) give every channel of the file whatever
    // count was asked for: a file with too many is outside input, not a fault.
    const int channelCount = m_pAudioSource->getSignalInfo().getChannelCount();
    if (channelCount < 1 || channelCount > m_maxSupportedChannel) {
        m_pAudioSource.reset();
        kLogger.warning() << m_tag << "Unsupported number of channels" << channelCount
                          << "in" << pTrack->getFileInfo();
        failLoad(pTrack,
                tr("The file '%1' could not be loaded because it contains %2 "
                   "channels, and only 1 to %3 are supported.")
                        .arg(locationOf(pTrack),
                                QString::number(channelCount),
                                QString::number(m_maxSupportedChannel)));
        return;
    }

    const kwelo::IndexRange readableFrameIndexRange = m_pAudioSource->frameIndexRange();
    if (readableFrameIndexRange.empty()) {
        m_pAudioSource.reset();
        kLogger.warning() << m_tag << "Failed to open empty file" << pTrack->getFileInfo();
        failLoad(pTrack,
                tr("The file '%1' is empty and could not be loaded.").arg(locationOf(pTrack)));
        return;
    }

    const SINT tempBufferSize = channelCount * CachingReaderChunk::kFrames;
    if (m_tempReadBuffer.size() != tempBufferSize) {
        m_tempReadBuffer = kwelo::SampleBuffer(tempBufferSize);
    }

    DEBUG_ASSERT(!readableFrameIndexRange.empty());
    writeStatusUpdate(ReaderStatusUpdate::trackLoaded(readableFrameIndexRange));

    const CuePointer pFirstSound = pTrack->findCueByType(kwelo::CueType::N60dBSound);
    m_firstSoundFrameToVerify =
            pFirstSound ? pFirstSound->getPosition() : kwelo::audio::FramePos();

    emit trackLoaded(pTrack,
            m_pAudioSource->getSignalInfo().getSampleRate(),
            m_pAudioSource->getSignalInfo().getChannelCount(),
            kwelo::audio::FramePos(static_cast<double>(readableFrameIndexRange.length())));
}

ReaderStatusUpdate CachingReaderWorker::processReadRequest(
        const CachingReaderChunkReadRequest& request) {
    CachingReaderChunk* const pChunk = request.chunk;
    const kwelo::IndexRange sourceFrameIndexRange = m_pAudioSource
            ? m_pAudioSource->frameIndexRange()
            : kwelo::IndexRange();
    VERIFY_OR_DEBUG_ASSERT(pChunk) {
        // Nothing to give back: the caller drops an update without a chunk.
        return {nullptr, sourceFrameIndexRange, ReaderStatusUpdate::CHUNK_READ_INVALID};
    }
    kwelo::IndexRange chunkFrameIndexRange = pChunk->frameIndexRange(m_pAudioSource);
    if (chunkFrameIndexRange.empty()) {
        // Beyond the source, or no source.
        return {pChunk, sourceFrameIndexRange, ReaderStatusUpdate::CHUNK_READ_INVALID};
    }

    DEBUG_ASSERT(!m_pAudioSource ||
            chunkFrameIndexRange.isSubrangeOf(m_pAudioSource->frameIndexRange()));
    const kwelo::IndexRange bufferedFrameIndexRange = pChunk->bufferSampleFrames(
            m_pAudioSource, kwelo::SampleBuffer::WritableSlice(m_tempReadBuffer));
    DEBUG_ASSERT(!m_pAudioSource ||
            bufferedFrameIndexRange.isSubrangeOf(m_pAudioSource->frameIndexRange()));
    DEBUG_ASSERT(bufferedFrameIndexRange.empty() ||
            bufferedFrameIndexRange.isSubrangeOf(chunkFrameIndexRange));
    const kwelo::IndexRange currentSourceRange = m_pAudioSource->frameIndexRange();
    // A short read may have shrunk the source's range.
    chunkFrameIndexRange = kwelo::intersect(chunkFrameIndexRange, currentSourceRange);

    const int bufferedChannelCount =
            (m_pAudioSource->getSignalInfo().getChannelCount() % 2 == 0)
            ? m_pAudioSource->getSignalInfo().getChannelCount()
            : 2;
    ReaderStatusUpdate::Status status;
    if (bufferedFrameIndexRange != chunkFrameIndexRange) {
        kLogger.warning() << m_tag
                          << "Failed to read chunk samples for frame index range:"
                          << "expected =" << chunkFrameIndexRange
                          << ", actual =" << bufferedFrameIndexRange;
        if (bufferedFrameIndexRange.empty()) {
            status = ReaderStatusUpdate::CHUNK_READ_INVALID;
        } else {
            verifyFirstSound(pChunk, bufferedChannelCount);
            status = ReaderStatusUpdate::CHUNK_READ_SUCCESS;
        }
    } else if (bufferedFrameIndexRange.empty()) {
        status = ReaderStatusUpdate::CHUNK_READ_EOF;
    } else {
        verifyFirstSound(pChunk, bufferedChannelCount);
        status = ReaderStatusUpdate::CHUNK_READ_SUCCESS;
    }
    return {pChunk, currentSourceRange, status};
}

void CachingReaderWorker::verifyFirstSound(const CachingReaderChunk* pChunk, int channelCount) {
    if (!m_firstSoundFrameToVerify.isValid()) {
        return;
    }
    const auto firstSoundFrame =
            static_cast<SINT>(std::floor(m_firstSoundFrameToVerify.value()));
    if (firstSoundFrame / CachingReaderChunk::kFrames != pChunk->getIndex()) {
        return;
    }
    // The frame before the first sound and the first sound's own frame.
    constexpr SINT kProbeFrames = 2;
    std::array<CSAMPLE, kProbeFrames * kwelo::audio::ChannelCount::kValueMax> probe{};
    const kwelo::IndexRange probeRange = kwelo::IndexRange::forward(firstSoundFrame - 1, kProbeFrames);
    const kwelo::IndexRange copied =
            pChunk->readBufferedSampleFrames(probe.data(), channelCount, probeRange);
    VERIFY_OR_DEBUG_ASSERT(copied.end() == probeRange.end()) {
        qWarning() << "skipping verifyFirstSound()";
        return;
    }
    const bool stillThere = AnalyzerSilence::verifyFirstSound(
            std::span<const CSAMPLE>(probe.data(), kProbeFrames * channelCount),
            kwelo::audio::FramePos(1),
            kwelo::audio::ChannelCount::fromInt(channelCount));
    if (stillThere) {
        qDebug() << "First sound found at the previously stored position";
    } else {
        qWarning() << "First sound has been moved! The beatgrid and other annotations "
                      "are no longer valid"
                   << m_pAudioSource->getUrl();
    }
    m_firstSoundFrameToVerify = kwelo::audio::FramePos();
}

void CachingReaderWorker::closeAudioSource() {
    CachingReaderChunkReadRequest request;
    while (m_pChunkReadRequestFIFO->read(&request, 1) == 1) {
        writeStatusUpdate(ReaderStatusUpdate::readDiscarded(request.chunk));
    }
    if (m_pAudioSource) {
        m_pAudioSource->close();
        m_pAudioSource.reset();
    }
    DEBUG_ASSERT(!m_pChunkReadRequestFIFO->readAvailable());
}
