#include "sources/metadatasourcetaglib.h"

#include <taglib/aifffile.h>
#include <taglib/apetag.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/opusfile.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>

#include <QFile>
#include <memory>

#include "track/taglib/trackmetadata_ape.h"
#include "track/taglib/trackmetadata_id3v1.h"
#include "track/taglib/trackmetadata_id3v2.h"
#include "track/taglib/trackmetadata_mp4.h"
#include "track/taglib/trackmetadata_riff.h"
#include "track/taglib/trackmetadata_xiph.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/logging.h"
#include "util/safelywritablefile.h"

namespace kwelo {

namespace {

const Logger kLogger("MetadataSourceTagLib");

using taglib::FileType;

// File names reach TagLib in the platform's own encoding, unchanged.
class NativeFileName {
  public:
    explicit NativeFileName(const QString& fileName) :
            m_encoded(QFile::encodeName(fileName)) {
    }
    operator TagLib::FileName() const {
        return m_encoded.constData();
    }

  private:
    QByteArray m_encoded;
};

constexpr auto kReadStyle = TagLib::AudioProperties::Average;

// TagLib's AIFF file with its chunk list made accessible, for the NAME,
// AUTH and ANNO chunks that old tools write instead of an ID3v2 tag.
class AiffFile : public TagLib::RIFF::AIFF::File {
  public:
    explicit AiffFile(TagLib::FileName fileName) :
            TagLib::RIFF::AIFF::File(fileName, true, kReadStyle) {
    }
    using TagLib::RIFF::AIFF::File::chunkCount;
    using TagLib::RIFF::AIFF::File::chunkData;
    using TagLib::RIFF::AIFF::File::chunkName;
};

// The savers read only what tells them that the file is audio of its type.
constexpr auto kSaverReadStyle = TagLib::AudioProperties::Fast;

// TagLib opens many files that are not of the type it was asked for; only
// a stream with a sample rate is audio that may be written.
bool isAudioFile(const TagLib::File& file) {
    return file.isValid() && file.audioProperties() && file.audioProperties()->sampleRate() > 0;
}

QString typeKey(FileType fileType) {
    return taglib::fileTypeKey(fileType);
}

// Carries one export: opens the (temporary) file, updates its tags and
// saves them. A file that is not audio of its type is never written.
class TagSaver {
  public:
    virtual ~TagSaver() = default;
    virtual bool hasModifiedTags() const = 0;
    virtual bool saveModifiedTags() = 0;
};

class MpegTagSaver : public TagSaver {
  public:
    MpegTagSaver(const NativeFileName& fileName, const TrackMetadata& trackMetadata) :
            m_file(fileName, true, kSaverReadStyle),
            m_modifiedTagsBitmask(exportTrackMetadata(&m_file, trackMetadata)) {
    }
    bool hasModifiedTags() const override {
        return m_modifiedTagsBitmask != 0;
    }
    bool saveModifiedTags() override {
        DEBUG_ASSERT(hasModifiedTags());
        // TagLib's duplication fills the fields that were just emptied with
        // the old ID3v1 values; an ID3v1 tag is written by the export itself.
        return m_file.save(m_modifiedTagsBitmask, TagLib::File::StripNone, TagLib::ID3v2::v4,
                TagLib::File::DoNotDuplicate);
    }

