#include "engine/controls/bpmcontrol.h"

#include <cmath>

#include "control/controlencoder.h"
#include "control/controllinpotmeter.h"
#include "control/controlobject.h"
#include "control/controlproxy.h"
#include "control/controlpushbutton.h"
#include "engine/enginebuffer.h"
#include "engine/effects/groupfeaturestate.h"
#include "engine/sync/syncable.h"
#include "track/beatutils.h"
#include "track/track.h"
#include "util/assert.h"
#include "util/logger.h"
#include "util/logging.h"

using kwelo::Bpm;
using kwelo::audio::FrameDiff_t;
using kwelo::audio::FramePos;

namespace {

const kwelo::Logger kLogger("BpmControl");

constexpr double kBpmMin = 1.0;
constexpr double kBpmMax = 200.0;
constexpr int kBpmSteps = 199;
constexpr int kBpmSmallSteps = 1990;
constexpr double kBpmAdjustStep = 0.01;
constexpr double kBpmAdjustRoundingRange = 0.005;
constexpr double kBpmTapRoundingRange = 1.0 / 12;
// Seconds the grid moves per translate step.
constexpr double kTranslateStepSeconds = 0.005;
constexpr int kLocalBpmSpan = 4;

constexpr int kTapFilterLength = 80;
constexpr kwelo::Duration kTapMaxInterval = kwelo::Duration::fromSeconds(2);
constexpr int kTapMinIntervals = 4;

// The phase nudge.
constexpr double kTrackedPhaseError = 0.2;
constexpr double kNoPhaseError = 0.01;
constexpr double kCatchUpAdjustment = 1.05;
constexpr double kPhaseGain = 0.7;
constexpr double kMaxAdjustmentStep = 0.02;
constexpr double kMaxAdjustment = 0.05;
constexpr double kLoggedAdjustment = 0.01;
// The other deck this close before its next beat counts as slightly early.
constexpr double kOtherDeckEarlyFraction = 0.875;

constexpr double kMinFeatureSampleRate = 8000;
constexpr double kMaxFeatureSampleRate = 192000;

FramePos framePosOf(const PollingControlProxy& control) {
    return FramePos::fromEngineSamplePosMaybeInvalid(control.get());
}

bool isSynced(double syncMode) {
    const auto mode = static_cast<int>(syncMode);
    return mode == static_cast<int>(SyncMode::Follower) ||
            mode == static_cast<int>(SyncMode::LeaderSoft) ||
            mode == static_cast<int>(SyncMode::LeaderExplicit);
}

TapFilter::Clock steadyClockIfEmpty(TapFilter::Clock clock) {
    if (clock) {
        return clock;
    }
    return [] { return std::chrono::steady_clock::now(); };
}

} // namespace

BpmControl::BpmControl(const QString& group,
        UserSettingsPointer pConfig,
        TapFilter::Clock tapClock) :
        EngineControl(group, std::move(pConfig)),
        m_reverse(group, QStringLiteral("reverse")),
        m_quantize(group, QStringLiteral("quantize")),
        m_nextBeat(group, QStringLiteral("beat_next")),
        m_prevBeat(group, QStringLiteral("beat_prev")),
        m_loopEnabled(group, QStringLiteral("loop_enabled")),
        m_loopStartPosition(group, QStringLiteral("loop_start_position")),
        m_loopEndPosition(group, QStringLiteral("loop_end_position")),
        // The sync control publishes the distance; a deck without one (a
        // control on its own) keeps its own, so decks never share a cell.
        m_pOwnBeatDistance(ControlObject::exists(ConfigKey(group, QStringLiteral("beat_distance")))
                        ? nullptr
                        : std::make_unique<ControlObject>(
                                  ConfigKey(group, QStringLiteral("beat_distance")))),
        m_thisBeatDistance(group, QStringLiteral("beat_distance")),
        m_syncMode(group, QStringLiteral("sync_mode"), ControlFlag::AllowMissingOrInvalid),
        m_bpmTapFilter(this, kTapFilterLength, kTapMaxInterval, steadyClockIfEmpty(tapClock)),
        m_tempoTapFilter(this, kTapFilterLength, kTapMaxInterval, steadyClockIfEmpty(tapClock)) {
    m_pRateRatio = std::make_unique<ControlProxy>(group, QStringLiteral("rate_ratio"), this);
    m_pRateRatio->connectValueChanged(this, &BpmControl::slotUpdateEngineBpm, Qt::DirectConnection);
    createControls();
}

BpmControl::~BpmControl() = default;

ControlPushButton* BpmControl::pushButton(const char* item) {
    auto* pButton = new ControlPushButton(ConfigKey(getGroup(), QString::fromLatin1(item)));
    return pButton;
}

