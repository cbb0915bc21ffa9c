#include "track/track.h"

#include <QThread>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "sources/metadatasource.h"
#include "track/keyfactory.h"
#include "track/keyutils.h"
#include "util/assert.h"
#include "util/logger.h"

using kwelo::audio::FramePos;

namespace {

const kwelo::Logger kLogger("Track");

// Composes a debug line only when debug messages are logged.
#define LOG_DEBUG()                        \
    if (!kwelo::Logging::debugEnabled()) { \
    } else                                 \
        kLogger.debug()

// Edits closer together than this share one undo entry.
constexpr auto kBeatsUndoMergeWindow = std::chrono::milliseconds(800);
constexpr qsizetype kMaxBeatsUndoStackSize = 10;

std::atomic<decltype(Track::StemInfoReader::maybeStemFile)> s_maybeStemFile{nullptr};
std::atomic<decltype(Track::StemInfoReader::importStemInfos)> s_importStemInfos{nullptr};

bool maybeStemFile(const QString& filePath) {
    const auto maybe = s_maybeStemFile.load(std::memory_order_acquire);
    return maybe && maybe(filePath);
}

QList<StemInfo> importStemInfos(const QString& filePath) {
    const auto import = s_importStemInfos.load(std::memory_order_acquire);
    return import ? import(filePath) : QList<StemInfo>();
}

// Different when one compares less or greater (as the library's REAL columns).
bool replayGainDiffers(const kwelo::ReplayGain& lhs, const kwelo::ReplayGain& rhs) {
    return lhs.getRatio() < rhs.getRatio() || lhs.getRatio() > rhs.getRatio() ||
           lhs.getPeak() < rhs.getPeak() || lhs.getPeak() > rhs.getPeak();
}

}  // namespace

const QString Track::kArtistTitleSeparator = QStringLiteral(" - ");

// static
void Track::setStemInfoReader(StemInfoReader reader) {
    s_maybeStemFile.store(reader.maybeStemFile, std::memory_order_release);
    s_importStemInfos.store(reader.importStemInfos, std::memory_order_release);
}

Track::Track(kwelo::FileAccess fileAccess, TrackId trackId) :
        m_changeRevision(0),
        m_fileAccess(std::move(fileAccess)),
        m_record(trackId),
        m_bDirty(false),
        m_bMarkedForMetadataExport(false),
        m_undoInProgress(false),
        m_lastBeatsChange(std::chrono::steady_clock::now()) {
}

Track::~Track() {
    if (m_pBeatsImporterPending && !m_pBeatsImporterPending->isEmpty()) {
        kLogger.warning() << "Import of beats is still pending and discarded";
    }
    if (m_pCueInfoImporterPending && !m_pCueInfoImporterPending->isEmpty()) {
        kLogger.warning() << "Import of" << m_pCueInfoImporterPending->size()
                          << "cue(s) is still pending and discarded";
    }
}

// static
TrackPointer Track::newTemporary(kwelo::FileAccess fileAccess) {
    return TrackPointer(new Track(std::move(fileAccess), TrackId()));
}

// static
TrackPointer Track::newTemporary(const QString& filePath) {
    return newTemporary(kwelo::FileAccess(kwelo::FileInfo(filePath)));
}

// ---- locking protocol ----

void Track::advanceRevisionWhileLocked() {
    if (m_changeRevision < std::numeric_limits<quint64>::max()) {
        ++m_changeRevision;
    }
}

void Track::markDirtyAndUnlock(Locker* pLock) {
    advanceRevisionWhileLocked();
    const bool wasDirty = m_bDirty;
    m_bDirty = true;
    const TrackId trackId = m_record.getId();
    pLock->unlock();
    if (trackId.isValid()) {
        if (!wasDirty) {
            emit dirty(trackId);
        }
        emit changed(trackId);
    }
}

template <typename T>
bool Track::compareAndSet(T* pField, const T& value) {
    if (*pField == value) {
        return false;
    }
    *pField = value;
    return true;
}

bool Track::setTextAndUnlock(Locker* pLock, QString* pField, const QString& text) {
    if (*pField == text) {
        pLock->unlock();
        return false;
    }
    *pField = text;
    markDirtyAndUnlock(pLock);
    return true;
}

void Track::markDirty() {
    Locker lock(&m_qMutex);
    markDirtyAndUnlock(&lock);
}

void Track::markClean() {
    Locker lock(&m_qMutex);
    const bool wasDirty = m_bDirty;
    m_bDirty = false;
    const TrackId trackId = m_record.getId();
    lock.unlock();
    if (wasDirty && trackId.isValid()) {
        emit clean(trackId);
    }
}

bool Track::isDirty() const {
    const Locker lock(&m_qMutex);
    return m_bDirty;
}

void Track::markForMetadataExport() {
    const Locker lock(&m_qMutex);
    m_bMarkedForMetadataExport = true;
}

bool Track::isMarkedForMetadataExport() const {
    const Locker lock(&m_qMutex);
    return m_bMarkedForMetadataExport;
}

std::optional<quint64> Track::projectCaptureRevision() const {
    if (!m_qMutex.tryLock()) {
        return std::nullopt;
    }
    const quint64 revision = m_changeRevision;
    m_qMutex.unlock();
    return revision;
}

// ---- identity and file ----

kwelo::FileInfo Track::getFileInfo() const {
    const Locker lock(&m_qMutex);
    return m_fileAccess.info();
}

QString Track::getLocationWhileLocked() const {
    const auto& fileInfo = m_fileAccess.info();
    if (!fileInfo.hasLocation()) {
        return QString();
    }
    return fileInfo.location();
}

QString Track::getLocation() const {
    const Locker lock(&m_qMutex);
    return getLocationWhileLocked();
}

QString Track::getDirectory() const {
    const Locker lock(&m_qMutex);
    const auto& fileInfo = m_fileAccess.info();
    if (!fileInfo.hasLocation()) {
        return QString();
    }
    return fileInfo.asQFileInfo().absolutePath();
}

void Track::relocate(kwelo::FileAccess fileAccess) {
    const Locker lock(&m_qMutex);
    m_fileAccess = std::move(fileAccess);
    advanceRevisionWhileLocked();
}

TrackId Track::getId() const {
    const Locker lock(&m_qMutex);
    return m_record.getId();
}

void Track::initId(TrackId id) {
    DEBUG_ASSERT(id.isValid());
    const Locker lock(&m_qMutex);
    if (m_record.getId() == id) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(!m_record.getId().isValid()) {
        kLogger.warning() << "Cannot change id from" << m_record.getId() << "to" << id;
        return;
    }
    m_record.setId(id);
    advanceRevisionWhileLocked();
}

void Track::resetId() {
    const Locker lock(&m_qMutex);
    m_record.setId(TrackId());
    advanceRevisionWhileLocked();
}

// ---- record ----

kwelo::TrackRecord Track::getRecord(bool* pDirty) const {
    const Locker lock(&m_qMutex);
    if (pDirty) {
        *pDirty = m_bDirty;
    }
    return m_record;
}

void Track::setHeaderParsedFromTrackDAO(bool headerParsed) {
    // Nobody else holds the track yet.
    DEBUG_ASSERT(!m_record.isHeaderParsed());
    m_record.setHeaderParsed(headerParsed);
}

void Track::analysisFinished() {
    emit analyzed();
}

// ---- texts ----

#define KWELO_TRACK_TEXT_GETTER(Getter, Expr) \
    QString Track::Getter() const {           \
        const Locker lock(&m_qMutex);         \
        return Expr;                          \
    }

