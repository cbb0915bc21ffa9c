#include "engine/enginebuffer.h"

#include <QMutexLocker>
#include <cmath>

#include "control/controllinpotmeter.h"
#include "control/controlobject.h"
#include "control/controlproxy.h"
#include "control/controlpushbutton.h"
#include "djproject/workadmission.h"
#include "engine/bufferscalers/enginebufferscalelinear.h"
#include "engine/bufferscalers/enginebufferscalerubberband.h"
#include "engine/bufferscalers/enginebufferscalest.h"
#include "engine/channels/enginechannel.h"
#include "engine/controls/bpmcontrol.h"
#include "engine/controls/clockcontrol.h"
#include "engine/controls/cuecontrol.h"
#include "engine/controls/keycontrol.h"
#include "engine/controls/loopingcontrol.h"
#include "engine/controls/quantizecontrol.h"
#include "engine/controls/ratecontrol.h"
#include "engine/controls/vinylcontrolcontrol.h"
#include "engine/deckgroups.h"
#include "engine/readaheadmanager.h"
#include "engine/enginemixer.h"
#include "engine/sync/enginesync.h"
#include "engine/sync/synccontrol.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/fpclassify.h"
#include "util/logger.h"
#include "util/realtime.h"
#include "util/sampleutil.h"
#include "util/timer.h"

using kwelo::audio::ChannelCount;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

namespace {

const kwelo::Logger kLogger("EngineBuffer");

// Outside this range the speed is too far from 1 for the time stretcher:
// the deck plays like a record.
constexpr double kMinKeylockSpeed = 0.1;
constexpr double kMaxKeylockSpeed = 1.9;
// About one cent either way: a smaller pitch difference keeps the vinyl
// scaler.
constexpr double kPitchTolerance = 1.00058;
constexpr double kPitchToleranceReciprocal = 0.999420336205001;
// About fifteen throttled indicator updates a second for stereo.
constexpr double kIndicatorUpdatesPerSampleRate = 0.13333333333333333;
// Forces an indicator update in the next callback.
constexpr std::int64_t kForceIndicatorUpdate = 1000000;

constexpr int kSyncNone = 0;
constexpr int kSyncEnable = 1;
constexpr int kSyncDisable = 2;
constexpr int kSyncEnableThenDisable = 3;

bool isValidEngineSampleRate(SampleRate sampleRate) {
    return sampleRate.isValid();
}

// The buffer checks below name the channel count after the deck's member it
// was read from, so that a report says which invariant broke.

// Reports a callback buffer that is not whole frames.
bool holdsWholeFrames(std::size_t bufferSize, ChannelCount m_channelCount) {
    VERIFY_OR_DEBUG_ASSERT((bufferSize % m_channelCount) == 0) {
        return false;
    }
    return true;
}

// The frames of a buffer, reporting one that is not whole frames.
std::size_t bufferFrames(std::size_t bufferSize, ChannelCount m_channelCount) {
    const std::size_t bufferFrameCount = bufferSize / m_channelCount;
    DEBUG_ASSERT(bufferFrameCount * m_channelCount == bufferSize);
    return bufferFrameCount;
}

// A failed connection of a handler is a fault of the wiring.
void reportUnlessConnected(bool connected) {
    if (!connected) {
        DEBUG_ASSERT(false);
    }
}

// Halves away from zero.
FramePos roundToWholeFrame(FramePos position) {
    return FramePos(std::round(position.value()));
}

} // namespace

EngineBuffer::EngineBuffer(const QString& group,
        UserSettingsPointer pConfig,
        EngineChannel* pChannel,
        EngineMixer* pMixer,
        ChannelCount maxSupportedChannel) :
        m_group(group),
        m_pConfig(std::move(pConfig)),
        m_pChannel(pChannel),
        m_pSampleRate(QStringLiteral("[App]"), QStringLiteral("samplerate")),
        m_pReplayGain(group, QStringLiteral("replaygain")),
        m_pPassthrough(group, QStringLiteral("passthrough")) {
    // The sound settings list the engines by this name.
    qRegisterMetaType<EngineBuffer::KeylockEngine>("EngineBuffer::KeylockEngine");
    m_pCrossfadeBuffer = SampleUtil::alloc(kCrossfadeBufferSize);
    SampleUtil::clear(m_pCrossfadeBuffer, kCrossfadeBufferSize);

    m_pReader = std::make_unique<CachingReader>(group, m_pConfig, maxSupportedChannel);
    connect(m_pReader.get(), &CachingReader::trackLoading,
            this, &EngineBuffer::slotTrackLoading, Qt::DirectConnection);
    connect(m_pReader.get(), &CachingReader::trackLoaded,
            this, &EngineBuffer::slotTrackLoaded, Qt::DirectConnection);
    connect(m_pReader.get(), &CachingReader::trackLoadFailed,
            this, &EngineBuffer::slotTrackLoadFailed, Qt::DirectConnection);

    m_pEngineSync = pMixer ? pMixer->getEngineSync() : nullptr;
    createTransportControls();
    createDeckControls(pChannel);

    m_pReadAheadManager = std::make_unique<ReadAheadManager>(
            m_pReader.get(), m_pLoopingControl, m_pCueControl);
    m_pReadAheadManager->addRateControl(m_pRateControl);

    createScalers(maxSupportedChannel);

    m_pPassthroughWatch = std::make_unique<ControlProxy>(
            group, QStringLiteral("passthrough"), this);
    reportUnlessConnected(m_pPassthroughWatch->connectValueChanged(
            this, &EngineBuffer::slotPassthroughChanged, Qt::DirectConnection));

    for (EngineControl* pControl : std::as_const(m_engineControls)) {
        pControl->setEngineMixer(pMixer);
    }
}

EngineBuffer::~EngineBuffer() {
    m_pReadAheadManager.reset();
    m_pReader.reset();
    for (auto it = m_engineControls.crbegin(); it != m_engineControls.crend(); ++it) {
        delete *it;
    }
    m_engineControls.clear();
    m_pScale = nullptr;
    m_pScaleVinyl = nullptr;
    m_pScaleKeylock = nullptr;
    m_pScaleRB.reset();
    m_pScaleST.reset();
    m_pScaleLinear.reset();
    SampleUtil::free(m_pCrossfadeBuffer);
}