void BpmControl::createControls() {
    const QString& group = getGroup();
    m_pLocalBpm = std::make_unique<ControlObject>(ConfigKey(group, QStringLiteral("local_bpm")));

    m_pAdjustBeatsFaster =
            connectedButton("beats_adjust_faster", &BpmControl::slotAdjustBeatsFaster);
    m_pAdjustBeatsSlower =
            connectedButton("beats_adjust_slower", &BpmControl::slotAdjustBeatsSlower);
    m_pTranslateBeatsEarlier =
            connectedButton("beats_translate_earlier", &BpmControl::slotTranslateBeatsEarlier);
    m_pTranslateBeatsLater =
            connectedButton("beats_translate_later", &BpmControl::slotTranslateBeatsLater);
    m_pTranslateBeatsHalf =
            connectedButton("beats_translate_half", &BpmControl::slotTranslateBeatsHalf);
    m_pTranslateBeatsMove = std::make_unique<ControlEncoder>(
            ConfigKey(group, QStringLiteral("beats_translate_move")), false);
    connect(m_pTranslateBeatsMove.get(), &ControlObject::valueChanged, this,
            &BpmControl::slotTranslateBeatsMove, Qt::DirectConnection);

    using Scale = kwelo::Beats::BpmScale;
    connectScaleButton("beats_set_halve", Scale::Halve);
    connectScaleButton("beats_set_twothirds", Scale::TwoThirds);
    connectScaleButton("beats_set_threefourths", Scale::ThreeFourths);
    connectScaleButton("beats_set_fourfifths", Scale::FourFifths);
    connectScaleButton("beats_set_fivefourths", Scale::FiveFourths);
    connectScaleButton("beats_set_fourthirds", Scale::FourThirds);
    connectScaleButton("beats_set_threehalves", Scale::ThreeHalves);
    connectScaleButton("beats_set_double", Scale::Double);

    m_pEngineBpm = std::make_unique<ControlLinPotmeter>(
            ConfigKey(group, QStringLiteral("bpm")), kBpmMin, kBpmMax, 1, 0.1, true);
    m_pEngineBpm->setStepCount(kBpmSteps);
    m_pEngineBpm->setSmallStepCount(kBpmSmallSteps);
    connect(m_pEngineBpm.get(), &ControlObject::valueChanged, this,
            &BpmControl::slotUpdateRateSlider, Qt::DirectConnection);
    m_pEngineBpm->set(0.0);

    m_pBpmTap = connectedButton("bpm_tap", &BpmControl::slotBpmTap);
    connect(&m_bpmTapFilter, &TapFilter::tapped, this, &BpmControl::slotBpmTapFilter,
            Qt::DirectConnection);
    m_pTempoTap = connectedButton("tempo_tap", &BpmControl::slotTempoTap);
    connect(&m_tempoTapFilter, &TapFilter::tapped, this, &BpmControl::slotTempoTapFilter,
            Qt::DirectConnection);

    m_pTranslateBeats = connectedButton("beats_translate_curpos", &BpmControl::slotBeatsTranslate);
    m_pBeatsTranslateMatchAlignment = connectedButton(
            "beats_translate_match_alignment", &BpmControl::slotBeatsTranslateMatchAlignment);

    m_pBpmLock.reset(pushButton("bpmlock"));
    m_pBpmLock->setButtonMode(kwelo::control::ButtonMode::Toggle);
    m_pBpmLock->connectValueChangeRequest(
            this, &BpmControl::slotToggleBpmLock, Qt::DirectConnection);

    m_pBeatsUndo = connectedButton("beats_undo_adjustment", &BpmControl::slotBeatsUndoAdjustment);
    m_pBeatsUndoPossible = std::make_unique<ControlObject>(
            ConfigKey(group, QStringLiteral("beats_undo_possible")));
    m_pBeatsUndoPossible->setReadOnly();
}

std::unique_ptr<ControlPushButton> BpmControl::connectedButton(
        const char* item, void (BpmControl::*slot)(double)) {
    std::unique_ptr<ControlPushButton> pButton(pushButton(item));
    connect(pButton.get(), &ControlObject::valueChanged, this, slot, Qt::DirectConnection);
    return pButton;
}

void BpmControl::connectScaleButton(const char* item, kwelo::Beats::BpmScale scale) {
    auto& pButton = m_scaleButtons.emplace_back(pushButton(item));
    connect(pButton.get(), &ControlObject::valueChanged, this, [this, scale](double value) {
        // Only a whole press counts: 0.5 is no press.
        if (static_cast<int>(value) > 0) {
            slotScaleBpm(scale);
        }
    }, Qt::DirectConnection);
}