KWELO_TRACK_TEXT_GETTER(getArtist, m_record.getMetadata().getTrackInfo().getArtist())
KWELO_TRACK_TEXT_GETTER(getTitle, m_record.getMetadata().getTrackInfo().getTitle())
KWELO_TRACK_TEXT_GETTER(getAlbum, m_record.getMetadata().getAlbumInfo().getTitle())
KWELO_TRACK_TEXT_GETTER(getAlbumArtist, m_record.getMetadata().getAlbumInfo().getArtist())
KWELO_TRACK_TEXT_GETTER(getComposer, m_record.getMetadata().getTrackInfo().getComposer())
KWELO_TRACK_TEXT_GETTER(getGrouping, m_record.getMetadata().getTrackInfo().getGrouping())
KWELO_TRACK_TEXT_GETTER(getYear, m_record.getMetadata().getTrackInfo().getYear())
KWELO_TRACK_TEXT_GETTER(getTrackNumber, m_record.getMetadata().getTrackInfo().getTrackNumber())
KWELO_TRACK_TEXT_GETTER(getTrackTotal, m_record.getMetadata().getTrackInfo().getTrackTotal())
KWELO_TRACK_TEXT_GETTER(getComment, m_record.getMetadata().getTrackInfo().getComment())
KWELO_TRACK_TEXT_GETTER(getGenre, m_record.getMetadata().getTrackInfo().getGenre())
KWELO_TRACK_TEXT_GETTER(getType, m_record.getFileType())
KWELO_TRACK_TEXT_GETTER(getURL, m_record.getUrl())

#undef KWELO_TRACK_TEXT_GETTER

bool Track::setTextField(QString* (*field)(kwelo::TrackRecord*),
        const QString& text,
        void (Track::*fieldChanged)(const QString&)) {
    Locker lock(&m_qMutex);
    if (!setTextAndUnlock(&lock, field(&m_record), text)) {
        return false;
    }
    if (fieldChanged) {
        emit(this->*fieldChanged)(text);
    }
    return true;
}

namespace {

QString* artistField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrArtist();
}
QString* titleField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrTitle();
}
QString* albumField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refAlbumInfo().ptrTitle();
}
QString* albumArtistField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refAlbumInfo().ptrArtist();
}
QString* composerField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrComposer();
}
QString* groupingField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrGrouping();
}
QString* yearField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrYear();
}
QString* trackNumberField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrTrackNumber();
}
QString* trackTotalField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrTrackTotal();
}
QString* commentField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrComment();
}
QString* genreField(kwelo::TrackRecord* pRecord) {
    return pRecord->refMetadata().refTrackInfo().ptrGenre();
}

}  // namespace

void Track::setArtist(const QString& artist) {
    if (setTextField(artistField, artist.trimmed(), &Track::artistChanged)) {
        emit infoChanged();
    }
}

void Track::setTitle(const QString& title) {
    if (setTextField(titleField, title.trimmed(), &Track::titleChanged)) {
        emit infoChanged();
    }
}

void Track::setAlbum(const QString& album) {
    setTextField(albumField, album.trimmed(), &Track::albumChanged);
}

void Track::setAlbumArtist(const QString& albumArtist) {
    setTextField(albumArtistField, albumArtist.trimmed(), &Track::albumArtistChanged);
}

void Track::setComposer(const QString& composer) {
    setTextField(composerField, composer.trimmed(), &Track::composerChanged);
}

void Track::setGrouping(const QString& grouping) {
    setTextField(groupingField, grouping.trimmed(), &Track::groupingChanged);
}

void Track::setYear(const QString& year) {
    setTextField(yearField, year.trimmed(), &Track::yearChanged);
}

void Track::setTrackNumber(const QString& trackNumber) {
    setTextField(trackNumberField, trackNumber.trimmed(), &Track::trackNumberChanged);
}

void Track::setTrackTotal(const QString& trackTotal) {
    setTextField(trackTotalField, trackTotal.trimmed(), &Track::trackTotalChanged);
}

void Track::setComment(const QString& comment) {
    // Kept with its blanks.
    setTextField(commentField, comment, &Track::commentChanged);
}

bool Track::updateGenre(const QString& genre) {
    return setTextField(genreField, genre, &Track::genreChanged);
}

void Track::setGenreFromTrackDAO(const QString& genre) {
    setTextField(genreField, genre, nullptr);
}

QString Track::setType(const QString& type) {
    Locker lock(&m_qMutex);
    const QString oldType = m_record.getFileType();
    if (oldType == type) {
        return oldType;
    }
    m_record.setFileType(type);
    markDirtyAndUnlock(&lock);
    return oldType;
}

void Track::setURL(const QString& url) {
    Locker lock(&m_qMutex);
    if (m_record.getUrl() == url) {
        return;
    }
    m_record.setUrl(url);
    markDirtyAndUnlock(&lock);
}

QString Track::getInfo() const {
    const Locker lock(&m_qMutex);
    const auto& trackInfo = m_record.getMetadata().getTrackInfo();
    if (!trackInfo.getArtist().trimmed().isEmpty()) {
        return trackInfo.getArtist() + kArtistTitleSeparator + trackInfo.getTitle();
    }
    if (!trackInfo.getTitle().trimmed().isEmpty()) {
        return trackInfo.getTitle();
    }
    return m_fileAccess.info().fileName();
}

QString Track::getTitleInfo() const {
    const Locker lock(&m_qMutex);
    const auto& trackInfo = m_record.getMetadata().getTrackInfo();
    if (trackInfo.getArtist().trimmed().isEmpty() && trackInfo.getTitle().trimmed().isEmpty()) {
        return m_fileAccess.info().fileName();
    }
    return trackInfo.getTitle();
}

// ---- stream properties ----

double Track::getDuration() const {
    const Locker lock(&m_qMutex);
    return m_record.getMetadata().getStreamInfo().getDuration().toDoubleSeconds();
}

int Track::getDurationSecondsInt() const {
    return static_cast<int>(std::lround(getDuration()));
}

QString Track::getDurationTextSeconds() const {
    const Locker lock(&m_qMutex);
    return m_record.getMetadata().getDurationText(kwelo::Duration::Precision::Seconds);
}

QString Track::getDurationTextCentiseconds() const {
    const Locker lock(&m_qMutex);
    return m_record.getMetadata().getDurationText(kwelo::Duration::Precision::Centiseconds);
}

QString Track::getDurationTextMilliseconds() const {
    const Locker lock(&m_qMutex);
    return m_record.getMetadata().getDurationText(kwelo::Duration::Precision::Milliseconds);
}

void Track::setDuration(kwelo::Duration duration) {
    Locker lock(&m_qMutex);
    const auto& streamInfoFromSource = m_record.getStreamInfoFromSource();
    VERIFY_OR_DEBUG_ASSERT(!streamInfoFromSource ||
                           streamInfoFromSource->getDuration() <= kwelo::Duration::empty() ||
                           streamInfoFromSource->getDuration() == duration) {
        kLogger.warning() << "Cannot override stream duration:"
                          << streamInfoFromSource->getDuration() << "->" << duration;
        return;
    }
    kwelo::audio::StreamInfo* pStreamInfo = m_record.refMetadata().ptrStreamInfo();
    if (pStreamInfo->getDuration() == duration) {
        return;
    }
    pStreamInfo->setDuration(duration);
    markDirtyAndUnlock(&lock);
    emit durationChanged();
}

void Track::setDuration(double seconds) {
    setDuration(kwelo::Duration::fromNanos(static_cast<qint64>(seconds * 1e9)));
}

kwelo::audio::SampleRate Track::getSampleRateWhileLocked() const {
    return m_record.getMetadata().getStreamInfo().getSignalInfo().getSampleRate();
}

kwelo::audio::SampleRate Track::getSampleRate() const {
    const Locker lock(&m_qMutex);
    return getSampleRateWhileLocked();
}

int Track::getBitrate() const {
    const Locker lock(&m_qMutex);
    return static_cast<int>(m_record.getMetadata().getStreamInfo().getBitrate().value());
}

void Track::setBitrate(int bitrate) {
    const kwelo::audio::Bitrate newBitrate(bitrate > 0 ? static_cast<quint32>(bitrate) : 0);
    Locker lock(&m_qMutex);
    const auto& streamInfoFromSource = m_record.getStreamInfoFromSource();
    VERIFY_OR_DEBUG_ASSERT(!streamInfoFromSource || !streamInfoFromSource->getBitrate().isValid() ||
                           streamInfoFromSource->getBitrate() == newBitrate) {
        kLogger.warning() << "Cannot override stream bitrate:" << streamInfoFromSource->getBitrate()
                          << "->" << newBitrate;
        return;
    }
    kwelo::audio::StreamInfo* pStreamInfo = m_record.refMetadata().ptrStreamInfo();
    if (pStreamInfo->getBitrate() == newBitrate) {
        return;
    }
    pStreamInfo->setBitrate(newBitrate);
    markDirtyAndUnlock(&lock);
}

