#include "track/trackrecord.h"

#include "sources/metadatasource.h"
#include "track/keyfactory.h"
#include "track/keyutils.h"
#include "util/assert.h"
#include "util/logger.h"

namespace kwelo {

namespace {

const Logger kLogger("TrackRecord");

}  // namespace

const QString TrackRecord::kTrackTotalPlaceholder = QStringLiteral("//");

TrackRecord::TrackRecord(TrackId id) :
        m_id(id),
        m_mainCuePosition(audio::kStartFramePos),
        m_rating(0),
        m_bpmLocked(false),
        m_headerParsed(false) {
}

void TrackRecord::setKeys(const Keys& keys) {
    m_keys = keys;
    m_metadata.refTrackInfo().setKeyText(m_keys.getGlobalKeyText());
}

TrackRecord::UpdateResult TrackRecord::updateGlobalKeyNormalizeText(
        const QString& keyText, track::io::key::Source keySource) {
    if (keyText.isEmpty()) {
        resetKeys();
        return UpdateResult::Updated;
    }
    const auto newKey = KeyUtils::guessKeyFromText(keyText);
    if (newKey == track::io::key::INVALID) {
        return UpdateResult::Rejected;
    }
    if (newKey == m_keys.getGlobalKey()) {
        return UpdateResult::Unchanged;
    }
    if (keySource == track::io::key::FILE_METADATA) {
        setKeys(KeyFactory::makeBasicKeysKeepText(keyText, keySource));
    } else {
        setKeys(KeyFactory::makeBasicKeys(newKey, keySource));
    }
    return UpdateResult::Updated;
}

bool TrackRecord::updateSourceSynchronizedAt(const QDateTime& sourceSynchronizedAt) {
    VERIFY_OR_DEBUG_ASSERT(sourceSynchronizedAt.isValid()) {
        return false;
    }
    if (m_sourceSynchronizedAt == sourceSynchronizedAt) {
        return false;
    }
    if (m_sourceSynchronizedAt.isValid() && m_sourceSynchronizedAt > sourceSynchronizedAt) {
        kLogger.warning() << "Backdating source synchronization time from" << m_sourceSynchronizedAt
                          << "to" << sourceSynchronizedAt;
    }
    m_sourceSynchronizedAt = sourceSynchronizedAt;
    m_headerParsed = true;
    return true;
}

TrackRecord::SourceSyncStatus TrackRecord::checkSourceSyncStatus(const FileInfo& fileInfo) const {
    DEBUG_ASSERT(m_headerParsed || !getSourceSynchronizedAt().isValid());
    if (!m_headerParsed) {
        return SourceSyncStatus::Void;
    }
    if (!m_sourceSynchronizedAt.isValid()) {
        return SourceSyncStatus::Undated;
    }
    if (!fileInfo.exists()) {
        kLogger.warning() << "Failed to obtain synchronization time stamp for not existing file"
                          << fileInfo;
        return SourceSyncStatus::Undefined;
    }
    const QDateTime fileSynchronizedAt = MetadataSource::getFileSynchronizedAt(fileInfo.toQFile());
    if (!fileSynchronizedAt.isValid()) {
        kLogger.warning() << "Failed to obtain synchronization time stamp for file" << fileInfo
                          << ": Is this file missing or inaccessible?";
        return SourceSyncStatus::Undefined;
    }
    if (m_sourceSynchronizedAt < fileSynchronizedAt) {
        return SourceSyncStatus::Outdated;
    }
    if (m_sourceSynchronizedAt > fileSynchronizedAt && Logging::debugEnabled()) {
        kLogger.debug() << "Internal source synchronization time stamp" << m_sourceSynchronizedAt
                        << "is ahead of" << fileSynchronizedAt << "for file" << fileInfo;
    }
    return SourceSyncStatus::Synchronized;
}

bool TrackRecord::replaceMetadataFromSource(
        TrackMetadata&& importedMetadata, const QDateTime& sourceSynchronizedAt) {
    VERIFY_OR_DEBUG_ASSERT(sourceSynchronizedAt.isValid()) {
        return false;
    }
    DEBUG_ASSERT(sourceSynchronizedAt.timeSpec() == Qt::UTC);
    if (m_streamInfoFromSource) {
        // The properties measured when the file was opened win over the tags.
        importedMetadata.updateStreamInfoFromSource(*m_streamInfoFromSource);
    }
    bool modified = false;
    if (m_metadata != importedMetadata) {
        m_metadata = std::move(importedMetadata);
        modified = true;
    }
    if (updateSourceSynchronizedAt(sourceSynchronizedAt)) {
        modified = true;
    }
    return modified;
}

bool TrackRecord::mergeExtraMetadataFromSource(const TrackMetadata& importedMetadata) {
    TrackInfo* pTrackInfo = m_metadata.ptrTrackInfo();
    if (pTrackInfo->getTrackTotal() != kTrackTotalPlaceholder) {
        return false;
    }
    pTrackInfo->setTrackTotal(importedMetadata.getTrackInfo().getTrackTotal());
    if (pTrackInfo->getTrackNumber().isEmpty() &&
            !importedMetadata.getTrackInfo().getTrackNumber().isEmpty()) {
        pTrackInfo->setTrackNumber(importedMetadata.getTrackInfo().getTrackNumber());
        return true;
    }
    return false;
}

bool TrackRecord::updateStreamInfoFromSource(audio::StreamInfo streamInfoFromSource) {
    const audio::StreamInfo& held = m_metadata.getStreamInfo();
    audio::SignalInfo signalInfo = streamInfoFromSource.getSignalInfo();
    VERIFY_OR_DEBUG_ASSERT(streamInfoFromSource.getSignalInfo().getChannelCount().isValid()) {
        signalInfo.setChannelCount(held.getSignalInfo().getChannelCount());
    }
    VERIFY_OR_DEBUG_ASSERT(streamInfoFromSource.getSignalInfo().getSampleRate().isValid()) {
        signalInfo.setSampleRate(held.getSignalInfo().getSampleRate());
    }
    streamInfoFromSource.setSignalInfo(signalInfo);
    // A file without sample frames (a WAV of only a header) opens as an
    // empty stream: that is the file's doing, not a fault of the decoder.
    if (streamInfoFromSource.getDuration() <= Duration::empty()) {
        streamInfoFromSource.setDuration(held.getDuration());
    }
    if (!streamInfoFromSource.getBitrate().isValid()) {
        streamInfoFromSource.setBitrate(held.getBitrate());
    }
    if (m_streamInfoFromSource) {
        const bool sameDuration =
                m_streamInfoFromSource->getDuration() == streamInfoFromSource.getDuration();
        const bool sameSampleRate = m_streamInfoFromSource->getSignalInfo().getSampleRate() ==
                                    streamInfoFromSource.getSignalInfo().getSampleRate();
        VERIFY_OR_DEBUG_ASSERT(sameDuration && sameSampleRate) {
            kLogger.warning() << "Varying stream properties:" << *m_streamInfoFromSource << "->"
                              << streamInfoFromSource;
        }
    }
    m_streamInfoFromSource = streamInfoFromSource;
    const bool modified = m_metadata.updateStreamInfoFromSource(streamInfoFromSource);
    DEBUG_ASSERT(getMetadata().getStreamInfo() == streamInfoFromSource);
    return modified;
}

bool operator==(const TrackRecord& lhs, const TrackRecord& rhs) {
    return lhs.m_metadata == rhs.m_metadata && lhs.m_coverInfo == rhs.m_coverInfo &&
           lhs.m_id == rhs.m_id && lhs.m_sourceSynchronizedAt == rhs.m_sourceSynchronizedAt &&
           lhs.m_dateAdded == rhs.m_dateAdded && lhs.m_fileType == rhs.m_fileType &&
           lhs.m_url == rhs.m_url && lhs.m_playCounter == rhs.m_playCounter &&
           lhs.m_color == rhs.m_color && lhs.m_mainCuePosition == rhs.m_mainCuePosition &&
           lhs.m_rating == rhs.m_rating && lhs.m_bpmLocked == rhs.m_bpmLocked &&
           lhs.m_keys == rhs.m_keys && lhs.m_headerParsed == rhs.m_headerParsed;
}

}  // namespace kwelo
