#include "sources/soundsourceopus.h"

#include <QFile>
#include <algorithm>
#include <climits>

#include "util/logger.h"
#include "util/sampleutil.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceOpus");

} // anonymous namespace

const QString SoundSourceProviderOpus::kDisplayName = QStringLiteral("Xiph.org libopusfile");

SoundSourceOpus::SoundSourceOpus(const QUrl& url) :
        SoundSource(url),
        m_pOggOpusFile(nullptr),
        m_pPrefetchBuffer(nullptr),
        m_prefetchCapacity(0),
        m_curFrameIndex(0) {
}

SoundSourceOpus::~SoundSourceOpus() {
    close();
    SampleUtil::free(m_pPrefetchBuffer);
}

AudioSource::OpenResult SoundSourceOpus::tryOpen(OpenMode /*mode*/, const OpenParams& params) {
    // The platform's own file name encoding: opusfile hands the bytes to the
    // OS as they are.
    const QString localPath = getUrl().toLocalFile();
    const QByteArray path = QFile::encodeName(localPath);
    int errorCode = 0;
    OggOpusFile* pOggOpusFile = op_open_file(path.constData(), &errorCode);
    if (!pOggOpusFile || errorCode != 0) {
        kLogger.warning() << "Opening of OggOpusFile failed with error" << errorCode << ":"
                          << localPath;
        if (pOggOpusFile) {
            op_free(pOggOpusFile);
        }
        return OpenResult::Failed;
    }
    if (!op_seekable(pOggOpusFile)) {
        kLogger.warning() << "Stream in" << getUrlString() << "is not seekable";
        op_free(pOggOpusFile);
        return OpenResult::Aborted;
    }
    VERIFY_OR_DEBUG_ASSERT(!m_pOggOpusFile) {
        op_free(pOggOpusFile);
        return OpenResult::Failed;
    }
    // From here on the close after a failed open releases the handle.
    m_pOggOpusFile = pOggOpusFile;

    const int streamChannelCount = op_channel_count(m_pOggOpusFile, -1);
    if (streamChannelCount < 1) {
        kLogger.warning() << "Failed to read channel configuration of OggOpus file:"
                          << getUrlString();
        return OpenResult::Failed;
    }
    // Stereo is delivered when asked for, and when a request for one or two
    // channels meets a stream of more; a request for mono never mixes down.
    const int requested = params.getChannelCount();
    const bool enforceStereo =
            (requested == 1 || requested == 2) && (requested == 2 || streamChannelCount > 2);
    initChannelCountOnce(enforceStereo ? 2 : streamChannelCount);

    const SINT channelCount = getSignalInfo().getChannelCount();
    const SINT prefetchCapacity = channelCount <= 0
            ? 0
            : kNumberOfPrefetchFrames * std::min<SINT>(channelCount, 2);
    CSAMPLE* pOldBuffer = m_pPrefetchBuffer;
    m_pPrefetchBuffer = prefetchCapacity > 0 ? SampleUtil::alloc(prefetchCapacity) : nullptr;
    m_prefetchCapacity = m_pPrefetchBuffer ? prefetchCapacity : 0;
    SampleUtil::free(pOldBuffer);

    const ogg_int64_t pcmTotal = op_pcm_total(m_pOggOpusFile, -1);
    if (pcmTotal < 0) {
        kLogger.warning() << "Failed to read total length of OggOpus file:" << getUrlString();
        return OpenResult::Failed;
    }
    initFrameIndexRangeOnce(IndexRange::forward(0, static_cast<SINT>(pcmTotal)));

    const opus_int32 bitrate = op_bitrate(m_pOggOpusFile, -1);
    if (bitrate <= 0) {
        kLogger.warning() << "Failed to determine bitrate of OggOpus file:" << getUrlString();
        return OpenResult::Failed;
    }
    initBitrateOnce(audio::Bitrate(static_cast<audio::Bitrate::value_t>(bitrate / 1000)));

    initSampleRateOnce(kSampleRate);
    m_curFrameIndex = frameIndexMin();
    return OpenResult::Succeeded;
}

void SoundSourceOpus::close() {
    if (m_pOggOpusFile) {
        op_free(m_pOggOpusFile);
        m_pOggOpusFile = nullptr;
    }
}