// --- tempo and rate ---

double BpmControl::getBpm() const {
    return m_pEngineBpm->get();
}

double BpmControl::getLocalBpm() const {
    return m_pLocalBpm ? m_pLocalBpm->get() : 0.0;
}

double BpmControl::getRateRatio() const {
    return m_pRateRatio->get();
}

void BpmControl::slotUpdateEngineBpm(double value) {
    Q_UNUSED(value);
    const double localBpm = m_pLocalBpm->get();
    const double rateRatio = m_pRateRatio->get();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "slotUpdateEngineBpm" << getGroup() << " local BPM:" << localBpm
                        << "rate ratio:" << rateRatio;
    }
    m_pEngineBpm->set(localBpm * rateRatio);
}

void BpmControl::slotUpdateRateSlider(double value) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "slotUpdateRateSlider" << getGroup() << value;
    }
    const double localBpm = m_pLocalBpm->get();
    if (localBpm == 0) {
        return;
    }
    const double bpm = m_pEngineBpm->get();
    // A ratio from a BPM of 0, below 0 or not a number would stop the
    // deck or poison the rate.
    if (!std::isfinite(bpm) || bpm <= 0) {
        return;
    }
    m_pRateRatio->set(bpm / localBpm);
}

void BpmControl::updateLocalBpm() {
    const double prevLocalBpm = m_pLocalBpm ? m_pLocalBpm->get() : 0.0;
    const PlayheadInfo info = playheadInfo();
    Bpm localBpm;
    {
        const BeatsExchange::Reader beats(m_beats);
        if (beats && info.playPosition.isValid() &&
                info.playPosition != EngineBuffer::kInitialPlayPosition) {
            localBpm = beats->getBpmAroundPosition(info.playPosition, kLocalBpmSpan);
            if (!localBpm.isValid()) {
                // The whole track's tempo, worked out when the beats came.
                localBpm = Bpm(m_wholeTrackBpm.load());
            }
        }
    }
    const Bpm prev = prevLocalBpm > 0 ? Bpm(prevLocalBpm) : Bpm();
    if (localBpm == prev) {
        return;
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "updateLocalBpm" << getGroup() << localBpm;
    }
    m_pLocalBpm->set(localBpm.isValid() ? localBpm.value() : 0.0);
    slotUpdateEngineBpm(m_pRateRatio->get());
}

// --- tap tempo ---

Bpm BpmControl::averageBpmRoundedWithinRange(double averageLengthMs, double rateRatio) {
    const Bpm averageBpm(60000.0 / (averageLengthMs * rateRatio));
    if (!averageBpm.isValid()) {
        DEBUG_ASSERT(averageBpm.isValid());
        return Bpm(0.0);
    }
    return BeatUtils::roundBpmWithinRange(averageBpm - kBpmTapRoundingRange,
            averageBpm,
            averageBpm + kBpmTapRoundingRange);
}

void BpmControl::slotBpmTap(double value) {
    if (value > 0) {
        m_bpmTapFilter.tap();
    }
}

void BpmControl::slotBpmTapFilter(double averageLength, int numSamples) {
    if (averageLength <= 0 || numSamples < kTapMinIntervals) {
        return;
    }
    TrackPointer pTrack;
    const BeatsPointer pBeats = loadedTrackBeats(&pTrack);
    if (!pBeats) {
        return;
    }
    const double rateRatio = m_pRateRatio->get();
    if (rateRatio == 0) {
        return;
    }
    // The taps count at the speed the deck plays.
    const Bpm bpm = averageBpmRoundedWithinRange(averageLength, rateRatio);
    trySetBeats(pTrack, pBeats->trySetBpm(bpm));
}

void BpmControl::slotTempoTap(double value) {
    if (value > 0) {
        m_tempoTapFilter.tap();
    }
}

void BpmControl::slotTempoTapFilter(double averageLength, int numSamples) {
    if (averageLength <= 0 || numSamples < kTapMinIntervals || !loadedTrack()) {
        return;
    }
    const Bpm tempo = averageBpmRoundedWithinRange(averageLength, 1.0);
    m_pEngineBpm->set(tempo.isValid() ? tempo.value() : 0.0);
    slotUpdateRateSlider();
}

// --- grid edits ---

TrackPointer BpmControl::loadedTrack() const {
    const QMutexLocker locker(&m_trackLock);
    return m_pTrack;
}

BeatsPointer BpmControl::loadedTrackBeats(TrackPointer* pTrack) const {
    *pTrack = loadedTrack();
    return *pTrack ? (*pTrack)->getBeats() : BeatsPointer();
}

