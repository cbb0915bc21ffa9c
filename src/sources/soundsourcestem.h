#pragma once

#include <memory>
#include <vector>

#include "sources/soundsourceffmpeg.h"
#include "sources/soundsourceprovider.h"
#include "util/samplebuffer.h"

namespace kwelo {

// Stem files: an MP4 with a stereo mix and four stereo stems. Delivers the
// stems side by side (two channels per stem, in stream order) or, with a stem
// mask or a request for stereo, the sum of the selected stems. Each stem is
// decoded by its own FFmpeg source bound to the stem's stream; the mix itself
// is never decoded.
class SoundSourceSTEM final : public SoundSource {
  public:
    explicit SoundSourceSTEM(const QUrl& url);
    ~SoundSourceSTEM() override;

    // Closes the stem decoders; they stay with the source until it dies.
    void close() override;

  protected:
    ReadableSampleFrames readSampleFramesClamped(const WritableSampleFrames& sampleFrames) override;

  private:
    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

    // One per selected stem, in the order of their streams.
    std::vector<std::unique_ptr<SoundSourceFFmpeg>> m_pStereoStreams;
    // Receives one stem's frames at a time; grows to the largest read.
    SampleBuffer m_stemBuffer;
    // 2 for the sum of the selected stems, 8 for the stems side by side;
    // invalid until opened.
    audio::ChannelCount m_requestedChannelCount;
};

class SoundSourceProviderSTEM final : public SoundSourceProvider {
  public:
    static const QString kDisplayName;

    // kDisplayName and the version of the linked FFmpeg libraries.
    QString getDisplayName() const override;

    QStringList getSupportedFileTypes() const override;

    // Above the general decoders of the same types.
    SoundSourceProviderPriority getPriorityHint(const QString& fileType) const override;

    SoundSourcePointer newSoundSource(const QUrl& url) override;
};

}  // namespace kwelo
