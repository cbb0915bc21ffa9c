#include "sources/soundsourceflac.h"

#include <algorithm>
#include <cstring>

#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceFLAC");

// Seek retries after the first attempt, each one block further back.
constexpr int kSeekRetries = 3;

// 2^-31: a sample left-aligned in 32 bits to -1..+1.
constexpr CSAMPLE kSampleScale = 1.0f / 2147483648.0f;

SoundSourceFLAC* sourceOf(void* clientData) {
    return static_cast<SoundSourceFLAC*>(clientData);
}

FLAC__StreamDecoderReadStatus FLAC_read_cb(const FLAC__StreamDecoder* /*decoder*/,
        FLAC__byte buffer[],
        size_t* bytes,
        void* clientData) {
    return sourceOf(clientData)->flacRead(buffer, bytes);
}

FLAC__StreamDecoderSeekStatus FLAC_seek_cb(
        const FLAC__StreamDecoder* /*decoder*/, FLAC__uint64 offset, void* clientData) {
    return sourceOf(clientData)->flacSeek(offset);
}

FLAC__StreamDecoderTellStatus FLAC_tell_cb(
        const FLAC__StreamDecoder* /*decoder*/, FLAC__uint64* offset, void* clientData) {
    return sourceOf(clientData)->flacTell(offset);
}

FLAC__StreamDecoderLengthStatus FLAC_length_cb(
        const FLAC__StreamDecoder* /*decoder*/, FLAC__uint64* length, void* clientData) {
    return sourceOf(clientData)->flacLength(length);
}

FLAC__bool FLAC_eof_cb(const FLAC__StreamDecoder* /*decoder*/, void* clientData) {
    return sourceOf(clientData)->flacEOF();
}

FLAC__StreamDecoderWriteStatus FLAC_write_cb(const FLAC__StreamDecoder* /*decoder*/,
        const FLAC__Frame* frame,
        const FLAC__int32* const buffer[],
        void* clientData) {
    return sourceOf(clientData)->flacWrite(frame, buffer);
}

void FLAC_metadata_cb(const FLAC__StreamDecoder* /*decoder*/,
        const FLAC__StreamMetadata* metadata,
        void* clientData) {
    sourceOf(clientData)->flacMetadata(metadata);
}

void FLAC_error_cb(const FLAC__StreamDecoder* /*decoder*/,
        FLAC__StreamDecoderErrorStatus status,
        void* clientData) {
    sourceOf(clientData)->flacError(status);
}

}  // anonymous namespace

const QString SoundSourceProviderFLAC::kDisplayName = QStringLiteral("Xiph.Org libFLAC");
const QStringList SoundSourceProviderFLAC::kSupportedFileTypes = {QStringLiteral("flac")};

SoundSourceFLAC::SoundSourceFLAC(const QUrl& url) :
        SoundSource(url),
        m_file(url.toLocalFile()),
        m_decoder(nullptr),
        m_maxBlocksize(0),
        m_bitsPerSample(kBitsPerSampleDefault),
        m_curFrameIndex(0) {
    DEBUG_ASSERT(url.isLocalFile());
}

SoundSourceFLAC::~SoundSourceFLAC() {
    close();
}

AudioSource::OpenResult SoundSourceFLAC::tryOpen(OpenMode /*mode*/, const OpenParams& /*params*/) {
    VERIFY_OR_DEBUG_ASSERT(!m_file.isOpen()) {
        return OpenResult::Failed;
    }
    // QFile hands the name to the OS in the platform's own encoding.
    if (!m_file.open(QIODevice::ReadOnly)) {
        kLogger.warning() << "Failed to open FLAC file:" << m_file.fileName();
        return OpenResult::Failed;
    }
    m_decoder = FLAC__stream_decoder_new();
    if (m_decoder == nullptr) {
        kLogger.warning() << "Failed to create FLAC decoder!";
        return OpenResult::Failed;
    }
    FLAC__stream_decoder_set_md5_checking(m_decoder, false);
    const FLAC__StreamDecoderInitStatus initStatus = FLAC__stream_decoder_init_stream(m_decoder,
            FLAC_read_cb, FLAC_seek_cb, FLAC_tell_cb, FLAC_length_cb, FLAC_eof_cb, FLAC_write_cb,
            FLAC_metadata_cb, FLAC_error_cb, this);
    if (initStatus != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
        kLogger.warning() << "Failed to initialize FLAC decoder:" << static_cast<int>(initStatus);
        return OpenResult::Failed;
    }
    if (!FLAC__stream_decoder_process_until_end_of_metadata(m_decoder)) {
        kLogger.warning() << "Failed to process FLAC metadata:"
                          << static_cast<int>(FLAC__stream_decoder_get_state(m_decoder));
        return OpenResult::Failed;
    }
    // Without stream information, or with a depth outside 4..32 bits, the
    // samples have no defined scale: left to another decoder.
    if (m_bitsPerSample == kBitsPerSampleDefault) {
        kLogger.warning() << "Unsupported FLAC stream without a valid bit depth:"
                          << m_file.fileName();
        return OpenResult::Aborted;
    }
    m_curFrameIndex = frameIndexMin();
    return OpenResult::Succeeded;
}