void BpmControl::trySetBeats(const TrackPointer& pTrack, const std::optional<BeatsPointer>& pBeats) {
    if (pBeats && *pBeats) {
        pTrack->trySetBeats(*pBeats);
    }
}

int BpmControl::translateSteps(double value) {
    return static_cast<int>(std::round(value));
}

void BpmControl::adjustBeatsBpm(double deltaBpm) {
    TrackPointer pTrack;
    const BeatsPointer pBeats = loadedTrackBeats(&pTrack);
    if (!pBeats) {
        return;
    }
    const Bpm bpm = pBeats->getBpmInRange(kwelo::audio::kStartFramePos,
            playheadInfo().trackEndPosition);
    if (!bpm.isValid()) {
        return;
    }
    const Bpm adjusted(std::max(kBpmMin, bpm.value() + deltaBpm));
    const Bpm rounded = BeatUtils::roundBpmWithinRange(adjusted - kBpmAdjustRoundingRange,
            adjusted,
            adjusted + kBpmAdjustRoundingRange);
    trySetBeats(pTrack, pBeats->trySetBpm(rounded));
}

void BpmControl::slotAdjustBeatsFaster(double value) {
    if (value > 0) {
        adjustBeatsBpm(kBpmAdjustStep);
    }
}

void BpmControl::slotAdjustBeatsSlower(double value) {
    if (value > 0) {
        adjustBeatsBpm(-kBpmAdjustStep);
    }
}

void BpmControl::translateBeatsBySteps(int steps) {
    if (steps == 0) {
        return;
    }
    TrackPointer pTrack;
    const BeatsPointer pBeats = loadedTrackBeats(&pTrack);
    if (!pBeats) {
        return;
    }
    const double sampleRate = playheadInfo().sampleRate.toDouble();
    const FrameDiff_t offset = steps * kTranslateStepSeconds * sampleRate;
    trySetBeats(pTrack, pBeats->tryTranslate(offset));
}

void BpmControl::slotTranslateBeatsEarlier(double value) {
    if (value > 0) {
        translateBeatsBySteps(-1);
    }
}

void BpmControl::slotTranslateBeatsLater(double value) {
    if (value > 0) {
        translateBeatsBySteps(1);
    }
}

void BpmControl::slotTranslateBeatsMove(double value) {
    translateBeatsBySteps(translateSteps(value));
}

void BpmControl::slotTranslateBeatsHalf(double value) {
    if (value <= 0) {
        return;
    }
    TrackPointer pTrack;
    const BeatsPointer pBeats = loadedTrackBeats(&pTrack);
    if (pBeats) {
        trySetBeats(pTrack, pBeats->tryTranslateBeats(0.5));
    }
}

void BpmControl::slotBeatsTranslate(double value) {
    if (value <= 0) {
        return;
    }
    TrackPointer pTrack;
    const BeatsPointer pBeats = loadedTrackBeats(&pTrack);
    if (!pBeats) {
        return;
    }
    const FramePos position(std::floor(playheadInfo().playPosition.value()));
    const FramePos closest = pBeats->findClosestBeat(position);
    trySetBeats(pTrack, pBeats->tryTranslate(position - closest));
}

void BpmControl::slotBeatsTranslateMatchAlignment(double value) {
    if (value <= 0) {
        return;
    }
    TrackPointer pTrack;
    const BeatsPointer pBeats = loadedTrackBeats(&pTrack);
    if (!pBeats) {
        return;
    }
    m_userOffset.store(0.0);
    const double offset = getPhaseOffset(playheadInfo().playPosition);
    trySetBeats(pTrack, pBeats->tryTranslate(-offset));
}

void BpmControl::slotScaleBpm(kwelo::Beats::BpmScale bpmScale) {
    TrackPointer pTrack;
    const BeatsPointer pBeats = loadedTrackBeats(&pTrack);
    if (pBeats) {
        trySetBeats(pTrack, pBeats->tryScale(bpmScale));
    }
}

void BpmControl::slotToggleBpmLock(double value) {
    Q_UNUSED(value);
    const TrackPointer pTrack = loadedTrack();
    if (pTrack) {
        // The value follows the track through trackBpmLockChanged.
        pTrack->setBpmLocked(!pTrack->isBpmLocked());
    }
}

void BpmControl::slotBeatsUndoAdjustment(double value) {
    if (value <= 0) {
        return;
    }
    const TrackPointer pTrack = loadedTrack();
    if (!pTrack) {
        return;
    }
    pTrack->undoBeatsChange();
    updateUndoPossible(pTrack);
}