void Track::setAudioProperties(const kwelo::audio::StreamInfo& streamInfo) {
    Locker lock(&m_qMutex);
    // For tracks whose stream was never opened.
    DEBUG_ASSERT(!m_record.hasStreamInfoFromSource());
    if (!compareAndSet(m_record.refMetadata().ptrStreamInfo(), streamInfo)) {
        return;
    }
    markDirtyAndUnlock(&lock);
    emit durationChanged();
}

void Track::setAudioProperties(kwelo::audio::ChannelCount channelCount,
        kwelo::audio::SampleRate sampleRate,
        kwelo::audio::Bitrate bitrate,
        kwelo::Duration duration) {
    setAudioProperties(kwelo::audio::StreamInfo(
            kwelo::audio::SignalInfo(channelCount, sampleRate), bitrate, duration));
}

// ---- play statistics, colour, rating, cover ----

QDateTime Track::getDateAdded() const {
    const Locker lock(&m_qMutex);
    return m_record.getDateAdded();
}

void Track::setDateAdded(const QDateTime& dateAdded) {
    const Locker lock(&m_qMutex);
    m_record.setDateAdded(dateAdded);
}

PlayCounter Track::getPlayCounter() const {
    const Locker lock(&m_qMutex);
    return m_record.getPlayCounter();
}

void Track::setPlayCounterAndUnlock(Locker* pLock, const PlayCounter& playCounter) {
    if (!compareAndSet(&m_record.refPlayCounter(), playCounter)) {
        pLock->unlock();
        return;
    }
    markDirtyAndUnlock(pLock);
    emit timesPlayedChanged();
}

void Track::setPlayCounter(const PlayCounter& playCounter) {
    Locker lock(&m_qMutex);
    setPlayCounterAndUnlock(&lock, playCounter);
}

void Track::updatePlayCounter(bool played) {
    Locker lock(&m_qMutex);
    PlayCounter playCounter = m_record.getPlayCounter();
    playCounter.updateLastPlayedNowAndTimesPlayed(played);
    setPlayCounterAndUnlock(&lock, playCounter);
}

void Track::updatePlayedStatusKeepPlayCount(bool played) {
    Locker lock(&m_qMutex);
    PlayCounter playCounter = m_record.getPlayCounter();
    playCounter.setPlayedFlag(played);
    setPlayCounterAndUnlock(&lock, playCounter);
}

void Track::resetPlayCounter(int timesPlayed) {
    setPlayCounter(PlayCounter(timesPlayed));
}

int Track::getTimesPlayed() const {
    const Locker lock(&m_qMutex);
    return m_record.getPlayCounter().getTimesPlayed();
}

QDateTime Track::getLastPlayedAt() const {
    const Locker lock(&m_qMutex);
    return m_record.getPlayCounter().getLastPlayedAt();
}

kwelo::RgbColor::optional_t Track::getColor() const {
    const Locker lock(&m_qMutex);
    return m_record.getColor();
}

void Track::setColor(const kwelo::RgbColor::optional_t& color) {
    Locker lock(&m_qMutex);
    if (m_record.getColor() == color) {
        return;
    }
    m_record.setColor(color);
    markDirtyAndUnlock(&lock);
    emit colorUpdated(color);
}

int Track::getRating() const {
    const Locker lock(&m_qMutex);
    return m_record.getRating();
}

void Track::setRating(int rating) {
    Locker lock(&m_qMutex);
    if (m_record.getRating() == rating) {
        return;
    }
    m_record.setRating(rating);
    markDirtyAndUnlock(&lock);
    emit ratingUpdated(rating);
}

CoverInfoRelative Track::getCoverInfo() const {
    const Locker lock(&m_qMutex);
    return m_record.getCoverInfo();
}

CoverInfo Track::getCoverInfoWithLocation() const {
    const Locker lock(&m_qMutex);
    return CoverInfo(m_record.getCoverInfo(), m_fileAccess.info().location());
}

void Track::setCoverInfo(const CoverInfoRelative& coverInfo) {
    DEBUG_ASSERT((coverInfo.type != CoverInfo::METADATA) || coverInfo.coverLocation.isEmpty());
    DEBUG_ASSERT((coverInfo.source != CoverInfo::UNKNOWN) || (coverInfo.type == CoverInfo::NONE));
    Locker lock(&m_qMutex);
    if (!compareAndSet(&m_record.refCoverInfo(), coverInfo)) {
        return;
    }
    markDirtyAndUnlock(&lock);
    emit coverArtUpdated();
}

// ---- waveforms ----

ConstWaveformPointer Track::getWaveform() const {
    const Locker lock(&m_qMutex);
    return m_waveform;
}

void Track::setWaveform(ConstWaveformPointer pWaveform) {
    {
        const Locker lock(&m_qMutex);
        m_waveform = std::move(pWaveform);
    }
    emit waveformUpdated();
}

ConstWaveformPointer Track::getWaveformSummary() const {
    const Locker lock(&m_qMutex);
    return m_waveformSummary;
}

void Track::setWaveformSummary(ConstWaveformPointer pWaveform) {
    {
        const Locker lock(&m_qMutex);
        m_waveformSummary = std::move(pWaveform);
    }
    emit waveformSummaryUpdated();
}

// ---- stems ----

QList<StemInfo> Track::getStemInfos() const {
    const Locker lock(&m_qMutex);
    return m_stemInfos;
}

bool Track::hasStem() const {
    const Locker lock(&m_qMutex);
    return !m_stemInfos.isEmpty();
}

bool Track::importPendingStemInfosWhileLocked() {
    m_stemInfos = importStemInfos(getLocationWhileLocked());
    return true;
}

// ---- beats and BPM ----

BeatsPointer Track::getBeats() const {
    const Locker lock(&m_qMutex);
    return m_pBeats;
}

kwelo::Bpm Track::beatsBpmOverTrackWhileLocked(const BeatsPointer& pBeats) const {
    if (!pBeats) {
        return kwelo::Bpm();
    }
    const auto trackEndPosition = FramePos(pBeats->getSampleRate().toDouble() * getDuration());
    return pBeats->getBpmInRange(kwelo::audio::kStartFramePos, trackEndPosition);
}

kwelo::Bpm Track::getBpmWhileLocked() const {
    const kwelo::Bpm bpm = m_record.getMetadata().getTrackInfo().getBpm();
    DEBUG_ASSERT(bpm == beatsBpmOverTrackWhileLocked(m_pBeats));
    return bpm;
}

double Track::getBpm() const {
    const Locker lock(&m_qMutex);
    const kwelo::Bpm bpm = m_record.getMetadata().getTrackInfo().getBpm();
    return bpm.isValid() ? bpm.value() : 0.0;
}

QString Track::getBpmText() const {
    return kwelo::Bpm::displayValueText(getBpm());
}

bool Track::trySetBpmWhileLocked(kwelo::Bpm bpm) {
    if (!bpm.isValid()) {
        return trySetBeatsWhileLocked(nullptr);
    }
    if (m_pBeats) {
        if (beatsBpmOverTrackWhileLocked(m_pBeats) == bpm) {
            return false;
        }
        const auto newBeats = m_pBeats->trySetBpm(bpm);
        if (!newBeats) {
            return false;
        }
        if (kwelo::Logging::debugEnabled()) {
            LOG_DEBUG() << "Updating BPM:" << getLocationWhileLocked();
        }
        return trySetBeatsWhileLocked(*newBeats);
    }
    const auto sampleRate = getSampleRateWhileLocked();
    if (!sampleRate.isValid()) {
        kLogger.warning() << "Cannot create beat grid for imported BPM" << bpm
                          << "without a valid sample rate:" << getLocationWhileLocked();
        return false;
    }
    const FramePos mainCuePosition = m_record.getMainCuePosition();
    const FramePos anchor =
            mainCuePosition.isValid() ? mainCuePosition : kwelo::audio::kStartFramePos;
    return trySetBeatsWhileLocked(kwelo::Beats::fromConstTempo(sampleRate, anchor, bpm));
}

