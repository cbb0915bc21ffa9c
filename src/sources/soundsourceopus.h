#pragma once

// Spelled with its folder: TagLib has a header of the same name.
#include <opus/opusfile.h>

#include "sources/soundsourceprovider.h"

namespace kwelo {

// Ogg Opus through opusfile, always at 48 kHz. Seeks land a little early and
// decode forward to the target, short forward jumps only decode.
class SoundSourceOpus final : public SoundSource {
  public:
    static constexpr SINT kSampleRate = 48000;
    // 120 ms: how far before its target a seek lands.
    static constexpr SINT kNumberOfPrefetchFrames = 5760;
    // Forward jumps up to this far are decoded instead of seeking.
    static constexpr SINT kMaxFramesToSkipWithoutSeek = 2 * kNumberOfPrefetchFrames;

    explicit SoundSourceOpus(const QUrl& url);
    ~SoundSourceOpus() override;

    void close() override;

  protected:
    ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) override;

  private:
    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

    OggOpusFile* m_pOggOpusFile;
    CSAMPLE* m_pPrefetchBuffer;
    SINT m_prefetchCapacity;
    SINT m_curFrameIndex;
};

class SoundSourceProviderOpus final : public SoundSourceProvider {
  public:
    static const QString kDisplayName;

    QString getDisplayName() const override {
        return kDisplayName;
    }

    QStringList getSupportedFileTypes() const override {
        return {QStringLiteral("opus")};
    }

    SoundSourceProviderPriority getPriorityHint(const QString& /*fileType*/) const override {
        return SoundSourceProviderPriority::Higher;
    }

    SoundSourcePointer newSoundSource(const QUrl& url) override {
        return std::make_shared<SoundSourceOpus>(url);
    }
};

} // namespace kwelo
