#pragma once

#include <QDateTime>
#include <QList>
#include <QMutexLocker>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "audio/frame.h"
#include "audio/streaminfo.h"
#include "library/coverart.h"
#include "track/beats.h"
#include "track/beatsimporter.h"
#include "track/cue.h"
#include "track/cueinfoimporter.h"
#include "track/steminfo.h"
#include "track/syncmetadataparams.h"
#include "track/track_decl.h"
#include "track/trackid.h"
#include "track/trackrecord.h"
#include "util/color/predefinedcolorpalettes.h"
#include "util/color/rgbcolor.h"
#include "util/fileaccess.h"

class Waveform;
typedef std::shared_ptr<const Waveform> ConstWaveformPointer;

namespace kwelo {
class MetadataSource;
}  // namespace kwelo

enum class ExportTrackMetadataResult {
    Succeeded = 0,
    Failed = 1,
    Skipped = 2,
};

// The one live object of a music file, shared by the library, the decks,
// the analyzers and the user interface across threads.
//
// Every accessor takes the track's recursive mutex for a short copy or store
// and emits its signals after releasing it, so that receivers in other
// threads get queued deliveries with consistent values.
//
// No accessor of Track is ever called on the audio thread: they lock. The
// engine reads the beats through the BeatsPointer it took from getBeats()
// (immutable, lock-free) and everything else through controls.
//
// A few signals are emitted while the lock is still held (loopRemove(),
// the signals of undoBeatsChange(), keyChanged() during a metadata import).
// The global track cache locks tracks while it holds its own lock, so a
// slot connected directly to a track must not lock the cache.
//
// Library tracks are made only by the global track cache; temporary tracks
// by newTemporary(). A track with an invalid id never emits dirty(),
// changed() or clean().
class Track : public QObject {
    Q_OBJECT

  public:
    // State of a deferred import of beats or cues from another DJ program's
    // tags.
    enum class ImportStatus {
        Pending = 0,  // waits until the stream's sample rate is known
        Complete = 1,
    };

    enum class HotcueSortMode {
        KeepOffsets = 0,
        RemoveOffsets = 1,
    };

    static const QString kArtistTitleSeparator;

    Track(const Track&) = delete;
    ~Track() override;

    // A track outside the library (invalid id, never cached); deleted
    // directly when its last pointer goes.
    static TrackPointer newTemporary(kwelo::FileAccess fileAccess);
    static TrackPointer newTemporary(const QString& filePath);

    // Reads the stem manifest of a track's file. Installed by the decoder
    // layer once its providers are registered (it sits above this layer);
    // until then no file counts as a stem file.
    struct StemInfoReader {
        bool (*maybeStemFile)(const QString& filePath) = nullptr;
        QList<StemInfo> (*importStemInfos)(const QString& filePath) = nullptr;
    };
    static void setStemInfoReader(StemInfoReader reader);

