#pragma once

#include <cstdint>
#include <vector>

#include "sources/soundsourceprovider.h"

// libmodplug's types, kept out of every includer of this header.
struct _ModPlugFile;
struct _ModPlug_Settings;

namespace kwelo {

// Tracker modules through libmodplug. The whole module is rendered into
// memory when it is opened, so reads and seeks never wait for decoding.
class SoundSourceModPlug final : public SoundSource {
  public:
    static constexpr SINT kSampleRate = 44100;
    static constexpr SINT kChannelCount = 2;
    static constexpr SINT kBitsPerSample = 16;
    // One rendering step, in samples.
    static constexpr SINT kChunkSizeInSamples = 262144;
    static constexpr SINT kSamplesPerSecond = kSampleRate * kChannelCount;

    // The limit is in bytes (two per sample); the settings record is
    // libmodplug's ModPlug_Settings. Affects modules opened afterwards.
    static void configure(std::uint32_t bufferSizeLimit, const _ModPlug_Settings& settings);
    static std::uint32_t bufferSizeLimit() {
        return s_bufferSizeLimit;
    }

    explicit SoundSourceModPlug(const QUrl& url);
    ~SoundSourceModPlug() override;

    void close() override;

    std::pair<ImportResult, QDateTime> importTrackMetadataAndCoverImage(
            TrackMetadata* pTrackMetadata,
            QImage* pCoverImage,
            bool resetMissingTagMetadata) const override;

  protected:
    ReadableSampleFrames readSampleFramesClamped(
            const WritableSampleFrames& sampleFrames) override;

  private:
    OpenResult tryOpen(OpenMode mode, const OpenParams& params) override;

    static std::uint32_t s_bufferSizeLimit;

    _ModPlugFile* m_pModFile;
    QByteArray m_fileBuf;
    std::vector<std::int16_t> m_sampleBuf;
};

class SoundSourceProviderModPlug final : public SoundSourceProvider {
  public:
    static const QString kDisplayName;
    static const QStringList kSupportedFileTypes;

    QString getDisplayName() const override {
        return kDisplayName;
    }

    QStringList getSupportedFileTypes() const override {
        return kSupportedFileTypes;
    }

    SoundSourcePointer newSoundSource(const QUrl& url) override {
        return std::make_shared<SoundSourceModPlug>(url);
    }
};

} // namespace kwelo