void EngineBuffer::createTransportControls() {
    using kwelo::control::ButtonMode;
    const auto pushButton = [this](const char* item, ButtonMode mode, bool persist = false) {
        auto pButton = std::make_unique<ControlPushButton>(
                ConfigKey(m_group, QString::fromLatin1(item)), persist);
        pButton->setButtonMode(mode);
        return pButton;
    };

    m_playButton = pushButton("play", ButtonMode::Toggle);
    m_playButton->connectValueChangeRequest(
            this, &EngineBuffer::slotControlPlayRequest, Qt::DirectConnection);
    m_playStartButton = pushButton("start_play", ButtonMode::Push);
    connect(m_playStartButton.get(), &ControlObject::valueChanged,
            this, &EngineBuffer::slotControlPlayFromStart, Qt::DirectConnection);
    m_playStopButton = pushButton("start_stop", ButtonMode::Push);
    connect(m_playStopButton.get(), &ControlObject::valueChanged,
            this, &EngineBuffer::slotControlJumpToStartAndStop, Qt::DirectConnection);
    m_stopButton = pushButton("stop", ButtonMode::Push);
    connect(m_stopButton.get(), &ControlObject::valueChanged,
            this, &EngineBuffer::slotControlStop, Qt::DirectConnection);
    m_startButton = pushButton("start", ButtonMode::Trigger);
    connect(m_startButton.get(), &ControlObject::valueChanged,
            this, &EngineBuffer::slotControlStart, Qt::DirectConnection);
    m_endButton = pushButton("end", ButtonMode::Push);
    connect(m_endButton.get(), &ControlObject::valueChanged,
            this, &EngineBuffer::slotControlEnd, Qt::DirectConnection);
    m_pSlipButton = pushButton("slip_enabled", ButtonMode::Toggle);

    m_playposSlider = std::make_unique<ControlLinPotmeter>(
            ConfigKey(m_group, QStringLiteral("playposition")), 0.0, 1.0, 0, 0, true);
    connect(m_playposSlider.get(), &ControlObject::valueChanged,
            this, &EngineBuffer::slotControlSeek, Qt::DirectConnection);

    m_visualPlayPos = VisualPlayPosition::getVisualPlayPosition(m_group);

    m_pRepeat = pushButton("repeat", ButtonMode::Toggle);
    m_pTrackSamples = std::make_unique<ControlObject>(
            ConfigKey(m_group, QStringLiteral("track_samples")), true, false, false, 0.0);
    m_pTrackSampleRate = std::make_unique<ControlObject>(
            ConfigKey(m_group, QStringLiteral("track_samplerate")), true);
    m_pKeylock = pushButton("keylock", ButtonMode::Toggle, true);
    m_pTrackLoaded = std::make_unique<ControlObject>(
            ConfigKey(m_group, QStringLiteral("track_loaded")), false);
    m_pTrackLoaded->setReadOnly();
}

void EngineBuffer::appendControl(EngineControl* pControl) {
    pControl->setEngineBuffer(this);
    m_engineControls.append(pControl);
}

void EngineBuffer::createDeckControls(EngineChannel* pChannel) {
    m_pQuantizeControl = new QuantizeControl(m_group, m_pConfig);
    appendControl(m_pQuantizeControl);
    m_pQuantize = std::make_unique<PollingControlProxy>(m_group, QStringLiteral("quantize"));

    m_pLoopingControl = new LoopingControl(m_group, m_pConfig);
    appendControl(m_pLoopingControl);

    m_pSyncControl = new SyncControl(m_group, m_pConfig, pChannel, m_pEngineSync);

    if (kwelo::deckgroups::isDeckGroup(m_group)) {
        m_pVinylControlControl = new VinylControlControl(m_group, m_pConfig);
        appendControl(m_pVinylControlControl);
        connect(m_pVinylControlControl, &VinylControlControl::noVinylControlInputConfigured,
                this, &EngineBuffer::noVinylControlInputConfigured);
    }

    m_pRateControl = new RateControl(m_group, m_pConfig);
    appendControl(m_pRateControl);
    m_pLoopingControl->setRateControl(m_pRateControl);

    m_pBpmControl = new BpmControl(m_group, m_pConfig);
    appendControl(m_pBpmControl);
    m_pRateControl->setBpmControl(m_pBpmControl);
    m_pSyncControl->setEngineControls(m_pRateControl, m_pBpmControl);
    if (m_pEngineSync) {
        m_pEngineSync->addSyncableDeck(m_pSyncControl);
    }
    appendControl(m_pSyncControl);

    m_pKeyControl = new KeyControl(m_group, m_pConfig);
    appendControl(m_pKeyControl);

    m_pClockControl = new ClockControl(m_group, m_pConfig);
    appendControl(m_pClockControl);

    m_pCueControl = new CueControl(m_group, m_pConfig);
    appendControl(m_pCueControl);

    connect(m_pLoopingControl, &LoopingControl::loopReset,
            m_pCueControl, &CueControl::slotLoopReset, Qt::DirectConnection);
    connect(m_pLoopingControl, &LoopingControl::loopUpdated,
            m_pCueControl, &CueControl::slotLoopUpdated, Qt::DirectConnection);
    connect(m_pLoopingControl, &LoopingControl::loopEnabledChanged,
            m_pCueControl, &CueControl::slotLoopEnabledChanged, Qt::DirectConnection);
    connect(m_pCueControl, &CueControl::loopRemove,
            m_pLoopingControl, &LoopingControl::slotLoopRemove, Qt::DirectConnection);
}