ReadableSampleFrames SoundSourceOpus::readSampleFramesClamped(
        const WritableSampleFrames& writableSampleFrames) {
    const SINT firstFrameIndex = writableSampleFrames.frameIndexRange().start();
    if (!m_pOggOpusFile) {
        // Closed: nothing to read.
        return ReadableSampleFrames(IndexRange(firstFrameIndex, firstFrameIndex));
    }

    if (m_curFrameIndex != firstFrameIndex) {
        if (firstFrameIndex < m_curFrameIndex ||
                firstFrameIndex - m_curFrameIndex > kMaxFramesToSkipWithoutSeek) {
            const SINT seekIndex =
                    std::max(firstFrameIndex - kNumberOfPrefetchFrames, frameIndexMin());
            const int seekResult = op_pcm_seek(m_pOggOpusFile, seekIndex);
            if (seekResult != 0) {
                kLogger.warning() << "Failed to seek OggOpus file:" << seekResult;
                const ogg_int64_t pcmPos = op_pcm_tell(m_pOggOpusFile);
                m_curFrameIndex = pcmPos < 0 ? frameIndexMax() : static_cast<SINT>(pcmPos);
                return ReadableSampleFrames(IndexRange(m_curFrameIndex, m_curFrameIndex));
            }
            m_curFrameIndex = seekIndex;
        }
        DEBUG_ASSERT(m_curFrameIndex <= firstFrameIndex);
        if (m_curFrameIndex < firstFrameIndex) {
            // Decoded only to be dropped, into the prefetch buffer.
            const auto skipRange = IndexRange(m_curFrameIndex, firstFrameIndex);
            const auto skipped = readSampleFramesClamped(WritableSampleFrames(skipRange));
            if (skipped.frameIndexRange() != skipRange) {
                kLogger.warning() << "Failed to skip preceding frames" << skipRange;
                return ReadableSampleFrames(IndexRange(m_curFrameIndex, m_curFrameIndex));
            }
        }
        DEBUG_ASSERT(m_curFrameIndex == firstFrameIndex);
    }

    const SINT numberOfFrames = writableSampleFrames.frameIndexRange().length();
    const SINT channelCount = getSignalInfo().getChannelCount();
    CSAMPLE* pSampleBuffer = writableSampleFrames.writableData();
    SINT numberOfFramesRemaining = numberOfFrames;
    while (numberOfFramesRemaining > 0) {
        CSAMPLE* pDecodeBuffer;
        SINT decodeCapacity;
        if (pSampleBuffer) {
            pDecodeBuffer = pSampleBuffer;
            decodeCapacity = numberOfFramesRemaining * channelCount;
        } else {
            pDecodeBuffer = m_pPrefetchBuffer;
            decodeCapacity =
                    std::min(numberOfFramesRemaining * channelCount, m_prefetchCapacity);
        }
        const int bufferSize = static_cast<int>(std::min<SINT>(decodeCapacity, INT_MAX));
        int readResult;
        if (!pDecodeBuffer || bufferSize < channelCount) {
            // No room for a single frame.
            readResult = OP_EINVAL;
        } else if (channelCount == 2) {
            readResult = op_read_float_stereo(m_pOggOpusFile, pDecodeBuffer, bufferSize);
        } else {
            readResult = op_read_float(m_pOggOpusFile, pDecodeBuffer, bufferSize, nullptr);
        }
        if (readResult <= 0) {
            kLogger.warning() << "Failed to read sample data from OggOpus file:" << readResult;
            break;
        }
        const SINT framesRead = readResult;
        m_curFrameIndex += framesRead;
        if (pSampleBuffer) {
            pSampleBuffer += framesRead * channelCount;
        }
        numberOfFramesRemaining -= framesRead;
    }
    DEBUG_ASSERT(m_curFrameIndex >= frameIndexMin() && m_curFrameIndex <= frameIndexMax());
    const SINT framesDelivered = numberOfFrames - numberOfFramesRemaining;
    return ReadableSampleFrames(IndexRange::forward(firstFrameIndex, framesDelivered),
            SampleBuffer::ReadableSlice(writableSampleFrames.writableData(),
                    std::min(writableSampleFrames.writableLength(),
                            getSignalInfo().frames2samples(framesDelivered))));
}

} // namespace kwelo