  private:
    static int exportTrackMetadata(TagLib::MPEG::File* pFile, const TrackMetadata& trackMetadata) {
        if (!isAudioFile(*pFile)) {
            return 0;
        }
        int modified = 0;
        if (taglib::hasAPETag(*pFile)) {
            if (taglib::ape::exportTrackMetadataIntoTag(pFile->APETag(), trackMetadata)) {
                modified |= TagLib::MPEG::File::APE;
            }
            // Only an existing ID3v2 tag is kept up to date beside it.
            if (taglib::hasID3v2Tag(*pFile)) {
                auto* pID3v2Tag = pFile->ID3v2Tag();
                VERIFY_OR_DEBUG_ASSERT(pID3v2Tag) {
                    return modified;
                }
                if (taglib::id3v2::exportTrackMetadataIntoTag(pID3v2Tag, trackMetadata)) {
                    modified |= TagLib::MPEG::File::ID3v2;
                }
            }
        } else {
            auto* pID3v2Tag = pFile->ID3v2Tag(true);
            VERIFY_OR_DEBUG_ASSERT(pID3v2Tag) {
                return modified;
            }
            if (taglib::id3v2::exportTrackMetadataIntoTag(pID3v2Tag, trackMetadata)) {
                modified |= TagLib::MPEG::File::ID3v2;
            }
        }
        // Only an existing ID3v1 tag is kept consistent; none is added.
        if (taglib::hasID3v1Tag(*pFile) &&
                taglib::id3v1::exportTrackMetadataIntoTag(pFile->ID3v1Tag(), trackMetadata)) {
            modified |= TagLib::MPEG::File::ID3v1;
        }
        return modified;
    }

    TagLib::MPEG::File m_file;
    int m_modifiedTagsBitmask;
};

// The savers whose file has one tag set and records only a flag.
template <typename File>
class FlagTagSaver : public TagSaver {
  public:
    bool hasModifiedTags() const override {
        return m_modifiedTags;
    }
    bool saveModifiedTags() override {
        return m_file.save();
    }

  protected:
    template <typename... Args>
    explicit FlagTagSaver(Args&&... args) :
            m_file(std::forward<Args>(args)...) {
    }

    File m_file;
    bool m_modifiedTags = false;
};

class OggTagSaver : public FlagTagSaver<TagLib::Vorbis::File> {
  public:
    OggTagSaver(const NativeFileName& fileName, const TrackMetadata& trackMetadata) :
            FlagTagSaver(fileName, true, kSaverReadStyle) {
        m_modifiedTags = isAudioFile(m_file) &&
                taglib::xiph::exportTrackMetadataIntoTag(
                        m_file.tag(), trackMetadata, FileType::OggVorbis);
    }
};

class OpusTagSaver : public FlagTagSaver<TagLib::Ogg::Opus::File> {
  public:
    OpusTagSaver(const NativeFileName& fileName, const TrackMetadata& trackMetadata) :
            FlagTagSaver(fileName, true, kSaverReadStyle) {
        m_modifiedTags = isAudioFile(m_file) &&
                taglib::xiph::exportTrackMetadataIntoTag(
                        m_file.tag(), trackMetadata, FileType::Opus);
    }
};

class FlacTagSaver : public FlagTagSaver<TagLib::FLAC::File> {
  public:
    FlacTagSaver(const NativeFileName& fileName, const TrackMetadata& trackMetadata) :
            FlagTagSaver(fileName, true, kSaverReadStyle) {
        if (!isAudioFile(m_file)) {
            return;
        }
        if (taglib::hasID3v2Tag(m_file)) {
            m_modifiedTags =
                    taglib::id3v2::exportTrackMetadataIntoTag(m_file.ID3v2Tag(), trackMetadata);
            if (taglib::hasXiphComment(m_file)) {
                auto* pXiphComment = m_file.xiphComment();
                VERIFY_OR_DEBUG_ASSERT(pXiphComment) {
                    return;
                }
                m_modifiedTags |= taglib::xiph::exportTrackMetadataIntoTag(
                        pXiphComment, trackMetadata, FileType::FLAC);
            }
        } else {
            m_modifiedTags = taglib::xiph::exportTrackMetadataIntoTag(
                    m_file.xiphComment(true), trackMetadata, FileType::FLAC);
        }
    }
};

class WavPackTagSaver : public FlagTagSaver<TagLib::WavPack::File> {
  public:
    WavPackTagSaver(const NativeFileName& fileName, const TrackMetadata& trackMetadata) :
            FlagTagSaver(fileName, true, kSaverReadStyle) {
        m_modifiedTags = isAudioFile(m_file) &&
                taglib::ape::exportTrackMetadataIntoTag(m_file.APETag(true), trackMetadata);
    }
};

class Mp4TagSaver : public FlagTagSaver<TagLib::MP4::File> {
  public:
    Mp4TagSaver(const NativeFileName& fileName, const TrackMetadata& trackMetadata) :
            FlagTagSaver(fileName, true, kSaverReadStyle) {
        m_modifiedTags = isAudioFile(m_file) &&
                taglib::mp4::exportTrackMetadataIntoTag(m_file.tag(), trackMetadata);
    }
};

class WavTagSaver : public FlagTagSaver<TagLib::RIFF::WAV::File> {
  public:
    WavTagSaver(const NativeFileName& fileName, const TrackMetadata& trackMetadata) :
            FlagTagSaver(fileName, true, kSaverReadStyle) {
        if (!isAudioFile(m_file)) {
            return;
        }
        const SeratoTags& seratoTags = trackMetadata.getTrackInfo().getSeratoTags();
        if (taglib::hasID3v2Tag(m_file) ||
                (!seratoTags.isEmpty() && !seratoTags.hasFailedParse())) {
            m_modifiedTags =
                    taglib::id3v2::exportTrackMetadataIntoTag(m_file.ID3v2Tag(), trackMetadata);
            if (m_file.hasInfoTag()) {
                writeInfoTag(trackMetadata);
            }
        } else {
            writeInfoTag(trackMetadata);
        }
    }

