#pragma once

#include "sources/extaudiofile.h"
#include "sources/soundsourceprovider.h"
#include "sources/v1/legacyaudiosourceadapter.h"
#include "util/samplebuffer.h"

namespace kwelo {

// Compressed files through the extended audio file service, which converts
// their packets to interleaved float frames. Frame index i is the service's
// position i; the codec's priming frames lie in front of the readable range.
class SoundSourceCoreAudio : public SoundSource,
                             public virtual LegacyAudioSource,
                             public LegacyAudioSourceAdapter {
  public:
    explicit SoundSourceCoreAudio(QUrl url);
    ~SoundSourceCoreAudio() override;

    void close() override;

    SINT seekSampleFrame(SINT frameIndex) override;

    using AudioSource::readSampleFrames;
    SINT readSampleFrames(SINT numberOfFrames, CSAMPLE* sampleBuffer) override;

  protected:
    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

  private:
    extaudio::FileRef m_audioFile;
    CAStreamBasicDescription m_inputFormat;
    CAStreamBasicDescription m_outputFormat;
    bool m_bFileIsMp3;
    SINT m_leadingFrames;
    // The most frames a seek decodes and discards in front of its target.
    SINT m_headerFrames;
    SampleBuffer m_seekPrefetchBuffer;
};

class SoundSourceProviderCoreAudio : public SoundSourceProvider {
  public:
    static const QStringList kSupportedFileTypes;

    QString getDisplayName() const override;

    QStringList getSupportedFileTypes() const override {
        return kSupportedFileTypes;
    }

    SoundSourceProviderPriority getPriorityHint(const QString& fileType) const override;

    SoundSourcePointer newSoundSource(const QUrl& url) override {
        return std::make_shared<SoundSourceCoreAudio>(url);
    }
};

}  // namespace kwelo
