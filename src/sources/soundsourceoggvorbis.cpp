#include "sources/soundsourceoggvorbis.h"

#include <climits>
#include <cstring>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceOggVorbis");

} // anonymous namespace

const QString SoundSourceProviderOggVorbis::kDisplayName = QStringLiteral("Xiph.org OggVorbis");

const ov_callbacks SoundSourceOggVorbis::s_callbacks = {
        SoundSourceOggVorbis::ReadCallback,
        SoundSourceOggVorbis::SeekCallback,
        SoundSourceOggVorbis::CloseCallback,
        SoundSourceOggVorbis::TellCallback,
};

SoundSourceOggVorbis::SoundSourceOggVorbis(const QUrl& url) :
        SoundSource(url),
        m_vf{},
        m_curFrameIndex(0) {
}

SoundSourceOggVorbis::~SoundSourceOggVorbis() {
    close();
}

AudioSource::OpenResult SoundSourceOggVorbis::tryOpen(
        OpenMode /*mode*/, const OpenParams& /*params*/) {
    // QFile hands the path to the OS in the platform's own encoding.
    m_pFile = std::make_unique<QFile>(getUrl().toLocalFile());
    if (!m_pFile->open(QIODevice::ReadOnly)) {
        kLogger.warning() << "Failed to open file for" << getUrlString();
        return OpenResult::Failed;
    }

    const int initResult = ov_open_callbacks(m_pFile.get(), &m_vf, nullptr, 0, s_callbacks);
    switch (initResult) {
    case 0:
        break;
    case OV_ENOTVORBIS:
    case OV_EVERSION:
        kLogger.warning() << "Unsupported format in" << getUrlString();
        return OpenResult::Aborted;
    default:
        kLogger.warning() << "Failed to initialize decoder for" << getUrlString();
        return OpenResult::Failed;
    }

    if (!ov_seekable(&m_vf)) {
        kLogger.warning() << "Stream in" << getUrlString() << "is not seekable";
        return OpenResult::Aborted;
    }

    const vorbis_info* vi = ov_info(&m_vf, -1);
    if (!vi) {
        kLogger.warning() << "Failed to read stream info from" << getUrlString();
        return OpenResult::Failed;
    }
    initChannelCountOnce(vi->channels);
    initSampleRateOnce(static_cast<SINT>(vi->rate));
    if (vi->bitrate_nominal > 0) {
        initBitrateOnce(audio::Bitrate(static_cast<audio::Bitrate::value_t>(
                vi->bitrate_nominal / 1000)));
    } else if (vi->bitrate_lower > 0 && vi->bitrate_lower == vi->bitrate_upper) {
        initBitrateOnce(audio::Bitrate(static_cast<audio::Bitrate::value_t>(
                vi->bitrate_lower / 1000)));
    }

    const ogg_int64_t pcmTotal = ov_pcm_total(&m_vf, -1);
    if (pcmTotal < 0) {
        kLogger.warning() << "Failed to read read total length of" << getUrlString();
        return OpenResult::Failed;
    }
    initFrameIndexRangeOnce(IndexRange::forward(0, static_cast<SINT>(pcmTotal)));
    return OpenResult::Succeeded;
}

void SoundSourceOggVorbis::close() {
    // Clearing a zeroed handle does nothing, so this also serves a failed open.
    const int clearResult = ov_clear(&m_vf);
    if (clearResult != 0) {
        kLogger.warning() << "Failed to close file" << clearResult;
    }
    m_vf = OggVorbis_File{};
    m_pFile.reset();
}