bool Track::trySetBeatsWhileLocked(BeatsPointer pBeats, bool lockBpmAfterSet) {
    if (m_record.getBpmLocked()) {
        qDebug() << "Track is BPM-locked. Discarding new beats";
        return false;
    }
    bool modified = setBeatsWhileLocked(std::move(pBeats));
    if (m_record.getBpmLocked() != lockBpmAfterSet) {
        m_record.setBpmLocked(lockBpmAfterSet);
        modified = true;
    }
    return modified;
}

bool Track::setBeatsWhileLocked(BeatsPointer pBeats) {
    if (m_pBeats == pBeats) {
        return false;
    }
    if (m_pBeats && !m_undoInProgress) {
        if (m_undoingBeatsStack.size() >= kMaxBeatsUndoStackSize) {
            m_undoingBeatsStack.removeFirst();
        }
        const auto now = std::chrono::steady_clock::now();
        const auto elapsed = now - m_lastBeatsChange;
        m_lastBeatsChange = now;
        if (elapsed > kBeatsUndoMergeWindow) {
            m_undoingBeatsStack.append(m_pBeats);
        }
    }
    m_pBeats = std::move(pBeats);
    m_record.refMetadata().refTrackInfo().setBpm(beatsBpmOverTrackWhileLocked(m_pBeats));
    return true;
}

void Track::afterBeatsAndBpmUpdated(Locker* pLock) {
    markDirtyAndUnlock(pLock);
    emit bpmChanged();
    emit beatsUpdated();
}

bool Track::trySetBpm(kwelo::Bpm bpm) {
    Locker lock(&m_qMutex);
    if (!trySetBpmWhileLocked(bpm)) {
        return false;
    }
    afterBeatsAndBpmUpdated(&lock);
    return true;
}

bool Track::trySetBeats(BeatsPointer pBeats) {
    Locker lock(&m_qMutex);
    if (!trySetBeatsWhileLocked(std::move(pBeats))) {
        return false;
    }
    afterBeatsAndBpmUpdated(&lock);
    return true;
}

void Track::undoBeatsChange() {
    // The stack is only looked at under the lock.
    const Locker lock(&m_qMutex);
    if (m_undoingBeatsStack.isEmpty()) {
        return;
    }
    m_undoInProgress = true;
    BeatsPointer pPreviousBeats = m_undoingBeatsStack.takeLast();
    trySetBeats(std::move(pPreviousBeats));
    m_undoInProgress = false;
}

bool Track::canUndoBeatsChange() const {
    const Locker lock(&m_qMutex);
    return !m_undoingBeatsStack.isEmpty();
}

bool Track::isBpmLocked() const {
    const Locker lock(&m_qMutex);
    return m_record.getBpmLocked();
}

void Track::setBpmLocked(bool bpmLocked) {
    Locker lock(&m_qMutex);
    if (m_record.getBpmLocked() == bpmLocked) {
        return;
    }
    m_record.setBpmLocked(bpmLocked);
    markDirtyAndUnlock(&lock);
    emit bpmLockChanged(bpmLocked);
}

Track::ImportStatus Track::tryImportBeats(
        kwelo::BeatsImporterPointer pBeatsImporter, bool lockBpmAfterSet) {
    Locker lock(&m_qMutex);
    VERIFY_OR_DEBUG_ASSERT(pBeatsImporter) {
        return ImportStatus::Complete;
    }
    DEBUG_ASSERT(!m_pBeatsImporterPending);
    m_pBeatsImporterPending = std::move(pBeatsImporter);
    if (m_pBeatsImporterPending->isEmpty()) {
        m_pBeatsImporterPending.reset();
        return ImportStatus::Complete;
    }
    if (m_record.hasStreamInfoFromSource()) {
        if (m_record.getBpmLocked()) {
            // Stays pending.
            return ImportStatus::Complete;
        }
        const bool modified = importPendingBeatsWhileLocked();
        if (m_record.getBpmLocked() != lockBpmAfterSet) {
            m_record.setBpmLocked(lockBpmAfterSet);
            afterBeatsAndBpmUpdated(&lock);
        } else if (modified) {
            afterBeatsAndBpmUpdated(&lock);
        }
        return ImportStatus::Complete;
    }
    if (kwelo::Logging::debugEnabled()) {
        LOG_DEBUG() << "Import of beats is pending until the actual sample rate becomes "
                       "available";
    }
    // Beats that do not fit the imported ones must not be used meanwhile.
    if (trySetBeatsWhileLocked(nullptr, lockBpmAfterSet)) {
        afterBeatsAndBpmUpdated(&lock);
    }
    return ImportStatus::Pending;
}

Track::ImportStatus Track::getBeatsImportStatus() const {
    const Locker lock(&m_qMutex);
    return (m_pBeatsImporterPending && !m_pBeatsImporterPending->isEmpty())
                   ? ImportStatus::Pending
                   : ImportStatus::Complete;
}

bool Track::importPendingBeatsWhileLocked() {
    if (!m_pBeatsImporterPending) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(!m_pBeatsImporterPending->isEmpty()) {
        m_pBeatsImporterPending.reset();
        return false;
    }
    const auto& streamInfoFromSource = m_record.getStreamInfoFromSource();
    DEBUG_ASSERT(streamInfoFromSource);
    DEBUG_ASSERT(!streamInfoFromSource || streamInfoFromSource->getSignalInfo().getSampleRate() ==
                                                  getSampleRateWhileLocked());
    BeatsPointer pBeats =
            m_pBeatsImporterPending->importBeatsAndApplyTimingOffset(getLocationWhileLocked(),
                    getType(), streamInfoFromSource.value_or(kwelo::audio::StreamInfo()));
    DEBUG_ASSERT(m_pBeatsImporterPending->isEmpty());
    m_pBeatsImporterPending.reset();
    // Finishing a deferred import neither checks nor changes the BPM lock.
    return setBeatsWhileLocked(std::move(pBeats));
}

// ---- keys ----

Keys Track::getKeys() const {
    const Locker lock(&m_qMutex);
    return m_record.getKeys();
}

kwelo::track::io::key::ChromaticKey Track::getKey() const {
    const Locker lock(&m_qMutex);
    return m_record.getKeys().getGlobalKey();
}

double Track::getTuningFrequencyHz() const {
    const Locker lock(&m_qMutex);
    return m_record.getKeys().getGlobalTuningFrequencyHz();
}

QString Track::getKeyText() const {
    const auto key = getKey();
    // Rendered outside the lock: the notation has a lock of its own.
    return KeyUtils::keyToString(key, KeyUtils::KeyNotation::Custom);
}

void Track::afterKeysUpdated(Locker* pLock) {
    markDirtyAndUnlock(pLock);
    emit keyChanged();
}

void Track::setKeys(const Keys& keys) {
    Locker lock(&m_qMutex);
    m_record.setKeys(keys);
    afterKeysUpdated(&lock);
}

void Track::resetKeys() {
    setKeys(Keys());
}

void Track::setKeyText(const QString& keyText, kwelo::track::io::key::Source keySource) {
    Locker lock(&m_qMutex);
    if (m_record.updateGlobalKeyNormalizeText(keyText, keySource) !=
            kwelo::TrackRecord::UpdateResult::Updated) {
        return;
    }
    afterKeysUpdated(&lock);
}

void Track::setKeyTextByUser(const QString& keyText) {
    setKeyText(keyText, kwelo::track::io::key::USER);
}

// ---- replay gain ----

kwelo::ReplayGain Track::getReplayGain() const {
    const Locker lock(&m_qMutex);
    return m_record.getMetadata().getTrackInfo().getReplayGain();
}

void Track::setReplayGain(const kwelo::ReplayGain& replayGain) {
    Locker lock(&m_qMutex);
    kwelo::TrackInfo& trackInfo = m_record.refMetadata().refTrackInfo();
    if (!replayGainDiffers(trackInfo.getReplayGain(), replayGain)) {
        return;
    }
    trackInfo.setReplayGain(replayGain);
    markDirtyAndUnlock(&lock);
    emit replayGainUpdated(replayGain);
}

