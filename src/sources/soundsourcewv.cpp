#include "sources/soundsourcewv.h"

#include <QFileInfo>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceWV");

// Positions and lengths of the stream reader are 32 bits wide.
constexpr qint64 kMaxFileSize = std::numeric_limits<uint32_t>::max();

// Frames per library call when channels are dropped.
constexpr SINT kReducedBufferFrames = 1024;

// The library's marker for an unknown number of samples.
constexpr int64_t kUnknownNumSamples = -1;

WavpackStreamReader s_streamReader = {
        SoundSourceWV::ReadBytesCallback,
        SoundSourceWV::GetPosCallback,
        SoundSourceWV::SetPosAbsCallback,
        SoundSourceWV::SetPosRelCallback,
        SoundSourceWV::PushBackByteCallback,
        SoundSourceWV::GetlengthCallback,
        SoundSourceWV::CanSeekCallback,
        SoundSourceWV::WriteBytesCallback,
};

QFile* fileOf(void* id) {
    return static_cast<QFile*>(id);
}

}  // anonymous namespace

const QString SoundSourceProviderWV::kDisplayName = QStringLiteral("WavPack");
const QStringList SoundSourceProviderWV::kSupportedFileTypes = {QStringLiteral("wv")};

SoundSourceWV::SoundSourceWV(const QUrl& url) :
        SoundSource(url),
        m_wpc(nullptr),
        m_sampleScaleFactor(0.0f),
        m_curFrameIndex(0) {
}

SoundSourceWV::~SoundSourceWV() {
    close();
}

AudioSource::OpenResult SoundSourceWV::tryOpen(OpenMode /*mode*/, const OpenParams& params) {
    VERIFY_OR_DEBUG_ASSERT(!m_wpc) {
        return OpenResult::Failed;
    }
    // QFile hands the names to the OS in the platform's own encoding.
    const QString localPath = getUrl().toLocalFile();
    m_pWVFile = std::make_unique<QFile>(localPath);
    if (!m_pWVFile->open(QIODevice::ReadOnly)) {
        kLogger.warning() << "Failed to open file:" << localPath;
        return OpenResult::Failed;
    }
    if (m_pWVFile->size() > kMaxFileSize) {
        kLogger.warning() << "File too large for the WavPack stream reader:" << localPath;
        return OpenResult::Aborted;
    }
    const QString correctionPath = localPath + QLatin1Char('c');
    if (QFileInfo(correctionPath).isFile()) {
        m_pWVCFile = std::make_unique<QFile>(correctionPath);
        if (!m_pWVCFile->open(QIODevice::ReadOnly) || m_pWVCFile->size() > kMaxFileSize) {
            // Decoded without the correction data.
            kLogger.warning() << "Ignoring unreadable correction file:" << correctionPath;
            m_pWVCFile.reset();
        }
    }

    int openFlags = OPEN_WVC | OPEN_NORMALIZE;
    const int requestedChannels = params.getChannelCount();
    if (requestedChannels == 1 || requestedChannels == 2) {
        openFlags |= OPEN_2CH_MAX;
    }
    char errorText[80] = {};
    m_wpc = WavpackOpenFileInputEx(
            &s_streamReader, m_pWVFile.get(), m_pWVCFile.get(), errorText, openFlags, 0);
    if (!m_wpc) {
        kLogger.warning() << "failed to open file : " << errorText;
        return OpenResult::Failed;
    }

    // The 64-bit count: damaged block headers can make it negative, which
    // the 32-bit count would pass on as a length of about 27 hours. Seeking
    // takes 32-bit positions, as the files are below 4 GiB.
    const int64_t numSamples = WavpackGetNumSamples64(m_wpc);
    if (numSamples == kUnknownNumSamples) {
        kLogger.warning() << "Unknown length of file:" << localPath;
        return OpenResult::Failed;
    }
    if (numSamples < 0 || numSamples > int64_t{std::numeric_limits<uint32_t>::max()}) {
        kLogger.warning() << "Invalid length of file:" << localPath;
        return OpenResult::Failed;
    }
    const int reducedChannels = WavpackGetReducedChannels(m_wpc);
    initChannelCountOnce(reducedChannels);
    const int fileChannels = WavpackGetNumChannels(m_wpc);
    if (fileChannels > reducedChannels) {
        m_reducedBuffer.assign(kReducedBufferFrames * static_cast<SINT>(fileChannels), 0);
    } else {
        m_reducedBuffer.clear();
    }
    initSampleRateOnce(static_cast<SINT>(WavpackGetSampleRate(m_wpc)));
    initFrameIndexRangeOnce(IndexRange::forward(0, static_cast<SINT>(numSamples)));

    if ((WavpackGetMode(m_wpc) & MODE_FLOAT) != 0) {
        m_sampleScaleFactor = 1.0f;
    } else {
        const int bitsPerSample = WavpackGetBitsPerSample(m_wpc);
        if (bitsPerSample < 8 || bitsPerSample > 32) {
            kLogger.warning() << "Invalid bits per sample:" << bitsPerSample;
            return OpenResult::Aborted;
        }
        // Exact powers of two: full scale maps to exactly -1.
        m_sampleScaleFactor = std::ldexp(1.0f, -(bitsPerSample - 1));
    }
    m_curFrameIndex = frameIndexMin();
    return OpenResult::Succeeded;
}

