#include "engine/sync/synccontrol.h"

#include <cmath>

#include "control/controlobject.h"
#include "control/controlproxy.h"
#include "control/controlpushbutton.h"
#include "engine/channels/enginechannel.h"
#include "engine/controls/bpmcontrol.h"
#include "engine/deckgroups.h"
#include "engine/enginebuffer.h"
#include "engine/enginemixer.h"
#include "engine/sync/enginesync.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/logger.h"

using kwelo::Bpm;
using kwelo::audio::FramePos;
using kwelo::control::ButtonMode;

namespace {

const kwelo::Logger kLogger("SyncControl");

constexpr int kSyncModeStates = 4;
constexpr int kLeaderButtonStates = 3;
// Squared tempo ratios beyond which a deck follows at double or half tempo.
constexpr double kDoubleThreshold = 2.0;
constexpr double kHalfThreshold = 0.5;
constexpr double kHalfBeat = 0.5;

const char* const kPassthroughRefusal =
        "Disallowing enabling of sync mode when passthrough active";

double plainValue(Bpm bpm) {
    return bpm.isValid() ? bpm.value() : 0.0;
}

} // namespace

SyncControl::SyncControl(const QString& group,
        UserSettingsPointer pConfig,
        EngineChannel* pChannel,
        EngineSync* pEngineSync) :
        EngineControl(group, std::move(pConfig)),
        m_group(group),
        m_pChannel(pChannel),
        m_pEngineSync(pEngineSync) {
    m_pSyncMode = std::make_unique<ControlPushButton>(ConfigKey(group, QStringLiteral("sync_mode")));
    m_pSyncMode->setBehavior(ButtonMode::Toggle, kSyncModeStates);
    m_pSyncMode->connectValueChangeRequest(
            this, &SyncControl::slotSyncModeChangeRequest, Qt::DirectConnection);

    m_pSyncLeaderEnabled = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("sync_leader")));
    m_pSyncLeaderEnabled->setBehavior(ButtonMode::Toggle, kLeaderButtonStates);
    m_pSyncLeaderEnabled->connectValueChangeRequest(
            this, &SyncControl::slotSyncLeaderEnabledChangeRequest, Qt::DirectConnection);
    m_pSyncLeaderEnabled->addAlias(ConfigKey(group, QStringLiteral("sync_master")));

    m_pSyncEnabled = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("sync_enabled")));
    m_pSyncEnabled->setButtonMode(ButtonMode::LongPressLatching);
    m_pSyncEnabled->connectValueChangeRequest(
            this, &SyncControl::slotSyncEnabledChangeRequest, Qt::DirectConnection);

    m_pBeatDistance = std::make_unique<ControlObject>(
            ConfigKey(group, QStringLiteral("beat_distance")));

    m_pSyncBeatButton = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("beatsync")));
    connect(m_pSyncBeatButton.get(), &ControlObject::valueChanged,
            this, &SyncControl::slotControlBeatSync, Qt::DirectConnection);
    m_pSyncPhaseButton = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("beatsync_phase")));
    connect(m_pSyncPhaseButton.get(), &ControlObject::valueChanged,
            this, &SyncControl::slotControlBeatSyncPhase, Qt::DirectConnection);
    m_pSyncTempoButton = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("beatsync_tempo")));
    connect(m_pSyncTempoButton.get(), &ControlObject::valueChanged,
            this, &SyncControl::slotControlBeatSyncTempo, Qt::DirectConnection);

    m_pPlayButton = deckProxy("play");
    if (m_pPlayButton) {
        m_pPlayButton->connectValueChanged(
                this, &SyncControl::slotControlPlay, Qt::DirectConnection);
    }
    m_pPassthroughEnabled = deckProxy("passthrough");
    if (m_pPassthroughEnabled) {
        m_pPassthroughEnabled->connectValueChanged(
                this, &SyncControl::slotPassthroughChanged, Qt::DirectConnection);
    }
    m_pQuantize = deckProxy("quantize");
}

SyncControl::~SyncControl() = default;

ControlProxy* SyncControl::deckProxy(const char* item) {
    auto* pProxy = new ControlProxy(ConfigKey(m_group, QString::fromLatin1(item)),
            this,
            ControlFlags(ControlFlag::AcceptInvalidKey) | ControlFlag::SilentIfMissing);
    if (pProxy->isValid()) {
        return pProxy;
    }
    delete pProxy;
    return nullptr;
}