void Track::adjustReplayGainFromPregain(double gain, const QString& requestingPlayerGroup) {
    Locker lock(&m_qMutex);
    kwelo::TrackInfo& trackInfo = m_record.refMetadata().refTrackInfo();
    kwelo::ReplayGain replayGain = trackInfo.getReplayGain();
    replayGain.setRatio(replayGain.getRatio() * gain);
    if (!replayGainDiffers(trackInfo.getReplayGain(), replayGain)) {
        return;
    }
    trackInfo.setReplayGain(replayGain);
    markDirtyAndUnlock(&lock);
    emit replayGainAdjusted(replayGain, requestingPlayerGroup);
}

// ---- cues ----

void Track::connectCue(const CuePointer& pCue) {
    connect(pCue.get(), &Cue::updated, this, &Track::slotCueUpdated);
}

void Track::disconnectCue(const CuePointer& pCue) {
    disconnect(pCue.get(), nullptr, this, nullptr);
}

void Track::slotCueUpdated() {
    markDirty();
    emit cuesUpdated();
}

FramePos Track::getMainCuePosition() const {
    const Locker lock(&m_qMutex);
    return m_record.getMainCuePosition();
}

void Track::setMainCuePosition(FramePos position) {
    Locker lock(&m_qMutex);
    if (m_record.getMainCuePosition() == position) {
        return;
    }
    m_record.setMainCuePosition(position);
    CuePointer pMainCue = findCueByType(kwelo::CueType::MainCue);
    if (position.isValid()) {
        if (pMainCue) {
            pMainCue->setStartPosition(position);
        } else {
            pMainCue = CuePointer(new Cue(kwelo::CueType::MainCue, Cue::kNoHotCue, position,
                    FramePos(), kwelo::PredefinedColorPalettes::kDefaultCueColor));
            pMainCue->moveToThread(thread());
            connectCue(pMainCue);
            m_cuePoints.append(pMainCue);
        }
    } else if (pMainCue) {
        disconnectCue(pMainCue);
        m_cuePoints.removeOne(pMainCue);
    }
    markDirtyAndUnlock(&lock);
    emit cuesUpdated();
}

CuePointer Track::createAndAddCue(kwelo::CueType type,
        int hotCueIndex,
        FramePos startPosition,
        FramePos endPosition,
        kwelo::RgbColor color) {
    VERIFY_OR_DEBUG_ASSERT(
            hotCueIndex == Cue::kNoHotCue || hotCueIndex >= kwelo::kFirstHotCueIndex) {
        return CuePointer();
    }
    VERIFY_OR_DEBUG_ASSERT(startPosition.isValid() || endPosition.isValid()) {
        return CuePointer();
    }
    CuePointer pCue(new Cue(type, hotCueIndex, startPosition, endPosition, color));
    // Queued cue signals are delivered in the track's thread.
    pCue->moveToThread(thread());
    connectCue(pCue);
    Locker lock(&m_qMutex);
    m_cuePoints.append(pCue);
    markDirtyAndUnlock(&lock);
    emit cuesUpdated();
    return pCue;
}

CuePointer Track::findCueByType(kwelo::CueType type) const {
    // There are many hotcues: look them up by index.
    VERIFY_OR_DEBUG_ASSERT(type != kwelo::CueType::HotCue) {
        return CuePointer();
    }
    const Locker lock(&m_qMutex);
    for (const CuePointer& pCue : m_cuePoints) {
        if (pCue->getType() == type) {
            return pCue;
        }
    }
    return CuePointer();
}

CuePointer Track::findCueById(DbId id) const {
    const Locker lock(&m_qMutex);
    for (const CuePointer& pCue : m_cuePoints) {
        if (pCue->getId() == id) {
            return pCue;
        }
    }
    return CuePointer();
}

CuePointer Track::findHotcueByIndex(int idx) const {
    const Locker lock(&m_qMutex);
    for (const CuePointer& pCue : m_cuePoints) {
        if (pCue->getHotCue() == idx) {
            return pCue;
        }
    }
    return CuePointer();
}

void Track::removeCue(const CuePointer& pCue) {
    if (!pCue) {
        return;
    }
    Locker lock(&m_qMutex);
    disconnectCue(pCue);
    m_cuePoints.removeOne(pCue);
    if (pCue->getType() == kwelo::CueType::MainCue) {
        m_record.setMainCuePosition(kwelo::audio::kStartFramePos);
    }
    markDirtyAndUnlock(&lock);
    emit cuesUpdated();
}

void Track::removeCuesOfType(kwelo::CueType type) {
    Locker lock(&m_qMutex);
    bool removed = false;
    for (auto it = m_cuePoints.begin(); it != m_cuePoints.end();) {
        const CuePointer& pCue = *it;
        if (pCue->getType() != type) {
            ++it;
            continue;
        }
        disconnectCue(pCue);
        if (type == kwelo::CueType::MainCue) {
            m_record.setMainCuePosition(kwelo::audio::kStartFramePos);
        }
        it = m_cuePoints.erase(it);
        removed = true;
    }
    if (!removed) {
        return;
    }
    if (type == kwelo::CueType::Loop) {
        emit loopRemove();
    }
    markDirtyAndUnlock(&lock);
    emit cuesUpdated();
}

void Track::removeTempLoopCue() {
    Locker lock(&m_qMutex);
    for (auto it = m_cuePoints.begin(); it != m_cuePoints.end(); ++it) {
        const CuePointer& pCue = *it;
        if (pCue->getType() == kwelo::CueType::Loop && pCue->getHotCue() == Cue::kNoHotCue) {
            disconnectCue(pCue);
            m_cuePoints.erase(it);
            markDirtyAndUnlock(&lock);
            emit cuesUpdated();
            return;
        }
    }
}

QList<CuePointer> Track::getCuePoints() const {
    const Locker lock(&m_qMutex);
    return m_cuePoints;
}

void Track::setCuePoints(const QList<CuePointer>& cuePoints) {
    for (const CuePointer& pCue : cuePoints) {
        if (pCue->thread() != thread()) {
            pCue->moveToThread(thread());
        }
    }
    Locker lock(&m_qMutex);
    setCuePointsMarkDirtyAndUnlock(&lock, cuePoints);
}

void Track::setCuePointsMarkDirtyAndUnlock(Locker* pLock, const QList<CuePointer>& cuePoints) {
    if (!setCuePointsWhileLocked(cuePoints)) {
        pLock->unlock();
        return;
    }
    markDirtyAndUnlock(pLock);
    emit cuesUpdated();
}

bool Track::setCuePointsWhileLocked(const QList<CuePointer>& cuePoints) {
    if (m_cuePoints.isEmpty() && cuePoints.isEmpty()) {
        return false;
    }
    for (const CuePointer& pCue : std::as_const(m_cuePoints)) {
        disconnectCue(pCue);
    }
    m_cuePoints = cuePoints;
    for (const CuePointer& pCue : std::as_const(m_cuePoints)) {
        DEBUG_ASSERT(pCue->thread() == thread());
        connectCue(pCue);
        if (pCue->getType() == kwelo::CueType::MainCue) {
            m_record.setMainCuePosition(pCue->getPosition());
        }
    }
    return true;
}

void Track::swapHotcues(int a, int b) {
    VERIFY_OR_DEBUG_ASSERT(a != b) {
        qWarning() << "Track::swapHotcues rejected," << a << "==" << b;
        return;
    }
    // A negative index would pick a cue that is no hotcue (the main cue,
    // a temporary loop) and turn it into one.
    VERIFY_OR_DEBUG_ASSERT(a >= kwelo::kFirstHotCueIndex && b >= kwelo::kFirstHotCueIndex) {
        qWarning() << "Track::swapHotcues rejected," << a << "or" << b << "is no hotcue index";
        return;
    }
    Locker lock(&m_qMutex);
    const CuePointer pCueA = findHotcueByIndex(a);
    const CuePointer pCueB = findHotcueByIndex(b);
    if (!pCueA && !pCueB) {
        return;
    }
    if (pCueA) {
        pCueA->setHotCue(b);
    }
    if (pCueB) {
        pCueB->setHotCue(a);
    }
    // Renumbered cues must be saved.
    markDirtyAndUnlock(&lock);
    emit cuesUpdated();
}