void BpmControl::updateUndoPossible(const TrackPointer& pTrack) {
    m_pBeatsUndoPossible->setAndConfirm(pTrack && pTrack->canUndoBeatsChange() ? 1.0 : 0.0);
}

void BpmControl::trackBpmLockChanged(bool locked) {
    m_pBpmLock->setAndConfirm(locked ? 1.0 : 0.0);
    if (locked) {
        m_pBeatsUndoPossible->setAndConfirm(0.0);
        return;
    }
    updateUndoPossible(loadedTrack());
}

// --- track and beats ---

void BpmControl::trackLoaded(TrackPointer pNewTrack) {
    {
        const QMutexLocker locker(&m_trackLock);
        m_pTrack = pNewTrack;
    }
    // "bpmlock" follows the loaded track's lock.
    disconnect(m_bpmLockConnection);
    if (pNewTrack) {
        m_bpmLockConnection = connect(pNewTrack.get(), &Track::bpmLockChanged,
                this, &BpmControl::trackBpmLockChanged, Qt::DirectConnection);
    }
    trackBeatsUpdated(pNewTrack ? pNewTrack->getBeats() : BeatsPointer());
    trackBpmLockChanged(pNewTrack && pNewTrack->isBpmLocked());
}

void BpmControl::trackBeatsUpdated(BeatsPointer pBeats) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "trackBeatsUpdated" << getGroup()
                        << (pBeats ? pBeats->getBpmInRange(kwelo::audio::kStartFramePos,
                                             playheadInfo().trackEndPosition)
                                   : Bpm());
    }
    Bpm wholeTrackBpm;
    if (pBeats) {
        wholeTrackBpm = pBeats->getBpmInRange(
                kwelo::audio::kStartFramePos, playheadInfo().trackEndPosition);
    }
    replaceBeats(std::move(pBeats), wholeTrackBpm);
    updateLocalBpm();
    resetSyncAdjustment();
    updateUndoPossible(loadedTrack());
}

void BpmControl::replaceBeats(BeatsPointer pBeats, Bpm wholeTrackBpm) {
    m_wholeTrackBpm.store(wholeTrackBpm.isValid() ? wholeTrackBpm.value() : 0.0);
    m_beats.replace(std::move(pBeats));
}

// --- beat distance and phase ---

FramePos BpmControl::prevBeat() const {
    return framePosOf(m_prevBeat);
}

FramePos BpmControl::nextBeat() const {
    return framePosOf(m_nextBeat);
}

bool BpmControl::getBeatContextNoLookup(FramePos position,
        FramePos prevBeat,
        FramePos nextBeat,
        double* pBeatLength,
        double* pBeatPercentage) {
    if (!prevBeat.isValid() || !nextBeat.isValid()) {
        return false;
    }
    const double beatLength = nextBeat - prevBeat;
    if (pBeatLength) {
        *pBeatLength = beatLength;
    }
    if (pBeatPercentage) {
        *pBeatPercentage = beatLength == 0 ? 0.0 : (position - prevBeat) / beatLength;
    }
    return true;
}

bool BpmControl::getBeatContext(const kwelo::Beats* pBeats,
        FramePos position,
        FramePos* pPrevBeat,
        FramePos* pNextBeat,
        double* pBeatLength,
        double* pBeatPercentage) {
    if (!pBeats) {
        return false;
    }
    FramePos prev;
    FramePos next;
    if (!pBeats->findPrevNextBeats(position, &prev, &next, false)) {
        return false;
    }
    if (pPrevBeat) {
        *pPrevBeat = prev;
    }
    if (pNextBeat) {
        *pNextBeat = next;
    }
    return getBeatContextNoLookup(position, prev, next, pBeatLength, pBeatPercentage);
}

bool BpmControl::getBeatContext(const BeatsPointer& pBeats,
        FramePos position,
        FramePos* pPrevBeat,
        FramePos* pNextBeat,
        double* pBeatLength,
        double* pBeatPercentage) {
    return getBeatContext(pBeats.get(), position, pPrevBeat, pNextBeat, pBeatLength,
            pBeatPercentage);
}

double BpmControl::beatDistance(
        FramePos position, FramePos prevBeat, FramePos nextBeat, double userOffset) {
    if (!prevBeat.isValid() || !nextBeat.isValid()) {
        return -userOffset;
    }
    const double beatLength = nextBeat - prevBeat;
    const double fraction = beatLength == 0 ? 0.0 : (position - prevBeat) / beatLength;
    double distance = fraction - userOffset;
    // One wrap each way; exactly 0 and exactly 1 stay.
    if (distance < 0) {
        distance += 1;
    }
    if (distance > 1) {
        distance -= 1;
    }
    return distance;
}