void SyncControl::setEngineControls(RateControl*, BpmControl* pBpmControl) {
    m_pBpmControl = pBpmControl;
    m_pBpm = deckProxy("bpm");
    m_pLocalBpm = deckProxy("local_bpm");
    m_pRateRatio = deckProxy("rate_ratio");
    if (m_pRateRatio) {
        m_pRateRatio->connectValueChanged(
                this, &SyncControl::slotRateChanged, Qt::DirectConnection);
    }
    // Vinyl control, when the deck has it, ends following.
    if (kwelo::deckgroups::isDeckGroup(m_group)) {
        m_pVCEnabled = deckProxy("vinylcontrol_enabled");
    }
    if (m_pVCEnabled) {
        m_pVCEnabled->connectValueChanged(
                this, &SyncControl::slotVinylControlChanged, Qt::DirectConnection);
    }
}

// --- helpers ---

bool SyncControl::passthroughActive() const {
    return m_pPassthroughEnabled && m_pPassthroughEnabled->get() > 0;
}

bool SyncControl::vinylControlActive() const {
    return m_pVCEnabled && m_pVCEnabled->get() > 0;
}

Bpm SyncControl::localBpm() const {
    return m_pLocalBpm ? Bpm(m_pLocalBpm->get()) : Bpm();
}

void SyncControl::requestMode(SyncMode mode) {
    if (EngineBuffer* pBuffer = getEngineBuffer()) {
        pBuffer->requestSyncMode(mode);
    }
}

void SyncControl::requestEnableSync(bool enabled) {
    if (EngineBuffer* pBuffer = getEngineBuffer()) {
        pBuffer->requestEnableSync(enabled);
    }
}

double SyncControl::determineBpmMultiplier(Bpm thisBpm, Bpm targetBpm) {
    if (!thisBpm.isValid() || !targetBpm.isValid()) {
        return 1.0;
    }
    const double ratio = thisBpm / targetBpm;
    const double squared = ratio * ratio;
    if (squared > kDoubleThreshold) {
        return 2.0;
    }
    if (squared < kHalfThreshold) {
        return 0.5;
    }
    return 1.0;
}

Bpm SyncControl::fileBpm() const {
    const BeatsPointer pBeats = m_pBeats.load();
    const FramePos trackEnd = playheadInfo().trackEndPosition;
    if (!pBeats || !trackEnd.isValid()) {
        return Bpm();
    }
    return pBeats->getBpmInRange(kwelo::audio::kStartFramePos, trackEnd);
}

// --- mode ---

SyncMode SyncControl::getSyncMode() const {
    return syncModeFromDouble(m_pSyncMode->get());
}

void SyncControl::setSyncMode(SyncMode mode) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "setSyncMode" << m_group << mode;
    }
    m_pSyncMode->setAndConfirm(static_cast<double>(mode));
    m_pSyncEnabled->setAndConfirm(mode != SyncMode::None ? 1.0 : 0.0);
    m_pSyncLeaderEnabled->setAndConfirm(leaderLightValue(mode));
    if (mode == SyncMode::Follower && vinylControlActive()) {
        m_pVCEnabled->set(0.0);
    }
    if (mode != SyncMode::None && passthroughActive()) {
        kLogger.warning()
                << "Notified of sync mode change when passthrough was active -- must disable "
                   "passthrough";
        m_pPassthroughEnabled->set(0.0);
    }
    if (mode == SyncMode::None) {
        m_leaderFactor.store(1.0);
    }
}

void SyncControl::slotSyncModeChangeRequest(double value) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "slotSyncModeChangeRequest" << m_group;
    }
    const SyncMode mode = syncModeFromDouble(value);
    if (mode != SyncMode::None && passthroughActive()) {
        qDebug() << kPassthroughRefusal;
        return;
    }
    requestMode(mode);
}

void SyncControl::slotSyncEnabledChangeRequest(double enabled) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "slotSyncEnabledChangeRequest" << m_group;
    }
    if (enabled > 0 && passthroughActive()) {
        qDebug() << kPassthroughRefusal;
        return;
    }
    requestEnableSync(enabled > 0);
}

void SyncControl::slotSyncLeaderEnabledChangeRequest(double state) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "slotSyncLeaderEnabledChangeRequest" << m_group;
    }
    if (state > 0) {
        if (passthroughActive()) {
            qDebug() << kPassthroughRefusal;
            return;
        }
        requestMode(SyncMode::LeaderSoft);
        return;
    }
    switch (getSyncMode()) {
    case SyncMode::LeaderExplicit:
        requestMode(SyncMode::LeaderSoft);
        return;
    case SyncMode::LeaderSoft:
        requestMode(SyncMode::Follower);
        return;
    default:
        return;
    }
}

// --- one-shot buttons ---

void SyncControl::slotControlBeatSync(double value) {
    if (value > 0) {
        requestEnableSync(true);
        requestEnableSync(false);
    }
}

