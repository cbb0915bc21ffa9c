#include "sources/soundsourceproxy.h"

#include <QFile>
#include <QHash>
#include <QMimeDatabase>
#include <atomic>
#include <vector>

#include "sources/audiosourceproxy.h"
#if defined(__APPLE__)
#include "sources/soundsourcecoreaudio.h"
#endif
#include "sources/soundsourceffmpeg.h"
#include "sources/soundsourceflac.h"
#include "sources/soundsourcemodplug.h"
#include "sources/soundsourceoggvorbis.h"
#include "sources/soundsourceopus.h"
#include "sources/soundsourcesndfile.h"
#include "sources/soundsourcestem.h"
#include "sources/soundsourcewv.h"
#include "sources/steminfoimporter.h"
#include "track/globaltrackcache.h"
#include "track/serato/seratotags.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/logging.h"
#include "util/regexutils.h"

namespace kwelo {

// Holds a track for as long as an audio source of its file lives.
class TrackPointerHolder {
  public:
    explicit TrackPointerHolder(TrackPointer&& pTrack) :
            m_pTrack(std::move(pTrack)) {
    }

  private:
    TrackPointer m_pTrack;
};

// The audio source handed out for a track. The holder is a base declared
// before the proxy: it is constructed first and destroyed last, so the
// decoder is released before the track.
class AudioSourceTrackProxy : private TrackPointerHolder, public AudioSourceProxy {
  public:
    AudioSourceTrackProxy(TrackPointer pTrack, AudioSourcePointer pAudioSource) :
            TrackPointerHolder(std::move(pTrack)),
            AudioSourceProxy(std::move(pAudioSource)) {
    }
    ~AudioSourceTrackProxy() override = default;
};

namespace {

const Logger kLogger("SoundSourceProxy");

// All four are written only by the one-time registration at start-up and
// read-only afterwards.
SoundSourceProviderRegistry s_soundSourceProviders;
QStringList s_supportedFileNamePatterns;
QRegularExpression s_supportedFileNamesRegex;
QHash<QMimeType, QString> s_fileTypeByMimeType;

// Installed by the library at start-up.
std::atomic<SoundSourceProxy::CoverInfoGuess> s_coverInfoGuess{nullptr};

QString urlText(const QUrl& url) {
    return url.toString(QUrl::PreferLocalFile);
}

bool registerSoundSourceProvider(SoundSourceProviderRegistry* pProviderRegistry,
        const SoundSourceProviderPointer& pProvider) {
    VERIFY_OR_DEBUG_ASSERT(pProvider) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(pProviderRegistry->registerProvider(pProvider) > 0) {
        kLogger.warning() << "Failed to register SoundSource provider"
                          << pProvider->getDisplayName();
        return false;
    }
    return true;
}

void registerReferenceSoundSourceProvider(SoundSourceProviderRegistry* pProviderRegistry,
        const SoundSourceProviderPointer& pProvider) {
    if (!registerSoundSourceProvider(pProviderRegistry, pProvider)) {
        return;
    }
    const QStringList fileTypes = pProvider->getSupportedFileTypes();
    for (const QString& fileType : fileTypes) {
        const auto primaryRegistration =
                pProviderRegistry->getPrimaryRegistrationForFileType(fileType);
        const SoundSourceProviderPointer pPrimaryProvider =
                primaryRegistration ? primaryRegistration->getProvider() : nullptr;
        VERIFY_OR_DEBUG_ASSERT(pPrimaryProvider == pProvider) {
            kLogger.warning() << "Using SoundSource provider"
                              << (pPrimaryProvider ? pPrimaryProvider->getDisplayName() : QString())
                              << "instead of" << pProvider->getDisplayName() << "for file type"
                              << fileType;
        }
    }
}

// The group's first member must be registered; the others may be refused.
bool registerPlatformAndFallbackSoundSourceProviders(
        SoundSourceProviderRegistry* pProviderRegistry) {
    // In order of registration. The platform's audio file service comes
    // first where there is one; without it (Linux) FFmpeg takes its place.
    std::vector<SoundSourceProviderPointer> providers;
#if defined(__APPLE__)
    providers.push_back(std::make_shared<SoundSourceProviderCoreAudio>());
#endif
    providers.push_back(std::make_shared<SoundSourceProviderFFmpeg>());
    // Modules render with the default settings until the preferences apply
    // the user's; without any, every module would open empty.
    SoundSourceModPlug::configureDefaultsUnlessConfigured();
    providers.push_back(std::make_shared<SoundSourceProviderModPlug>());
    providers.push_back(std::make_shared<SoundSourceProviderSndFile>());
    providers.push_back(std::make_shared<SoundSourceProviderSTEM>());
    VERIFY_OR_DEBUG_ASSERT(registerSoundSourceProvider(pProviderRegistry, providers.front())) {
        return false;
    }
    for (std::size_t i = 1; i < providers.size(); ++i) {
        registerSoundSourceProvider(pProviderRegistry, providers[i]);
    }
    return true;
}

void registerReferenceSoundSourceProviders(SoundSourceProviderRegistry* pProviderRegistry) {
    registerReferenceSoundSourceProvider(
            pProviderRegistry, std::make_shared<SoundSourceProviderFLAC>());
    registerReferenceSoundSourceProvider(
            pProviderRegistry, std::make_shared<SoundSourceProviderOggVorbis>());
    registerReferenceSoundSourceProvider(
            pProviderRegistry, std::make_shared<SoundSourceProviderOpus>());
    registerReferenceSoundSourceProvider(
            pProviderRegistry, std::make_shared<SoundSourceProviderWV>());
}

void logProvidersOfFileType(
        const SoundSourceProviderRegistry& providerRegistry, const QString& fileType) {
    if (!Logging::infoEnabled()) {
        return;
    }
    kLogger.info() << "SoundSource providers for file type" << fileType;
    const auto registrations = providerRegistry.getRegistrationsForFileType(fileType);
    for (const auto& registration : registrations) {
        kLogger.info() << registration.getProviderPriority() << ":"
                       << registration.getProvider()->getDisplayName();
    }
}

QStringList supportedFileSuffixes(const SoundSourceProviderRegistry& providerRegistry) {
    QStringList suffixes;
    const QStringList fileTypes = providerRegistry.getRegisteredFileTypes();
    for (const QString& fileType : fileTypes) {
        suffixes += SoundSourceProxy::getFileSuffixesForFileType(fileType);
    }
    suffixes.removeDuplicates();
    return suffixes;
}

QString primaryDecoderNameOfFile(const QString& filePath) {
    const SoundSourceProviderPointer pProvider = SoundSourceProxy::getPrimaryProviderForFileType(
            SoundSource::getTypeFromFile(QFileInfo(filePath)));
    return pProvider ? pProvider->getDisplayName() : QString();
}

bool registerAndPublishProviders() {
    kLogger.debug() << "Registering SoundSource providers";
    kLogger.debug() << "Registering platform and fallback SoundSource providers";
    VERIFY_OR_DEBUG_ASSERT(
            registerPlatformAndFallbackSoundSourceProviders(&s_soundSourceProviders)) {
        kLogger.warning() << "Failed to register platform and fallback SoundSource providers";
        return false;
    }
    kLogger.debug() << "Registering reference SoundSource providers";
    registerReferenceSoundSourceProviders(&s_soundSourceProviders);

    const QStringList supportedFileTypes = s_soundSourceProviders.getRegisteredFileTypes();
    VERIFY_OR_DEBUG_ASSERT(!supportedFileTypes.isEmpty()) {
        kLogger.critical() << "No file types registered";
        return false;
    }
    for (const QString& fileType : supportedFileTypes) {
        SoundSourceProxy::registerFileTypeMimeTypes(fileType);
        logProvidersOfFileType(s_soundSourceProviders, fileType);
    }

    const QStringList suffixes = SoundSourceProxy::getSupportedFileSuffixes();
    s_supportedFileNamePatterns.clear();
    for (const QString& suffix : suffixes) {
        s_supportedFileNamePatterns.append(QStringLiteral("*.") + suffix);
    }
    s_supportedFileNamesRegex = QRegularExpression(
            RegexUtils::fileExtensionsRegex(suffixes), QRegularExpression::CaseInsensitiveOption);
    // The tag layer asks which decoder plays a file for the Serato timing
    // offset.
    SeratoTags::setPrimaryDecoderNameLookup(primaryDecoderNameOfFile);
    // The track reads the stem list of its file through the manifest reader.
    Track::StemInfoReader stemInfoReader;
    stemInfoReader.maybeStemFile = [](const QString& filePath) {
        return StemInfoImporter::maybeStemFile(filePath);
    };
    stemInfoReader.importStemInfos = StemInfoImporter::importStemInfos;
    Track::setStemInfoReader(stemInfoReader);
    return true;
}

// The duration in whole nanoseconds, without overflowing for long files.
Duration durationOfFrames(SINT frameCount, audio::SampleRate sampleRate) {
    VERIFY_OR_DEBUG_ASSERT(sampleRate.isValid()) {
        return Duration::empty();
    }
    constexpr qint64 kNanosPerSecond = 1000000000;
    const qint64 rate = sampleRate.value();
    const qint64 seconds = frameCount / rate;
    const qint64 remainder = frameCount % rate;
    return Duration::fromNanos(seconds * kNanosPerSecond + remainder * kNanosPerSecond / rate);
}

audio::StreamInfo streamInfoOfOpenedSource(const AudioSource& audioSource) {
    return audio::StreamInfo(audioSource.getSignalInfo(), audioSource.getBitrate(),
            durationOfFrames(audioSource.frameIndexRange().length(),
                    audioSource.getSignalInfo().getSampleRate()));
}

}  // namespace

// ---- registration and what it publishes ----

void SoundSourceProxy::setCoverInfoGuess(CoverInfoGuess guess) {
    s_coverInfoGuess.store(guess, std::memory_order_release);
}

bool SoundSourceProxy::registerProviders() {
    // Thread-safe one-time initialisation; later calls return the result.
    static const bool s_registered = registerAndPublishProviders();
    return s_registered;
}

bool SoundSourceProxy::isFileSupported(const FileInfo& fileInfo) {
    const QString fileType = SoundSource::getTypeFromFile(fileInfo.asQFileInfo());
    if (fileType.isEmpty()) {
        return false;
    }
    return !s_soundSourceProviders.getRegistrationsForFileType(fileType).isEmpty();
}

bool SoundSourceProxy::isFileNameSupported(const QString& fileName) {
    return s_supportedFileNamesRegex.isValid() && !s_supportedFileNamesRegex.pattern().isEmpty() &&
           s_supportedFileNamesRegex.match(fileName).hasMatch();
}

QStringList SoundSourceProxy::getSupportedFileSuffixes() {
    return supportedFileSuffixes(s_soundSourceProviders);
}

QStringList SoundSourceProxy::getFileSuffixesForFileType(const QString& fileType) {
    QStringList suffixes;
    const QList<QMimeType> mimeTypes = mimeTypesForFileType(fileType);
    for (const QMimeType& mimeType : mimeTypes) {
        suffixes += mimeType.suffixes();
    }
    suffixes.append(fileType);
    suffixes.removeDuplicates();
    return suffixes;
}

SoundSourceProviderPointer SoundSourceProxy::getPrimaryProviderForFileType(
        const QString& fileType) {
    const auto registration = s_soundSourceProviders.getPrimaryRegistrationForFileType(fileType);
    return registration ? registration->getProvider() : nullptr;
}

const QStringList& SoundSourceProxy::getSupportedFileNamePatterns() {
    return s_supportedFileNamePatterns;
}

const QRegularExpression& SoundSourceProxy::getSupportedFileNamesRegex() {
    return s_supportedFileNamesRegex;
}

// ---- MIME types ----

QString SoundSourceProxy::getFileTypeByMimeType(const QMimeType& mimeType) {
    return s_fileTypeByMimeType.value(mimeType);
}

QList<QMimeType> SoundSourceProxy::mimeTypesForFileType(const QString& fileType) {
    const QMimeDatabase mimeDatabase;
    const QList<QMimeType> mimeTypes =
            mimeDatabase.mimeTypesForFileName(QStringLiteral("prefix.") + fileType);
    if (fileType == QLatin1String("opus")) {
        // Opus files are Ogg files, which the database would list first.
        for (const QMimeType& mimeType : mimeTypes) {
            if (mimeType.name() == QLatin1String("audio/x-opus+ogg")) {
                return {mimeType};
            }
        }
    }
    if (fileType == QLatin1String("stem.mp4") || fileType == QLatin1String("stem.m4a")) {
        // Stem files share their MIME types with plain MP4 files.
        return {};
    }
    if (fileType == QLatin1String("aiff")) {
        // AIFF-C has a MIME type of its own, which content detection finds
        // whatever the suffix; the AIFF decoders read it.
        const QMimeType aifc = mimeDatabase.mimeTypeForName(QStringLiteral("audio/x-aifc"));
        if (aifc.isValid() && !mimeTypes.contains(aifc)) {
            return mimeTypes + QList<QMimeType>{aifc};
        }
    }
    return mimeTypes;
}

void SoundSourceProxy::registerFileTypeMimeTypes(const QString& fileType) {
    const QList<QMimeType> mimeTypes = mimeTypesForFileType(fileType);
    for (const QMimeType& mimeType : mimeTypes) {
        if (mimeType.isDefault()) {
            continue;
        }
        kLogger.debug() << "Registering MIME type" << mimeType << "for file type" << fileType;
        // Several file types may share a MIME type ("aif", "aifc" and "aiff"
        // are all "audio/x-aiff"): the type registered last wins.
        const auto previous = s_fileTypeByMimeType.constFind(mimeType);
        if (previous != s_fileTypeByMimeType.constEnd() && previous.value() != fileType) {
            kLogger.debug() << "MIME type" << mimeType << "was mapped to file type"
                            << previous.value();
        }
        s_fileTypeByMimeType.insert(mimeType, fileType);
    }
}

void SoundSourceProxy::clearFileTypeMimeTypes() {
    s_fileTypeByMimeType.clear();
}

// ---- opening ----

SoundSourceProxy::SoundSourceProxy(TrackPointer pTrack) :
        SoundSourceProxy(std::move(pTrack), s_soundSourceProviders) {
}

SoundSourceProxy::SoundSourceProxy(const QUrl& url) :
        SoundSourceProxy(url, s_soundSourceProviders) {
}

SoundSourceProxy::SoundSourceProxy(
        TrackPointer pTrack, const SoundSourceProviderRegistry& providerRegistry) :
        SoundSourceProxy(
                pTrack, pTrack ? pTrack->getFileInfo().toQUrl() : QUrl(), providerRegistry) {
}

SoundSourceProxy::SoundSourceProxy(
        const QUrl& url, const SoundSourceProviderRegistry& providerRegistry) :
        SoundSourceProxy(TrackPointer(), url, providerRegistry) {
}

SoundSourceProxy::SoundSourceProxy(
        TrackPointer pTrack, QUrl url, const SoundSourceProviderRegistry& providerRegistry) :
        m_pTrack(std::move(pTrack)),
        m_url(std::move(url)),
        m_providerRegistrations(allProviderRegistrationsForUrl(m_url, providerRegistry)),
        m_providerRegistrationIndex(0) {
    findProviderAndInitSoundSource();
}

// static
QList<SoundSourceProviderRegistration> SoundSourceProxy::allProviderRegistrationsForUrl(
        const QUrl& url, const SoundSourceProviderRegistry& providerRegistry) {
    if (url.isEmpty()) {
        return {};
    }
    const QString fileType = SoundSource::getTypeFromUrl(url);
    if (fileType.isEmpty()) {
        kLogger.warning() << "Unknown file type:" << url.toString();
        return {};
    }
    const auto registrations = providerRegistry.getRegistrationsForFileType(fileType);
    if (registrations.isEmpty()) {
        kLogger.warning() << "Unsupported file type:" << url.toString();
    }
    return registrations;
}

void SoundSourceProxy::findProviderAndInitSoundSource() {
    DEBUG_ASSERT(!m_pProvider);
    DEBUG_ASSERT(!m_pSoundSource);
    const int registrationCount = static_cast<int>(m_providerRegistrations.size());
    for (m_providerRegistrationIndex = 0; m_providerRegistrationIndex < registrationCount;
            ++m_providerRegistrationIndex) {
        SoundSourceProviderPointer pProvider =
                m_providerRegistrations[m_providerRegistrationIndex].getProvider();
        VERIFY_OR_DEBUG_ASSERT(pProvider) {
            continue;
        }
        if (initSoundSourceWithProvider(std::move(pProvider))) {
            return;
        }
    }
    if (!m_url.isEmpty()) {
        kLogger.warning() << "No SoundSourceProvider for file" << urlText(m_url);
    }
}

bool SoundSourceProxy::initSoundSourceWithProvider(SoundSourceProviderPointer&& pProvider) {
    DEBUG_ASSERT(!m_pProvider);
    DEBUG_ASSERT(!m_pSoundSource);
    VERIFY_OR_DEBUG_ASSERT(pProvider) {
        return false;
    }
    m_pSoundSource = pProvider->newSoundSource(m_url);
    if (!m_pSoundSource) {
        kLogger.warning() << "SoundSourceProvider" << pProvider->getDisplayName()
                          << "failed to create a SoundSource for file" << urlText(m_url);
        return false;
    }
    m_pProvider = std::move(pProvider);
    if (Logging::debugEnabled()) {
        kLogger.debug() << "SoundSourceProvider" << m_pProvider->getDisplayName()
                        << "created a SoundSource for file" << urlText(m_url) << "of type"
                        << m_pSoundSource->getType();
    }
    return true;
}

SoundSourceProviderPointer SoundSourceProxy::nextProvider() {
    VERIFY_OR_DEBUG_ASSERT(m_providerRegistrationIndex >= 0) {
        return nullptr;
    }
    const int registrationCount = static_cast<int>(m_providerRegistrations.size());
    if (m_providerRegistrationIndex < registrationCount) {
        ++m_providerRegistrationIndex;
        if (m_providerRegistrationIndex < registrationCount) {
            return m_providerRegistrations[m_providerRegistrationIndex].getProvider();
        }
    }
    return nullptr;
}

std::pair<SoundSourceProviderPointer, AudioSource::OpenMode>
SoundSourceProxy::nextProviderWithOpenMode(AudioSource::OpenMode openMode) {
    m_pProvider.reset();
    SoundSourceProviderPointer pNextProvider = nextProvider();
    if (pNextProvider) {
        return {std::move(pNextProvider), openMode};
    }
    if (openMode == AudioSource::OpenMode::Strict) {
        // Every provider gets a second, permissive chance, from the head of
        // the list.
        m_providerRegistrationIndex = 0;
        return {m_providerRegistrations.isEmpty() ? nullptr
                                                  : m_providerRegistrations.first().getProvider(),
                AudioSource::OpenMode::Permissive};
    }
    return {nullptr, AudioSource::OpenMode::Permissive};
}

bool SoundSourceProxy::openSoundSource(const AudioSource::OpenParams& params) {
    auto openMode = AudioSource::OpenMode::Strict;
    int attemptCount = 0;
    while (m_pProvider && m_pSoundSource) {
        if (m_pSoundSource->getSignalInfo().isValid()) {
            // Opened before (by an earlier open of this proxy): a source is
            // opened only once, so the provider makes a fresh one.
            m_pSoundSource = m_pProvider->newSoundSource(m_url);
            if (!m_pSoundSource) {
                kLogger.warning() << "SoundSourceProvider" << m_pProvider->getDisplayName()
                                  << "failed to create a SoundSource for file" << urlText(m_url);
                break;
            }
        }
        const auto openResult = m_pSoundSource->open(openMode, params);
        if (openResult == AudioSource::OpenResult::Succeeded) {
            if (m_pSoundSource->verifyReadable()) {
                return true;
            }
            kLogger.warning() << "Failed to read file" << urlText(m_url) << "with provider"
                              << m_pProvider->getDisplayName();
            m_pSoundSource->close();
        } else {
            kLogger.warning() << "Failed to open file" << urlText(m_url) << "with provider"
                              << m_pProvider->getDisplayName() << "using mode" << openMode;
            if (openMode == AudioSource::OpenMode::Permissive &&
                    openResult == AudioSource::OpenResult::Failed) {
                // Definitely not decodable: no other provider will do better.
                return false;
            }
        }
        auto [pNextProvider, nextOpenMode] = nextProviderWithOpenMode(openMode);
        ++attemptCount;
        if (!pNextProvider) {
            break;
        }
        openMode = nextOpenMode;
        m_pProvider.reset();
        m_pSoundSource.reset();
        // A provider that cannot create a source ends the loop.
        initSoundSourceWithProvider(std::move(pNextProvider));
    }
    kLogger.warning() << "Giving up to open file" << urlText(m_url) << "after" << attemptCount
                      << "unsuccessful attempts";
    return false;
}

AudioSourcePointer SoundSourceProxy::openAudioSource(const AudioSource::OpenParams& params) {
    VERIFY_OR_DEBUG_ASSERT(m_pTrack) {
        return nullptr;
    }
    if (!openSoundSource(params)) {
        return nullptr;
    }
    if (m_pSoundSource->frameIndexRange().empty()) {
        kLogger.info() << "Opened file" << urlText(m_url)
                       << "without sample frames: it plays as an empty track";
    }
    m_pTrack->updateStreamInfoFromSource(streamInfoOfOpenedSource(*m_pSoundSource));
    return std::make_shared<AudioSourceTrackProxy>(m_pTrack, m_pSoundSource);
}

// ---- track metadata ----

SoundSourceProxy::UpdateTrackFromSourceResult SoundSourceProxy::updateTrackFromSource(
        UpdateTrackFromSourceMode mode, const SyncTrackMetadataParams& syncParams) {
    using SourceSyncStatus = TrackRecord::SourceSyncStatus;
    using ImportResult = MetadataSource::ImportResult;
    VERIFY_OR_DEBUG_ASSERT(m_pTrack) {
        return UpdateTrackFromSourceResult::NotUpdated;
    }
    if (m_url.isEmpty()) {
        return UpdateTrackFromSourceResult::NotUpdated;
    }
    if (!m_pSoundSource) {
        kLogger.warning() << "Unable to update track from unsupported file type" << urlText(m_url);
        return UpdateTrackFromSourceResult::NotUpdated;
    }

    // The type the decoder found in the file wins over the stored one.
    const QString newType = m_pSoundSource->getType();
    DEBUG_ASSERT(!newType.isEmpty());
    const QString oldType = m_pTrack->setType(newType);
    if (!oldType.isEmpty() && oldType != newType) {
        kLogger.warning() << "File type updated from" << oldType << "to" << newType << "for file"
                          << urlText(m_url);
    }

    SourceSyncStatus sourceSyncStatus = SourceSyncStatus::Void;
    TrackMetadata trackMetadata = m_pTrack->getMetadata(&sourceSyncStatus);
    if (sourceSyncStatus == SourceSyncStatus::Undefined) {
        kLogger.warning() << "Unable to update track from missing or inaccessible file"
                          << m_url.toString();
        return UpdateTrackFromSourceResult::NotUpdated;
    }
    // What the decoder reported when the file was opened beats the tags.
    const audio::StreamInfo streamInfoFromSource = trackMetadata.getStreamInfo();

    bool fullImport = false;
    switch (mode) {
        case UpdateTrackFromSourceMode::Once:
            fullImport = sourceSyncStatus == SourceSyncStatus::Void;
            break;
        case UpdateTrackFromSourceMode::Newer:
            fullImport = sourceSyncStatus == SourceSyncStatus::Outdated;
            break;
        case UpdateTrackFromSourceMode::Always:
            fullImport = true;
            break;
    }

    QImage coverImg;
    QImage* pCoverImg = nullptr;
    if (fullImport) {
        const CoverInfoRelative coverInfo = m_pTrack->getCoverInfo();
        if (coverInfo.source == CoverInfo::USER_SELECTED && coverInfo.type == CoverInfo::FILE) {
            kLogger.debug() << "Skip importing of embedded cover art from file" << urlText(m_url);
        } else {
            DEBUG_ASSERT(coverImg.isNull());
            pCoverImg = &coverImg;
        }
    }

    auto [importResult, sourceSynchronizedAt] = importTrackMetadataAndCoverImage(
            &trackMetadata, pCoverImg, syncParams.resetMissingTagMetadataOnImport);
    VERIFY_OR_DEBUG_ASSERT(
            !sourceSynchronizedAt.isValid() || sourceSynchronizedAt.timeSpec() == Qt::UTC) {
        kLogger.warning() << "Converting source synchronization time to UTC:"
                          << sourceSynchronizedAt;
        sourceSynchronizedAt = sourceSynchronizedAt.toUTC();
    }

    if (importResult == ImportResult::Failed) {
        if (pCoverImg) {
            kLogger.warning() << "Failed to import track metadata"
                              << "and embedded cover art"
                              << "from file" << urlText(m_url);
        } else {
            kLogger.warning() << "Failed to import track metadata"
                              << "from file" << urlText(m_url);
        }
        // Whatever the failed import left in the metadata is discarded.
        SourceSyncStatus recoveredSyncStatus = SourceSyncStatus::Void;
        trackMetadata = m_pTrack->getMetadata(&recoveredSyncStatus);
        if (recoveredSyncStatus != sourceSyncStatus) {
            kLogger.critical() << "Aborting update of track metadata from source due to "
                                  "unexpected inconsistencies during recovery";
            return UpdateTrackFromSourceResult::MetadataImportFailed;
        }
    }

    if (!fullImport) {
        DEBUG_ASSERT(!pCoverImg);
        if (importResult == ImportResult::Succeeded &&
                m_pTrack->mergeExtraMetadataFromSource(trackMetadata)) {
            return UpdateTrackFromSourceResult::ExtraMetadataImportedAndMerged;
        }
        return UpdateTrackFromSourceResult::NotUpdated;
    }

    if (sourceSyncStatus == SourceSyncStatus::Outdated && !syncParams.syncSeratoMetadata) {
        // The file's Serato data is not taken over.
        trackMetadata.refTrackInfo().setSeratoTags(SeratoTags());
    }
    if (sourceSyncStatus == SourceSyncStatus::Void) {
        DEBUG_ASSERT(pCoverImg);
        kLogger.debug() << "Initializing track metadata and embedded cover art from file"
                        << urlText(m_url);
    } else if (pCoverImg) {
        kLogger.debug() << "Re-importing track metadata"
                        << "and embedded cover art"
                        << "from file" << urlText(m_url);
    } else {
        kLogger.debug() << "Re-importing track metadata"
                        << "from file" << urlText(m_url);
    }

    audio::StreamInfo* const pStreamInfo = trackMetadata.ptrStreamInfo();
    if (streamInfoFromSource.getSignalInfo().isValid()) {
        pStreamInfo->setSignalInfo(streamInfoFromSource.getSignalInfo());
    }
    if (streamInfoFromSource.getDuration() > Duration::empty()) {
        pStreamInfo->setDuration(streamInfoFromSource.getDuration());
        if (streamInfoFromSource.getBitrate().isValid()) {
            pStreamInfo->setBitrate(streamInfoFromSource.getBitrate());
        }
    }

    if (sourceSynchronizedAt.isValid() &&
            trackMetadata.getTrackInfo().getTitle().trimmed().isEmpty()) {
        const bool splitArtistTitle = trackMetadata.getTrackInfo().getArtist().trimmed().isEmpty();
        const FileInfo fileInfo = m_pTrack->getFileInfo();
        kLogger.info() << "Parsing missing" << (splitArtistTitle ? "artist/title" : "title")
                       << "from file name:" << fileInfo.location();
        if (trackMetadata.refTrackInfo().parseArtistTitleFromFileName(
                    fileInfo.fileName(), splitArtistTitle)) {
            importResult = ImportResult::Succeeded;
        }
    }

    if (importResult != ImportResult::Succeeded) {
        return UpdateTrackFromSourceResult::MetadataImportFailed;
    }
    DEBUG_ASSERT(sourceSynchronizedAt.isValid());
    const QString album = trackMetadata.getAlbumInfo().getTitle();
    m_pTrack->replaceMetadataFromSource(std::move(trackMetadata), sourceSynchronizedAt);

    if (m_pTrack->getBeatsImportStatus() == Track::ImportStatus::Pending ||
            m_pTrack->getCueImportStatus() == Track::ImportStatus::Pending) {
        kLogger.debug() << "Opening audio source to finish import of beats/cues";
        // Opening hands the stream properties to the track, which completes
        // both imports.
        AudioSourcePointer pAudioSource = openAudioSource();
        DEBUG_ASSERT(
                !pAudioSource || m_pTrack->getBeatsImportStatus() == Track::ImportStatus::Complete);
        DEBUG_ASSERT(
                !pAudioSource || m_pTrack->getCueImportStatus() == Track::ImportStatus::Complete);
        if (pAudioSource) {
            pAudioSource->close();
        }
    }

    const CoverInfoGuess guessCoverInfo = s_coverInfoGuess.load(std::memory_order_acquire);
    if (pCoverImg && guessCoverInfo) {
        const CoverInfoRelative coverInfo =
                guessCoverInfo(m_pTrack->getFileInfo(), album, *pCoverImg);
        DEBUG_ASSERT(coverInfo.source == CoverInfo::GUESSED);
        m_pTrack->setCoverInfo(coverInfo);
    }
    return UpdateTrackFromSourceResult::MetadataImportedAndUpdated;
}

std::pair<MetadataSource::ImportResult, QDateTime>
SoundSourceProxy::importTrackMetadataAndCoverImage(
        TrackMetadata* pTrackMetadata, QImage* pCoverImage, bool resetMissingTagMetadata) const {
    if (!m_pSoundSource) {
        return {MetadataSource::ImportResult::Unavailable, QDateTime()};
    }
    return m_pSoundSource->importTrackMetadataAndCoverImage(
            pTrackMetadata, pCoverImage, resetMissingTagMetadata);
}

// static
std::pair<MetadataSource::ImportResult, QDateTime>
SoundSourceProxy::importTrackMetadataAndCoverImageFromFile(FileAccess trackFileAccess,
        TrackMetadata* pTrackMetadata,
        QImage* pCoverImage,
        bool resetMissingTagMetadata) {
    if (!trackFileAccess.info().exists()) {
        return {MetadataSource::ImportResult::Unavailable, QDateTime()};
    }
    // The cache stays locked until the import has finished.
    const GlobalTrackCacheResolver resolver(std::move(trackFileAccess), true);
    const SoundSourceProxy proxy(resolver.getTrack());
    return proxy.importTrackMetadataAndCoverImage(
            pTrackMetadata, pCoverImage, resetMissingTagMetadata);
}

// static
ExportTrackMetadataResult SoundSourceProxy::exportTrackMetadataBeforeSaving(
        Track* pTrack, const SyncTrackMetadataParams& syncParams) {
    VERIFY_OR_DEBUG_ASSERT(pTrack) {
        return ExportTrackMetadataResult::Failed;
    }
    const FileInfo fileInfo = pTrack->getFileInfo();
    SoundSourcePointer pSoundSource;
    {
        SoundSourceProxy proxy(fileInfo.toQUrl());
        if (!pTrack->hasStreamInfoFromSource()) {
            // The Serato data written with the tags needs the stream
            // properties of the decoded file.
            if (!proxy.openSoundSource()) {
                kLogger.warning() << "Failed to update stream info from audio source before "
                                     "exporting metadata";
                return ExportTrackMetadataResult::Failed;
            }
            pTrack->updateStreamInfoFromSource(streamInfoOfOpenedSource(*proxy.m_pSoundSource));
            DEBUG_ASSERT(pTrack->hasStreamInfoFromSource());
            proxy.m_pSoundSource->close();
        }
        pSoundSource = proxy.m_pSoundSource;
    }
    if (!pSoundSource) {
        kLogger.warning() << "Unable to export track metadata into file" << fileInfo;
        return ExportTrackMetadataResult::Failed;
    }
    return pTrack->exportMetadata(*pSoundSource, syncParams);
}

}  // namespace kwelo