double BpmControl::getBeatDistance(FramePos thisPosition) const {
    const FramePos prev = prevBeat();
    const FramePos next = nextBeat();
    const double userOffset = m_userOffset.load();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "getBeatDistance" << getGroup() << "thisPosition:" << thisPosition;
    }
    const double distance = beatDistance(thisPosition, prev, next, userOffset);
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "getBeatDistance" << getGroup()
                        << "dBeatPercentage:" << distance + userOffset << "-  offset "
                        << userOffset << " =  " << distance;
    }
    return distance;
}

double BpmControl::updateBeatDistance(FramePos thisPosition) {
    const double distance = getBeatDistance(thisPosition);
    m_thisBeatDistance.set(distance);
    if (!isSynced(m_syncMode.get()) && m_userOffset.load() != 0) {
        m_userOffset.store(0.0);
    }
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "updateBeatDistance" << getGroup() << distance;
    }
    return distance;
}

double BpmControl::updateBeatDistance() {
    return updateBeatDistance(playheadInfo().playPosition);
}

void BpmControl::notifySeek(FramePos position) {
    updateBeatDistance(position);
}

void BpmControl::setTargetBeatDistance(double beatDistance) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.debug() << "setTargetBeatDistance:" << getGroup() << beatDistance;
    }
    m_syncTargetBeatDistance.store(beatDistance);
}

void BpmControl::updateInstantaneousBpm(double instantaneousBpm) {
    m_syncInstantaneousBpm = instantaneousBpm;
}

void BpmControl::resetSyncAdjustment() {
    const double distance = m_thisBeatDistance.get() + m_userOffset.load();
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "resetSyncAdjustment:" << getGroup() << distance;
    }
    m_thisBeatDistance.set(distance);
    m_userOffset.store(0.0);
    m_syncAdjustmentResetPending.store(1);
}

bool BpmControl::shortLoopActive(FramePos prev, FramePos next) const {
    if (!(m_loopEnabled.get() > 0)) {
        return false;
    }
    const FramePos loopStart = framePosOf(m_loopStartPosition);
    const FramePos loopEnd = framePosOf(m_loopEndPosition);
    if (!loopStart.isValid() || !loopEnd.isValid()) {
        return false;
    }
    const double beats = (loopEnd - loopStart) / (next - prev);
    return beats > 0 && beats < 1;
}

double BpmControl::calcSyncedRate(double userTweak) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "calcSyncedRate" << getGroup() << "tweak:" << userTweak;
    }
    const double localBpm = m_pLocalBpm->get();
    const double baseRate = localBpm != 0 ? m_syncInstantaneousBpm / localBpm : 1.0;

    const FramePos prev = prevBeat();
    const FramePos next = nextBeat();
    const bool correctPhase = m_quantize.get() > 0 && !m_beats.isEmpty() &&
            !(m_reverse.get() > 0) && prev.isValid() && next.isValid() &&
            !shortLoopActive(prev, next);
    if (!correctPhase) {
        m_syncAdjustmentResetPending.store(1);
        return baseRate + userTweak;
    }
    return (baseRate + userTweak) * calcSyncAdjustment(userTweak != 0);
}

double BpmControl::shortestPhaseError(double targetDistance, double thisDistance) {
    if (targetDistance == thisDistance) {
        return 0.0;
    }
    double forward;
    double backward;
    if (targetDistance < thisDistance) {
        forward = thisDistance - targetDistance;
        backward = thisDistance - targetDistance - 1;
    } else {
        forward = 1 - targetDistance + thisDistance;
        backward = thisDistance - targetDistance;
    }
    return std::fabs(forward) < std::fabs(backward) ? forward : backward;
}

double BpmControl::phaseAdjustment(double error, double lastAdjustment) {
    // By the size of the error: a deck behind its target (a negative error)
    // must speed up as surely as one ahead slows down.
    const double size = std::fabs(error);
    if (size > kTrackedPhaseError) {
        // Too far apart to tell ahead from behind: catch up.
        return kCatchUpAdjustment;
    }
    if (size > kNoPhaseError) {
        const double wanted = 1 - kPhaseGain * error;
        const double step = std::clamp(wanted - lastAdjustment,
                -kMaxAdjustmentStep, kMaxAdjustmentStep);
        return 1 + std::clamp(lastAdjustment - 1 + step, -kMaxAdjustment, kMaxAdjustment);
    }
    return 1.0;
}

double BpmControl::userOffsetAfterTweak(double error, double userOffset) {
    const double offset = error + userOffset;
    return offset - std::trunc(offset);
}