void EngineBuffer::createScalers(ChannelCount maxChannels) {
    m_pKeylockEngine = std::make_unique<ControlProxy>(
            QStringLiteral("[App]"), QStringLiteral("keylock_engine"), this);
    reportUnlessConnected(m_pKeylockEngine->connectValueChanged(
            this, &EngineBuffer::slotKeylockEngineChanged, Qt::DirectConnection));

    m_pScaleLinear = std::make_unique<EngineBufferScaleLinear>(m_pReadAheadManager.get());
    m_pScaleST = std::make_unique<EngineBufferScaleST>(m_pReadAheadManager.get(), maxChannels);
    m_pScaleRB = std::make_unique<EngineBufferScaleRubberBand>(
            m_pReadAheadManager.get(), maxChannels);
    slotKeylockEngineChanged(m_pKeylockEngine->get());
    // Prepared here, so that the engine thread does not build them.
    const SampleRate sampleRate = SampleRate::fromDouble(m_pSampleRate.get());
    if (isValidEngineSampleRate(sampleRate)) {
        m_pScaleLinear->setSignal(sampleRate, ChannelCount::stereo());
        m_pScaleST->setSignal(sampleRate, ChannelCount::stereo());
        m_pScaleRB->setSignal(sampleRate, ChannelCount::stereo());
    }
    m_pScale = m_pScaleLinear.get();
    m_pScaleVinyl = m_pScaleLinear.get();
    m_pScale->clear();
    m_bScalerChanged = true;
}

void EngineBuffer::bindWorkers(EngineWorkerScheduler* pWorkerScheduler) {
    m_pReader->setScheduler(pWorkerScheduler);
}

void EngineBuffer::slotKeylockEngineChanged(double value) {
    const auto engine = static_cast<KeylockEngine>(static_cast<int>(value));
    if (engine == KeylockEngine::SoundTouch) {
        m_pScaleKeylock.store(m_pScaleST.get());
        return;
    }
    // Any other value is the faster Rubber Band engine.
    const bool finer = engine == KeylockEngine::RubberBandFiner ||
            engine == KeylockEngine::RubberBandR3ShortWindow;
    m_pScaleRB->useEngineFiner(finer);
    m_pScaleRB->useOptionWindowShort(engine == KeylockEngine::RubberBandR3ShortWindow);
    m_pScaleKeylock.store(m_pScaleRB.get());
}

void EngineBuffer::slotPassthroughChanged(double value) {
    if (value != 0) {
        m_playButton->set(0.0);
        m_pCueControl->resetIndicators();
    } else {
        updateIndicatorsAndModifyPlay(false, false);
    }
}

// --- loading and ejection ---

bool EngineBuffer::isTrackLoaded() const {
    return m_bTrackSet.load() && m_iTrackLoading.load() == 0;
}

TrackPointer EngineBuffer::getLoadedTrack() const {
    const QMutexLocker locker(const_cast<QMutex*>(&m_pause));
    return m_pCurrentTrack;
}

FramePos EngineBuffer::trackEndFromControl() const {
    return FramePos::fromEngineSamplePosMaybeInvalid(m_pTrackSamples->get());
}

void EngineBuffer::loadTrack(TrackPointer pTrack,
        kwelo::StemChannelSelection stemMask,
        bool play,
        EngineChannel* pCloneFrom) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    if (!pTrack) {
        ejectTrack();
        return;
    }
    if (kwelo::workadmission::restoring.load() &&
            !(kwelo::workadmission::recovering && !play)) {
        // Only the restore itself loads tracks meanwhile.
        return;
    }
    // All three are read by the reader's reports, which may come at once.
    m_bPlayAfterLoading = play;
    m_stemMask = stemMask;
    m_pChannelToCloneFrom.store(pCloneFrom);
    m_pReader->newTrack(pTrack, stemMask);
}

void EngineBuffer::slotTrackLoading() {
    {
        const QMutexLocker locker(&m_pause);
        m_iTrackLoading.store(1);
    }
    m_playButton->set(m_bPlayAfterLoading ? 1.0 : 0.0);
    m_pTrackSamples->set(-1);
}

void EngineBuffer::resetSlipState() {
    m_slipPos = kwelo::audio::kStartFramePos;
    m_dSlipRate = 0;
    m_bSlipEnabledProcessing = false;
    m_slipModeState = SlipModeState::Off;
}

void EngineBuffer::slotTrackLoaded(TrackPointer pTrack,
        SampleRate trackSampleRate,
        ChannelCount trackChannelCount,
        FramePos trackNumFrame) {
    kLogger.trace() << "slotTrackLoaded" << m_group;
    TrackPointer pOldTrack;
    {
        const QMutexLocker locker(&m_pause);
        pOldTrack = m_pCurrentTrack;
        m_visualPlayPos->setInvalid();
        storePlayPos(kInitialPlayPosition);
        m_pCurrentTrack = pTrack;
        m_bTrackSet.store(true);
        if (trackChannelCount < 3 || trackChannelCount % 2 != 0) {
            // The reader's chunks hold an odd channel count as stereo.
            if (trackChannelCount >= 3) {
                kLogger.warning() << "Odd number of channel in the track is not supported";
            }
            m_channelCount.store(ChannelCount::stereo());
        } else {
            m_channelCount.store(trackChannelCount);
        }
        m_pTrackSamples->set(trackNumFrame.toEngineSamplePosMaybeInvalid());
        m_pTrackSampleRate->set(trackSampleRate.toDouble());
        m_pTrackLoaded->setAndConfirm(1.0);
        m_pSlipButton->set(0.0);
        resetSlipState();
        m_pReplayGain.set(pTrack->getReplayGain().getRatio());
        m_queuedSeek.store(kNoQueuedSeek);
    }
    notifyTrackLoaded(pTrack, pOldTrack);
    if (m_pChannelToCloneFrom.load()) {
        m_queuedSeek.store(QueuedSeek{kwelo::audio::kInvalidFramePos, SEEK_CLONE});
        m_iSeekPhaseQueued.store(0);
    }
    m_iTrackLoading.store(0);
}

void EngineBuffer::slotTrackLoadFailed(TrackPointer pTrack, const QString& reason) {
    m_iTrackLoading.store(0);
    m_pChannelToCloneFrom.store(nullptr);
    ejectTrack();
    emit trackLoadFailed(pTrack, reason);
}

