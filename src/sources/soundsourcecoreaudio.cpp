#include "sources/soundsourcecoreaudio.h"

#include <algorithm>
#include <limits>

#include "util/logger.h"
#include "util/osinfo.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceCoreAudio");

constexpr SINT kMp3SeekFrameSamples = 1152;
// The decoder's state after a seek into an MP3 stream settles only after
// some frames: their bit reservoir reaches back into earlier frames.
constexpr SINT kMp3SeekPrefetchFrames = 29;
constexpr SINT kMp3SeekHeaderFrames = kMp3SeekPrefetchFrames * kMp3SeekFrameSamples;

constexpr int kMaxOutputChannels = 8;

}  // namespace

const QStringList SoundSourceProviderCoreAudio::kSupportedFileTypes = {
        QStringLiteral("aac"),
        QStringLiteral("m4a"),
        QStringLiteral("mp4"),
        QStringLiteral("mp3"),
        QStringLiteral("mp2"),
};

QString SoundSourceProviderCoreAudio::getDisplayName() const {
    return QStringLiteral("Apple CoreAudio ") + getAppleOsVersion();
}

SoundSourceProviderPriority SoundSourceProviderCoreAudio::getPriorityHint(
        const QString& /*fileType*/) const {
    // Ahead of the general decoders that claim the same types.
    return SoundSourceProviderPriority::Higher;
}

SoundSourceCoreAudio::SoundSourceCoreAudio(QUrl url) :
        SoundSource(url),
        LegacyAudioSourceAdapter(this, this),
        m_audioFile(nullptr),
        m_bFileIsMp3(false),
        m_leadingFrames(0),
        m_headerFrames(0) {
}

SoundSourceCoreAudio::~SoundSourceCoreAudio() {
    close();
}

AudioSource::OpenResult SoundSourceCoreAudio::tryOpen(OpenMode /*mode*/, const OpenParams& params) {
    DEBUG_ASSERT(getUrl().isLocalFile());
    const QString localFileName = getUrl().toLocalFile();

    extaudio::Status err = extaudio::openFile(localFileName, &m_audioFile);
    if (err != extaudio::kNoError) {
        m_audioFile = nullptr;
        kLogger.warning() << "Failed to open file" << localFileName << err;
        return OpenResult::Failed;
    }

    err = extaudio::getFileDataFormat(m_audioFile, &m_inputFormat);
    if (err != extaudio::kNoError) {
        kLogger.warning() << "Failed to determine file format" << localFileName << err;
        // Another decoder may know the format.
        return OpenResult::Aborted;
    }
    m_bFileIsMp3 = m_inputFormat.formatId == extaudio::kFormatMPEGLayer3;

    if (m_inputFormat.channelsPerFrame <= 0) {
        kLogger.warning() << "File" << localFileName << "appears to have no audio channels";
        return OpenResult::Failed;
    }

    const int requestedChannels = params.getChannelCount().isValid()
                                          ? static_cast<int>(params.getChannelCount())
                                          : kMaxOutputChannels;
    const auto outputChannels = static_cast<std::uint32_t>(
            std::min<std::int64_t>(m_inputFormat.channelsPerFrame, requestedChannels));
    m_outputFormat = CAStreamBasicDescription();
    m_outputFormat.sampleRate = m_inputFormat.sampleRate;
    m_outputFormat.formatId = extaudio::kFormatLinearPCM;
    m_outputFormat.formatFlags = extaudio::kFormatFlagIsFloat | extaudio::kFormatFlagIsPacked;
    m_outputFormat.bytesPerPacket = sizeof(CSAMPLE) * outputChannels;
    m_outputFormat.framesPerPacket = 1;
    m_outputFormat.bytesPerFrame = sizeof(CSAMPLE) * outputChannels;
    m_outputFormat.channelsPerFrame = outputChannels;
    m_outputFormat.bitsPerChannel = 8 * sizeof(CSAMPLE);
    err = extaudio::setClientDataFormat(m_audioFile, m_outputFormat);
    if (err != extaudio::kNoError) {
        kLogger.warning() << "Failed to set output format" << localFileName << err;
        return OpenResult::Failed;
    }

    std::int64_t totalFrameCount = 0;
    err = extaudio::getFileLengthFrames(m_audioFile, &totalFrameCount);
    if (err != extaudio::kNoError) {
        kLogger.warning() << "Failed to read file length in sample frames" << localFileName << err;
        return OpenResult::Failed;
    }

    extaudio::ConverterRef audioConverter = nullptr;
    err = extaudio::getAudioConverter(m_audioFile, &audioConverter);
    if (err != extaudio::kNoError) {
        kLogger.warning() << "Failed to obtain AudioConverterRef" << localFileName << err;
        return OpenResult::Failed;
    }
    extaudio::PrimeInfo primeInfo;
    err = extaudio::getPrimeInfo(audioConverter, &primeInfo);
    if (err == extaudio::kNoError) {
        m_leadingFrames = primeInfo.leadingFrames;
        if (primeInfo.trailingFrames != 0) {
            kLogger.warning() << "Unsupported audio converter property: trailingFrames ="
                              << primeInfo.trailingFrames;
        }
    } else if (err == extaudio::kPropertyNotSupported) {
        m_leadingFrames = 0;
    } else {
        kLogger.warning() << "Failed to get number of leading/trailing frames" << localFileName
                          << err;
        return OpenResult::Failed;
    }

    // Rates are whole numbers.
    DEBUG_ASSERT(m_inputFormat.sampleRate == static_cast<SINT>(m_inputFormat.sampleRate));
    if (!initChannelCountOnce(static_cast<int>(m_outputFormat.channelsPerFrame)) ||
            !initSampleRateOnce(static_cast<SINT>(m_inputFormat.sampleRate)) ||
            !initFrameIndexRangeOnce(
                    IndexRange::forward(m_leadingFrames, std::max<SINT>(0, totalFrameCount)))) {
        return OpenResult::Failed;
    }

    m_headerFrames = m_leadingFrames;
    if (m_bFileIsMp3) {
        m_headerFrames = std::max(m_headerFrames, kMp3SeekHeaderFrames);
    }
    const SINT prefetchSamples = getSignalInfo().frames2samples(m_headerFrames);
    if (m_seekPrefetchBuffer.size() != prefetchSamples) {
        m_seekPrefetchBuffer = SampleBuffer(prefetchSamples);
        if (m_seekPrefetchBuffer.size() != prefetchSamples) {
            // Without it every seek would skip instead of settling.
            kLogger.warning() << "Failed to allocate the seek prefetch buffer for"
                              << m_headerFrames << "sample frames";
            return OpenResult::Failed;
        }
    }

    seekSampleFrame(frameIndexMin());
    return OpenResult::Succeeded;
}