void SoundSourceWV::close() {
    if (m_wpc) {
        WavpackCloseFile(m_wpc);
        m_wpc = nullptr;
    }
    if (m_pWVFile) {
        m_pWVFile->close();
        m_pWVFile.reset();
    }
    if (m_pWVCFile) {
        m_pWVCFile->close();
        m_pWVCFile.reset();
    }
}

ReadableSampleFrames SoundSourceWV::readSampleFramesClamped(
        const WritableSampleFrames& writableSampleFrames) {
    const SINT firstFrameIndex = writableSampleFrames.frameIndexRange().start();
    if (!m_wpc) {
        // Closed: nothing to read.
        return ReadableSampleFrames(IndexRange(firstFrameIndex, firstFrameIndex));
    }
    if (firstFrameIndex != m_curFrameIndex) {
        if (!WavpackSeekSample(m_wpc, static_cast<uint32_t>(firstFrameIndex))) {
            kLogger.warning() << "Could not seek to first frame index" << firstFrameIndex;
            m_curFrameIndex = static_cast<SINT>(WavpackGetSampleIndex(m_wpc));
            return ReadableSampleFrames(IndexRange(m_curFrameIndex, m_curFrameIndex));
        }
        m_curFrameIndex = firstFrameIndex;
    }
    DEBUG_ASSERT(m_curFrameIndex == firstFrameIndex);

    const SINT numberOfFramesTotal = writableSampleFrames.frameIndexRange().length();
    CSAMPLE* const pOutput = writableSampleFrames.writableData();
    if (!pOutput) {
        // A skip without a buffer: position after the skipped frames.
        const SINT targetIndex = firstFrameIndex + numberOfFramesTotal;
        if (!WavpackSeekSample(m_wpc, static_cast<uint32_t>(targetIndex))) {
            kLogger.warning() << "Could not seek to first frame index" << targetIndex;
            m_curFrameIndex = static_cast<SINT>(WavpackGetSampleIndex(m_wpc));
            return ReadableSampleFrames(IndexRange(firstFrameIndex, firstFrameIndex));
        }
        m_curFrameIndex = targetIndex;
        return ReadableSampleFrames(IndexRange(firstFrameIndex, targetIndex));
    }
    DEBUG_ASSERT(writableSampleFrames.writableLength() >=
                 getSignalInfo().frames2samples(numberOfFramesTotal));

    static_assert(sizeof(CSAMPLE) == sizeof(int32_t));
    // Unpacked straight into the caller's buffer and scaled there in place.
    const SINT unpackCount =
            unpackSamples(reinterpret_cast<int32_t*>(pOutput), numberOfFramesTotal);
    VERIFY_OR_DEBUG_ASSERT(unpackCount <= numberOfFramesTotal) {
        return ReadableSampleFrames(IndexRange(m_curFrameIndex, m_curFrameIndex));
    }
    const SINT sampleCount = getSignalInfo().frames2samples(unpackCount);
    if ((WavpackGetMode(m_wpc) & MODE_FLOAT) == 0) {
        const int32_t* const pInt = reinterpret_cast<const int32_t*>(pOutput);
        for (SINT i = 0; i < sampleCount; ++i) {
            const int32_t value = pInt[i];
            pOutput[i] = static_cast<CSAMPLE>(value) * m_sampleScaleFactor;
        }
    }
    const auto resultRange = IndexRange::forward(m_curFrameIndex, unpackCount);
    m_curFrameIndex += unpackCount;
    return ReadableSampleFrames(resultRange, SampleBuffer::ReadableSlice(pOutput, sampleCount));
}