void EngineBuffer::ejectTrack() {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    kLogger.trace() << "ejectTrack()";
    TrackPointer pOldTrack;
    {
        const QMutexLocker locker(&m_pause);
        pOldTrack = m_pCurrentTrack;
        m_visualPlayPos->set(0, 0, 0, 0, 0, SlipModeState::Off, false, false, false, 0, 0, 0, 0);
        if (m_pVinylControlControl) {
            m_pVinylControlControl->notifySeekQueued();
        }
        m_pCurrentTrack.reset();
        m_bTrackSet.store(false);
        m_pTrackSamples->set(-1);
        m_pTrackSampleRate->set(0);
        m_pTrackLoaded->setAndConfirm(0.0);
        m_playButton->set(0.0);
        m_playposSlider->set(0);
        m_pCueControl->resetIndicators();
        m_pReplayGain.set(0);
        // Nothing is left to seek in.
        m_queuedSeek.store(kNoQueuedSeek);
    }
    m_pReader->newTrack(TrackPointer(), kwelo::StemChannelSelection());
    if (pOldTrack) {
        notifyTrackLoaded(TrackPointer(), pOldTrack);
    } else {
        m_pRateControl->resetPositionScratchController();
    }
    m_iTrackLoading.store(0);
    m_pChannelToCloneFrom.store(nullptr);
}

void EngineBuffer::notifyTrackLoaded(TrackPointer pNewTrack, TrackPointer pOldTrack) {
    m_pRateControl->resetPositionScratchController();
    if (pOldTrack) {
        disconnect(pOldTrack.get(), &Track::beatsUpdated,
                this, &EngineBuffer::slotUpdatedTrackBeats);
    }
    const FramePos trackEnd = trackEndFromControl();
    const SampleRate trackSampleRate = SampleRate::fromDouble(m_pTrackSampleRate->get());
    for (EngineControl* pControl : std::as_const(m_engineControls)) {
        pControl->setFrameInfo(m_playPos, trackEnd, trackSampleRate);
        pControl->trackLoaded(pNewTrack);
    }
    if (pNewTrack) {
        connect(pNewTrack.get(), &Track::beatsUpdated,
                this, &EngineBuffer::slotUpdatedTrackBeats, Qt::DirectConnection);
    }
    emit trackLoaded(pNewTrack, pOldTrack);
}

void EngineBuffer::slotUpdatedTrackBeats() {
    const TrackPointer pTrack = getLoadedTrack();
    if (!pTrack) {
        return;
    }
    const BeatsPointer pBeats = pTrack->getBeats();
    for (EngineControl* pControl : std::as_const(m_engineControls)) {
        pControl->trackBeatsUpdated(pBeats);
    }
}

// --- the per-callback process ---

void EngineBuffer::process(CSAMPLE* pOutput, const std::size_t bufferSize) {
    // The loading thread may change it (under the pause lock).
    const ChannelCount channelCount = m_channelCount.load();
    if (!holdsWholeFrames(bufferSize, channelCount)) {
        // Not whole frames: silence rather than the last callback's audio.
        SampleUtil::clear(pOutput, static_cast<SINT>(bufferSize));
        m_bCrossfadeReady = false;
        return;
    }
    m_pReader->process();

    m_sampleRate = SampleRate::fromDouble(m_pSampleRate.get());
    if (isValidEngineSampleRate(m_sampleRate)) {
        m_pScaleLinear->setSignal(m_sampleRate, channelCount);
        m_pScaleST->setSignal(m_sampleRate, channelCount);
        m_pScaleRB->setSignal(m_sampleRate, channelCount);
    }

    bool rendered = false;
    if (m_iTrackLoading.load() == 0 && m_pause.tryLock()) {
        // A load that changed the count before the lock was taken: the
        // scalers are set up for the old one, so this callback is silent.
        if (m_pCurrentTrack && getChannelCount() == channelCount) {
            ScopedTimer timer(Stat::kDefaultComputeFlags,
                    QStringLiteral("EngineBuffer::process_pauselock"));
            processTrackLocked(pOutput, bufferSize, m_sampleRate);
            rendered = true;
        }
        m_pause.unlock();
    }
    if (!rendered) {
        SampleUtil::clear(pOutput, static_cast<SINT>(bufferSize));
        m_rate_old = 0;
        m_speed_old = 0;
        m_actual_speed = 0;
        m_scratching_old = false;
    }

    m_speedShared.store(m_speed_old, std::memory_order_relaxed);
    m_scratchingShared.store(m_scratching_old, std::memory_order_relaxed);
    m_pSyncControl->updateAudible();
    m_lastBufferSize = bufferSize;
    m_bCrossfadeReady = false;
}