void Track::setHotcueIndicesSortedByPosition(HotcueSortMode sortMode) {
    Locker lock(&m_qMutex);
    struct HotcueAndPosition {
        CuePointer pCue;
        int hotcue;
        FramePos position;
    };
    QList<HotcueAndPosition> hotcues;
    for (const CuePointer& pCue : std::as_const(m_cuePoints)) {
        const int hotcue = pCue->getHotCue();
        const auto type = pCue->getType();
        if (hotcue != Cue::kNoHotCue &&
                (type == kwelo::CueType::HotCue || type == kwelo::CueType::Loop ||
                        type == kwelo::CueType::Jump)) {
            hotcues.append(HotcueAndPosition{pCue, hotcue, pCue->getPosition()});
        }
    }
    std::stable_sort(hotcues.begin(), hotcues.end(),
            [](const HotcueAndPosition& x, const HotcueAndPosition& y) {
                DEBUG_ASSERT(x.position.isValid() && y.position.isValid());
                if (x.position == y.position) {
                    return x.hotcue < y.hotcue;
                }
                return x.position < y.position;
            });
    if (sortMode == HotcueSortMode::KeepOffsets) {
        QList<int> indices;
        indices.reserve(hotcues.size());
        for (const auto& hotcue : std::as_const(hotcues)) {
            indices.append(hotcue.hotcue);
        }
        std::sort(indices.begin(), indices.end());
        DEBUG_ASSERT(indices.size() == hotcues.size());
        for (qsizetype i = 0; i < hotcues.size(); ++i) {
            hotcues[i].pCue->setHotCue(indices[i]);
        }
    } else {
        for (qsizetype i = 0; i < hotcues.size(); ++i) {
            hotcues[i].pCue->setHotCue(static_cast<int>(i));
        }
    }
    markDirtyAndUnlock(&lock);
    emit cuesUpdated();
}

void Track::shiftCuePositionsMillis(double milliseconds) {
    Locker lock(&m_qMutex);
    const auto& streamInfoFromSource = m_record.getStreamInfoFromSource();
    VERIFY_OR_DEBUG_ASSERT(streamInfoFromSource) {
        return;
    }
    const auto sampleRate = streamInfoFromSource->getSignalInfo().getSampleRate();
    DEBUG_ASSERT(sampleRate.isValid());
    const double frames = sampleRate.toDouble() * milliseconds * 0.001;
    for (const CuePointer& pCue : std::as_const(m_cuePoints)) {
        pCue->shiftPositionFrames(frames);
    }
    markDirtyAndUnlock(&lock);
}

Track::ImportStatus Track::importCueInfos(
        std::unique_ptr<kwelo::CueInfoImporter> pCueInfoImporter) {
    Locker lock(&m_qMutex);
    VERIFY_OR_DEBUG_ASSERT(pCueInfoImporter && !pCueInfoImporter->isEmpty()) {
        return ImportStatus::Complete;
    }
    DEBUG_ASSERT(!m_pCueInfoImporterPending);
    m_pCueInfoImporterPending = std::move(pCueInfoImporter);
    if (m_record.hasStreamInfoFromSource()) {
        importPendingCueInfosMarkDirtyAndUnlock(&lock);
        return ImportStatus::Complete;
    }
    if (kwelo::Logging::debugEnabled()) {
        LOG_DEBUG() << "Import of" << m_pCueInfoImporterPending->size()
                    << "cue(s) is pending until the actual sample rate becomes available";
    }
    return ImportStatus::Pending;
}

Track::ImportStatus Track::getCueImportStatus() const {
    const Locker lock(&m_qMutex);
    return (m_pCueInfoImporterPending && !m_pCueInfoImporterPending->isEmpty())
                   ? ImportStatus::Pending
                   : ImportStatus::Complete;
}

void Track::importPendingCueInfosMarkDirtyAndUnlock(Locker* pLock) {
    if (!importPendingCueInfosWhileLocked()) {
        pLock->unlock();
        return;
    }
    markDirtyAndUnlock(pLock);
    emit cuesUpdated();
}

bool Track::importPendingCueInfosWhileLocked() {
    if (!m_pCueInfoImporterPending) {
        return false;
    }
    VERIFY_OR_DEBUG_ASSERT(!m_pCueInfoImporterPending->isEmpty()) {
        m_pCueInfoImporterPending.reset();
        return false;
    }
    const auto& streamInfoFromSource = m_record.getStreamInfoFromSource();
    DEBUG_ASSERT(streamInfoFromSource);
    DEBUG_ASSERT(!streamInfoFromSource || streamInfoFromSource->getSignalInfo().getSampleRate() ==
                                                  getSampleRateWhileLocked());
    const kwelo::audio::SignalInfo signalInfo =
            streamInfoFromSource ? streamInfoFromSource->getSignalInfo()
                                 : m_record.getMetadata().getStreamInfo().getSignalInfo();
    const auto sampleRate = signalInfo.getSampleRate();
    QList<CuePointer> cuePoints;
    cuePoints.reserve(m_cuePoints.size() + m_pCueInfoImporterPending->size());
    for (const CuePointer& pCue : std::as_const(m_cuePoints)) {
        if (m_pCueInfoImporterPending->hasCueOfType(pCue->getType())) {
            qWarning() << "Skipping import of Serato cues because Kwelo Hotcues are already "
                          "set. Reset them first via the track context menu.";
            m_pCueInfoImporterPending.reset();
            return false;
        }
        cuePoints.append(pCue);
    }
    const QList<kwelo::CueInfo> cueInfos =
            m_pCueInfoImporterPending->importCueInfosAndApplyTimingOffset(
                    getLocationWhileLocked(), getType(), signalInfo);
    for (const kwelo::CueInfo& cueInfo : cueInfos) {
        CuePointer pCue(new Cue(cueInfo, sampleRate, true));
        pCue->moveToThread(thread());
        cuePoints.append(pCue);
    }
    m_pCueInfoImporterPending.reset();
    return setCuePointsWhileLocked(cuePoints);
}

// ---- metadata synchronisation with the file ----

kwelo::TrackMetadata Track::getMetadata(
        kwelo::TrackRecord::SourceSyncStatus* pSourceSyncStatus) const {
    const Locker lock(&m_qMutex);
    if (pSourceSyncStatus) {
        *pSourceSyncStatus = m_record.checkSourceSyncStatus(m_fileAccess.info());
    }
    return m_record.getMetadata();
}

bool Track::checkSourceSynchronized() const {
    kwelo::TrackRecord::SourceSyncStatus status;
    getMetadata(&status);
    return status == kwelo::TrackRecord::SourceSyncStatus::Synchronized;
}

bool Track::hasStreamInfoFromSource() const {
    const Locker lock(&m_qMutex);
    return m_record.hasStreamInfoFromSource();
}

QDateTime Track::getSourceSynchronizedAt() const {
    const Locker lock(&m_qMutex);
    return m_record.getSourceSynchronizedAt();
}

void Track::setSourceSynchronizedAt(const QDateTime& sourceSynchronizedAt) {
    DEBUG_ASSERT(!sourceSynchronizedAt.isValid() || sourceSynchronizedAt.timeSpec() == Qt::UTC);
    Locker lock(&m_qMutex);
    if (m_record.getSourceSynchronizedAt() == sourceSynchronizedAt) {
        return;
    }
    m_record.setSourceSynchronizedAt(sourceSynchronizedAt);
    markDirtyAndUnlock(&lock);
}

