#pragma once

// Keeps the library's unused static callback tables out of every includer.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include <QFile>
#include <memory>

#include "sources/soundsourceprovider.h"

namespace kwelo {

// Ogg Vorbis through libvorbisfile, fed from a QFile through callbacks.
class SoundSourceOggVorbis final : public SoundSource {
  public:
    explicit SoundSourceOggVorbis(const QUrl& url);
    ~SoundSourceOggVorbis() override;

    void close() override;

  protected:
    ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) override;

  private:
    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

    static size_t ReadCallback(void* ptr, size_t size, size_t nmemb, void* datasource);
    static int SeekCallback(void* datasource, ogg_int64_t offset, int whence);
    static int CloseCallback(void* datasource);
    static long TellCallback(void* datasource);
    static const ov_callbacks s_callbacks;

    std::unique_ptr<QFile> m_pFile;
    OggVorbis_File m_vf;
    SINT m_curFrameIndex;
};

class SoundSourceProviderOggVorbis final : public SoundSourceProvider {
  public:
    static const QString kDisplayName;

    QString getDisplayName() const override {
        return kDisplayName;
    }

    QStringList getSupportedFileTypes() const override {
        return {QStringLiteral("ogg")};
    }

    SoundSourceProviderPriority getPriorityHint(const QString& /*fileType*/) const override {
        return SoundSourceProviderPriority::Higher;
    }

    SoundSourcePointer newSoundSource(const QUrl& url) override {
        return std::make_shared<SoundSourceOggVorbis>(url);
    }
};

} // namespace kwelo
