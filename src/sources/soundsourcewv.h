#pragma once

#include <wavpack/wavpack.h>

#include <QFile>
#include <cstdint>
#include <memory>
#include <vector>

#include "sources/soundsourceprovider.h"

namespace kwelo {

// WavPack files, with the correction file beside them when there is one, fed
// to the library through stream readers over our own QFiles.
class SoundSourceWV final : public SoundSource {
  public:
    explicit SoundSourceWV(const QUrl& url);
    ~SoundSourceWV() override;

    void close() override;

    // Stream-reader operations; the identifier is the QFile to read.
    static int32_t ReadBytesCallback(void* id, void* data, int32_t bcount);
    static uint32_t GetPosCallback(void* id);
    static int SetPosAbsCallback(void* id, uint32_t pos);
    static int SetPosRelCallback(void* id, int32_t delta, int mode);
    static int PushBackByteCallback(void* id, int c);
    static uint32_t GetlengthCallback(void* id);
    static int CanSeekCallback(void* id);
    static int32_t WriteBytesCallback(void* id, void* data, int32_t bcount);

  protected:
    ReadableSampleFrames readSampleFramesClamped(const WritableSampleFrames& sampleFrames) override;

  private:
    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

    SINT unpackSamples(int32_t* pOutput, SINT numberOfFrames);

    WavpackContext* m_wpc;
    CSAMPLE m_sampleScaleFactor;
    std::unique_ptr<QFile> m_pWVFile;
    std::unique_ptr<QFile> m_pWVCFile;
    SINT m_curFrameIndex;
    // Only with fewer channels delivered than the file has: the library may
    // write all of the file's channels, so it unpacks into this buffer.
    std::vector<int32_t> m_reducedBuffer;
};

class SoundSourceProviderWV final : public SoundSourceProvider {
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
        return std::make_shared<SoundSourceWV>(url);
    }
};

}  // namespace kwelo