void EngineBuffer::processTrackLocked(
        CSAMPLE* pOutput, std::size_t bufferSize, SampleRate sampleRate) {
    m_trackSampleRateOld = SampleRate::fromDouble(m_pTrackSampleRate->get());
    m_trackEndPositionOld = trackEndFromControl();
    const double baseRate = isValidEngineSampleRate(sampleRate)
            ? m_trackSampleRateOld.toDouble() / sampleRate.toDouble()
            : 0.0;

    processSyncRequests();

    const bool paused = !(m_playButton->get() > 0);
    const KeyControl::PitchTempoRatio pitchTempo = m_pKeyControl->getPitchTempoRatio();
    double pitchRatio = pitchTempo.pitchRatio;
    const double tempoRatio = pitchTempo.tempoRatio;

    processSlip(bufferSize);
    processSeek(paused);

    // Stems are mixed down to stereo: the speed counts stereo samples.
    const std::size_t outputBufferSize = getChannelCount() < 4
            ? bufferSize
            : bufferSize / (getChannelCount() / 2);
    bool isScratching = false;
    bool isReverse = false;
    double speed = m_pRateControl->calculateSpeed(
            baseRate, tempoRatio, paused, outputBufferSize, &isScratching, &isReverse);
    if (paused && kwelo::workadmission::restoring.load()) {
        // A paused deck must not move while a DJ set is restored.
        speed = 0;
        isScratching = false;
    }

    chooseScaler(speed, isScratching, pitchTempo.keylock, tempoRatio, &pitchRatio, bufferSize);
    const bool isScratchingNow = isScratching;
    const double rate = updateScaleParameters(
            baseRate, speed, pitchRatio, tempoRatio, isReverse, bufferSize);

    const FramePos trackEnd = m_trackEndPositionOld;
    if (rate > 0 && m_playButton->get() > 0 && m_pRepeat->get() > 0 && trackEnd.isValid() &&
            trackEnd > kwelo::audio::kStartFramePos && m_playPos >= trackEnd) {
        setNewPlaypos(FramePos(std::fmod(m_playPos.value(), trackEnd.value())));
    }

    const FramePos positionBefore = m_playPos;
    bool atEndGoingForward = false;
    bool scaled = false;
    if (trackEnd.isValid()) {
        m_rate_old = rate;
        if (m_playPos >= trackEnd && rate >= 0) {
            atEndGoingForward = true;
        } else if (rate != 0 || isScratchingNow) {
            const double framesRead = m_pScale->scaleBuffer(pOutput, static_cast<SINT>(bufferSize));
            storePlayPos(m_pReadAheadManager->getFilePlaypositionFromLog(
                    m_playPos, framesRead, getChannelCount()));
            if (m_bCrossfadeReady) {
                SampleUtil::linearCrossfadeBuffersIn(pOutput, m_pCrossfadeBuffer,
                        static_cast<SINT>(bufferSize), getChannelCount());
            }
            scaled = true;
        }
    }
    if (!scaled) {
        outputUnscaled(pOutput, bufferSize);
    }

    const double frames = static_cast<double>(bufferSize / getChannelCount());
    m_actual_speed = baseRate != 0 && frames > 0
            ? (m_playPos - positionBefore) / (baseRate * frames)
            : 0.0;

    for (EngineControl* pControl : std::as_const(m_engineControls)) {
        pControl->setFrameInfo(m_playPos, trackEnd, m_trackSampleRateOld);
        pControl->process(rate, m_playPos, bufferSize);
    }
    m_scratching_old = isScratchingNow;

    if (m_pRepeat->get() > 0 && m_pQuantize->get() > 0 &&
            (positionBefore < m_playPos) == (rate < 0)) {
        // A jump against the playing direction: correct the beat phase.
        m_iSeekPhaseQueued.store(1);
    }

    if (m_playButton->get() > 0 && atEndGoingForward) {
        m_playButton->set(0.0);
    }

    hintReader(rate);
}

void EngineBuffer::outputUnscaled(CSAMPLE* pOutput, std::size_t bufferSize) {
    if (m_bCrossfadeReady) {
        SampleUtil::copy(pOutput, m_pCrossfadeBuffer, static_cast<SINT>(bufferSize));
    } else {
        SampleUtil::clear(pOutput, static_cast<SINT>(bufferSize));
    }
}

void EngineBuffer::chooseScaler(double speed,
        bool scratching,
        bool keylock,
        double tempoRatio,
        double* pPitchRatio,
        std::size_t bufferSize) {
    const double absSpeed = std::fabs(speed);
    bool useKeylockScaler = false;
    if (!scratching && absSpeed >= kMinKeylockSpeed && absSpeed <= kMaxKeylockSpeed) {
        if (keylock) {
            useKeylockScaler = true;
        } else {
            if (tempoRatio != 0) {
                *pPitchRatio *= speed / tempoRatio;
            }
            const double pitchDifference = *pPitchRatio / speed;
            useKeylockScaler = pitchDifference > kPitchTolerance ||
                    pitchDifference < kPitchToleranceReciprocal;
        }
    } else {
        *pPitchRatio = speed;
    }
    EngineBufferScale* const pWanted = useKeylockScaler ? m_pScaleKeylock.load() : m_pScaleVinyl;
    if ((speed != 0 || scratching) && pWanted != m_pScale) {
        if (m_speed_old != 0) {
            readToCrossfadeBuffer(bufferSize);
        }
        m_pScale = pWanted;
        m_pScale->clear();
        m_bScalerChanged = true;
    } else if (speed == 0 && !scratching && m_speed_old != 0) {
        readToCrossfadeBuffer(bufferSize);
        m_pScale->clear();
    }
}

double EngineBuffer::updateScaleParameters(double baseRate,
        double speed,
        double pitchRatio,
        double tempoRatio,
        bool reverse,
        std::size_t bufferSize) {
    if (baseRate == m_baserate_old && speed == m_speed_old && pitchRatio == m_pitch_old &&
            tempoRatio == m_tempo_ratio_old && !m_bScalerChanged) {
        return m_rate_old;
    }
    if (m_speed_old * speed < 0 && (m_pScale != m_pScaleVinyl || reverse != m_reverse_old)) {
        // The vinyl scaler ramps through zero by itself when only the
        // direction flips.
        readToCrossfadeBuffer(bufferSize);
        m_pScale->clear();
    }
    m_baserate_old = baseRate;
    m_speed_old = speed;
    m_pitch_old = pitchRatio;
    m_tempo_ratio_old = tempoRatio;
    m_reverse_old = reverse;
    // The scaler may clamp what it cannot do.
    m_pScale->setScaleParameters(baseRate, &speed, &pitchRatio);
    m_bScalerChanged = false;
    return speed * baseRate;
}

void EngineBuffer::readToCrossfadeBuffer(std::size_t bufferSize) {
    if (m_bCrossfadeReady) {
        // One crossfade per callback.
        return;
    }
    if (bufferSize <= static_cast<std::size_t>(kCrossfadeBufferSize)) {
        m_pScale->scaleBuffer(m_pCrossfadeBuffer, static_cast<SINT>(bufferSize));
        m_bCrossfadeReady = true;
    }
    m_pReadAheadManager->notifySeek(m_playPos.toSamplePos(getChannelCount()));
}