void SoundSourceFLAC::close() {
    if (m_decoder) {
        FLAC__stream_decoder_finish(m_decoder);
        FLAC__stream_decoder_delete(m_decoder);
        m_decoder = nullptr;
    }
    m_file.close();
}

ReadableSampleFrames SoundSourceFLAC::readSampleFramesClamped(
        const WritableSampleFrames& writableSampleFrames) {
    const SINT firstFrameIndex = writableSampleFrames.frameIndexRange().start();
    if (!m_decoder) {
        // Closed: nothing to read.
        return ReadableSampleFrames(IndexRange(firstFrameIndex, firstFrameIndex));
    }

    if (m_curFrameIndex != firstFrameIndex) {
        SINT seekFrameIndex = firstFrameIndex;
        bool positioned = false;
        for (int attempt = 0; attempt <= kSeekRetries; ++attempt) {
            if (attempt > 0 && m_curFrameIndex == seekFrameIndex) {
                break;
            }
            m_sampleBuffer.clear();
            // No valid position until the seek succeeds.
            m_curFrameIndex = frameIndexMax();
            if (FLAC__stream_decoder_seek_absolute(
                        m_decoder, static_cast<FLAC__uint64>(seekFrameIndex))) {
                DEBUG_ASSERT(FLAC__STREAM_DECODER_SEEK_ERROR !=
                             FLAC__stream_decoder_get_state(m_decoder));
                // Blocks delivered during the seek start at the target.
                m_curFrameIndex = seekFrameIndex;
                positioned = true;
                break;
            }
            kLogger.warning() << "Seek error at" << seekFrameIndex << "in file"
                              << m_file.fileName();
            if (FLAC__stream_decoder_get_state(m_decoder) == FLAC__STREAM_DECODER_SEEK_ERROR &&
                    !FLAC__stream_decoder_flush(m_decoder)) {
                kLogger.warning()
                        << "Failed to flush input buffer of the FLAC decoder after seek failure"
                        << "in file" << m_file.fileName();
                return emptyResultAtCurFrameIndex();
            }
            if (seekFrameIndex > frameIndexMin()) {
                VERIFY_OR_DEBUG_ASSERT(0 < m_maxBlocksize) {
                    return emptyResultAtCurFrameIndex();
                }
                seekFrameIndex = std::max(seekFrameIndex - m_maxBlocksize, frameIndexMin());
            } else {
                kLogger.warning() << "Resetting decoder after seek errors";
                if (!FLAC__stream_decoder_reset(m_decoder)) {
                    kLogger.critical() << "Failed to reset decoder after seek errors";
                    return emptyResultAtCurFrameIndex();
                }
            }
        }
        if (!positioned) {
            return emptyResultAtCurFrameIndex();
        }
        VERIFY_OR_DEBUG_ASSERT(m_curFrameIndex <= firstFrameIndex) {
            return emptyResultAtCurFrameIndex();
        }
        if (m_curFrameIndex < firstFrameIndex) {
            // The seek landed earlier: decode and discard up to the target.
            const auto skipRange = IndexRange(m_curFrameIndex, firstFrameIndex);
            const auto skipped = readSampleFramesClamped(WritableSampleFrames(skipRange));
            if (skipped.frameIndexRange() != skipRange) {
                kLogger.warning() << "Resetting decoder after failure to skip preceding frames"
                                  << skipRange;
                if (!FLAC__stream_decoder_reset(m_decoder)) {
                    kLogger.critical() << "Failed to reset decoder after skip errors";
                }
                // The reset rewinds the decoder, so no position is known.
                m_sampleBuffer.clear();
                m_curFrameIndex = frameIndexMax();
                return emptyResultAtCurFrameIndex();
            }
        }
        DEBUG_ASSERT(m_curFrameIndex == firstFrameIndex);
    }

    const SINT channels = getSignalInfo().getChannelCount();
    const SINT numberOfSamplesTotal =
            getSignalInfo().frames2samples(writableSampleFrames.frameIndexRange().length());
    CSAMPLE* const pOutput = writableSampleFrames.writableData();
    SINT numberOfSamplesRemaining = numberOfSamplesTotal;
    SINT outputOffset = 0;
    while (numberOfSamplesRemaining > 0) {
        if (m_sampleBuffer.empty()) {
            const SINT curFrameIndexBeforeProcessing = m_curFrameIndex;
            if (!FLAC__stream_decoder_process_single(m_decoder)) {
                kLogger.warning() << "Failed to decode FLAC file" << m_file.fileName();
                break;
            }
            if (curFrameIndexBeforeProcessing != m_curFrameIndex) {
                if (curFrameIndexBeforeProcessing < m_curFrameIndex) {
                    kLogger.warning() << "Unexpected frame index" << m_curFrameIndex << ">"
                                      << curFrameIndexBeforeProcessing << "while decoding FLAC file"
                                      << m_file.fileName();
                    // The buffered block stays at its own position for a later read.
                    break;
                }
                kLogger.warning() << "Trying to adjust frame index" << m_curFrameIndex << "<"
                                  << curFrameIndexBeforeProcessing << "while decoding FLAC file"
                                  << m_file.fileName();
                const auto skipRange = IndexRange(m_curFrameIndex, curFrameIndexBeforeProcessing);
                const auto skipped = readSampleFramesClamped(WritableSampleFrames(skipRange));
                if (skipped.frameIndexRange() != skipRange) {
                    kLogger.warning() << "Failed to skip sample frames" << skipRange
                                      << "while decoding FLAC file" << m_file.fileName();
                    break;
                }
                DEBUG_ASSERT(curFrameIndexBeforeProcessing == m_curFrameIndex);
            }
        }
        if (m_sampleBuffer.empty()) {
            break;  // end of stream
        }
        const auto readable = m_sampleBuffer.shrinkForReading(numberOfSamplesRemaining);
        const SINT n = readable.length();
        if (pOutput) {
            std::memcpy(pOutput + outputOffset, readable.data(), n * sizeof(CSAMPLE));
            outputOffset += n;
        }
        m_curFrameIndex += n / channels;
        numberOfSamplesRemaining -= n;
    }
    DEBUG_ASSERT(isValidFrameIndex(m_curFrameIndex));

    const SINT numberOfSamples = numberOfSamplesTotal - numberOfSamplesRemaining;
    return ReadableSampleFrames(
            IndexRange::forward(firstFrameIndex, getSignalInfo().samples2frames(numberOfSamples)),
            SampleBuffer::ReadableSlice(writableSampleFrames.writableData(),
                    std::min(writableSampleFrames.writableLength(), numberOfSamples)));
}