  private:
    void writeInfoTag(const TrackMetadata& trackMetadata) {
        auto* pInfoTag = m_file.InfoTag();
        VERIFY_OR_DEBUG_ASSERT(pInfoTag) {
            return;
        }
        taglib::riff::exportTrackMetadataIntoTag(pInfoTag, trackMetadata);
        m_modifiedTags = true;
    }
};

class AiffTagSaver : public FlagTagSaver<TagLib::RIFF::AIFF::File> {
  public:
    AiffTagSaver(const NativeFileName& fileName, const TrackMetadata& trackMetadata) :
            FlagTagSaver(fileName, true, kSaverReadStyle) {
        m_modifiedTags = isAudioFile(m_file) &&
                taglib::id3v2::exportTrackMetadataIntoTag(m_file.tag(), trackMetadata);
    }
};

std::unique_ptr<TagSaver> makeTagSaver(
        FileType fileType, const NativeFileName& fileName, const TrackMetadata& trackMetadata) {
    switch (fileType) {
    case FileType::MPEG:
        return std::make_unique<MpegTagSaver>(fileName, trackMetadata);
    case FileType::OggVorbis:
        return std::make_unique<OggTagSaver>(fileName, trackMetadata);
    case FileType::Opus:
        return std::make_unique<OpusTagSaver>(fileName, trackMetadata);
    case FileType::FLAC:
        return std::make_unique<FlacTagSaver>(fileName, trackMetadata);
    case FileType::WavPack:
        return std::make_unique<WavPackTagSaver>(fileName, trackMetadata);
    case FileType::MP4:
        return std::make_unique<Mp4TagSaver>(fileName, trackMetadata);
    case FileType::WAV:
        return std::make_unique<WavTagSaver>(fileName, trackMetadata);
    case FileType::AIFF:
        return std::make_unique<AiffTagSaver>(fileName, trackMetadata);
    default:
        return nullptr;
    }
}

bool hasTagSaver(FileType fileType) {
    switch (fileType) {
    case FileType::MPEG:
    case FileType::OggVorbis:
    case FileType::Opus:
    case FileType::FLAC:
    case FileType::WavPack:
    case FileType::MP4:
    case FileType::WAV:
    case FileType::AIFF:
        return true;
    default:
        return false;
    }
}

} // namespace

std::pair<MetadataSource::ImportResult, QDateTime> MetadataSourceTagLib::afterImport(
        ImportResult importResult) const {
    const QDateTime sourceSynchronizedAt = getFileSynchronizedAt(QFile(m_fileName));
    DEBUG_ASSERT(sourceSynchronizedAt.isValid() || importResult != ImportResult::Succeeded);
    return {importResult, sourceSynchronizedAt};
}

std::pair<MetadataSource::ExportResult, QDateTime> MetadataSourceTagLib::afterExport(
        ExportResult exportResult) const {
    const QDateTime sourceSynchronizedAt = getFileSynchronizedAt(QFile(m_fileName));
    DEBUG_ASSERT(sourceSynchronizedAt.isValid() || exportResult != ExportResult::Succeeded);
    return {exportResult, sourceSynchronizedAt};
}

std::pair<MetadataSource::ImportResult, QDateTime>
MetadataSourceTagLib::importTrackMetadataAndCoverImage(TrackMetadata* pTrackMetadata,
        QImage* pCoverImage,
        bool resetMissingTagMetadata) const {
    VERIFY_OR_DEBUG_ASSERT(pTrackMetadata || pCoverImage) {
        kLogger.warning() << "Nothing to import" << "from file" << m_fileName << "of type"
                          << typeKey(m_fileType);
        return afterImport(ImportResult::Unavailable);
    }
    if (Logging::traceEnabled()) {
        kLogger.trace() << "Importing"
                        << ((pTrackMetadata && pCoverImage)
                                           ? "track metadata and cover art"
                                           : (pTrackMetadata ? "track metadata" : "cover art"))
                        << "from file" << m_fileName << "of type" << typeKey(m_fileType);
    }

    const NativeFileName fileName(m_fileName);
    const bool reset = resetMissingTagMetadata;
    switch (m_fileType) {
    case FileType::MPEG: {
        TagLib::MPEG::File file(fileName, true, kReadStyle);
        if (!taglib::readAudioPropertiesFromFile(pTrackMetadata, file)) {
            break;
        }
        if (taglib::hasID3v2Tag(file)) {
            if (const TagLib::ID3v2::Tag* pTag = file.ID3v2Tag()) {
                taglib::id3v2::importTrackMetadataFromTag(pTrackMetadata, *pTag, reset);
                taglib::id3v2::importCoverImageFromTag(pCoverImage, *pTag);
                return afterImport(ImportResult::Succeeded);
            }
        }
        if (taglib::hasAPETag(file)) {
            if (const TagLib::APE::Tag* pTag = file.APETag()) {
                taglib::ape::importTrackMetadataFromTag(pTrackMetadata, *pTag, reset);
                taglib::ape::importCoverImageFromTag(pCoverImage, *pTag);
                return afterImport(ImportResult::Succeeded);
            }
        }
        if (taglib::hasID3v1Tag(file) && file.tag()) {
            // The generic tag then holds only the ID3v1 values.
            taglib::importTrackMetadataFromTag(pTrackMetadata, *file.tag());
            return afterImport(ImportResult::Succeeded);
        }
        break;
    }
    case FileType::OggVorbis:
    case FileType::Opus: {
        std::unique_ptr<TagLib::File> pFile;
        TagLib::Ogg::XiphComment* pTag = nullptr;
        if (m_fileType == FileType::OggVorbis) {
            auto pVorbisFile = std::make_unique<TagLib::Vorbis::File>(fileName, true, kReadStyle);
            pTag = pVorbisFile->tag();
            pFile = std::move(pVorbisFile);
        } else {
            auto pOpusFile = std::make_unique<TagLib::Ogg::Opus::File>(fileName, true, kReadStyle);
            pTag = pOpusFile->tag();
            pFile = std::move(pOpusFile);
        }
        if (!taglib::readAudioPropertiesFromFile(pTrackMetadata, *pFile)) {
            break;
        }
        if (pTag) {
            taglib::xiph::importTrackMetadataFromTag(pTrackMetadata, *pTag, m_fileType, reset);
            taglib::xiph::importCoverImageFromTag(pCoverImage, *pTag);
            return afterImport(ImportResult::Succeeded);
        }
        break;
    }
    case FileType::FLAC: {
        TagLib::FLAC::File file(fileName, true, kReadStyle);
        if (!taglib::readAudioPropertiesFromFile(pTrackMetadata, file)) {
            break;
        }
        bool imported = false;
        bool coverImported = false;
        if (taglib::hasXiphComment(file)) {
            if (TagLib::Ogg::XiphComment* pTag = file.xiphComment()) {
                taglib::xiph::importTrackMetadataFromTag(
                        pTrackMetadata, *pTag, FileType::FLAC, reset);
                coverImported = taglib::xiph::importCoverImageFromTag(pCoverImage, *pTag);
                imported = true;
            }
        }
        if (!imported && taglib::hasID3v2Tag(file)) {
            if (const TagLib::ID3v2::Tag* pTag = file.ID3v2Tag()) {
                taglib::id3v2::importTrackMetadataFromTag(pTrackMetadata, *pTag, reset);
                coverImported = taglib::id3v2::importCoverImageFromTag(pCoverImage, *pTag);
                imported = true;
            }
        }
        if (imported) {
            if (pCoverImage && !coverImported) {
                // The picture blocks of the file itself.
                *pCoverImage = taglib::xiph::importCoverImageFromPictureList(file.pictureList());
            }
            return afterImport(ImportResult::Succeeded);
        }
        break;
    }
    case FileType::WavPack: {
        TagLib::WavPack::File file(fileName, true, kReadStyle);
        if (!taglib::readAudioPropertiesFromFile(pTrackMetadata, file)) {
            break;
        }
        if (taglib::hasAPETag(file)) {
            if (const TagLib::APE::Tag* pTag = file.APETag()) {
                taglib::ape::importTrackMetadataFromTag(pTrackMetadata, *pTag, reset);
                taglib::ape::importCoverImageFromTag(pCoverImage, *pTag);
                return afterImport(ImportResult::Succeeded);
            }
        }
        break;
    }
    case FileType::MP4: {
        TagLib::MP4::File file(fileName, true, kReadStyle);
        if (!taglib::readAudioPropertiesFromFile(pTrackMetadata, file)) {
            break;
        }
        if (taglib::hasMP4Tag(file)) {
            const TagLib::MP4::Tag* pTag = file.tag();
            taglib::mp4::importTrackMetadataFromTag(pTrackMetadata, *pTag, reset);
            taglib::mp4::importCoverImageFromTag(pCoverImage, *pTag);
            return afterImport(ImportResult::Succeeded);
        }
        break;
    }
    case FileType::AIFF: {
        AiffFile file(fileName);
        if (!taglib::readAudioPropertiesFromFile(pTrackMetadata, file)) {
            break;
        }
        if (taglib::hasID3v2Tag(file)) {
            if (const TagLib::ID3v2::Tag* pTag = file.tag()) {
                taglib::id3v2::importTrackMetadataFromTag(pTrackMetadata, *pTag, reset);
                taglib::id3v2::importCoverImageFromTag(pCoverImage, *pTag);
                return afterImport(ImportResult::Succeeded);
            }
        }
        if (pTrackMetadata) {
            bool found = false;
            for (unsigned int i = 0; i < file.chunkCount(); ++i) {
                const TagLib::ByteVector name = file.chunkName(i);
                QString* pField = nullptr;
                if (name == "NAME") {
                    pField = pTrackMetadata->refTrackInfo().ptrTitle();
                } else if (name == "AUTH") {
                    pField = pTrackMetadata->refTrackInfo().ptrArtist();
                } else if (name == "ANNO") {
                    pField = pTrackMetadata->refTrackInfo().ptrComment();
                } else {
                    continue;
                }
                const TagLib::ByteVector data = file.chunkData(i);
                // Writers end the text with a zero byte (and pad to even sizes).
                QByteArray text(data.data(), static_cast<int>(data.size()));
                const int end = text.indexOf('\0');
                if (end >= 0) {
                    text.truncate(end);
                }
                *pField = QString::fromLatin1(text);
                found = true;
            }
            if (found) {
                return afterImport(ImportResult::Succeeded);
            }
        }
        break;
    }
    case FileType::WAV: {
        TagLib::RIFF::WAV::File file(fileName, true, kReadStyle);
        if (!taglib::readAudioPropertiesFromFile(pTrackMetadata, file)) {
            break;
        }
        if (taglib::hasID3v2Tag(file)) {
            if (const TagLib::ID3v2::Tag* pTag = file.ID3v2Tag()) {
                taglib::id3v2::importTrackMetadataFromTag(pTrackMetadata, *pTag, reset);
                taglib::id3v2::importCoverImageFromTag(pCoverImage, *pTag);
                return afterImport(ImportResult::Succeeded);
            }
        }
        if (file.hasInfoTag() && pTrackMetadata) {
            if (const TagLib::RIFF::Info::Tag* pTag = file.InfoTag()) {
                taglib::riff::importTrackMetadataFromTag(pTrackMetadata, *pTag);
                return afterImport(ImportResult::Succeeded);
            }
        }
        break;
    }
    default:
        kLogger.warning() << "Cannot import track metadata" << "from file" << m_fileName
                          << "of unknown or unsupported type" << typeKey(m_fileType);
        return afterImport(ImportResult::Failed);
    }
    kLogger.info() << "No track metadata or cover art found" << "in file" << m_fileName
                   << "of type" << typeKey(m_fileType);
    return afterImport(ImportResult::Unavailable);
}

std::pair<MetadataSource::ExportResult, QDateTime> MetadataSourceTagLib::exportTrackMetadata(
        const TrackMetadata& trackMetadata) const {
    kLogger.info() << "Exporting track metadata into file:" << m_fileName;
    // Nothing is copied for a type that cannot be written.
    if (!hasTagSaver(m_fileType)) {
        if (Logging::debugEnabled()) {
            kLogger.debug() << "Cannot export track metadata" << "into file" << m_fileName
                            << "of unknown or unsupported type" << typeKey(m_fileType);
        }
        return afterExport(ExportResult::Unsupported);
    }
    SafelyWritableFile safelyWritableFile(
            m_fileName, SafelyWritableFile::SafetyMode::CloneAndReplace);
    if (!safelyWritableFile.isReady()) {
        kLogger.warning() << "Unable to export track metadata into file" << m_fileName
                          << "- Please check file permissions and storage space";
        return afterExport(ExportResult::Failed);
    }
    {
        std::unique_ptr<TagSaver> pTagSaver = makeTagSaver(
                m_fileType, NativeFileName(safelyWritableFile.fileName()), trackMetadata);
        DEBUG_ASSERT(pTagSaver);
        if (!pTagSaver || !pTagSaver->hasModifiedTags()) {
            kLogger.warning() << "Failed to modify tags of file" << m_fileName;
            return afterExport(ExportResult::Failed);
        }
        if (!pTagSaver->saveModifiedTags()) {
            kLogger.warning() << "Failed to save tags of file" << m_fileName;
            return afterExport(ExportResult::Failed);
        }
        // The saver closes the copy before it replaces the file.
    }
    if (!safelyWritableFile.commit()) {
        kLogger.warning() << "Failed to save tags of file" << m_fileName;
        return afterExport(ExportResult::Failed);
    }
    return afterExport(ExportResult::Succeeded);
}

} // namespace kwelo
