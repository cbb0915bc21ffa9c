#pragma once

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

#include "audio/frame.h"
#include "audio/types.h"
#include "control/pollingcontrolproxy.h"
#include "engine/cachingreader/cachingreader.h"
#include "engine/engineobject.h"
#include "engine/sync/syncable.h"
#include "preferences/usersettings.h"
#include "sources/stemchannel.h"
#include "track/track_decl.h"
#include "util/types.h"
#include "waveform/visualplayposition.h"

class BpmControl;
class ClockControl;
class ControlLinPotmeter;
class ControlObject;
class ControlProxy;
class ControlPushButton;
class CueControl;
class EngineBufferScale;
class EngineBufferScaleLinear;
class EngineBufferScaleRubberBand;
class EngineBufferScaleST;
class EngineChannel;
class EngineControl;
class EngineMixer;
class EngineWorkerScheduler;
class KeyControl;
class LoopingControl;
class QuantizeControl;
class RateControl;
class ReadAheadManager;
class EngineSync;
class SyncControl;
class VinylControlControl;

// One deck's playback engine: its caching reader and read-ahead, the
// scalers that render it at any speed, the deck controls that run in each
// callback, and the deck's own transport controls. The deck channel calls
// process once per audio callback.
//
// Threads: construction, destruction, loadTrack and ejectTrack on a thread
// that may block (never the engine thread). process, postProcess,
// postProcessLocalBpm and the accessors marked so run on the engine thread:
// they never block, allocate or free and log only at debug level. The seek
// and sync requests may come from any thread and never block. The reader
// slots run on the deck's reader thread and take the pause lock.
class EngineBuffer : public EngineObject {
    Q_OBJECT
  public:
    enum SeekRequest : std::int64_t {
        SEEK_NONE = 0,
        SEEK_PHASE = 1,
        SEEK_EXACT = 2,
        SEEK_ABS = 4,
        SEEK_CLONE = 8,
    };

    enum class KeylockEngine {
        SoundTouch = 0,
        RubberBandFaster = 1,
        RubberBandFiner = 2,
        RubberBandR3ShortWindow = 3,
    };
    Q_ENUM(KeylockEngine)

    // A new track sits here until its first seek places it.
    static constexpr kwelo::audio::FramePos kInitialPlayPosition =
            kwelo::audio::FramePos(std::numeric_limits<double>::lowest() / 2);
    // Samples of one callback that the crossfade buffer holds.
    static constexpr SINT kCrossfadeBufferSize = 65536;

    EngineBuffer(const QString& group,
            UserSettingsPointer pConfig,
            EngineChannel* pChannel,
            EngineMixer* pMixer,
            kwelo::audio::ChannelCount maxSupportedChannel);
    ~EngineBuffer() override;

    // Binds the reader's worker to the engine's worker scheduler.
    void bindWorkers(EngineWorkerScheduler* pWorkerScheduler);

    const QString& getGroup() const {
        return m_group;
    }
    // The deck's mixer channel, as given at construction. Any thread.
    EngineChannel* getChannel() const {
        return m_pChannel;
    }

    // Engine thread. Renders bufferSize interleaved samples of the deck's
    // channel count.
    void process(CSAMPLE* pOut, const std::size_t bufferSize) override;
    void collectFeatures(GroupFeatureState* pGroupFeatures) const override;
    // Engine thread, after every channel ran.
    void postProcessLocalBpm();
    void postProcess(const std::size_t bufferSize);

    // Any thread; never blocks. The speed and scratching of the last
    // callback (control threads ask them for another deck).
    double getSpeed() const {
        return m_speedShared.load(std::memory_order_relaxed);
    }
    bool getScratching() const {
        return m_scratchingShared.load(std::memory_order_relaxed);
    }
    // Any thread; never blocks. The exact play position: the last
    // callback's, or the seek the engine thread has just taken.
    kwelo::audio::FramePos getPlayPos() const {
        return m_playPosShared.load(std::memory_order_relaxed);
    }
    // Any thread.
    kwelo::audio::ChannelCount getChannelCount() const {
        return m_channelCount.load(std::memory_order_relaxed);
    }
    // Engine thread. For drivers that run the callbacks by hand and wait
    // for the cache before each one.
    CachingReader* getCachingReader() const {
        return m_pReader.get();
    }
    // Any thread; never blocks.
    bool isTrackLoaded() const;
    // Not the engine thread: takes the pause lock.
    TrackPointer getLoadedTrack() const;
    kwelo::StemChannelSelection getStemSelection() const {
        return m_stemMask;
    }
    double getRateRatio() const;
    double getBpm() const;
    double getUserOffset() const;
    // Any thread. The deck's tempo and phase control, for another deck's
    // phase arithmetic; null for a buffer without deck controls.
    BpmControl* getBpmControl() const {
        return m_pBpmControl;
    }
    // The deck's position as the last callback published it; invalid
    // without a track length.
    kwelo::audio::FramePos getExactPlayPos() const;