FLAC__StreamDecoderReadStatus SoundSourceFLAC::flacRead(FLAC__byte buffer[], size_t* bytes) {
    if (*bytes == 0) {
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    const qint64 readCount = m_file.read(reinterpret_cast<char*>(buffer), *bytes);
    if (readCount > 0) {
        *bytes = static_cast<size_t>(readCount);
        return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    *bytes = 0;
    if (readCount == 0) {
        return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
    }
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
}

FLAC__StreamDecoderSeekStatus SoundSourceFLAC::flacSeek(FLAC__uint64 offset) {
    if (m_file.seek(static_cast<qint64>(offset))) {
        return FLAC__STREAM_DECODER_SEEK_STATUS_OK;
    }
    kLogger.warning() << "SoundSourceFLAC: An unrecoverable error occurred (" << m_file.fileName()
                      << ")";
    return FLAC__STREAM_DECODER_SEEK_STATUS_ERROR;
}

FLAC__StreamDecoderTellStatus SoundSourceFLAC::flacTell(FLAC__uint64* offset) {
    if (m_file.isSequential()) {
        return FLAC__STREAM_DECODER_TELL_STATUS_UNSUPPORTED;
    }
    *offset = static_cast<FLAC__uint64>(m_file.pos());
    return FLAC__STREAM_DECODER_TELL_STATUS_OK;
}

FLAC__StreamDecoderLengthStatus SoundSourceFLAC::flacLength(FLAC__uint64* length) {
    if (m_file.isSequential()) {
        return FLAC__STREAM_DECODER_LENGTH_STATUS_UNSUPPORTED;
    }
    *length = static_cast<FLAC__uint64>(m_file.size());
    return FLAC__STREAM_DECODER_LENGTH_STATUS_OK;
}

FLAC__bool SoundSourceFLAC::flacEOF() {
    if (m_file.isSequential()) {
        return false;
    }
    return m_file.atEnd();
}

FLAC__StreamDecoderWriteStatus SoundSourceFLAC::flacWrite(
        const FLAC__Frame* frame, const FLAC__int32* const buffer[]) {
    const SINT channels = getSignalInfo().getChannelCount();
    VERIFY_OR_DEBUG_ASSERT(frame->header.channels > 0) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    VERIFY_OR_DEBUG_ASSERT(frame->header.sample_rate > 0) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (static_cast<SINT>(frame->header.channels) < channels) {
        kLogger.warning() << "Corrupt or unsupported FLAC file:"
                          << "Invalid number of channels in FLAC frame header"
                          << frame->header.channels << "<>" << channels;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const SINT sampleRate = static_cast<SINT>(getSignalInfo().getSampleRate());
    if (static_cast<SINT>(frame->header.sample_rate) != sampleRate) {
        kLogger.warning() << "Corrupt or unsupported FLAC file:"
                          << "Invalid sample rate in FLAC frame header" << frame->header.sample_rate
                          << "<>" << sampleRate;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    const SINT blocksize = static_cast<SINT>(frame->header.blocksize);
    if (blocksize > m_maxBlocksize) {
        kLogger.warning() << "Corrupt or unsupported FLAC file:"
                          << "Block size in FLAC frame header exceeds the maximum block size"
                          << blocksize << ">" << m_maxBlocksize;
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    VERIFY_OR_DEBUG_ASSERT(frame->header.number_type == FLAC__FRAME_NUMBER_TYPE_SAMPLE_NUMBER) {
        return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
    if (!m_sampleBuffer.empty()) {
        // A damaged stream can deliver a second block in one decoding step;
        // the moved frame index ends the read that is under way.
        kLogger.warning() << "Corrupt or unsupported FLAC file:"
                          << "Discarding" << m_sampleBuffer.readableLength()
                          << "undelivered samples of the preceding block";
        m_sampleBuffer.clear();
    }
    m_curFrameIndex = static_cast<SINT>(frame->header.number.sample_number);

    auto writable = m_sampleBuffer.growForWriting(blocksize * channels);
    SINT frames = writable.length() / channels;
    if (frames < blocksize) {
        kLogger.warning() << "Sample buffer has not enough free space for all decoded FLAC samples:"
                          << frames << "<" << blocksize;
        // Drop a trailing partial frame.
        m_sampleBuffer.shrinkAfterWriting(writable.length() - frames * channels);
    }
    // Samples left-aligned in 32 bits; an unknown depth is taken as 32 bits.
    const unsigned shift = m_bitsPerSample == kBitsPerSampleDefault ? 0 : 32 - m_bitsPerSample;
    CSAMPLE* pOut = writable.data();
    for (SINT i = 0; i < frames; ++i) {
        for (SINT c = 0; c < channels; ++c) {
            const auto aligned =
                    static_cast<FLAC__int32>(static_cast<FLAC__uint32>(buffer[c][i]) << shift);
            *pOut++ = static_cast<CSAMPLE>(aligned) * kSampleScale;
        }
    }
    return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void SoundSourceFLAC::flacMetadata(const FLAC__StreamMetadata* metadata) {
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) {
        return;
    }
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    initChannelCountOnce(static_cast<int>(info.channels));
    initSampleRateOnce(static_cast<SINT>(info.sample_rate));
    initFrameIndexRangeOnce(IndexRange::forward(0, static_cast<SINT>(info.total_samples)));

    const unsigned bitsPerSample = info.bits_per_sample;
    DEBUG_ASSERT(bitsPerSample > 0);
    if (m_bitsPerSample == kBitsPerSampleDefault) {
        if (bitsPerSample >= 4 && bitsPerSample <= 32) {
            m_bitsPerSample = bitsPerSample;
        } else {
            kLogger.warning() << "Invalid bits per sample:" << bitsPerSample;
        }
    } else if (bitsPerSample != m_bitsPerSample) {
        kLogger.warning() << "Unexpected bits per sample:" << bitsPerSample << " <> "
                          << m_bitsPerSample;
    }

    m_maxBlocksize = std::max(m_maxBlocksize, static_cast<SINT>(info.max_blocksize));
    if (m_maxBlocksize > 0) {
        const SINT capacity = m_maxBlocksize * static_cast<SINT>(info.channels);
        if (m_sampleBuffer.capacity() < capacity) {
            m_sampleBuffer.adjustCapacity(capacity);
        }
    } else {
        kLogger.warning() << "Invalid max. blocksize" << m_maxBlocksize;
    }
}

void SoundSourceFLAC::flacError(FLAC__StreamDecoderErrorStatus status) {
    static const char* const kStatusTexts[] = {
            "STREAM_DECODER_ERROR_STATUS_LOST_SYNC",
            "STREAM_DECODER_ERROR_STATUS_BAD_HEADER",
            "STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH",
            "STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM",
            "STREAM_DECODER_ERROR_STATUS_BAD_METADATA",
            "FLAC__STREAM_DECODER_ERROR_STATUS_OUT_OF_BOUNDS",
            "STREAM_DECODER_ERROR_STATUS_MISSING_FRAME",
    };
    const auto index = static_cast<unsigned>(status);
    const char* const text = index < std::size(kStatusTexts) ? kStatusTexts[index] : "";
    kLogger.warning() << "FLAC decoding error" << text << "in file" << m_file.fileName();
}

}  // namespace kwelo