void Track::replaceMetadataFromSource(
        kwelo::TrackMetadata importedMetadata, const QDateTime& sourceSynchronizedAt) {
    // The other program's beats and cues wait for their own import.
    const auto& importedSeratoTags = importedMetadata.getTrackInfo().getSeratoTags();
    kwelo::BeatsImporterPointer pSeratoBeatsImporter = importedSeratoTags.importBeats();
    const bool seratoBpmLocked = importedSeratoTags.isBpmLocked();
    std::unique_ptr<kwelo::CueInfoImporter> pSeratoCuesImporter =
            importedSeratoTags.createCueInfoImporter();
    const kwelo::Bpm importedBpm = importedMetadata.getTrackInfo().getBpm();
    const QString importedKeyText = importedMetadata.getTrackInfo().getKeyText();

    Locker lock(&m_qMutex);
    // The record replacement itself changes neither BPM nor keys.
    importedMetadata.refTrackInfo().setBpm(getBpmWhileLocked());
    importedMetadata.refTrackInfo().setKeyText(m_record.getMetadata().getTrackInfo().getKeyText());

    const kwelo::ReplayGain oldReplayGain = m_record.getMetadata().getTrackInfo().getReplayGain();
    const bool recordModified =
            m_record.replaceMetadataFromSource(std::move(importedMetadata), sourceSynchronizedAt);
    const kwelo::ReplayGain newReplayGain = m_record.getMetadata().getTrackInfo().getReplayGain();

    bool beatsModified = false;
    if (importedBpm.isValid() && (!m_pBeats || !beatsBpmOverTrackWhileLocked(m_pBeats).isValid())) {
        beatsModified = trySetBpmWhileLocked(importedBpm);
    }

    bool keysModified = false;
    const Keys importedKeys = KeyFactory::makeBasicKeysKeepText(
            importedKeyText, kwelo::track::io::key::FILE_METADATA);
    if (importedKeys.getGlobalKey() != kwelo::track::io::key::INVALID &&
            m_record.getMetadata().getTrackInfo().getKeyText() != importedKeyText) {
        // Emits keyChanged() while the lock is still held.
        setKeys(importedKeys);
        keysModified = true;
    }

    bool colorModified = false;
    const auto seratoColor = m_record.getMetadata().getTrackInfo().getSeratoTags().getTrackColor();
    if (seratoColor && *seratoColor != m_record.getColor()) {
        m_record.setColor(*seratoColor);
        colorModified = true;
    }
    const kwelo::RgbColor::optional_t newColor = m_record.getColor();

    if (!recordModified && !beatsModified && !keysModified && !colorModified) {
        return;
    }
    markDirtyAndUnlock(&lock);
    if (beatsModified) {
        emit bpmChanged();
        emit beatsUpdated();
    }
    if (keysModified) {
        emit keyChanged();
    }
    if (replayGainDiffers(oldReplayGain, newReplayGain)) {
        emit replayGainUpdated(newReplayGain);
    }
    if (colorModified) {
        emit colorUpdated(newColor);
    }
    emitChangedSignalsForAllMetadata();

    if (pSeratoBeatsImporter) {
        LOG_DEBUG() << "Importing Serato beats";
        tryImportBeats(std::move(pSeratoBeatsImporter), seratoBpmLocked);
    }
    if (pSeratoCuesImporter) {
        LOG_DEBUG() << "Importing Serato cues";
        importCueInfos(std::move(pSeratoCuesImporter));
    }
}

bool Track::mergeExtraMetadataFromSource(const kwelo::TrackMetadata& importedMetadata) {
    Locker lock(&m_qMutex);
    if (!m_record.mergeExtraMetadataFromSource(importedMetadata)) {
        return false;
    }
    markDirtyAndUnlock(&lock);
    emitChangedSignalsForAllMetadata();
    return true;
}

bool Track::replaceRecord(kwelo::TrackRecord newRecord, BeatsPointer pOptionalBeats) {
    const kwelo::ReplayGain newReplayGain = newRecord.getMetadata().getTrackInfo().getReplayGain();
    const kwelo::RgbColor::optional_t newColor = newRecord.getColor();
    const int newRating = newRecord.getRating();
    const bool newBpmLocked = newRecord.getBpmLocked();

    Locker lock(&m_qMutex);
    const bool recordUnchanged = m_record == newRecord;
    if (recordUnchanged && !pOptionalBeats) {
        return false;
    }
    const kwelo::RgbColor::optional_t oldColor = m_record.getColor();
    const kwelo::ReplayGain oldReplayGain = m_record.getMetadata().getTrackInfo().getReplayGain();
    const int oldRating = m_record.getRating();
    const bool oldBpmLocked = m_record.getBpmLocked();

    bool beatsModified;
    if (pOptionalBeats) {
        beatsModified = trySetBeatsWhileLocked(std::move(pOptionalBeats));
        if (!beatsModified && recordUnchanged) {
            return false;
        }
    } else {
        beatsModified = trySetBpmWhileLocked(newRecord.getMetadata().getTrackInfo().getBpm());
    }
    // The record stays consistent with the beats.
    newRecord.refMetadata().refTrackInfo().setBpm(getBpmWhileLocked());
    m_record = std::move(newRecord);

    markDirtyAndUnlock(&lock);
    if (beatsModified) {
        emit beatsUpdated();
    }
    if (oldBpmLocked != newBpmLocked) {
        emit bpmLockChanged(newBpmLocked);
    }
    if (replayGainDiffers(oldReplayGain, newReplayGain)) {
        emit replayGainUpdated(newReplayGain);
    }
    if (oldColor != newColor) {
        emit colorUpdated(newColor);
    }
    if (oldRating != newRating) {
        emit ratingUpdated(newRating);
    }
    emitChangedSignalsForAllMetadata();
    return true;
}

void Track::updateStreamInfoFromSource(kwelo::audio::StreamInfo&& streamInfo) {
    Locker lock(&m_qMutex);
    advanceRevisionWhileLocked();
    const bool streamInfoModified = m_record.updateStreamInfoFromSource(std::move(streamInfo));

    const bool importBeats = m_pBeatsImporterPending && !m_pBeatsImporterPending->isEmpty();
    const bool importCueInfos = m_pCueInfoImporterPending && !m_pCueInfoImporterPending->isEmpty();
    const bool importStems = maybeStemFile(getLocationWhileLocked());

    bool beatsImported = false;
    bool cuesImported = false;
    bool stemsImported = false;
    if (importBeats) {
        LOG_DEBUG() << "Finishing deferred import of beats because stream audio "
                       "properties are available now";
        beatsImported = importPendingBeatsWhileLocked();
    }
    if (importCueInfos) {
        LOG_DEBUG() << "Finishing deferred import of" << m_pCueInfoImporterPending->size()
                    << "cue(s) because stream audio properties are available now";
        cuesImported = importPendingCueInfosWhileLocked();
    }
    if (importStems) {
        LOG_DEBUG() << "Importing stem(s) info";
        stemsImported = importPendingStemInfosWhileLocked();
    }

    if (!beatsImported && !cuesImported && !stemsImported) {
        // Also when imports were pending but changed nothing: the new stream
        // properties must be saved and shown.
        if (streamInfoModified) {
            markDirtyAndUnlock(&lock);
            emit durationChanged();
        }
        return;
    }
    if (beatsImported) {
        afterBeatsAndBpmUpdated(&lock);
    } else {
        markDirtyAndUnlock(&lock);
        emit durationChanged();
    }
    if (cuesImported) {
        emit cuesUpdated();
    }
    if (stemsImported) {
        emit stemsUpdated();
    }
}

