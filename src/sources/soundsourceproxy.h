#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QMimeType>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <utility>

#include "sources/audiosource.h"
#include "sources/metadatasource.h"
#include "sources/soundsource.h"
#include "sources/soundsourceproviderregistry.h"
#include "track/syncmetadataparams.h"
#include "track/track.h"
#include "track/track_decl.h"
#include "util/fileaccess.h"
#include "util/fileinfo.h"

namespace kwelo {

// The front through which audio files are opened: the static side registers
// the decoder providers once and publishes what can be decoded; an object
// serves one file, choosing among the providers of its type and falling back
// from one provider to the next and from a strict to a permissive open.
class SoundSourceProxy {
  public:
    // Registers all providers on the first call; later calls return the
    // first result. Concurrent first callers wait for it.
    static bool registerProviders();

    // Guesses the cover of a track whose tags were just imported (an embedded
    // image wins, else an image file beside the track). The library installs
    // its guesser at start-up (it sits above this layer); until then an
    // import leaves the track's cover as it is.
    using CoverInfoGuess = CoverInfoRelative (*)(
            const FileInfo& trackFile, const QString& albumName, const QImage& embeddedCover);
    static void setCoverInfoGuess(CoverInfoGuess guess);

    static bool isFileSupported(const FileInfo& fileInfo);
    // A name or path ending in a dot and a supported suffix, in any case.
    static bool isFileNameSupported(const QString& fileName);

    static QStringList getSupportedFileSuffixes();
    static QStringList getFileSuffixesForFileType(const QString& fileType);
    static SoundSourceProviderPointer getPrimaryProviderForFileType(const QString& fileType);

    static const QStringList& getSupportedFileNamePatterns();
    static const QRegularExpression& getSupportedFileNamesRegex();

    // The registered file type of a MIME type; empty when there is none.
    static QString getFileTypeByMimeType(const QMimeType& mimeType);

    // The MIME types the MIME database knows for a file type ("mp3").
    static QList<QMimeType> mimeTypesForFileType(const QString& fileType);

    // Maps the MIME types of a registered file type to it. Called once per
    // file type in ascending order while the providers are registered, before
    // anything is decoded; of two types sharing a MIME type the later wins.
    static void registerFileTypeMimeTypes(const QString& fileType);
    // Forgets every mapping.
    static void clearFileTypeMimeTypes();

    explicit SoundSourceProxy(TrackPointer pTrack);
    explicit SoundSourceProxy(const QUrl& url);
    // Chooses among the providers of another registry than the process-wide
    // one: for tests and tools that bring their own decoders.
    SoundSourceProxy(TrackPointer pTrack, const SoundSourceProviderRegistry& providerRegistry);
    SoundSourceProxy(const QUrl& url, const SoundSourceProviderRegistry& providerRegistry);

    SoundSourceProxy(const SoundSourceProxy&) = delete;
    SoundSourceProxy& operator=(const SoundSourceProxy&) = delete;

    const TrackPointer& getTrack() const {
        return m_pTrack;
    }
    const QUrl& getUrl() const {
        return m_url;
    }
    const SoundSourceProviderPointer& getProvider() const {
        return m_pProvider;
    }
    const SoundSourcePointer& getSoundSource() const {
        return m_pSoundSource;
    }

    // Opens the track's file (with all fallbacks) and hands the stream
    // properties to the track. The returned source keeps the track alive
    // until the decoder is gone. Null without a track or when no provider
    // could open the file.
    AudioSourcePointer openAudioSource(
            const AudioSource::OpenParams& params = AudioSource::OpenParams());

    // When the tags of a file are imported again.
    enum class UpdateTrackFromSourceMode {
        // Only when they were never imported.
        Once = 0,
        // When the file was modified after the last import.
        Newer = 1,
        Always = 2,
    };

    enum class UpdateTrackFromSourceResult {
        NotUpdated = 0,
        MetadataImportFailed = 1,
        MetadataImportedAndUpdated = 2,
        ExtraMetadataImportedAndMerged = 3,
    };

    // Brings the track up to date with its file: file type, tags, stream
    // properties and cover. Requires a proxy made for a track.
    UpdateTrackFromSourceResult updateTrackFromSource(
            UpdateTrackFromSourceMode mode, const SyncTrackMetadataParams& syncParams);

    // Reads the tags and the embedded cover (when pCoverImage is not null) of
    // the proxy's file; Unavailable without a decoder for it.
    std::pair<MetadataSource::ImportResult, QDateTime> importTrackMetadataAndCoverImage(
            TrackMetadata* pTrackMetadata, QImage* pCoverImage, bool resetMissingTagMetadata) const;

    // The same for any file, whether or not a track of it is loaded.
    static std::pair<MetadataSource::ImportResult, QDateTime>
    importTrackMetadataAndCoverImageFromFile(FileAccess trackFileAccess,
            TrackMetadata* pTrackMetadata,
            QImage* pCoverImage,
            bool resetMissingTagMetadata);

    // Writes the track's metadata into its file; makes sure the track knows
    // its stream properties first.
    static ExportTrackMetadataResult exportTrackMetadataBeforeSaving(
            Track* pTrack, const SyncTrackMetadataParams& syncParams);

  private:
    SoundSourceProxy(
            TrackPointer pTrack, QUrl url, const SoundSourceProviderRegistry& providerRegistry);

    static QList<SoundSourceProviderRegistration> allProviderRegistrationsForUrl(
            const QUrl& url, const SoundSourceProviderRegistry& providerRegistry);

    void findProviderAndInitSoundSource();
    bool initSoundSourceWithProvider(SoundSourceProviderPointer&& pProvider);
    SoundSourceProviderPointer nextProvider();
    std::pair<SoundSourceProviderPointer, AudioSource::OpenMode> nextProviderWithOpenMode(
            AudioSource::OpenMode openMode);
    bool openSoundSource(const AudioSource::OpenParams& params = AudioSource::OpenParams());

    const TrackPointer m_pTrack;
    const QUrl m_url;
    const QList<SoundSourceProviderRegistration> m_providerRegistrations;
    int m_providerRegistrationIndex;
    SoundSourceProviderPointer m_pProvider;
    SoundSourcePointer m_pSoundSource;
};

}  // namespace kwelo