SINT SoundSourceWV::unpackSamples(int32_t* pOutput, SINT numberOfFrames) {
    if (m_reducedBuffer.empty()) {
        return static_cast<SINT>(
                WavpackUnpackSamples(m_wpc, pOutput, static_cast<uint32_t>(numberOfFrames)));
    }
    const SINT channels = getSignalInfo().getChannelCount();
    SINT framesDone = 0;
    while (framesDone < numberOfFrames) {
        const SINT chunk = std::min(kReducedBufferFrames, numberOfFrames - framesDone);
        const SINT count = static_cast<SINT>(WavpackUnpackSamples(
                m_wpc, m_reducedBuffer.data(), static_cast<uint32_t>(chunk)));
        VERIFY_OR_DEBUG_ASSERT(count <= chunk) {
            break;
        }
        std::copy_n(m_reducedBuffer.data(), count * channels, pOutput + framesDone * channels);
        framesDone += count;
        if (count < chunk) {
            break;
        }
    }
    return framesDone;
}

int32_t SoundSourceWV::ReadBytesCallback(void* id, void* data, int32_t bcount) {
    QFile* pFile = fileOf(id);
    if (!pFile || bcount <= 0) {
        return 0;
    }
    return static_cast<int32_t>(pFile->read(static_cast<char*>(data), bcount));
}

uint32_t SoundSourceWV::GetPosCallback(void* id) {
    QFile* pFile = fileOf(id);
    if (!pFile) {
        return 0;
    }
    return static_cast<uint32_t>(pFile->pos());
}

int SoundSourceWV::SetPosAbsCallback(void* id, uint32_t pos) {
    QFile* pFile = fileOf(id);
    if (!pFile) {
        return 0;
    }
    return pFile->seek(static_cast<qint64>(pos)) ? 0 : -1;
}

int SoundSourceWV::SetPosRelCallback(void* id, int32_t delta, int mode) {
    QFile* pFile = fileOf(id);
    if (!pFile) {
        return 0;
    }
    qint64 base = 0;
    switch (mode) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = pFile->pos();
        break;
    case SEEK_END:
        base = pFile->size();
        break;
    default:
        return -1;
    }
    const qint64 pos = base + delta;
    if (pos < 0) {
        return -1;
    }
    return pFile->seek(pos) ? 0 : -1;
}

int SoundSourceWV::PushBackByteCallback(void* id, int c) {
    QFile* pFile = fileOf(id);
    if (!pFile) {
        return 0;
    }
    pFile->ungetChar(static_cast<char>(c));
    return 1;
}

uint32_t SoundSourceWV::GetlengthCallback(void* id) {
    QFile* pFile = fileOf(id);
    if (!pFile) {
        return 0;
    }
    return static_cast<uint32_t>(pFile->size());
}

int SoundSourceWV::CanSeekCallback(void* id) {
    QFile* pFile = fileOf(id);
    if (!pFile) {
        return 0;
    }
    return pFile->isSequential() ? 0 : 1;
}

int32_t SoundSourceWV::WriteBytesCallback(void* id, void* data, int32_t bcount) {
    QFile* pFile = fileOf(id);
    if (!pFile || bcount <= 0) {
        return 0;
    }
    const qint64 written = pFile->write(static_cast<const char*>(data), bcount);
    return written < 0 ? 0 : static_cast<int32_t>(written);
}

}  // namespace kwelo