void SyncControl::slotControlBeatSyncPhase(double value) {
    if (value != 0) {
        if (EngineBuffer* pBuffer = getEngineBuffer()) {
            pBuffer->requestSyncPhase();
        }
    }
}

void SyncControl::slotControlBeatSyncTempo(double value) {
    if (value == 0 || !m_pEngineSync) {
        return;
    }
    const Bpm local = localBpm();
    if (isSynchronized() || !local.isValid()) {
        return;
    }
    Syncable* const pTarget = m_pEngineSync->pickNonSyncSyncTarget(m_pChannel);
    if (!pTarget) {
        return;
    }
    const double factor = determineBpmMultiplier(fileBpm(), pTarget->getBaseBpm());
    const Bpm targetBpm = pTarget->getBpm();
    if (targetBpm.isValid() && m_pRateRatio) {
        m_pRateRatio->set(targetBpm.value() * factor / local.value());
    }
}

// --- other handlers ---

void SyncControl::slotControlPlay(double play) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "slotControlPlay" << m_group << getSyncMode() << play;
    }
    if (m_pEngineSync) {
        m_pEngineSync->notifyPlayingAudible(this, play > 0 && isAudible());
    }
}

void SyncControl::slotVinylControlChanged(double enabled) {
    if (enabled != 0 && getSyncMode() == SyncMode::Follower) {
        requestMode(SyncMode::None);
    }
}

void SyncControl::slotPassthroughChanged(double enabled) {
    if (enabled != 0 && isSynchronized()) {
        requestMode(SyncMode::None);
    }
}

void SyncControl::slotRateChanged() {
    const Bpm local = localBpm();
    if (!local.isValid() || !m_pRateRatio) {
        return;
    }
    const Bpm bpm = local * m_pRateRatio->get();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "slotRateChanged" << m_group << m_pRateRatio->get() << bpm;
    }
    if (bpm.isValid() && isSynchronized() && m_pEngineSync) {
        m_pEngineSync->notifyRateChanged(this, bpm / leaderFactor());
    }
}

// --- reports from the engine buffer ---

void SyncControl::updateAudible() {
    const int channelIndex = m_pChannel ? m_pChannel->getChannelIndex() : -1;
    const EngineMixer* const pMixer = getEngineMixer();
    if (channelIndex < 0 || !pMixer) {
        return;
    }
    const int audible = pMixer->getMainGain(channelIndex) > 0 ? 1 : 0;
    if (m_audible.exchange(audible) != audible && m_pEngineSync) {
        m_pEngineSync->notifyPlayingAudible(this, isPlaying() && audible != 0);
    }
}

void SyncControl::setLocalBpm(Bpm local) {
    const double value = plainValue(local);
    if (m_prevLocalBpm.exchange(value) == value) {
        return;
    }
    const SyncMode mode = getSyncMode();
    if (!toSynchronized(mode) || !m_pEngineSync || !m_pRateRatio) {
        return;
    }
    const Bpm bpm = local * m_pRateRatio->get();
    if (mode == SyncMode::Follower) {
        m_pEngineSync->requestBpmUpdate(this, bpm);
        return;
    }
    DEBUG_ASSERT(isLeader(mode));
    m_pEngineSync->notifyBaseBpmChanged(this, bpm / leaderFactor());
}

void SyncControl::reportPlayerSpeed(double speed, bool scratching) {
    if (!m_pEngineSync) {
        return;
    }
    if (m_scratching.exchange(scratching) != scratching) {
        m_pEngineSync->notifyScratching(this, scratching);
    }
    const Bpm local = localBpm();
    if (local.isValid()) {
        m_pEngineSync->notifyInstantaneousBpmChanged(this, local * speed / leaderFactor());
    }
}

void SyncControl::updateTargetBeatDistance() {
    updateTargetBeatDistance(playheadInfo().playPosition);
}

void SyncControl::updateTargetBeatDistance(FramePos position) {
    double target = m_leaderBeatDistance.load();
    const double factor = leaderFactor();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "updateTargetBeatDistance, unmult distance" << m_group << target
                        << factor << position;
    }
    if (factor == 2.0) {
        target = target < kHalfBeat ? 2 * target : 2 * (target - kHalfBeat);
    } else if (factor == 0.5) {
        target *= 0.5;
        if (m_pBpmControl && m_pBpmControl->getBeatDistance(position) >= kHalfBeat) {
            target += kHalfBeat;
        }
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "updateTargetBeatDistance, adjusted target is" << m_group << target;
    }
    if (m_pBpmControl) {
        m_pBpmControl->setTargetBeatDistance(target);
    }
}