double BpmControl::calcSyncAdjustment(bool userTweakingSync) {
    if (m_syncAdjustmentResetPending.exchange(0) != 0) {
        m_lastSyncAdjustment = 1.0;
    }
    const double target = m_syncTargetBeatDistance.load();
    const double thisDistance = m_thisBeatDistance.get();
    const double userOffset = m_userOffset.load();
    const double error = shortestPhaseError(target, thisDistance);

    if (userTweakingSync) {
        // The deck follows the hand; the phase it ends at is the new offset.
        m_userOffset.store(userOffsetAfterTweak(error, userOffset));
        m_lastSyncAdjustment = 1.0;
        return 1.0;
    }
    const double adjustment = phaseAdjustment(error, m_lastSyncAdjustment);
    m_lastSyncAdjustment = adjustment;
    if (adjustment - 1 > kLoggedAdjustment && kwelo::Logging::traceEnabled()) {
        kLogger.trace() << getGroup() << "****************";
        kLogger.trace() << "target beat distance:" << target;
        kLogger.trace() << "my     beat distance:" << thisDistance;
        kLogger.trace() << "user offset distance:" << userOffset;
        kLogger.trace() << "error               :" << error;
        kLogger.trace() << "adjustment          :" << adjustment;
    }
    return adjustment;
}

FramePos BpmControl::keepInLoop(FramePos position, FramePos thisPosition, bool playing) {
    if (!(m_loopEnabled.get() > 0)) {
        return position;
    }
    const FramePos loopStart = framePosOf(m_loopStartPosition);
    const FramePos loopEnd = framePosOf(m_loopEndPosition);
    if (!loopStart.isValid() || !loopEnd.isValid() || thisPosition > loopEnd) {
        return position;
    }
    const double overshoot = position - loopEnd;
    const double loopLength = loopEnd - loopStart;
    if (!(overshoot > 0) || !(loopLength > 0)) {
        return position;
    }
    // Whole loop lengths taken off keep a long overshoot inside the loop.
    const FramePos inLoop = loopStart + std::fmod(overshoot, loopLength);
    return getNearestPositionInPhase(inLoop, false, playing);
}

bool BpmControl::otherBeatFraction(bool playing, double* pFraction) {
    if (static_cast<int>(m_syncMode.get()) == static_cast<int>(SyncMode::Follower)) {
        *pFraction = m_syncTargetBeatDistance.load();
        return true;
    }
    EngineBuffer* pOther = pickSyncTarget();
    if (playing && (!pOther || pOther->getSpeed() == 0)) {
        // Nobody else plays: keep the deck's own phase.
        pOther = getEngineBuffer();
    }
    if (!pOther || !pOther->getBpmControl()) {
        return false;
    }
    const BeatsExchange::Reader otherBeats(pOther->getBpmControl()->m_beats);
    return getBeatContext(otherBeats.get(), pOther->getExactPlayPos(), nullptr, nullptr, nullptr,
            pFraction);
}

FramePos BpmControl::getNearestPositionInPhase(
        FramePos thisPosition, bool respectLoops, bool playing) {
    const BeatsExchange::Reader pBeats(m_beats);
    if (!pBeats) {
        return thisPosition;
    }
    FramePos prev = prevBeat();
    FramePos next = nextBeat();
    if (!(prev.isValid() && next.isValid() && prev <= thisPosition && thisPosition <= next)) {
        if (kwelo::Logging::traceEnabled()) {
            kLogger.trace() << "getNearestPositionInPhase out of date" << thisPosition << next
                            << prev;
        }
        if (!pBeats->findPrevNextBeats(thisPosition, &prev, &next, false)) {
            return thisPosition;
        }
    }
    const double beatLength = next - prev;

    double otherFraction;
    if (!otherBeatFraction(playing, &otherFraction)) {
        return thisPosition;
    }

    const bool thisNearNext = next - thisPosition <= thisPosition - prev;
    const bool otherNearNext = otherFraction >= 0.5;
    FramePos startBeat = prev;
    if (thisNearNext && !otherNearNext) {
        // Pressed late: the other deck already passed its beat.
        startBeat = next;
    } else if (!thisNearNext && otherNearNext) {
        // Pressed early: the other deck's beat is still to come.
        startBeat = pBeats->findNthBeat(thisPosition, -2);
        if (!startBeat.isValid()) {
            return thisPosition;
        }
    }
    const FramePos result = startBeat + (otherFraction + m_userOffset.load()) * beatLength;
    return respectLoops ? keepInLoop(result, thisPosition, playing) : result;
}

double BpmControl::getPhaseOffset(FramePos thisPosition) {
    return getNearestPositionInPhase(thisPosition, false, false) - thisPosition;
}