    // Any thread; never blocks or allocates. Queue a jump for the next
    // callback; a newer request replaces one not yet carried out.
    void seekAbs(kwelo::audio::FramePos position);
    void seekExact(kwelo::audio::FramePos position);
    // Any thread; never blocks or allocates. The queued target, invalid
    // when nothing is queued.
    kwelo::audio::FramePos queuedSeekPosition() const;
    // The thread that changed "play" or the cue mode, or the engine thread;
    // never blocks. Runs the play decision again on the current play value.
    void verifyPlay();
    // Any thread; never blocks or allocates.
    void requestSyncPhase();
    void requestEnableSync(bool enabled);
    void requestSyncMode(SyncMode mode);
    // Any thread; never blocks or allocates. Leave slip mode without
    // jumping back.
    void slipQuitAndAdopt();

    // Any thread.
    void setBeatLoop(kwelo::audio::FramePos startPosition, bool enabled);
    void setLoop(kwelo::audio::FramePos startPosition,
            kwelo::audio::FramePos endPosition,
            bool enabled);

    // Not the engine thread. A null track ejects. The channel to clone from,
    // if any, lends the position its deck plays at; it must outlive the
    // load's first callback.
    void loadTrack(TrackPointer pTrack,
            kwelo::StemChannelSelection stemMask,
            bool play,
            EngineChannel* pCloneFrom);
    void ejectTrack();

  signals:
    void trackLoaded(TrackPointer pNewTrack, TrackPointer pOldTrack);
    void trackLoadFailed(TrackPointer pTrack, const QString& reason);
    void noVinylControlInputConfigured();

  public slots:
    void slotControlPlayRequest(double value);
    void slotControlPlayFromStart(double value);
    void slotControlJumpToStartAndStop(double value);
    void slotControlStop(double value);
    void slotControlStart(double value);
    void slotControlEnd(double value);
    void slotControlSeek(double fractionalPos);
    void slotKeylockEngineChanged(double value);
    void slotPassthroughChanged(double value);

    // The reader worker's reports (reader thread).
    void slotTrackLoading();
    void slotTrackLoaded(TrackPointer pTrack,
            kwelo::audio::SampleRate trackSampleRate,
            kwelo::audio::ChannelCount trackChannelCount,
            kwelo::audio::FramePos trackNumFrame);
    void slotTrackLoadFailed(TrackPointer pTrack, const QString& reason);
    void slotUpdatedTrackBeats();

  private:
    struct QueuedSeek {
        kwelo::audio::FramePos position;
        std::int64_t seekType;
    };
    static constexpr QueuedSeek kNoQueuedSeek = {kwelo::audio::kInvalidFramePos, SEEK_NONE};

    void createTransportControls();
    void createDeckControls(EngineChannel* pChannel);
    void appendControl(EngineControl* pControl);
    void createScalers(kwelo::audio::ChannelCount maxChannels);

    void processTrackLocked(CSAMPLE* pOutput,
            std::size_t bufferSize,
            kwelo::audio::SampleRate sampleRate);
    void processSyncRequests();
    void processSeek(bool paused);
    void processSlip(std::size_t bufferSize);
    // The scaler decision of one callback; adjusts the pitch ratio.
    void chooseScaler(double speed,
            bool scratching,
            bool keylock,
            double tempoRatio,
            double* pPitchRatio,
            std::size_t bufferSize);
    // The rate (file frames per output frame) of this callback.
    double updateScaleParameters(double baseRate,
            double speed,
            double pitchRatio,
            double tempoRatio,
            bool reverse,
            std::size_t bufferSize);
    void readToCrossfadeBuffer(std::size_t bufferSize);
    void outputUnscaled(CSAMPLE* pOutput, std::size_t bufferSize);
    void hintReader(double rate);
    void updateIndicators(double speed, std::size_t bufferSize);

    void queueNewPlaypos(kwelo::audio::FramePos position, SeekRequest seekType);
    void doSeekFractional(double fractionalPos, SeekRequest seekType);
    void setNewPlaypos(kwelo::audio::FramePos position);
    // Sets the play position and its copy for other threads.
    void storePlayPos(kwelo::audio::FramePos position);
    double fractionalPlayposFromAbsolute(kwelo::audio::FramePos position) const;
    bool updateIndicatorsAndModifyPlay(bool newPlay, bool oldPlay);

    kwelo::audio::FramePos trackEndFromControl() const;
    void resetSlipState();
    void notifyTrackLoaded(TrackPointer pNewTrack, TrackPointer pOldTrack);

    const QString m_group;
    const UserSettingsPointer m_pConfig;
    EngineChannel* const m_pChannel;

