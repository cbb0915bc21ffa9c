#pragma once

#include <FLAC/stream_decoder.h>

#include <QFile>

#include "sources/soundsourceprovider.h"
#include "util/readaheadsamplebuffer.h"

namespace kwelo {

// FLAC files through the libFLAC stream decoder, fed from our own QFile.
class SoundSourceFLAC final : public SoundSource {
  public:
    explicit SoundSourceFLAC(const QUrl& url);
    ~SoundSourceFLAC() override;

    void close() override;

    // Called back by libFLAC on the thread that drives the decoder.
    FLAC__StreamDecoderReadStatus flacRead(FLAC__byte buffer[], size_t* bytes);
    FLAC__StreamDecoderSeekStatus flacSeek(FLAC__uint64 offset);
    FLAC__StreamDecoderTellStatus flacTell(FLAC__uint64* offset);
    FLAC__StreamDecoderLengthStatus flacLength(FLAC__uint64* length);
    FLAC__bool flacEOF();
    FLAC__StreamDecoderWriteStatus flacWrite(
            const FLAC__Frame* frame, const FLAC__int32* const buffer[]);
    void flacMetadata(const FLAC__StreamMetadata* metadata);
    void flacError(FLAC__StreamDecoderErrorStatus status);

  protected:
    ReadableSampleFrames readSampleFramesClamped(const WritableSampleFrames& sampleFrames) override;

  private:
    static constexpr unsigned kBitsPerSampleDefault = 0;

    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

    bool isValidFrameIndex(SINT frameIndex) const {
        return frameIndex >= frameIndexMin() && frameIndex <= frameIndexMax();
    }
    ReadableSampleFrames emptyResultAtCurFrameIndex() const {
        return ReadableSampleFrames(IndexRange(m_curFrameIndex, m_curFrameIndex));
    }

    QFile m_file;
    FLAC__StreamDecoder* m_decoder;
    SINT m_maxBlocksize;
    unsigned m_bitsPerSample;
    ReadAheadSampleBuffer m_sampleBuffer;
    SINT m_curFrameIndex;
};

class SoundSourceProviderFLAC final : public SoundSourceProvider {
  public:
    static const QString kDisplayName;
    static const QStringList kSupportedFileTypes;

    QString getDisplayName() const override {
        return kDisplayName;
    }

    QStringList getSupportedFileTypes() const override {
        return kSupportedFileTypes;
    }

    SoundSourceProviderPriority getPriorityHint(const QString& /*fileType*/) const override {
        return SoundSourceProviderPriority::Higher;
    }

    SoundSourcePointer newSoundSource(const QUrl& url) override {
        return std::make_shared<SoundSourceFLAC>(url);
    }
};

}  // namespace kwelo
