#pragma once

#include <QString>

#include "sources/metadatasource.h"
#include "track/taglib/filetype.h"

namespace kwelo {

// Reads and writes the tags of one audio file with TagLib. The containers
// read and written depend on the file type. Tag export replaces the file
// through a modified copy in the same folder and one atomic rename, so the
// file is either the old one or the new one.
class MetadataSourceTagLib : public MetadataSource {
  public:
    MetadataSourceTagLib(const QString& fileName, taglib::FileType fileType) :
            m_fileName(fileName),
            m_fileType(fileType) {
    }
    // The type from the decoder's file-type text, e.g. "mp3".
    MetadataSourceTagLib(const QString& fileName, const QString& fileType) :
            MetadataSourceTagLib(fileName, taglib::stringToEnumFileType(fileType)) {
    }

    std::pair<ImportResult, QDateTime> importTrackMetadataAndCoverImage(
            TrackMetadata* pTrackMetadata,
            QImage* pCoverImage,
            bool resetMissingTagMetadata) const override;

    std::pair<ExportResult, QDateTime> exportTrackMetadata(
            const TrackMetadata& trackMetadata) const override;

    const QString& fileName() const {
        return m_fileName;
    }
    taglib::FileType fileType() const {
        return m_fileType;
    }

  private:
    std::pair<ImportResult, QDateTime> afterImport(ImportResult importResult) const;
    std::pair<ExportResult, QDateTime> afterExport(ExportResult exportResult) const;

    const QString m_fileName;
    const taglib::FileType m_fileType;
};

} // namespace kwelo