bool Track::exportSeratoMetadata() {
    const auto& streamInfoFromSource = m_record.getStreamInfoFromSource();
    VERIFY_OR_DEBUG_ASSERT(streamInfoFromSource &&
                           streamInfoFromSource->getSignalInfo().isValid() &&
                           streamInfoFromSource->getDuration() > kwelo::Duration::empty()) {
        kLogger.warning() << "Cannot write Serato metadata because signal info and/or duration "
                             "is not available:"
                          << getLocationWhileLocked();
        return false;
    }
    kwelo::SeratoTags* pSeratoTags = m_record.refMetadata().refTrackInfo().ptrSeratoTags();
    if (pSeratoTags->hasFailedParse()) {
        kLogger.warning() << "Refusing to overwrite Serato metadata that failed to parse:"
                          << getLocationWhileLocked();
        return false;
    }
    const auto signalInfo = streamInfoFromSource->getSignalInfo();
    pSeratoTags->setTrackColor(getColor());
    pSeratoTags->setBpmLocked(isBpmLocked());
    QList<kwelo::CueInfo> cueInfos;
    cueInfos.reserve(m_cuePoints.size());
    for (const CuePointer& pCue : std::as_const(m_cuePoints)) {
        cueInfos.append(pCue->getCueInfo(signalInfo.getSampleRate()));
    }
    const double timingOffsetMillis = kwelo::SeratoTags::guessTimingOffsetMillis(
            getLocationWhileLocked(), getType(), signalInfo);
    pSeratoTags->setCueInfos(cueInfos, timingOffsetMillis);
    pSeratoTags->setBeats(
            m_pBeats, signalInfo, streamInfoFromSource->getDuration(), timingOffsetMillis);
    return true;
}

ExportTrackMetadataResult Track::exportMetadata(
        const kwelo::MetadataSource& metadataSource, const SyncTrackMetadataParams& syncParams) {
    using SourceSyncStatus = kwelo::TrackRecord::SourceSyncStatus;
    // Held during the whole file read and write.
    const Locker lock(&m_qMutex);
    const kwelo::FileInfo fileInfo = m_fileAccess.info();
    const QString location = getLocationWhileLocked();
    switch (m_record.checkSourceSyncStatus(fileInfo)) {
        case SourceSyncStatus::Void:
            kLogger.warning() << "Skipping export of metadata into untagged file" << location;
            return ExportTrackMetadataResult::Skipped;
        case SourceSyncStatus::Undated:
            LOG_DEBUG() << "Exporting metadata into file" << location
                        << "with unknown synchronization status";
            break;
        case SourceSyncStatus::Synchronized:
            LOG_DEBUG() << "Exporting metadata into file" << location;
            break;
        case SourceSyncStatus::Outdated: {
            const QDateTime fileSynchronizedAt =
                    kwelo::MetadataSource::getFileSynchronizedAt(fileInfo.toQFile());
            DEBUG_ASSERT(fileSynchronizedAt.isValid());
            DEBUG_ASSERT(m_record.getSourceSynchronizedAt().isValid());
            DEBUG_ASSERT(m_record.getSourceSynchronizedAt() < fileSynchronizedAt);
            kLogger.warning() << "Exporting and overwriting metadata into file" << location
                              << "even though the file has been modified at" << fileSynchronizedAt
                              << "after the last library synchronization at"
                              << m_record.getSourceSynchronizedAt();
            break;
        }
        case SourceSyncStatus::Undefined:
            kLogger.warning() << "Failed to export metadata into missing or inaccessible file"
                              << location;
            return ExportTrackMetadataResult::Failed;
        default:
            DEBUG_ASSERT(!"unreachable");
            return ExportTrackMetadataResult::Failed;
    }

    kwelo::TrackMetadata importedFromFile;
    const auto importResult =
            metadataSource.importTrackMetadataAndCoverImage(&importedFromFile, nullptr, false)
                    .first;
    bool seratoExported = false;
    kwelo::TrackMetadata trackMetadata;
    if (importResult != kwelo::MetadataSource::ImportResult::Succeeded) {
        if (!m_bMarkedForMetadataExport) {
            kLogger.warning() << "Skip exporting of track metadata after failure to import "
                                 "tags from file:"
                              << location;
            return ExportTrackMetadataResult::Skipped;
        }
        kLogger.info() << "Adding or overwriting tags after failure to import tags from file:"
                       << location;
        if (importResult == kwelo::MetadataSource::ImportResult::Unavailable &&
                syncParams.syncSeratoMetadata) {
            seratoExported = exportSeratoMetadata();
            if (seratoExported) {
                advanceRevisionWhileLocked();
            }
        }
        trackMetadata = m_record.getMetadata();
        trackMetadata.normalizeBeforeExport();
        if (!seratoExported) {
            // What Serato data the file holds is unknown: the tag writers
            // leave Serato data alone for a set that failed to parse.
            trackMetadata.refTrackInfo().ptrSeratoTags()->setBeatGridParserStatus(
                    kwelo::SeratoTags::ParserStatus::Failed);
        }
    } else {
        m_record.mergeExtraMetadataFromSource(importedFromFile);
        advanceRevisionWhileLocked();
        if (syncParams.syncSeratoMetadata) {
            if (importedFromFile.getTrackInfo().getSeratoTags().hasFailedParse()) {
                // The file gained Serato data since it was imported.
                kLogger.warning() << "Refusing to overwrite Serato metadata that failed to parse:"
                                  << location;
            } else {
                seratoExported = exportSeratoMetadata();
            }
        }
        trackMetadata = m_record.getMetadata();
        trackMetadata.normalizeBeforeExport();
        if (!seratoExported) {
            // Whatever Serato data the file holds now goes back unchanged.
            trackMetadata.refTrackInfo().setSeratoTags(
                    importedFromFile.getTrackInfo().getSeratoTags());
        }
        const double tuningFrequencyHz = m_record.getKeys().getGlobalTuningFrequencyHz();
        if (tuningFrequencyHz > 0) {
            QString keyText = trackMetadata.getTrackInfo().getKeyText();
            if (keyText.isEmpty()) {
                const auto key = m_record.getKeys().getGlobalKey();
                if (key != kwelo::track::io::key::INVALID) {
                    keyText = KeyUtils::keyToString(key, KeyUtils::KeyNotation::Custom);
                }
            }
            if (!keyText.isEmpty()) {
                // 1/440: cents relative to concert pitch.
                const long cents =
                        std::lround(1200 * std::log2(tuningFrequencyHz * 0.0022727272727272726));
                const QString centsText =
                        cents >= 0 ? QStringLiteral("+%1").arg(cents) : QString::number(cents);
                trackMetadata.refTrackInfo().setKeyText(
                        QStringLiteral("%1 %2").arg(keyText, centsText));
            }
        }
        if (!m_bMarkedForMetadataExport && !trackMetadata.anyFileTagsModified(importedFromFile,
                                                   kwelo::Bpm::Comparison::Integer)) {
            if (kwelo::Logging::debugEnabled()) {
                LOG_DEBUG() << "Skip exporting of unmodified track metadata into file:" << location;
            }
            return ExportTrackMetadataResult::Skipped;
        }
    }

    m_bMarkedForMetadataExport = false;
    LOG_DEBUG() << "Old metadata (imported)" << importedFromFile;
    LOG_DEBUG() << "New metadata (modified)" << trackMetadata;
    const auto [exportResult, sourceSynchronizedAt] =
            metadataSource.exportTrackMetadata(trackMetadata);
    switch (exportResult) {
        case kwelo::MetadataSource::ExportResult::Succeeded:
            m_record.updateSourceSynchronizedAt(sourceSynchronizedAt);
            if (kwelo::Logging::debugEnabled()) {
                LOG_DEBUG() << "Exported track metadata:" << location;
            }
            return ExportTrackMetadataResult::Succeeded;
        case kwelo::MetadataSource::ExportResult::Failed:
            kLogger.warning() << "Failed to export track metadata:" << location;
            return ExportTrackMetadataResult::Failed;
        case kwelo::MetadataSource::ExportResult::Unsupported:
            return ExportTrackMetadataResult::Skipped;
    }
    DEBUG_ASSERT(!"unreachable");
    return ExportTrackMetadataResult::Skipped;
}

void Track::emitChangedSignalsForAllMetadata() {
    emit artistChanged(getArtist());
    emit titleChanged(getTitle());
    emit albumChanged(getAlbum());
    emit albumArtistChanged(getAlbumArtist());
    emit genreChanged(getGenre());
    emit composerChanged(getComposer());
    emit groupingChanged(getGrouping());
    emit yearChanged(getYear());
    emit trackNumberChanged(getTrackNumber());
    emit trackTotalChanged(getTrackTotal());
    emit commentChanged(getComment());
    emit bpmChanged();
    emit timesPlayedChanged();
    emit durationChanged();
    emit infoChanged();
    emit keyChanged();
}