void SoundSourceCoreAudio::close() {
    if (m_audioFile) {
        extaudio::dispose(m_audioFile);
        m_audioFile = nullptr;
    }
}

SINT SoundSourceCoreAudio::seekSampleFrame(SINT frameIndex) {
    DEBUG_ASSERT(frameIndex >= frameIndexMin() && frameIndex <= frameIndexMax());

    const SINT numberOfPrefetchFrames = std::min(m_headerFrames, frameIndex);
    const SINT seekFrameIndex = frameIndex - numberOfPrefetchFrames;
    const extaudio::Status err = extaudio::seek(m_audioFile, seekFrameIndex);
    if (err != extaudio::kNoError) {
        kLogger.warning() << "Seeking to frame position" << frameIndex << "failed" << err;
    }
    if (numberOfPrefetchFrames == 0) {
        return frameIndex;
    }
    // The frames in front of the target only settle the decoder.
    DEBUG_ASSERT(
            m_seekPrefetchBuffer.size() >= getSignalInfo().frames2samples(numberOfPrefetchFrames));
    const SINT numberOfFramesRead =
            readSampleFrames(numberOfPrefetchFrames, m_seekPrefetchBuffer.data());
    DEBUG_ASSERT(numberOfFramesRead <= numberOfPrefetchFrames);
    if (numberOfFramesRead == numberOfPrefetchFrames) {
        return frameIndex;
    }
    kLogger.warning() << "Failed to skip prefetched frames while seeking:" << numberOfFramesRead
                      << "<" << numberOfPrefetchFrames;
    return frameIndex - (numberOfPrefetchFrames - numberOfFramesRead);
}

SINT SoundSourceCoreAudio::readSampleFrames(SINT numberOfFrames, CSAMPLE* sampleBuffer) {
    DEBUG_ASSERT(numberOfFrames >= 0);
    if (numberOfFrames <= 0) {
        return 0;
    }
    if (!sampleBuffer) {
        std::int64_t position = 0;
        const extaudio::Status err = extaudio::tell(m_audioFile, &position);
        if (err != extaudio::kNoError) {
            kLogger.warning() << "Failed to determine the current position for skipping"
                              << numberOfFrames << "sample frames" << err;
            return 0;
        }
        const SINT skipFrameIndex = frameIndexMin() + position;
        const SINT seekFrameIndex = seekSampleFrame(skipFrameIndex + numberOfFrames);
        DEBUG_ASSERT(seekFrameIndex >= skipFrameIndex);
        return seekFrameIndex - skipFrameIndex;
    }

    const SINT bytesPerFrame = m_outputFormat.bytesPerFrame;
    // Each call's byte size fits the buffer's 32-bit field.
    const SINT maxFramesPerCall = std::numeric_limits<std::uint32_t>::max() / bytesPerFrame;
    SINT numberOfFramesRead = 0;
    while (numberOfFramesRead < numberOfFrames) {
        const SINT numberOfFramesToRead =
                std::min(numberOfFrames - numberOfFramesRead, maxFramesPerCall);
        extaudio::Buffer buffer;
        buffer.numberChannels = m_outputFormat.channelsPerFrame;
        buffer.dataByteSize = static_cast<std::uint32_t>(numberOfFramesToRead * bytesPerFrame);
        buffer.data = sampleBuffer + getSignalInfo().frames2samples(numberOfFramesRead);
        auto numberOfFramesDelivered = static_cast<std::uint32_t>(numberOfFramesToRead);
        // The status tells nothing beyond the count delivered.
        extaudio::read(m_audioFile, &numberOfFramesDelivered, &buffer);
        if (numberOfFramesDelivered == 0) {
            break;  // end of file
        }
        numberOfFramesRead += numberOfFramesDelivered;
    }
    return numberOfFramesRead;
}

}  // namespace kwelo