    Q_PROPERTY(QString artist READ getArtist WRITE setArtist NOTIFY artistChanged)
    Q_PROPERTY(QString title READ getTitle WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(QString album READ getAlbum WRITE setAlbum NOTIFY albumChanged)
    Q_PROPERTY(
            QString albumArtist READ getAlbumArtist WRITE setAlbumArtist NOTIFY albumArtistChanged)
    Q_PROPERTY(QString genre READ getGenre NOTIFY genreChanged STORED false)
    Q_PROPERTY(QString composer READ getComposer WRITE setComposer NOTIFY composerChanged)
    Q_PROPERTY(QString grouping READ getGrouping WRITE setGrouping NOTIFY groupingChanged)
    Q_PROPERTY(QString year READ getYear WRITE setYear NOTIFY yearChanged)
    Q_PROPERTY(
            QString trackNumber READ getTrackNumber WRITE setTrackNumber NOTIFY trackNumberChanged)
    Q_PROPERTY(QString trackTotal READ getTrackTotal WRITE setTrackTotal NOTIFY trackTotalChanged)
    Q_PROPERTY(int timesPlayed READ getTimesPlayed NOTIFY timesPlayedChanged)
    Q_PROPERTY(QString comment READ getComment WRITE setComment NOTIFY commentChanged)
    Q_PROPERTY(double bpm READ getBpm NOTIFY bpmChanged)
    Q_PROPERTY(QString bpmText READ getBpmText NOTIFY bpmChanged STORED false)
    Q_PROPERTY(QString keyText READ getKeyText WRITE setKeyTextByUser NOTIFY keyChanged)
    Q_PROPERTY(double duration READ getDuration NOTIFY durationChanged)
    Q_PROPERTY(QString durationTextSeconds READ getDurationTextSeconds NOTIFY durationChanged
                    STORED false)
    Q_PROPERTY(QString durationTextCentiseconds READ getDurationTextCentiseconds NOTIFY
                    durationChanged STORED false)
    Q_PROPERTY(QString durationTextMilliseconds READ getDurationTextMilliseconds NOTIFY
                    durationChanged STORED false)
    Q_PROPERTY(QString info READ getInfo NOTIFY infoChanged STORED false)
    Q_PROPERTY(QString titleInfo READ getTitleInfo NOTIFY infoChanged STORED false)
    Q_PROPERTY(QDateTime sourceSynchronizedAt READ getSourceSynchronizedAt STORED false)

    // ---- identity and file ----

    // The file info of the track's file.
    kwelo::FileInfo getFileInfo() const;
    // The absolute file path; null without location.
    QString getLocation() const;
    // The absolute path of the file's directory; null without location.
    QString getDirectory() const;

    // Replaces the file (relocation by the library); no signal, not dirty.
    void relocate(kwelo::FileAccess fileAccess);

    TrackId getId() const;
    // Takes the first valid id; a valid id is never replaced.
    void initId(TrackId id);
    // The library purged the track.
    void resetId();

    // The change revision when the lock is free at once, else nothing; for
    // the project capture, which must never wait.
    std::optional<quint64> projectCaptureRevision() const;

    // ---- dirty state and record ----

    void markDirty();
    void markClean();
    bool isDirty() const;

    // The next export writes the tags even when nothing changed.
    void markForMetadataExport();
    bool isMarkedForMetadataExport() const;

    kwelo::TrackRecord getRecord(bool* pDirty = nullptr) const;
    // Replaces the whole record (the properties dialogs); optional new
    // beats. Returns whether anything changed.
    bool replaceRecord(kwelo::TrackRecord newRecord, BeatsPointer pOptionalBeats = nullptr);

    // Used by the library while it fills a new track nobody else holds yet.
    void setHeaderParsedFromTrackDAO(bool headerParsed);

    void analysisFinished();

    // ---- texts ----

    QString getArtist() const;
    void setArtist(const QString& artist);
    QString getTitle() const;
    void setTitle(const QString& title);
    QString getAlbum() const;
    void setAlbum(const QString& album);
    QString getAlbumArtist() const;
    void setAlbumArtist(const QString& albumArtist);
    QString getComposer() const;
    void setComposer(const QString& composer);
    QString getGrouping() const;
    void setGrouping(const QString& grouping);
    QString getYear() const;
    void setYear(const QString& year);
    QString getTrackNumber() const;
    void setTrackNumber(const QString& trackNumber);
    QString getTrackTotal() const;
    void setTrackTotal(const QString& trackTotal);
    QString getComment() const;
    void setComment(const QString& comment);
    QString getGenre() const;
    bool updateGenre(const QString& genre);
    // The library loads the genre without signals.
    void setGenreFromTrackDAO(const QString& genre);
    QString getType() const;
    // Returns the previous file type.
    QString setType(const QString& type);
    QString getURL() const;
    void setURL(const QString& url);

    // "Artist - Title", the title, or the file name.
    QString getInfo() const;
    // The title, or the file name when artist and title are blank.
    QString getTitleInfo() const;

    // ---- stream properties ----

    double getDuration() const;
    int getDurationSecondsInt() const;
    QString getDurationTextSeconds() const;
    QString getDurationTextCentiseconds() const;
    QString getDurationTextMilliseconds() const;
    void setDuration(kwelo::Duration duration);
    void setDuration(double seconds);
    kwelo::audio::SampleRate getSampleRate() const;
    int getBitrate() const;
    void setBitrate(int bitrate);
    // For stream properties that come from the library, not from the file.
    void setAudioProperties(const kwelo::audio::StreamInfo& streamInfo);
    void setAudioProperties(kwelo::audio::ChannelCount channelCount,
            kwelo::audio::SampleRate sampleRate,
            kwelo::audio::Bitrate bitrate,
            kwelo::Duration duration);

    // ---- play statistics, colour, rating, cover ----

    QDateTime getDateAdded() const;
    void setDateAdded(const QDateTime& dateAdded);
    PlayCounter getPlayCounter() const;
    void setPlayCounter(const PlayCounter& playCounter);
    void updatePlayCounter(bool played = true);
    void updatePlayedStatusKeepPlayCount(bool played);
    void resetPlayCounter(int timesPlayed = 0);
    int getTimesPlayed() const;
    QDateTime getLastPlayedAt() const;

    kwelo::RgbColor::optional_t getColor() const;
    void setColor(const kwelo::RgbColor::optional_t& color);
    int getRating() const;
    void setRating(int rating);

    CoverInfoRelative getCoverInfo() const;
    CoverInfo getCoverInfoWithLocation() const;
    void setCoverInfo(const CoverInfoRelative& coverInfo);

    // ---- waveforms (analysis results; neither dirty nor revision) ----

    ConstWaveformPointer getWaveform() const;
    void setWaveform(ConstWaveformPointer pWaveform);
    ConstWaveformPointer getWaveformSummary() const;
    void setWaveformSummary(ConstWaveformPointer pWaveform);

    // ---- stems ----

    QList<StemInfo> getStemInfos() const;
    bool hasStem() const;

    // ---- beats and BPM ----

    BeatsPointer getBeats() const;
    // The BPM over the whole track; 0 without beats.
    double getBpm() const;
    QString getBpmText() const;
    bool trySetBpm(kwelo::Bpm bpm);
    bool trySetBpm(double bpmValue) {
        return trySetBpm(kwelo::Bpm(bpmValue));
    }
    bool trySetBeats(BeatsPointer pBeats);
    // Restores the newest entry of the undo stack (at most 10 entries; edits
    // within 800 ms of the previous one add none).
    void undoBeatsChange();
    bool canUndoBeatsChange() const;
    bool isBpmLocked() const;
    void setBpmLocked(bool bpmLocked = true);

    ImportStatus tryImportBeats(kwelo::BeatsImporterPointer pBeatsImporter, bool lockBpmAfterSet);
    ImportStatus getBeatsImportStatus() const;

    // ---- keys ----

    Keys getKeys() const;
    kwelo::track::io::key::ChromaticKey getKey() const;
    double getTuningFrequencyHz() const;
    QString getKeyText() const;
    // Always marks dirty and emits keyChanged().
    void setKeys(const Keys& keys);
    void resetKeys();
    void setKeyText(const QString& keyText,
            kwelo::track::io::key::Source keySource = kwelo::track::io::key::USER);

    // ---- replay gain ----

    kwelo::ReplayGain getReplayGain() const;
    void setReplayGain(const kwelo::ReplayGain& replayGain);
    void adjustReplayGainFromPregain(double gain, const QString& requestingPlayerGroup);

    // ---- cues ----

    kwelo::audio::FramePos getMainCuePosition() const;
    void setMainCuePosition(kwelo::audio::FramePos position);

    CuePointer createAndAddCue(kwelo::CueType type,
            int hotCueIndex,
            kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition,
            kwelo::RgbColor color = kwelo::PredefinedColorPalettes::kDefaultCueColor);
    CuePointer findCueByType(kwelo::CueType type) const;
    CuePointer findCueById(DbId id) const;
    CuePointer findHotcueByIndex(int idx) const;
    void removeCue(const CuePointer& pCue);
    void removeCuesOfType(kwelo::CueType type);
    // The deck's temporary loop: the first loop without hotcue index.
    void removeTempLoopCue();
    QList<CuePointer> getCuePoints() const;
    void setCuePoints(const QList<CuePointer>& cuePoints);

    // Gives hotcue a the index b and hotcue b the index a.
    void swapHotcues(int a, int b);
    void setHotcueIndicesSortedByPosition(HotcueSortMode sortMode);
    void shiftCuePositionsMillis(double milliseconds);

    ImportStatus importCueInfos(std::unique_ptr<kwelo::CueInfoImporter> pCueInfoImporter);
    ImportStatus getCueImportStatus() const;

    // ---- metadata synchronisation with the file ----

    kwelo::TrackMetadata getMetadata(
            kwelo::TrackRecord::SourceSyncStatus* pSourceSyncStatus = nullptr) const;
    bool checkSourceSynchronized() const;
    bool hasStreamInfoFromSource() const;
    QDateTime getSourceSynchronizedAt() const;
    void setSourceSynchronizedAt(const QDateTime& sourceSynchronizedAt);

    void replaceMetadataFromSource(
            kwelo::TrackMetadata importedMetadata, const QDateTime& sourceSynchronizedAt);
    bool mergeExtraMetadataFromSource(const kwelo::TrackMetadata& importedMetadata);

    // The stream properties of the opened file; finishes deferred imports.
    void updateStreamInfoFromSource(kwelo::audio::StreamInfo&& streamInfo);

    ExportTrackMetadataResult exportMetadata(
            const kwelo::MetadataSource& metadataSource, const SyncTrackMetadataParams& syncParams);

    void emitChangedSignalsForAllMetadata();

  signals:
    void artistChanged(const QString&);
    void titleChanged(const QString&);
    void albumChanged(const QString&);
    void albumArtistChanged(const QString&);
    void genreChanged(const QString&);
    void composerChanged(const QString&);
    void groupingChanged(const QString&);
    void yearChanged(const QString&);
    void trackNumberChanged(const QString&);
    void trackTotalChanged(const QString&);
    void commentChanged(const QString&);
    void bpmChanged();
    void bpmLockChanged(bool locked);
    void keyChanged();
    void timesPlayedChanged();
    void durationChanged();
    void infoChanged();
    void waveformUpdated();
    void waveformSummaryUpdated();
    void coverArtUpdated();
    void beatsUpdated();
    void replayGainUpdated(kwelo::ReplayGain replayGain);
    void replayGainAdjusted(const kwelo::ReplayGain&, const QString& requestingPlayerGroup);
    void colorUpdated(const kwelo::RgbColor::optional_t& color);
    void ratingUpdated(int rating);
    void cuesUpdated();
    void stemsUpdated();
    void loopRemove();
    void analyzed();
    void changed(TrackId trackId);
    void dirty(TrackId trackId);
    void clean(TrackId trackId);

  private slots:
    void slotCueUpdated();

  private:
    friend class GlobalTrackCache;
    friend class TrackTestAccess;

    typedef QMutexLocker<QRecursiveMutex> Locker;

    Track(kwelo::FileAccess fileAccess, TrackId trackId);

    // Ends every change: advances the revision, sets the dirty flag, unlocks
    // and emits dirty() (clean-to-dirty only) and changed() for a valid id.
    void markDirtyAndUnlock(Locker* pLock);
    void advanceRevisionWhileLocked();

    template <typename T>
    bool compareAndSet(T* pField, const T& value);
    // Compare, store, mark dirty and unlock; false (and unlocked) when equal.
    bool setTextAndUnlock(Locker* pLock, QString* pField, const QString& text);
    // The same for a text field of the record, then emits its signal.
    bool setTextField(QString* (*field)(kwelo::TrackRecord*),
            const QString& text,
            void (Track::*fieldChanged)(const QString&));

    void setPlayCounterAndUnlock(Locker* pLock, const PlayCounter& playCounter);

    kwelo::audio::SampleRate getSampleRateWhileLocked() const;
    QString getLocationWhileLocked() const;

    kwelo::Bpm getBpmWhileLocked() const;
    kwelo::Bpm beatsBpmOverTrackWhileLocked(const BeatsPointer& pBeats) const;
    bool trySetBpmWhileLocked(kwelo::Bpm bpm);
    bool trySetBeatsWhileLocked(BeatsPointer pBeats, bool lockBpmAfterSet = false);
    bool setBeatsWhileLocked(BeatsPointer pBeats);
    bool importPendingBeatsWhileLocked();
    void afterBeatsAndBpmUpdated(Locker* pLock);
    void afterKeysUpdated(Locker* pLock);
    void setKeyTextByUser(const QString& keyText);

    void connectCue(const CuePointer& pCue);
    void disconnectCue(const CuePointer& pCue);
    void setCuePointsMarkDirtyAndUnlock(Locker* pLock, const QList<CuePointer>& cuePoints);
    bool setCuePointsWhileLocked(const QList<CuePointer>& cuePoints);
    void importPendingCueInfosMarkDirtyAndUnlock(Locker* pLock);
    bool importPendingCueInfosWhileLocked();
    bool importPendingStemInfosWhileLocked();

    bool exportSeratoMetadata();

    mutable QRecursiveMutex m_qMutex;

    quint64 m_changeRevision;
    kwelo::FileAccess m_fileAccess;
    kwelo::TrackRecord m_record;
    bool m_bDirty;
    bool m_bMarkedForMetadataExport;
    QList<CuePointer> m_cuePoints;
    QList<StemInfo> m_stemInfos;
    BeatsPointer m_pBeats;
    QList<BeatsPointer> m_undoingBeatsStack;
    bool m_undoInProgress;
    std::chrono::steady_clock::time_point m_lastBeatsChange;
    ConstWaveformPointer m_waveform;
    ConstWaveformPointer m_waveformSummary;
    kwelo::BeatsImporterPointer m_pBeatsImporterPending;
    std::unique_ptr<kwelo::CueInfoImporter> m_pCueInfoImporterPending;
};
