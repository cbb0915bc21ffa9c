#pragma once

#include <atomic>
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
    // The rendering limit of the default settings, in bytes.
    static constexpr std::uint32_t kDefaultBufferSizeLimit = 256u * 1024u * 1024u;
    // Larger module files are refused while no limit is configured.
    static constexpr qint64 kUnconfiguredFileSizeLimit = 64 * 1024 * 1024;

    // The limit is in bytes (two per sample); the settings record is
    // libmodplug's ModPlug_Settings. Affects modules opened afterwards; safe
    // while other threads open modules.
    static void configure(std::uint32_t bufferSizeLimit, const _ModPlug_Settings& settings);
    // Applies the default settings unless configure has been called before,
    // so that modules render before the user's settings are applied.
    static void configureDefaultsUnlessConfigured();
    static std::uint32_t bufferSizeLimit() {
        return s_bufferSizeLimit.load(std::memory_order_relaxed);
    }
    // A module file is refused before it is read when it is larger than the
    // rendering limit, or than kUnconfiguredFileSizeLimit without a limit.
    static qint64 fileSizeLimit();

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
    // Renders the loaded module into m_sampleBuf, up to the first step that
    // reaches the limit. The caller holds libmodplug's lock.
    void renderModule(std::size_t sampleLimit);
    static void applySettingsLocked(
            std::uint32_t bufferSizeLimit, const _ModPlug_Settings& settings);

    static std::atomic<std::uint32_t> s_bufferSizeLimit;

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
