#pragma once

#include <sndfile.h>

#include "sources/soundsourceprovider.h"

namespace kwelo {

// Uncompressed and lossless files (WAV, AIFF, CAF, ...) through libsndfile.
class SoundSourceSndFile final : public SoundSource {
  public:
    explicit SoundSourceSndFile(const QUrl& url);
    ~SoundSourceSndFile() override;

    void close() override;

  protected:
    ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) override;

  private:
    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

    SNDFILE* m_pSndFile;
    SINT m_curFrameIndex;
};

class SoundSourceProviderSndFile final : public SoundSourceProvider {
  public:
    static const QString kDisplayName;

    SoundSourceProviderSndFile();
    // For a library of the given version text ("name-1.2.0").
    explicit SoundSourceProviderSndFile(const QString& libraryVersion);

    QString getDisplayName() const override {
        return kDisplayName;
    }

    QStringList getSupportedFileTypes() const override {
        return m_supportedFileTypes;
    }

    SoundSourceProviderPriority getPriorityHint(const QString& fileType) const override;

    SoundSourcePointer newSoundSource(const QUrl& url) override {
        return std::make_shared<SoundSourceSndFile>(url);
    }

  private:
    QStringList m_supportedFileTypes;
};

} // namespace kwelo