// --- engine control hooks ---

void SyncControl::notifySeek(FramePos position) {
    if (m_pEngineSync) {
        m_pEngineSync->notifySeek(this, position);
    }
}

void SyncControl::trackLoaded(TrackPointer pNewTrack) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "trackLoaded" << m_group;
    }
    m_pBeats.store(pNewTrack ? pNewTrack->getBeats() : BeatsPointer());
    m_leaderFactor.store(1.0);
}

void SyncControl::trackBeatsUpdated(BeatsPointer pBeats) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "trackBeatsUpdated" << m_group;
    }
    const bool hasBeats = pBeats != nullptr;
    m_pBeats.store(std::move(pBeats));
    m_leaderFactor.store(1.0);
    const SyncMode mode = getSyncMode();
    if (isLeader(mode)) {
        if (!hasBeats) {
            requestMode(SyncMode::Follower);
            return;
        }
        if (m_pBpmControl) {
            m_pBpmControl->updateLocalBpm();
        }
        if (m_pEngineSync) {
            m_pEngineSync->notifyBaseBpmChanged(this, getBaseBpm());
        }
    } else if (mode == SyncMode::Follower) {
        requestMode(SyncMode::Follower);
        if (m_pBpmControl) {
            m_pBpmControl->updateLocalBpm();
        }
    }
}

// --- Syncable getters ---

bool SyncControl::isPlaying() const {
    return m_pPlayButton && m_pPlayButton->get() > 0;
}

bool SyncControl::isQuantized() const {
    return m_pQuantize && m_pQuantize->get() > 0;
}

Bpm SyncControl::getBpm() const {
    const Bpm bpm = m_pBpm ? Bpm(m_pBpm->get()) : Bpm();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "getBpm()" << m_group << bpm << "/" << leaderFactor();
    }
    return bpm.isValid() ? bpm / leaderFactor() : Bpm();
}

Bpm SyncControl::getBaseBpm() const {
    const Bpm local = localBpm();
    return local.isValid() ? local / leaderFactor() : Bpm();
}

double SyncControl::getBeatDistance() const {
    const double distance = m_pBeatDistance->get();
    const double factor = leaderFactor();
    if (factor == 2.0) {
        return distance * 0.5 + (m_leaderBeatDistance.load() >= kHalfBeat ? kHalfBeat : 0.0);
    }
    if (factor == 0.5) {
        return distance < kHalfBeat ? 2 * distance : 2 * (distance - kHalfBeat);
    }
    return distance;
}

// --- what the coordinator tells ---

void SyncControl::updateLeaderBeatDistance(double beatDistance) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "updateLeaderBeatDistance" << m_group << beatDistance;
    }
    m_leaderBeatDistance.store(beatDistance);
    updateTargetBeatDistance();
}

void SyncControl::updateLeaderBpm(Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "updateLeaderBpm" << m_group << bpm;
    }
    VERIFY_OR_DEBUG_ASSERT(isSynchronized()) {
        kLogger.warning() << "WARNING: Logic Error: setBpm called on SyncMode::None syncable.";
        return;
    }
    const Bpm local = localBpm();
    if (vinylControlActive() || !local.isValid() || !bpm.isValid() || !m_pRateRatio) {
        return;
    }
    // Through the proxy: slotRateChanged does not hear its own change.
    m_pRateRatio->set(bpm.value() * leaderFactor() / local.value());
}

void SyncControl::notifyLeaderParamSource() {
    m_leaderFactor.store(1.0);
}

void SyncControl::reinitLeaderParams(double beatDistance, Bpm baseBpm, Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "reinitLeaderParams" << m_group << beatDistance << baseBpm << bpm;
    }
    const Bpm ownBpm = m_pBpm ? Bpm(m_pBpm->get()) : Bpm();
    m_leaderFactor.store(determineBpmMultiplier(ownBpm, bpm));
    updateLeaderBpm(bpm);
    updateLeaderBeatDistance(beatDistance);
}

void SyncControl::updateInstantaneousBpm(Bpm bpm) {
    if (m_pBpmControl) {
        m_pBpmControl->updateInstantaneousBpm(plainValue(bpm) * leaderFactor());
    }
}

void SyncControl::requestSync() {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "requestSync" << m_group << (isPlaying() ? "true" : "false")
                        << (isQuantized() ? "true" : "false");
    }
    if (isPlaying() && isQuantized()) {
        if (EngineBuffer* pBuffer = getEngineBuffer()) {
            pBuffer->requestSyncPhase();
        }
    }
}

void SyncControl::notifyUniquePlaying() {
    if (m_pBpmControl) {
        m_pBpmControl->resetSyncAdjustment();
    }
}