void EngineBuffer::hintReader(double rate) {
    m_hintList.clear();
    m_pReadAheadManager->hintReader(rate, &m_hintList, getChannelCount());
    if (m_bSlipEnabledProcessing && m_slipPos.isValid()) {
        Hint hint;
        hint.frame = static_cast<SINT>(std::floor(m_slipPos.value()));
        hint.frameCount = m_dSlipRate >= 0 ? Hint::kFrameCountForward
                                           : Hint::kFrameCountBackward;
        hint.type = Hint::Type::SeekTarget;
        m_hintList.append(hint);
    }
    for (EngineControl* pControl : std::as_const(m_engineControls)) {
        pControl->hintReader(&m_hintList);
    }
    m_pReader->hintAndMaybeWake(m_hintList);
}

void EngineBuffer::collectFeatures(GroupFeatureState* pGroupFeatures) const {
    if (m_pBpmControl) {
        m_pBpmControl->collectFeatures(pGroupFeatures, m_actual_speed);
    }
}

double EngineBuffer::getRateRatio() const {
    return m_pBpmControl ? m_pBpmControl->getRateRatio() : 1.0;
}

double EngineBuffer::getBpm() const {
    return m_pBpmControl->getBpm();
}

double EngineBuffer::getUserOffset() const {
    return m_pBpmControl->getUserOffset();
}

FramePos EngineBuffer::getExactPlayPos() const {
    const FramePos trackEnd = trackEndFromControl();
    if (!trackEnd.isValid()) {
        return kwelo::audio::kInvalidFramePos;
    }
    return FramePos(trackEnd.value() * m_visualPlayPos->getEnginePlayPos());
}

// --- sync requests ---

void EngineBuffer::processSyncRequests() {
    const int enable = m_iEnableSyncQueued.exchange(kSyncNone);
    const int mode = m_iSyncModeQueued.exchange(static_cast<int>(SyncMode::Invalid));
    if (!m_pEngineSync) {
        return;
    }
    if (enable == kSyncEnable || enable == kSyncEnableThenDisable) {
        m_pEngineSync->requestSyncMode(m_pSyncControl, SyncMode::Follower);
    }
    if (enable == kSyncDisable || enable == kSyncEnableThenDisable) {
        m_pEngineSync->requestSyncMode(m_pSyncControl, SyncMode::None);
    }
    if (mode != static_cast<int>(SyncMode::Invalid)) {
        m_pEngineSync->requestSyncMode(m_pSyncControl, static_cast<SyncMode>(mode));
    }
}

void EngineBuffer::requestEnableSync(bool enabled) {
    if (m_playButton->get() == 0) {
        if (m_pEngineSync) {
            m_pEngineSync->requestSyncMode(
                    m_pSyncControl, enabled ? SyncMode::Follower : SyncMode::None);
        }
        return;
    }
    if (enabled) {
        m_iEnableSyncQueued.store(kSyncEnable);
        return;
    }
    int expected = kSyncEnable;
    if (!m_iEnableSyncQueued.compare_exchange_strong(expected, kSyncEnableThenDisable)) {
        m_iEnableSyncQueued.store(kSyncDisable);
    }
}

void EngineBuffer::requestSyncMode(SyncMode mode) {
    if (m_playButton->get() != 0) {
        m_iSyncModeQueued.store(static_cast<int>(mode));
    } else if (m_pEngineSync) {
        m_pEngineSync->requestSyncMode(m_pSyncControl, mode);
    }
}

void EngineBuffer::requestSyncPhase() {
    m_iSeekPhaseQueued.store(1);
}

void EngineBuffer::postProcessLocalBpm() {
    m_pBpmControl->updateLocalBpm();
}

void EngineBuffer::postProcess(const std::size_t bufferSize) {
    const double localBpm = m_pBpmControl->getLocalBpm();
    const double beatDistance = m_pBpmControl->updateBeatDistance();
    const SyncMode mode = m_pSyncControl->getSyncMode();
    if (std::isfinite(localBpm) && localBpm > 0) {
        m_pSyncControl->setLocalBpm(kwelo::Bpm(localBpm));
        m_pSyncControl->reportPlayerSpeed(m_speed_old, m_scratching_old);
        if (isLeader(mode)) {
            if (m_pEngineSync) {
                m_pEngineSync->notifyBeatDistanceChanged(m_pSyncControl, beatDistance);
            }
        } else if (mode == SyncMode::Follower) {
            m_pSyncControl->updateTargetBeatDistance();
        }
    } else if (mode == SyncMode::LeaderSoft) {
        requestSyncMode(SyncMode::Follower);
    }
    updateIndicators(m_speed_old, bufferSize);
}

// --- seeking and play ---

void EngineBuffer::queueNewPlaypos(FramePos position, SeekRequest seekType) {
    VERIFY_OR_DEBUG_ASSERT(seekType != SEEK_PHASE) {
        // A phase seek goes with a position: play it as a standard seek.
        seekType = SEEK_ABS;
    }
    m_queuedSeek.store(QueuedSeek{position, seekType});
}

void EngineBuffer::seekAbs(FramePos position) {
    DEBUG_ASSERT(position.isValid());
    if (m_pVinylControlControl) {
        m_pVinylControlControl->notifySeekQueued();
    }
    queueNewPlaypos(position, SEEK_ABS);
}

void EngineBuffer::seekExact(FramePos position) {
    DEBUG_ASSERT(position.isValid());
    if (m_pVinylControlControl) {
        m_pVinylControlControl->notifySeekQueued();
    }
    queueNewPlaypos(position, SEEK_EXACT);
}

FramePos EngineBuffer::queuedSeekPosition() const {
    const QueuedSeek queued = m_queuedSeek.load();
    return queued.seekType == SEEK_NONE ? kwelo::audio::kInvalidFramePos : queued.position;
}

void EngineBuffer::setBeatLoop(FramePos startPosition, bool enabled) {
    m_pLoopingControl->setBeatLoop(startPosition, enabled);
}

void EngineBuffer::setLoop(FramePos startPosition, FramePos endPosition, bool enabled) {
    m_pLoopingControl->setLoop(startPosition, endPosition, enabled);
}