    // Deck controls; the list owns them and runs them in its order.
    QList<EngineControl*> m_engineControls;
    QuantizeControl* m_pQuantizeControl = nullptr;
    LoopingControl* m_pLoopingControl = nullptr;
    SyncControl* m_pSyncControl = nullptr;
    // The mixer's sync coordinator; null without a mixer.
    EngineSync* m_pEngineSync = nullptr;
    VinylControlControl* m_pVinylControlControl = nullptr;
    RateControl* m_pRateControl = nullptr;
    BpmControl* m_pBpmControl = nullptr;
    KeyControl* m_pKeyControl = nullptr;
    ClockControl* m_pClockControl = nullptr;
    CueControl* m_pCueControl = nullptr;

    std::unique_ptr<CachingReader> m_pReader;
    std::unique_ptr<ReadAheadManager> m_pReadAheadManager;
    HintVector m_hintList;

    // Play state (engine thread).
    kwelo::audio::FramePos m_playPos = kInitialPlayPosition;
    double m_speed_old = 0;
    double m_actual_speed = 0;
    double m_tempo_ratio_old = 1;
    double m_pitch_old = 0;
    double m_baserate_old = 0;
    double m_rate_old = 0;
    bool m_scratching_old = false;
    bool m_reverse_old = false;
    // Copies of the play state for other threads.
    std::atomic<kwelo::audio::FramePos> m_playPosShared{kInitialPlayPosition};
    std::atomic<double> m_speedShared{0.0};
    std::atomic<bool> m_scratchingShared{false};
    kwelo::audio::FramePos m_trackEndPositionOld;
    kwelo::audio::SampleRate m_trackSampleRateOld;
    kwelo::audio::SampleRate m_sampleRate;
    // Written by the loading thread under the pause lock.
    std::atomic<kwelo::audio::ChannelCount> m_channelCount{
            kwelo::audio::ChannelCount::stereo()};

    // Slip state (engine thread, except the adopt slot).
    kwelo::audio::FramePos m_slipPos = kwelo::audio::kStartFramePos;
    double m_dSlipRate = 1;
    bool m_bSlipEnabledProcessing = false;
    SlipModeState m_slipModeState = SlipModeState::Off;
    std::atomic<int> m_slipQuitAndAdopt{0};
    std::int64_t m_samplesSinceIndicatorUpdate = 0;

    // Held by loading and ejection; the callback only tries it.
    QMutex m_pause;

    // The deck's transport controls.
    std::unique_ptr<ControlPushButton> m_playButton;
    std::unique_ptr<ControlPushButton> m_playStartButton;
    std::unique_ptr<ControlPushButton> m_playStopButton;
    std::unique_ptr<ControlPushButton> m_stopButton;
    std::unique_ptr<ControlPushButton> m_startButton;
    std::unique_ptr<ControlPushButton> m_endButton;
    std::unique_ptr<ControlPushButton> m_pSlipButton;
    std::unique_ptr<ControlLinPotmeter> m_playposSlider;
    std::unique_ptr<ControlPushButton> m_pRepeat;
    std::unique_ptr<ControlObject> m_pTrackSamples;
    std::unique_ptr<ControlObject> m_pTrackSampleRate;
    std::unique_ptr<ControlPushButton> m_pKeylock;
    std::unique_ptr<ControlObject> m_pTrackLoaded;
    PollingControlProxy m_pSampleRate;
    PollingControlProxy m_pReplayGain;
    std::unique_ptr<PollingControlProxy> m_pQuantize;
    PollingControlProxy m_pPassthrough;
    std::unique_ptr<ControlProxy> m_pKeylockEngine;
    std::unique_ptr<ControlProxy> m_pPassthroughWatch;

    // Scalers; the active one renders, the other two are the choices.
    std::unique_ptr<EngineBufferScaleLinear> m_pScaleLinear;
    std::unique_ptr<EngineBufferScaleST> m_pScaleST;
    std::unique_ptr<EngineBufferScaleRubberBand> m_pScaleRB;
    EngineBufferScale* m_pScale = nullptr;
    EngineBufferScale* m_pScaleVinyl = nullptr;
    std::atomic<EngineBufferScale*> m_pScaleKeylock{nullptr};
    bool m_bScalerChanged = true;

    // Requests from other threads.
    std::atomic<int> m_iSeekPhaseQueued{0};
    std::atomic<int> m_iEnableSyncQueued{0};
    std::atomic<int> m_iSyncModeQueued{static_cast<int>(SyncMode::Invalid)};
    std::atomic<QueuedSeek> m_queuedSeek{kNoQueuedSeek};
    std::atomic<EngineChannel*> m_pChannelToCloneFrom{nullptr};

    // Loading.
    std::atomic<int> m_iTrackLoading{0};
    bool m_bPlayAfterLoading = false;
    TrackPointer m_pCurrentTrack;
    // Whether m_pCurrentTrack is set, for threads that do not take the lock.
    std::atomic<bool> m_bTrackSet{false};
    kwelo::StemChannelSelection m_stemMask;

    CSAMPLE* m_pCrossfadeBuffer = nullptr;
    bool m_bCrossfadeReady = false;
    std::size_t m_lastBufferSize = 0;

    QSharedPointer<VisualPlayPosition> m_visualPlayPos;
};
