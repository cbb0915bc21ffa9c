#include "sources/soundsourcestem.h"

#include <algorithm>

#include "util/logger.h"
#include "util/sampleutil.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceSTEM");

const QStringList kSupportedFileTypes = {
        QStringLiteral("stem.mp4"),
        QStringLiteral("stem.m4a"),
};

// Zeroes the frames of a stem's read range that its read did not deliver, so
// that no stale samples of an earlier read are summed or interleaved.
void clearUnreadFrames(
        CSAMPLE* pStemSamples, IndexRange range, IndexRange readRange, SINT channelCount) {
    if (readRange.empty()) {
        SampleUtil::clear(pStemSamples, range.length() * channelCount);
        return;
    }
    const SINT leading = readRange.start() - range.start();
    SampleUtil::clear(pStemSamples, leading * channelCount);
    const SINT trailing = range.end() - readRange.end();
    SampleUtil::clear(pStemSamples + (readRange.end() - range.start()) * channelCount,
            trailing * channelCount);
}

}  // anonymous namespace

const QString SoundSourceProviderSTEM::kDisplayName = QStringLiteral("STEM with FFmpeg");

QString SoundSourceProviderSTEM::getDisplayName() const {
    return kDisplayName + QChar(' ') + QString::fromUtf8(av_version_info());
}

QStringList SoundSourceProviderSTEM::getSupportedFileTypes() const {
    return kSupportedFileTypes;
}

SoundSourceProviderPriority SoundSourceProviderSTEM::getPriorityHint(
        const QString& /*fileType*/) const {
    return SoundSourceProviderPriority::Higher;
}

SoundSourcePointer SoundSourceProviderSTEM::newSoundSource(const QUrl& url) {
    return std::make_shared<SoundSourceSTEM>(url);
}

SoundSourceSTEM::SoundSourceSTEM(const QUrl& url) :
        SoundSource(url) {
}

SoundSourceSTEM::~SoundSourceSTEM() = default;

AudioSource::OpenResult SoundSourceSTEM::tryOpen(OpenMode /*mode*/, const OpenParams& params) {
    VERIFY_OR_DEBUG_ASSERT(!m_requestedChannelCount.isValid()) {
        return OpenResult::Failed;
    }
    // Decoders left closed by a failed open are not read again.
    m_pStereoStreams.clear();

    VERIFY_OR_DEBUG_ASSERT(getUrl().isLocalFile()) {
        return OpenResult::Failed;
    }
    const QString localFileName = getUrl().toLocalFile();
    // Only for looking at the streams; closed again whatever the result.
    SoundSourceFFmpeg::InputAVFormatContextPtr pavInputFormatContext(
            SoundSourceFFmpeg::openInputFile(localFileName));
    if (!pavInputFormatContext) {
        kLogger.warning() << "Failed to open input file" << localFileName;
        return OpenResult::Failed;
    }

    const int avformat_find_stream_info_result =
            avformat_find_stream_info(pavInputFormatContext.get(), nullptr);
    if (avformat_find_stream_info_result != 0) {
        DEBUG_ASSERT(avformat_find_stream_info_result < 0);
        kLogger.warning() << "avformat_find_stream_info() failed:"
                          << SoundSourceFFmpeg::formatErrorString(avformat_find_stream_info_result);
        return OpenResult::Failed;
    }

    const int selectedStemMask = params.stemMask().toInt();
    VERIFY_OR_DEBUG_ASSERT(selectedStemMask <= 2 << kMaxSupportedStems) {
        kLogger.warning() << "Invalid selected stem mask" << selectedStemMask;
        return OpenResult::Failed;
    }

    OpenParams stemParams = params;
    stemParams.setChannelCount(audio::ChannelCount::stereo());

    const AVCodecParameters* pReferenceStem = nullptr;
    bool mainMixSeen = false;
    int stemCount = 0;
    for (unsigned int position = 0; position < pavInputFormatContext->nb_streams; ++position) {
        const AVCodecParameters* pCodecParams = pavInputFormatContext->streams[position]->codecpar;
        if (pCodecParams->codec_type != AVMEDIA_TYPE_AUDIO) {
            continue;
        }
        if (pCodecParams->ch_layout.nb_channels != audio::ChannelCount::stereo()) {
            kLogger.warning() << "stream at position" << position << "is not in stereo";
            return OpenResult::Failed;
        }
        if (!mainMixSeen) {
            // The finished mix is never decoded here.
            mainMixSeen = true;
            continue;
        }
        if (!pReferenceStem) {
            pReferenceStem = pCodecParams;
        } else {
            if (pCodecParams->codec_id != pReferenceStem->codec_id) {
                kLogger.warning() << "Stem at position" << position << "is using a different codec";
                return OpenResult::Failed;
            }
            if (pCodecParams->sample_rate != pReferenceStem->sample_rate) {
                kLogger.warning() << "Stem at position" << position
                                  << "is using a different sample rate";
                return OpenResult::Failed;
            }
        }
        // Bit n selects the n-th stem, whatever other streams come first.
        // Surplus stems are only counted: the count refuses the file below.
        const int stemIndex = stemCount++;
        if (stemIndex >= kMaxSupportedStems ||
                (selectedStemMask != 0 && (selectedStemMask & (1 << stemIndex)) == 0)) {
            continue;
        }
        auto pStem = std::make_unique<SoundSourceFFmpeg>(getUrl(), static_cast<int>(position));
        SoundSourceFFmpeg* const pOpening = pStem.get();
        m_pStereoStreams.push_back(std::move(pStem));
        if (pOpening->open(OpenMode::Strict, stemParams) != OpenResult::Succeeded) {
            return OpenResult::Failed;
        }
    }

    if (stemCount != kMaxSupportedStems) {
        kLogger.warning() << "expected to find" << kMaxSupportedStems << "stem but found"
                          << stemCount;
        close();
        return OpenResult::Failed;
    }
    VERIFY_OR_DEBUG_ASSERT(!m_pStereoStreams.empty()) {
        kLogger.warning() << "no stem track were selected";
        close();
        return OpenResult::Failed;
    }

    const SoundSourceFFmpeg& firstStem = *m_pStereoStreams.front();
    if (selectedStemMask != 0 || params.getChannelCount() == audio::ChannelCount::stereo()) {
        m_requestedChannelCount = audio::ChannelCount::stereo();
        initChannelCountOnce(audio::ChannelCount::stereo());
    } else {
        m_requestedChannelCount = audio::ChannelCount::stem();
        initChannelCountOnce(static_cast<int>(
                firstStem.getSignalInfo().getChannelCount() * m_pStereoStreams.size()));
    }
    initSampleRateOnce(firstStem.getSignalInfo().getSampleRate());
    // The first stem's, not a sum: the stems share one codec and rate.
    initBitrateOnce(firstStem.getBitrate());
    initFrameIndexRangeOnce(firstStem.frameIndexRange());
    return OpenResult::Succeeded;
}

