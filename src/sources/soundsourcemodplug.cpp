#include "sources/soundsourcemodplug.h"

#include <libmodplug/modplug.h>

#include <QFile>
#include <algorithm>
#include <climits>
#include <mutex>
#include <optional>

#include "track/trackmetadata.h"
#include "util/logger.h"
#include "util/sampleutil.h"
#include "util/timer.h"

namespace kwelo {

namespace {

const Logger kLogger("SoundSourceModPlug");

QString getModPlugTypeFromUrl(const QUrl& url) {
    const QString fileType = SoundSource::getTypeFromUrl(url);
    if (fileType == QLatin1String("mod")) {
        return QStringLiteral("Protracker");
    } else if (fileType == QLatin1String("okt")) {
        return QStringLiteral("Oktalyzer");
    } else if (fileType == QLatin1String("s3m")) {
        return QStringLiteral("Scream Tracker 3");
    } else if (fileType == QLatin1String("stm")) {
        return QStringLiteral("Scream Tracker");
    } else if (fileType == QLatin1String("xm")) {
        return QStringLiteral("FastTracker2");
    } else if (fileType == QLatin1String("it")) {
        return QStringLiteral("Impulse Tracker");
    }
    return QStringLiteral("Module");
}

// libmodplug keeps its settings and its mixing buffers in process-wide
// variables: one module at a time is loaded, rendered or released, and the
// settings never change while that happens.
std::mutex s_modPlugMutex;
// Guarded by s_modPlugMutex.
bool s_configured = false;

// The decoder's settings until the user's are applied.
ModPlug_Settings defaultSettings() {
    ModPlug_Settings settings{};
    settings.mFlags = MODPLUG_ENABLE_OVERSAMPLING;
    settings.mChannels = SoundSourceModPlug::kChannelCount;
    settings.mBits = SoundSourceModPlug::kBitsPerSample;
    settings.mFrequency = SoundSourceModPlug::kSampleRate;
    settings.mResamplingMode = MODPLUG_RESAMPLE_LINEAR;
    settings.mStereoSeparation = 1;
    settings.mMaxMixChannels = 128;
    settings.mReverbDepth = 50;
    settings.mReverbDelay = 50;
    settings.mBassAmount = 50;
    settings.mBassRange = 50;
    settings.mSurroundDepth = 50;
    settings.mSurroundDelay = 50;
    settings.mLoopCount = 0;
    return settings;
}

// The whole file, or nothing when it cannot be opened or is larger than the
// limit. The size is checked before anything is read, so that an oversized
// file never reaches memory, let alone libmodplug.
QByteArray readModuleFile(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        kLogger.debug() << "Could not open module file: " << fileName;
        return QByteArray();
    }
    const qint64 sizeLimit = SoundSourceModPlug::fileSizeLimit();
    if (file.size() > sizeLimit) {
        kLogger.debug() << "Module file of " << file.size() << " bytes exceeds the limit of "
                        << sizeLimit << " bytes: " << fileName;
        return QByteArray();
    }
    return file.readAll();
}

// libmodplug takes the length as an int: larger files are refused here
// instead of being handed over with a wrapped length.
ModPlugFile* loadModule(const QByteArray& fileBuf) {
    if (fileBuf.isEmpty() || fileBuf.size() > INT_MAX) {
        return nullptr;
    }
    return ModPlug_Load(fileBuf.constData(), static_cast<int>(fileBuf.size()));
}

} // anonymous namespace

const QString SoundSourceProviderModPlug::kDisplayName = QStringLiteral("MODPlug");

const QStringList SoundSourceProviderModPlug::kSupportedFileTypes = {
        QStringLiteral("mod"),
        QStringLiteral("okt"),
        QStringLiteral("s3m"),
        QStringLiteral("stm"),
        QStringLiteral("xm"),
        QStringLiteral("it"),
};

std::atomic<std::uint32_t> SoundSourceModPlug::s_bufferSizeLimit = 0;

void SoundSourceModPlug::configure(
        std::uint32_t bufferSizeLimit, const _ModPlug_Settings& settings) {
    const std::lock_guard lock(s_modPlugMutex);
    applySettingsLocked(bufferSizeLimit, settings);
}

void SoundSourceModPlug::configureDefaultsUnlessConfigured() {
    const ModPlug_Settings settings = defaultSettings();
    const std::lock_guard lock(s_modPlugMutex);
    // Settings applied before, the user's or a test's, are kept.
    if (!s_configured) {
        applySettingsLocked(kDefaultBufferSizeLimit, settings);
    }
}

void SoundSourceModPlug::applySettingsLocked(
        std::uint32_t bufferSizeLimit, const _ModPlug_Settings& settings) {
    s_configured = true;
    s_bufferSizeLimit.store(bufferSizeLimit, std::memory_order_relaxed);
    // libmodplug copies the record.
    ModPlug_SetSettings(&settings);
}

qint64 SoundSourceModPlug::fileSizeLimit() {
    const std::uint32_t limit = bufferSizeLimit();
    return limit > 0 ? static_cast<qint64>(limit) : kUnconfiguredFileSizeLimit;
}

SoundSourceModPlug::SoundSourceModPlug(const QUrl& url) :
        SoundSource(url, getModPlugTypeFromUrl(url)),
        m_pModFile(nullptr) {
}

SoundSourceModPlug::~SoundSourceModPlug() {
    close();
}

