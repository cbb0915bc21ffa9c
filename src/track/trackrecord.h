#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

#include "audio/frame.h"
#include "audio/streaminfo.h"
#include "library/coverart.h"
#include "track/keys.h"
#include "track/playcounter.h"
#include "track/trackid.h"
#include "track/trackmetadata.h"
#include "util/color/rgbcolor.h"
#include "util/fileinfo.h"

namespace kwelo {

// Everything the library keeps about one track apart from its cues, beats
// and waveforms. Has no lock: the track that holds it guards it.
class TrackRecord final {
  public:
    // Tracks saved before the track total existed store this; the total is
    // then reloaded from the file.
    static const QString kTrackTotalPlaceholder;

    enum class SourceSyncStatus {
        Void = 0,          // the file's tags were never imported
        Undated = 1,       // no synchronisation time
        Synchronized = 2,  // the file was not modified since
        Outdated = 3,      // the file was modified since
        Undefined = 4,     // the file's time stamp cannot be read
    };

    enum class UpdateResult {
        Updated = 0,
        Unchanged = 1,
        Rejected = 2,
    };

    explicit TrackRecord(TrackId id = TrackId());
    TrackRecord(TrackRecord&&) = default;
    TrackRecord(const TrackRecord&) = default;
    TrackRecord& operator=(TrackRecord&&) = default;
    TrackRecord& operator=(const TrackRecord&) = default;

    const TrackMetadata& getMetadata() const {
        return m_metadata;
    }
    void setMetadata(const TrackMetadata& metadata) {
        m_metadata = metadata;
    }
    TrackMetadata& refMetadata() {
        return m_metadata;
    }
    TrackMetadata* ptrMetadata() {
        return &m_metadata;
    }

    const TrackId& getId() const {
        return m_id;
    }
    void setId(const TrackId& id) {
        m_id = id;
    }

    const QDateTime& getSourceSynchronizedAt() const {
        return m_sourceSynchronizedAt;
    }
    void setSourceSynchronizedAt(const QDateTime& sourceSynchronizedAt) {
        m_sourceSynchronizedAt = sourceSynchronizedAt;
    }

    const CoverInfoRelative& getCoverInfo() const {
        return m_coverInfo;
    }
    void setCoverInfo(const CoverInfoRelative& coverInfo) {
        m_coverInfo = coverInfo;
    }
    CoverInfoRelative& refCoverInfo() {
        return m_coverInfo;
    }

    const QDateTime& getDateAdded() const {
        return m_dateAdded;
    }
    void setDateAdded(const QDateTime& dateAdded) {
        m_dateAdded = dateAdded;
    }

    const QString& getFileType() const {
        return m_fileType;
    }
    void setFileType(const QString& fileType) {
        m_fileType = fileType;
    }

    const QString& getUrl() const {
        return m_url;
    }
    void setUrl(const QString& url) {
        m_url = url;
    }

    const PlayCounter& getPlayCounter() const {
        return m_playCounter;
    }
    void setPlayCounter(const PlayCounter& playCounter) {
        m_playCounter = playCounter;
    }
    PlayCounter& refPlayCounter() {
        return m_playCounter;
    }

    const RgbColor::optional_t& getColor() const {
        return m_color;
    }
    void setColor(const RgbColor::optional_t& color) {
        m_color = color;
    }

    audio::FramePos getMainCuePosition() const {
        return m_mainCuePosition;
    }
    void setMainCuePosition(audio::FramePos position) {
        m_mainCuePosition = position;
    }

    int getRating() const {
        return m_rating;
    }
    void setRating(int rating) {
        m_rating = rating;
    }

    bool getBpmLocked() const {
        return m_bpmLocked;
    }
    void setBpmLocked(bool bpmLocked) {
        m_bpmLocked = bpmLocked;
    }

    const Keys& getKeys() const {
        return m_keys;
    }
    // Also sets the key text of the metadata to the global key text.
    void setKeys(const Keys& keys);
    void resetKeys() {
        setKeys(Keys());
    }

    // An empty text clears the keys; text that names no key is rejected;
    // the same key written differently is no change.
    UpdateResult updateGlobalKeyNormalizeText(
            const QString& keyText, track::io::key::Source keySource);

    const std::optional<audio::StreamInfo>& getStreamInfoFromSource() const {
        return m_streamInfoFromSource;
    }
    bool hasStreamInfoFromSource() const {
        return m_streamInfoFromSource.has_value();
    }
    // Corrects invalid properties by the held ones, keeps them and applies
    // them to the metadata; returns whether the metadata changed.
    bool updateStreamInfoFromSource(audio::StreamInfo streamInfoFromSource);

    bool isHeaderParsed() const {
        return m_headerParsed;
    }
    void setHeaderParsed(bool headerParsed) {
        m_headerParsed = headerParsed;
    }

    // Refuses an invalid time; a valid one also sets the header-parsed flag.
    bool updateSourceSynchronizedAt(const QDateTime& sourceSynchronizedAt);

    SourceSyncStatus checkSourceSyncStatus(const FileInfo& fileInfo) const;

    // Takes the file's metadata (the stream properties of the opened file
    // win) and advances the synchronisation time.
    bool replaceMetadataFromSource(
            TrackMetadata&& importedMetadata, const QDateTime& sourceSynchronizedAt);

    // Fills in what older library versions did not store.
    bool mergeExtraMetadataFromSource(const TrackMetadata& importedMetadata);

    friend bool operator==(const TrackRecord& lhs, const TrackRecord& rhs);
    friend bool operator!=(const TrackRecord& lhs, const TrackRecord& rhs) {
        return !(lhs == rhs);
    }

  private:
    TrackMetadata m_metadata;
    TrackId m_id;
    QDateTime m_sourceSynchronizedAt;
    CoverInfoRelative m_coverInfo;
    QDateTime m_dateAdded;
    QString m_fileType;
    QString m_url;
    PlayCounter m_playCounter;
    RgbColor::optional_t m_color;
    audio::FramePos m_mainCuePosition;
    int m_rating;
    bool m_bpmLocked;
    Keys m_keys;
    std::optional<audio::StreamInfo> m_streamInfoFromSource;
    bool m_headerParsed;
};

}  // namespace kwelo