void EngineBuffer::doSeekFractional(double fractionalPos, SeekRequest seekType) {
    VERIFY_OR_DEBUG_ASSERT(!util_isnan(fractionalPos)) {
        return;
    }
    const FramePos trackEnd = trackEndFromControl();
    if (!trackEnd.isValid()) {
        return;
    }
    if (m_pVinylControlControl) {
        m_pVinylControlControl->notifySeekQueued();
    }
    queueNewPlaypos(FramePos(trackEnd.value() * fractionalPos),
            seekType == SEEK_PHASE ? SEEK_ABS : seekType);
}

void EngineBuffer::slotControlSeek(double fractionalPos) {
    doSeekFractional(fractionalPos, SEEK_ABS);
}

void EngineBuffer::slotControlStart(double value) {
    if (value > 0) {
        doSeekFractional(0.0, SEEK_EXACT);
    }
}

void EngineBuffer::slotControlEnd(double value) {
    if (value > 0) {
        doSeekFractional(1.0, SEEK_EXACT);
    }
}

void EngineBuffer::slotControlPlayFromStart(double value) {
    if (value > 0) {
        doSeekFractional(0.0, SEEK_EXACT);
        m_playButton->set(1.0);
    }
}

void EngineBuffer::slotControlJumpToStartAndStop(double value) {
    if (value > 0) {
        doSeekFractional(0.0, SEEK_EXACT);
        m_playButton->set(0.0);
    }
}

void EngineBuffer::slotControlStop(double value) {
    if (value > 0) {
        m_playButton->set(0.0);
    }
}

void EngineBuffer::processSeek(bool paused) {
    const QueuedSeek queued = m_queuedSeek.load();
    std::int64_t seekType = queued.seekType;
    if (m_iSeekPhaseQueued.exchange(0) != 0) {
        seekType |= SEEK_PHASE;
    }

    FramePos position;
    switch (seekType) {
    case SEEK_NONE:
        return;
    case SEEK_PHASE:
        position = m_playPos;
        break;
    case SEEK_EXACT:
    case SEEK_EXACT | SEEK_PHASE:
    case SEEK_ABS | SEEK_PHASE:
        position = queued.position;
        break;
    case SEEK_ABS:
        position = queued.position;
        if (m_pQuantize->get() > 0) {
            seekType |= SEEK_PHASE;
        }
        break;
    case SEEK_CLONE: {
        EngineChannel* const pOtherChannel = m_pChannelToCloneFrom.exchange(nullptr);
        // Only a deck's channel has a position to lend.
        EngineBuffer* const pOther = pOtherChannel ? pOtherChannel->getEngineBuffer() : nullptr;
        VERIFY_OR_DEBUG_ASSERT(pOtherChannel) {
            QueuedSeek expected = queued;
            m_queuedSeek.compare_exchange_strong(expected, kNoQueuedSeek);
            return;
        }
        if (!pOther) {
            QueuedSeek expected = queued;
            m_queuedSeek.compare_exchange_strong(expected, kNoQueuedSeek);
            return;
        }
        const FramePos otherEnd = pOther->trackEndFromControl();
        if (otherEnd.isValid()) {
            position = FramePos(otherEnd.value() * pOther->m_visualPlayPos->getEnginePlayPos());
        }
        break;
    }
    default:
        DEBUG_ASSERT(!"Unhandled seek request type");
        return;
    }

    if (!position.isValid()) {
        DEBUG_ASSERT(position.isValid());
        return;
    }
    if (m_trackEndPositionOld.isValid() && position > m_trackEndPositionOld) {
        position = m_trackEndPositionOld;
    }

    if (!paused) {
        if (seekType & SEEK_PHASE) {
            const FramePos syncPosition = m_pBpmControl->getBeatMatchPosition(position, true, true);
            position = m_pLoopingControl->getSyncPositionInsideLoop(position, syncPosition);
        }
        const FramePos trackEnd = m_trackEndPositionOld;
        if (m_pRepeat->get() > 0 && !m_reverse_old && m_rate_old >= 0 && trackEnd.isValid() &&
                trackEnd > kwelo::audio::kStartFramePos && position >= trackEnd) {
            position = FramePos(std::fmod(position.value(), trackEnd.value()));
        }
    }

    if (!m_playPos.isValid() || position != m_playPos) {
        setNewPlaypos(position);
    }
    // Only the request taken here is done; one that arrived meanwhile stays.
    QueuedSeek expected = queued;
    m_queuedSeek.compare_exchange_strong(expected, kNoQueuedSeek);
}

void EngineBuffer::setNewPlaypos(FramePos position) {
    storePlayPos(position);
    if (m_rate_old != 0) {
        readToCrossfadeBuffer(m_lastBufferSize);
    } else {
        m_pReadAheadManager->notifySeek(m_playPos.toSamplePos(getChannelCount()));
    }
    m_pScale->clear();
    m_samplesSinceIndicatorUpdate = kForceIndicatorUpdate;
    for (EngineControl* pControl : std::as_const(m_engineControls)) {
        pControl->notifySeek(m_playPos);
    }
    verifyPlay();
}

double EngineBuffer::fractionalPlayposFromAbsolute(FramePos position) const {
    const FramePos trackEnd = m_trackEndPositionOld;
    if (!trackEnd.isValid() || trackEnd.value() == 0) {
        return 0.0;
    }
    const double clamped = position.isValid() ? std::min(position.value(), trackEnd.value())
                                              : trackEnd.value();
    return clamped / trackEnd.value();
}

void EngineBuffer::slotControlPlayRequest(double value) {
    const bool oldPlay = m_playButton->get() > 0;
    const bool newPlay = updateIndicatorsAndModifyPlay(value > 0, oldPlay);
    if (!oldPlay && newPlay && m_pQuantize->get() > 0 && m_pVinylControlControl &&
            !m_pVinylControlControl->isEnabled()) {
        // Start in phase.
        m_iSeekPhaseQueued.store(1);
    }
    m_playButton->setAndConfirm(newPlay ? 1.0 : 0.0);
}