void SoundSourceSTEM::close() {
    for (const auto& pStem : m_pStereoStreams) {
        pStem->close();
    }
}

ReadableSampleFrames SoundSourceSTEM::readSampleFramesClamped(
        const WritableSampleFrames& globalSampleFrames) {
    VERIFY_OR_DEBUG_ASSERT(m_requestedChannelCount.isValid()) {
        return ReadableSampleFrames();
    }
    VERIFY_OR_DEBUG_ASSERT(globalSampleFrames.writableLength() % m_requestedChannelCount == 0) {
        return ReadableSampleFrames();
    }
    const IndexRange range = globalSampleFrames.frameIndexRange();
    const std::size_t stemCount = m_pStereoStreams.size();
    const SINT stemChannelCount = m_pStereoStreams.front()->getSignalInfo().getChannelCount();
    const SINT stemSampleLength = range.length() * stemChannelCount;
    const bool sideBySide = m_requestedChannelCount != audio::ChannelCount::stereo();
    if (sideBySide || stemCount == 1) {
        VERIFY_OR_DEBUG_ASSERT(stemSampleLength * static_cast<SINT>(stemCount) ==
                               globalSampleFrames.writableLength()) {
            return ReadableSampleFrames();
        }
    }
    CSAMPLE* const pOutput = globalSampleFrames.writableData();
    const SINT outputChannelCount = getSignalInfo().getChannelCount();

    // The frames that every stem delivered; a stem that reads less shortens
    // the result, so its missing frames are never reported as read.
    IndexRange readRange = range;
    if (stemCount == 1) {
        // A single stem is decoded straight into the output.
        const IndexRange stemReadRange =
                m_pStereoStreams.front()->readSampleFrames(globalSampleFrames).frameIndexRange();
        clearUnreadFrames(pOutput, range, stemReadRange, stemChannelCount);
        readRange = stemReadRange;
    } else {
        if (m_stemBuffer.size() < stemSampleLength) {
            // The old contents are not needed.
            m_stemBuffer = SampleBuffer();
            m_stemBuffer = SampleBuffer(stemSampleLength);
            VERIFY_OR_DEBUG_ASSERT(m_stemBuffer.size() >= stemSampleLength) {
                kLogger.warning() << "Failed to allocate a stem buffer of" << stemSampleLength
                                  << "samples";
                return ReadableSampleFrames(IndexRange(range.start(), range.start()));
            }
        }
        if (!sideBySide) {
            SampleUtil::clear(pOutput, globalSampleFrames.writableLength());
        }
        CSAMPLE* const pStemSamples = m_stemBuffer.data();
        for (std::size_t stemIndex = 0; stemIndex < stemCount; ++stemIndex) {
            const IndexRange stemReadRange =
                    m_pStereoStreams[stemIndex]
                            ->readSampleFrames(WritableSampleFrames(range,
                                    SampleBuffer::WritableSlice(pStemSamples, stemSampleLength)))
                            .frameIndexRange();
            clearUnreadFrames(pStemSamples, range, stemReadRange, stemChannelCount);
            readRange = stemReadRange.empty() ? IndexRange(range.start(), range.start())
                                              : intersect(readRange, stemReadRange);
            if (readRange.empty()) {
                // Nothing of this read will be reported.
                break;
            }
            if (!sideBySide) {
                SampleUtil::add(pOutput, pStemSamples, stemSampleLength);
                continue;
            }
            for (SINT frame = 0; frame < range.length(); ++frame) {
                CSAMPLE* const pOutputFrame = pOutput + frame * outputChannelCount +
                                              static_cast<SINT>(stemIndex) * stemChannelCount;
                const CSAMPLE* const pStemFrame = pStemSamples + frame * stemChannelCount;
                pOutputFrame[0] = pStemFrame[0];
                pOutputFrame[1] = pStemFrame[1];
            }
        }
    }
    if (readRange.empty()) {
        return ReadableSampleFrames(IndexRange(range.start(), range.start()));
    }
    return ReadableSampleFrames(
            readRange, SampleBuffer::ReadableSlice(
                               pOutput + (readRange.start() - range.start()) * outputChannelCount,
                               readRange.length() * outputChannelCount));
}

}  // namespace kwelo