FramePos BpmControl::getBeatMatchPosition(FramePos thisPosition, bool respectLoops, bool playing) {
    const BeatsExchange::Reader pBeats(m_beats);
    if (!pBeats) {
        return thisPosition;
    }
    const double thisRateRatio = m_pRateRatio->get();
    if (thisRateRatio == 0) {
        return thisPosition;
    }
    EngineBuffer* pOther = pickSyncTarget();
    if (kwelo::Logging::traceEnabled()) {
        if (pOther) {
            kLogger.trace() << "getBeatMatchPosition sync target" << pOther->getGroup();
        } else {
            kLogger.trace() << "getBeatMatchPosition no sync target found";
        }
    }
    if (playing && (!pOther || pOther->getSpeed() == 0)) {
        pOther = getEngineBuffer();
    }
    if (!pOther) {
        return thisPosition;
    }

    FramePos prev = prevBeat();
    FramePos next = nextBeat();
    if (prev.isValid() && next.isValid() && prev <= thisPosition && thisPosition <= next) {
        if (kwelo::Logging::traceEnabled()) {
            kLogger.trace() << "getBeatMatchPosition up to date" << prev << thisPosition << next;
        }
    } else {
        if (kwelo::Logging::traceEnabled()) {
            kLogger.trace() << "getBeatMatchPosition out of date" << prev << thisPosition << next;
        }
        if (!pBeats->findPrevNextBeats(thisPosition, &prev, &next, false)) {
            return thisPosition;
        }
    }

    // The other deck's grid as its own BPM control holds it: its track
    // would take that deck's pause lock, which this thread holds when the
    // other deck is this one.
    if (!pOther->getBpmControl()) {
        return thisPosition;
    }
    const BeatsExchange::Reader pOtherBeats(pOther->getBpmControl()->m_beats);
    if (!pOtherBeats) {
        return thisPosition;
    }
    const double k = (pOther->getRateRatio() * pOtherBeats->getSampleRate().toDouble()) /
            (thisRateRatio * pBeats->getSampleRate().toDouble());
    const FrameDiff_t seek = phaseSeek(BeatMatchDeck{thisPosition, prev, next, m_userOffset.load()},
            *pOtherBeats.get(),
            pOther->getExactPlayPos(),
            pOther->getUserOffset(),
            k);
    const FramePos result = thisPosition + seek;
    return respectLoops ? keepInLoop(result, thisPosition, playing) : result;
}

FrameDiff_t BpmControl::phaseSeek(const BeatMatchDeck& thisDeck,
        const kwelo::Beats& otherBeats,
        FramePos otherPosition,
        double otherUserOffset,
        double k) {
    // A stopped or broken other rate would send the seek to infinity.
    if (!std::isfinite(k) || k == 0) {
        return 0;
    }
    const FramePos otherAtNextBeat = otherPosition + (thisDeck.nextBeat - thisDeck.position) * k;
    double otherBeatLength;
    double otherFraction;
    if (!getBeatContext(&otherBeats, otherAtNextBeat, nullptr, nullptr, &otherBeatLength,
                &otherFraction)) {
        return 0;
    }
    double fraction = otherFraction - otherUserOffset;
    if (fraction > kOtherDeckEarlyFraction) {
        fraction -= 1;
    }
    double seek = fraction * otherBeatLength / k;
    const double beatLength = thisDeck.nextBeat - thisDeck.prevBeat;
    if (beatLength > 0) {
        seek += beatLength * thisDeck.userOffset;
        if (seek > beatLength / 2) {
            seek -= beatLength;
        } else if (seek < -beatLength / 2) {
            seek += beatLength;
        }
    }
    return seek;
}

void BpmControl::collectFeatures(GroupFeatureState* pGroupFeatures, double actualTempoRatio) const {
    const PlayheadInfo info = playheadInfo();
    const double sampleRate = info.sampleRate.toDouble();
    if (!(sampleRate >= kMinFeatureSampleRate && sampleRate <= kMaxFeatureSampleRate) ||
            m_beats.isEmpty()) {
        return;
    }
    double beatLength;
    double fraction;
    if (!getBeatContextNoLookup(info.playPosition, prevBeat(), nextBeat(), &beatLength,
                &fraction)) {
        return;
    }
    const double rateRatio = m_pRateRatio->get();
    if (rateRatio != 0) {
        pGroupFeatures->beat_length_sec = beatLength / (sampleRate * rateRatio);
        pGroupFeatures->scratch_rate = actualTempoRatio / rateRatio;
        pGroupFeatures->has_beat_length_sec = true;
    }
    pGroupFeatures->beat_fraction_buffer_end = fraction;
    pGroupFeatures->has_beat_fraction = true;
}