std::pair<MetadataSource::ImportResult, QDateTime>
SoundSourceModPlug::importTrackMetadataAndCoverImage(TrackMetadata* pTrackMetadata,
        QImage* pCoverImage,
        bool resetMissingTagMetadata) const {
    if (!pTrackMetadata) {
        // Only the cover image is wanted.
        return MetadataSourceTagLib::importTrackMetadataAndCoverImage(
                pTrackMetadata, pCoverImage, resetMissingTagMetadata);
    }
    const QString fileName = getUrl().toLocalFile();
    const QByteArray fileBuf = readModuleFile(fileName);
    const std::lock_guard lock(s_modPlugMutex);
    ModPlugFile* pModFile = loadModule(fileBuf);
    if (!pModFile) {
        return {ImportResult::Failed, QDateTime()};
    }
    pTrackMetadata->refTrackInfo().setTitle(QString::fromUtf8(ModPlug_GetName(pModFile)));
    pTrackMetadata->refTrackInfo().setComment(QString::fromUtf8(ModPlug_GetMessage(pModFile)));
    pTrackMetadata->setStreamInfo(audio::StreamInfo(
            audio::SignalInfo(audio::ChannelCount(kChannelCount), audio::SampleRate(kSampleRate)),
            audio::Bitrate(8),
            Duration::fromMillis(ModPlug_GetLength(pModFile))));
    ModPlug_Unload(pModFile);
    return {ImportResult::Succeeded, getFileSynchronizedAt(QFile(fileName))};
}

AudioSource::OpenResult SoundSourceModPlug::tryOpen(
        OpenMode /*mode*/, const OpenParams& /*params*/) {
    VERIFY_OR_DEBUG_ASSERT(!m_pModFile) {
        return OpenResult::Failed;
    }
    const QString fileName = getUrl().toLocalFile();
    // A failed open is not timed: the timer starts once the module loads.
    std::optional<ScopedTimer> timer;
    kLogger.debug() << "Loading ModPlug module " << fileName;

    m_fileBuf = readModuleFile(fileName);
    {
        // The limit and libmodplug's settings stay as they are from loading
        // to the last rendered sample.
        const std::lock_guard lock(s_modPlugMutex);
        m_pModFile = loadModule(m_fileBuf);
        if (!m_pModFile) {
            kLogger.debug() << "Could not load module file: " << fileName;
            return OpenResult::Failed;
        }
        timer.emplace(Stat::kDefaultComputeFlags, QStringLiteral("SoundSourceModPlug::open()"));
        renderModule(s_bufferSizeLimit.load(std::memory_order_relaxed) / 2);
    }
    kLogger.debug() << "Filled Sample buffer with " << m_sampleBuf.size() << " samples.";
    kLogger.debug() << "Sample buffer has " << m_sampleBuf.capacity() - m_sampleBuf.size()
                    << " samples unused capacity.";

    initChannelCountOnce(kChannelCount);
    initSampleRateOnce(kSampleRate);
    initFrameIndexRangeOnce(
            IndexRange::forward(0, static_cast<SINT>(m_sampleBuf.size() / kChannelCount)));
    return OpenResult::Succeeded;
}

void SoundSourceModPlug::renderModule(std::size_t sampleLimit) {
    const std::size_t lengthMillis = std::max(0, ModPlug_GetLength(m_pModFile));
    // Whole seconds, rounded up to whole rendering steps.
    std::size_t estimate = (lengthMillis / 1000) * kSamplesPerSecond;
    estimate = ((estimate + kChunkSizeInSamples - 1) / kChunkSizeInSamples) * kChunkSizeInSamples;
    m_sampleBuf.reserve(std::min(sampleLimit, estimate));
    kLogger.debug() << "Reserved " << m_sampleBuf.capacity() << " #samples";

    while (m_sampleBuf.size() < sampleLimit) {
        const std::size_t oldSize = m_sampleBuf.size();
        m_sampleBuf.resize(oldSize + kChunkSizeInSamples);
        const int bytesRead = ModPlug_Read(m_pModFile,
                m_sampleBuf.data() + oldSize,
                kChunkSizeInSamples * sizeof(m_sampleBuf[0]));
        if (bytesRead <= 0) {
            m_sampleBuf.resize(oldSize);
            break;
        }
        DEBUG_ASSERT(0 == (bytesRead % sizeof(m_sampleBuf[0])));
        m_sampleBuf.resize(oldSize + bytesRead / sizeof(m_sampleBuf[0]));
    }
}

void SoundSourceModPlug::close() {
    if (m_pModFile) {
        const std::lock_guard lock(s_modPlugMutex);
        ModPlug_Unload(m_pModFile);
        m_pModFile = nullptr;
    }
    // The rendered module may take hundreds of megabytes; a closed source
    // reads nothing, like every other decoder.
    std::vector<std::int16_t>().swap(m_sampleBuf);
    m_fileBuf.clear();
}

ReadableSampleFrames SoundSourceModPlug::readSampleFramesClamped(
        const WritableSampleFrames& writableSampleFrames) {
    if (!m_pModFile) {
        // Closed: nothing to read.
        const SINT start = writableSampleFrames.frameIndexRange().start();
        return ReadableSampleFrames(IndexRange(start, start));
    }
    const SINT readOffset = getSignalInfo().frames2samples(
            writableSampleFrames.frameIndexRange().start());
    const SINT readSamples = getSignalInfo().frames2samples(
            writableSampleFrames.frameIndexRange().length());
    SampleUtil::convertS16ToFloat32(writableSampleFrames.writableData(),
            m_sampleBuf.data() + readOffset,
            readSamples);
    return ReadableSampleFrames(writableSampleFrames.frameIndexRange(),
            SampleBuffer::ReadableSlice(writableSampleFrames.writableData(),
                    writableSampleFrames.writableLength()));
}

} // namespace kwelo