ReadableSampleFrames SoundSourceOggVorbis::readSampleFramesClamped(
        const WritableSampleFrames& writableSampleFrames) {
    const SINT firstFrameIndex = writableSampleFrames.frameIndexRange().start();
    if (m_curFrameIndex != firstFrameIndex) {
        const int seekResult = ov_pcm_seek(&m_vf, firstFrameIndex);
        if (seekResult != 0) {
            kLogger.warning() << "Failed to seek file:" << seekResult;
            const ogg_int64_t pcmPos = ov_pcm_tell(&m_vf);
            m_curFrameIndex = pcmPos < 0 ? frameIndexMax() : static_cast<SINT>(pcmPos);
            return ReadableSampleFrames(IndexRange(m_curFrameIndex, m_curFrameIndex));
        }
        m_curFrameIndex = firstFrameIndex;
    }

    const SINT numberOfFrames = writableSampleFrames.frameIndexRange().length();
    const SINT channelCount = getSignalInfo().getChannelCount();
    CSAMPLE* pSampleBuffer = writableSampleFrames.writableData();
    SINT numberOfFramesRemaining = numberOfFrames;
    while (numberOfFramesRemaining > 0) {
        float** pcmChannels = nullptr;
        int currentSection = 0;
        const long readResult = ov_read_float(&m_vf,
                &pcmChannels,
                static_cast<int>(std::min<SINT>(numberOfFramesRemaining, INT_MAX)),
                &currentSection);
        if (readResult <= 0) {
            kLogger.warning() << "Failed to read from file:" << readResult;
            break;
        }
        const SINT framesRead = static_cast<SINT>(readResult);
        m_curFrameIndex += framesRead;
        if (pSampleBuffer) {
            if (channelCount == 1) {
                std::memcpy(pSampleBuffer, pcmChannels[0], framesRead * sizeof(CSAMPLE));
                pSampleBuffer += framesRead;
            } else {
                for (SINT i = 0; i < framesRead; ++i) {
                    for (SINT c = 0; c < channelCount; ++c) {
                        *pSampleBuffer++ = pcmChannels[c][i];
                    }
                }
            }
        }
        numberOfFramesRemaining -= framesRead;
    }
    DEBUG_ASSERT(m_curFrameIndex >= frameIndexMin() && m_curFrameIndex <= frameIndexMax());
    DEBUG_ASSERT(numberOfFramesRemaining <= numberOfFrames);
    const SINT framesDelivered = numberOfFrames - numberOfFramesRemaining;
    return ReadableSampleFrames(IndexRange::forward(firstFrameIndex, framesDelivered),
            SampleBuffer::ReadableSlice(writableSampleFrames.writableData(),
                    std::min(writableSampleFrames.writableLength(),
                            getSignalInfo().frames2samples(framesDelivered))));
}

size_t SoundSourceOggVorbis::ReadCallback(
        void* ptr, size_t size, size_t nmemb, void* datasource) {
    auto* pFile = static_cast<QFile*>(datasource);
    if (!pFile || size == 0 || nmemb == 0) {
        return 0;
    }
    const qint64 left = std::max<qint64>(pFile->size() - pFile->pos(), 0);
    const size_t items = std::min<size_t>(nmemb, static_cast<size_t>(left) / size);
    if (items == 0) {
        return 0;
    }
    const qint64 bytesRead = pFile->read(static_cast<char*>(ptr), items * size);
    // Never report more than what arrived in the buffer.
    return bytesRead <= 0 ? 0 : static_cast<size_t>(bytesRead) / size;
}

int SoundSourceOggVorbis::SeekCallback(void* datasource, ogg_int64_t offset, int whence) {
    auto* pFile = static_cast<QFile*>(datasource);
    if (!pFile) {
        return 0;
    }
    qint64 pos;
    switch (whence) {
    case SEEK_SET:
        pos = offset;
        break;
    case SEEK_CUR:
        pos = pFile->pos() + offset;
        break;
    case SEEK_END:
        pos = pFile->size() + offset;
        break;
    default:
        return -1;
    }
    return (pos >= 0 && pFile->seek(pos)) ? 0 : -1;
}

int SoundSourceOggVorbis::CloseCallback(void* datasource) {
    auto* pFile = static_cast<QFile*>(datasource);
    if (pFile) {
        pFile->close();
    }
    return 0;
}

long SoundSourceOggVorbis::TellCallback(void* datasource) {
    auto* pFile = static_cast<QFile*>(datasource);
    if (!pFile) {
        return 0;
    }
    return static_cast<long>(pFile->pos());
}

} // namespace kwelo