void EngineBuffer::storePlayPos(FramePos position) {
    m_playPos = position;
    m_playPosShared.store(position, std::memory_order_relaxed);
}

void EngineBuffer::verifyPlay() {
    const bool playing = m_playButton->get() > 0;
    const bool verified = updateIndicatorsAndModifyPlay(playing, playing);
    if (verified != playing) {
        m_playButton->setAndConfirm(verified ? 1.0 : 0.0);
    }
}

bool EngineBuffer::updateIndicatorsAndModifyPlay(bool newPlay, bool oldPlay) {
    bool playPossible = oldPlay || !kwelo::workadmission::restoring.load();
    const QueuedSeek queued = m_queuedSeek.load();
    if (m_iTrackLoading.load() == 0) {
        if (m_bTrackSet.load()) {
            const FramePos trackEnd = trackEndFromControl();
            const FramePos playPos = getPlayPos();
            if (trackEnd.isValid() && playPos.isValid() && playPos >= trackEnd &&
                    queued.seekType == SEEK_NONE) {
                playPossible = false;
            }
        } else {
            playPossible = false;
        }
    }
    if (m_pPassthrough.get() > 0) {
        playPossible = false;
    }
    return m_pCueControl->updateIndicatorsAndModifyPlay(newPlay, oldPlay, playPossible);
}

// --- slip mode and indicators ---

void EngineBuffer::slipQuitAndAdopt() {
    m_slipQuitAndAdopt.store(1);
    m_pSlipButton->set(0.0);
}

void EngineBuffer::processSlip(std::size_t bufferSize) {
    const bool enabled = m_pSlipButton->get() > 0;
    if (enabled != m_bSlipEnabledProcessing) {
        m_bSlipEnabledProcessing = enabled;
        if (enabled) {
            m_slipPos = m_playPos;
            m_dSlipRate = m_rate_old;
        } else {
            if (m_slipQuitAndAdopt.exchange(0) == 0) {
                // Back to where the track would be had it played on.
                const FramePos target = m_slipPos.isValid()
                        ? roundToWholeFrame(m_slipPos)
                        : kwelo::audio::kInvalidFramePos;
                DEBUG_ASSERT(target.isValid());
                if (m_pVinylControlControl) {
                    m_pVinylControlControl->notifySeekQueued();
                }
                m_queuedSeek.store(QueuedSeek{target, SEEK_EXACT});
            }
            m_slipPos = kwelo::audio::kStartFramePos;
            m_slipModeState = SlipModeState::Off;
            return;
        }
    } else if (!enabled) {
        m_slipModeState = SlipModeState::Off;
        return;
    }

    const std::size_t bufferFrameCount = bufferFrames(bufferSize, getChannelCount());
    const double delta = static_cast<double>(bufferFrameCount) * m_dSlipRate;
    const bool loopingEnabled = m_pLoopingControl->isLoopingEnabled();
    if ((loopingEnabled || m_pRepeat->get() > 0) &&
            m_pLoopingControl->loopWasEnabledBeforeSlipEnable()) {
        m_slipPos = m_pLoopingControl->adjustedPositionForCurrentLoopOrRepeat(
                m_slipPos + delta, m_dSlipRate < 0);
        m_slipModeState = loopingEnabled ? SlipModeState::InLoop : SlipModeState::Running;
    } else {
        m_slipPos += delta;
        m_slipModeState = SlipModeState::Running;
    }
}

void EngineBuffer::updateIndicators(double speed, std::size_t bufferSize) {
    if (!m_playPos.isValid() || !isValidEngineSampleRate(m_trackSampleRateOld) ||
            m_pPassthrough.get() > 0) {
        return;
    }
    m_samplesSinceIndicatorUpdate += static_cast<std::int64_t>(bufferSize);

    const double playFraction = fractionalPlayposFromAbsolute(m_playPos);
    const double slipFraction = fractionalPlayposFromAbsolute(m_slipPos);
    const LoopingControl::LoopInfo loop = m_pLoopingControl->getLoopInfo();
    const double loopStartFraction = loop.startPosition.isValid()
            ? fractionalPlayposFromAbsolute(loop.startPosition)
            : 0.0;
    const double loopEndFraction = loop.endPosition.isValid()
            ? fractionalPlayposFromAbsolute(loop.endPosition)
            : 0.0;
    const FramePos trackEnd = m_trackEndPositionOld;
    const double rateRatio = getRateRatio();

    const double visualSpeed = speed > 0 && playFraction == 1.0 ? 0.0 : speed;
    const double visualSlipRate = m_dSlipRate > 0 && slipFraction == 1.0 ? 0.0 : m_dSlipRate;

    if (static_cast<double>(m_samplesSinceIndicatorUpdate) >
            kIndicatorUpdatesPerSampleRate * m_pSampleRate.get()) {
        m_playposSlider->set(playFraction);
        m_pCueControl->updateIndicators();
        m_samplesSinceIndicatorUpdate = 0;
    }

    const double trackSamples = trackEnd.isValid() ? trackEnd.toEngineSamplePos() : -1.0001;
    const double tempoTrackSeconds = trackEnd.isValid()
            ? trackEnd.value() / (rateRatio * m_trackSampleRateOld.toDouble())
            : 0.0;
    const double bufferMicroS = isValidEngineSampleRate(m_sampleRate)
            ? (static_cast<double>(bufferSize) / 2) * 1000000 / m_sampleRate.toDouble()
            : 0.0;
    m_visualPlayPos->set(playFraction,
            visualSpeed * m_baserate_old,
            static_cast<double>(bufferSize) / trackSamples,
            slipFraction,
            visualSlipRate,
            m_slipModeState,
            m_pLoopingControl->isLoopingEnabled(),
            m_pLoopingControl->isAdjustingLoopIn(),
            m_pLoopingControl->isAdjustingLoopOut(),
            loopStartFraction,
            loopEndFraction,
            tempoTrackSeconds,
            bufferMicroS);

    m_pClockControl->updateIndicators(visualSpeed * m_baserate_old, m_playPos, m_sampleRate);
}
