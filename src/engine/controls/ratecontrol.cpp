#include "engine/controls/ratecontrol.h"

#include <algorithm>
#include <cmath>

#include "control/controlobject.h"
#include "control/controlpotmeter.h"
#include "control/controlpushbutton.h"
#include "control/controlttrotary.h"
#include "engine/controls/bpmcontrol.h"
#include "engine/deckgroups.h"
#include "engine/positionscratchcontroller.h"
#include "engine/sync/syncable.h"
#include "util/assert.h"
#include "util/logger.h"

using kwelo::audio::FramePos;

namespace {

const kwelo::Logger kLogger("RateControl");

constexpr int kJogFilterLength = 25;
constexpr double kJogScale = 0.1;
// A paused deck moves by jog much further than a playing one is bent.
constexpr double kPausedJogGain = 18.0;
constexpr double kPausedScratchWheelGain = 40.0;
constexpr double kFastSearchSpeed = 4.0;
constexpr double kRateRangeMin = 0.01;
constexpr double kRateRangeMax = 4.0;
constexpr double kRateSearchMax = 300.0;
constexpr int kRampSensitivityOffset = 2600;
constexpr int kRampSensitivityMin = 100;
constexpr int kRampSensitivityMax = 2500;
constexpr double kPercent = 100.0;

double limitedAdjustment(double adjustment) {
    if (std::isnan(adjustment)) {
        return 0.0;
    }
    return std::clamp(adjustment, -1.0, 1.0);
}

bool isSyncing(double syncModeValue) {
    const auto mode = static_cast<SyncMode>(static_cast<int>(syncModeValue));
    return mode == SyncMode::Follower || mode == SyncMode::LeaderSoft ||
            mode == SyncMode::LeaderExplicit;
}

std::unique_ptr<ControlPushButton> makeButton(const QString& group, const char* item) {
    return std::make_unique<ControlPushButton>(ConfigKey(group, QString::fromLatin1(item)));
}

std::unique_ptr<ControlObject> makeObject(
        const QString& group, const char* item, double defaultValue = 0.0) {
    return std::make_unique<ControlObject>(
            ConfigKey(group, QString::fromLatin1(item)), true, false, false, defaultValue);
}

// Vinyl control's own control in a deck group, or null.
std::unique_ptr<PollingControlProxy> vinylControlProxy(const QString& group, const char* item) {
    const ConfigKey key(group, QString::fromLatin1(item));
    if (!kwelo::deckgroups::isDeckGroup(group) || !ControlObject::exists(key)) {
        return nullptr;
    }
    return std::make_unique<PollingControlProxy>(key);
}

} // namespace

std::atomic<RateControl::RampMode> RateControl::m_eRateRampMode{RampMode::Stepping};
std::atomic<int> RateControl::m_iRateRampSensitivity{0};
std::atomic<double> RateControl::m_dTemporaryRateChangeCoarse{0};
std::atomic<double> RateControl::m_dTemporaryRateChangeFine{0};
std::atomic<double> RateControl::m_dPermanentRateChangeCoarse{0};
std::atomic<double> RateControl::m_dPermanentRateChangeFine{0};

RateControl::RateControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)),
        m_sampleRate(QStringLiteral("[App]"),
                QStringLiteral("samplerate"),
                ControlFlag::AllowMissingOrInvalid),
        m_jogFilter(kJogFilterLength),
        m_syncMode(group, QStringLiteral("sync_mode"), ControlFlag::AllowMissingOrInvalid),
        m_slipEnabled(group, QStringLiteral("slip_enabled"), ControlFlag::AllowMissingOrInvalid) {
    createControls();
    connectHandlers();
    m_pReverseButton->set(0);
    m_pForwardButton->set(0);
    m_pBackButton->set(0);
    m_pScratch2Enable->set(0);
    m_pScratch2Scratching->set(1);
}

RateControl::~RateControl() = default;

void RateControl::createControls() {
    const QString& group = getGroup();
    m_pRateRatio = makeObject(group, "rate_ratio", 1.0);
    m_pRateDir = makeObject(group, "rate_dir");
    m_pRateRange = std::make_unique<ControlPotmeter>(
            ConfigKey(group, QStringLiteral("rateRange")), kRateRangeMin, kRateRangeMax);
    m_pRateSlider = std::make_unique<ControlPotmeter>(
            ConfigKey(group, QStringLiteral("rate")), -1.0, 1.0, true);
    m_pRateSearch = std::make_unique<ControlPotmeter>(
            ConfigKey(group, QStringLiteral("rateSearch")), -kRateSearchMax, kRateSearchMax);
    m_pButtonRateTempDown = makeButton(group, "rate_temp_down");
    m_pButtonRateTempDownSmall = makeButton(group, "rate_temp_down_small");
    m_pButtonRateTempUp = makeButton(group, "rate_temp_up");
    m_pButtonRateTempUpSmall = makeButton(group, "rate_temp_up_small");
    m_pButtonRatePermDown = makeButton(group, "rate_perm_down");
    m_pButtonRatePermDownSmall = makeButton(group, "rate_perm_down_small");
    m_pButtonRatePermUp = makeButton(group, "rate_perm_up");
    m_pButtonRatePermUpSmall = makeButton(group, "rate_perm_up_small");
    for (ControlPushButton* pButton : {m_pButtonRatePermDown.get(),
                 m_pButtonRatePermDownSmall.get(),
                 m_pButtonRatePermUp.get(),
                 m_pButtonRatePermUpSmall.get()}) {
        pButton->setKeyboardRepeatable(true);
    }
    m_pReverseButton = makeButton(group, "reverse");
    m_pReverseRollButton = makeButton(group, "reverseroll");
    m_pForwardButton = makeButton(group, "fwd");
    m_pBackButton = makeButton(group, "back");
    m_pWheel = std::make_unique<ControlTTRotary>(ConfigKey(group, QStringLiteral("wheel")));
    m_pScratch2 = makeObject(group, "scratch2");
    m_pScratch2Enable = makeButton(group, "scratch2_enable");
    m_pScratch2Scratching = makeButton(group, "scratch2_indicates_scratching");
    m_pScratchController = std::make_unique<PositionScratchController>(group);
    m_pJog = makeObject(group, "jog");
    m_pVCEnabled = vinylControlProxy(group, "vinylcontrol_enabled");
    m_pVCScratching = vinylControlProxy(group, "vinylcontrol_scratching");
    m_pVCMode = vinylControlProxy(group, "vinylcontrol_mode");
}

void RateControl::connectHandlers() {
    const auto direct = Qt::DirectConnection;
    connect(m_pRateSlider.get(), &ControlObject::valueChanged,
            this, &RateControl::slotRateSliderChanged, direct);
    connect(m_pRateDir.get(), &ControlObject::valueChanged,
            this, &RateControl::slotRateRangeChanged, direct);
    connect(m_pRateRange.get(), &ControlObject::valueChanged,
            this, &RateControl::slotRateRangeChanged, direct);
    connect(m_pRateRatio.get(), &ControlObject::valueChanged,
            this, &RateControl::slotRateRatioChanged, direct);
    connect(m_pButtonRatePermDown.get(), &ControlObject::valueChanged,
            this, &RateControl::slotControlRatePermDown, direct);
    connect(m_pButtonRatePermDownSmall.get(), &ControlObject::valueChanged,
            this, &RateControl::slotControlRatePermDownSmall, direct);
    connect(m_pButtonRatePermUp.get(), &ControlObject::valueChanged,
            this, &RateControl::slotControlRatePermUp, direct);
    connect(m_pButtonRatePermUpSmall.get(), &ControlObject::valueChanged,
            this, &RateControl::slotControlRatePermUpSmall, direct);
    connect(m_pForwardButton.get(), &ControlObject::valueChanged,
            this, &RateControl::slotControlFastForward, direct);
    connect(m_pBackButton.get(), &ControlObject::valueChanged,
            this, &RateControl::slotControlFastBack, direct);
    connect(m_pReverseRollButton.get(), &ControlObject::valueChanged,
            this, &RateControl::slotReverseRollActivate, direct);
}

// --- class-wide settings ---

void RateControl::setRateRampMode(RampMode mode) {
    m_eRateRampMode.store(mode);
}

RateControl::RampMode RateControl::getRateRampMode() {
    return m_eRateRampMode.load();
}

void RateControl::setRateRampSensitivity(int sensitivity) {
    m_iRateRampSensitivity.store(std::clamp(
            kRampSensitivityOffset - sensitivity, kRampSensitivityMin, kRampSensitivityMax));
}

int RateControl::getRateRampSensitivity() {
    return m_iRateRampSensitivity.load();
}

void RateControl::setTemporaryRateChangeCoarseAmount(double percentage) {
    m_dTemporaryRateChangeCoarse.store(percentage);
}

void RateControl::setTemporaryRateChangeFineAmount(double percentage) {
    m_dTemporaryRateChangeFine.store(percentage);
}

void RateControl::setPermanentRateChangeCoarseAmount(double percentage) {
    m_dPermanentRateChangeCoarse.store(percentage);
}

void RateControl::setPermanentRateChangeFineAmount(double percentage) {
    m_dPermanentRateChangeFine.store(percentage);
}

double RateControl::getTemporaryRateChangeCoarseAmount() {
    return m_dTemporaryRateChangeCoarse.load();
}

double RateControl::getTemporaryRateChangeFineAmount() {
    return m_dTemporaryRateChangeFine.load();
}

double RateControl::getPermanentRateChangeCoarseAmount() {
    return m_dPermanentRateChangeCoarse.load();
}

double RateControl::getPermanentRateChangeFineAmount() {
    return m_dPermanentRateChangeFine.load();
}

// --- slider, range and ratio ---

void RateControl::slotRateSliderChanged(double value) {
    m_pRateRatio->set(m_pRateDir->get() * value * m_pRateRange->get() + 1.0);
}

void RateControl::slotRateRangeChanged(double) {
    setSliderFromRatio(m_pRateRatio->get());
}

void RateControl::slotRateRatioChanged(double value) {
    setSliderFromRatio(value);
}

void RateControl::setSliderFromRatio(double ratio) {
    const double range = m_pRateRange->get();
    m_pRateSlider->set(range > 0 ? m_pRateDir->get() * (ratio - 1.0) / range : 0.0);
}

void RateControl::permanentStep(double amount, double sign) {
    const double direction = m_pRateDir->get();
    const double range = m_pRateRange->get();
    const double slider = m_pRateSlider->get() + sign * direction * amount / (kPercent * range);
    m_pRateSlider->set(slider);
    m_pRateRatio->set(direction * slider * range + 1.0);
}

void RateControl::slotControlRatePermDown(double value) {
    if (value > 0) {
        permanentStep(m_dPermanentRateChangeCoarse.load(), -1.0);
    }
}

void RateControl::slotControlRatePermDownSmall(double value) {
    if (value > 0) {
        permanentStep(m_dPermanentRateChangeFine.load(), -1.0);
    }
}

void RateControl::slotControlRatePermUp(double value) {
    if (value > 0) {
        permanentStep(m_dPermanentRateChangeCoarse.load(), 1.0);
    }
}

void RateControl::slotControlRatePermUpSmall(double value) {
    if (value > 0) {
        permanentStep(m_dPermanentRateChangeFine.load(), 1.0);
    }
}

// --- fast search and reverse roll ---

void RateControl::slotControlFastForward(double value) {
    m_pRateSearch->set(value > 0 ? kFastSearchSpeed : 0.0);
}

void RateControl::slotControlFastBack(double value) {
    m_pRateSearch->set(value > 0 ? -kFastSearchSpeed : 0.0);
}

void RateControl::slotReverseRollActivate(double value) {
    if (value > 0) {
        m_slipEnabled.set(1);
        m_pReverseButton->set(1);
    } else {
        m_pReverseButton->set(0);
        m_slipEnabled.set(0);
    }
}

bool RateControl::isReverseButtonPressed() const {
    return m_pReverseButton && m_pReverseButton->get() > 0;
}

// --- temporary rate ---

void RateControl::processTempRate(std::size_t samplesPerBuffer) {
    double direction = 0;
    double amount = 0;
    if (m_pButtonRateTempUp->get() > 0) {
        direction = 1;
        amount = m_dTemporaryRateChangeCoarse.load();
    } else if (m_pButtonRateTempDown->get() > 0) {
        direction = -1;
        amount = m_dTemporaryRateChangeCoarse.load();
    } else if (m_pButtonRateTempUpSmall->get() > 0) {
        direction = 1;
        amount = m_dTemporaryRateChangeFine.load();
    } else if (m_pButtonRateTempDownSmall->get() > 0) {
        direction = -1;
        amount = m_dTemporaryRateChangeFine.load();
    }
    if (direction == 0) {
        if (m_bTempStarted) {
            m_bTempStarted = false;
            m_tempRateRatio = 0;
        }
        return;
    }
    switch (m_eRateRampMode.load()) {
    case RampMode::Stepping:
        if (!m_bTempStarted) {
            m_bTempStarted = true;
            m_tempRateRatio = limitedAdjustment(direction * amount / kPercent);
        }
        break;
    case RampMode::Linear:
        if (!m_bTempStarted) {
            m_bTempStarted = true;
            // Fixed for the whole ramp: the same speed of change per second
            // whatever the buffer size.
            m_dRateTempRampChange = static_cast<double>(samplesPerBuffer) /
                    (m_iRateRampSensitivity.load() * 0.01 * m_sampleRate.get());
        }
        m_tempRateRatio = limitedAdjustment(
                m_tempRateRatio + direction * m_pRateRange->get() * m_dRateTempRampChange);
        break;
    }
}

// --- the speed of one callback ---

double RateControl::jogFactor() {
    const double jog = m_pJog->get();
    if (jog != 0) {
        m_pJog->set(0);
    }
    // A NaN reading would stay in the filter for its whole length.
    const double reading = std::isnan(jog) ? 0.0 : jog;
    if (reading != 0) {
        m_jogCallbacksLeft = kJogFilterLength;
    } else if (m_jogCallbacksLeft == 0) {
        // The filter holds only zeros: its mean is 0 wherever its index is.
        return 0;
    } else {
        --m_jogCallbacksLeft;
    }
    const double factor = m_jogFilter.filter(reading) * kJogScale;
    return std::isnan(factor) ? 0 : factor;
}

bool RateControl::vinylControlEnabled() const {
    return m_pVCEnabled && m_pVCEnabled->get() > 0;
}

double RateControl::combinedSpeed(
        double speed, bool paused, bool scratchMode, double jog, double wheel) const {
    double scratch = m_pScratch2->get();
    if (std::isnan(scratch)) {
        scratch = 0;
    }
    if (paused) {
        return scratchMode ? scratch + jog + kPausedScratchWheelGain * wheel
                           : kPausedJogGain * jog + wheel;
    }
    return scratchMode ? scratch + jog : std::max(0.0, speed + m_tempRateRatio) + wheel + jog;
}

double RateControl::syncedSpeed(double userTweak) {
    if (!m_pBpmControl) {
        if (kwelo::Logging::debugEnabled()) {
            kLogger.debug() << kNoBpmControlMessage;
        }
        return 1.0;
    }
    return m_pBpmControl->calcSyncedRate(userTweak);
}

double RateControl::calculateSpeed(double baseRate,
        double speed,
        bool paused,
        std::size_t samplesPerBuffer,
        bool* pIsScratching,
        bool* pIsReverse) {
    *pIsScratching = false;
    *pIsReverse = false;
    processTempRate(samplesPerBuffer);

    const double rateSearch = m_pRateSearch->get();
    if (rateSearch != 0) {
        return rateSearch;
    }

    const double wheel = m_pWheel->get();
    const double jog = jogFactor();
    const bool vinylControl = vinylControlEnabled();
    const bool scratchMode = m_pScratch2Enable->get() > 0;
    if (scratchMode && m_pScratch2Scratching->get() > 0) {
        *pIsScratching = true;
    }
    if (vinylControl) {
        if (m_pVCScratching && m_pVCScratching->get() > 0) {
            *pIsScratching = true;
        }
    } else {
        speed = combinedSpeed(speed, paused, scratchMode, jog, wheel);
    }

    // An invalid position is reported by the conversion; the controller
    // then keeps measuring from the last valid one.
    const FramePos position = playheadInfo().playPosition;
    m_pScratchController->process(position.toEngineSamplePos(),
            speed,
            samplesPerBuffer,
            baseRate,
            m_wrapAroundCount,
            m_jumpPos,
            m_targetPos);
    m_wrapAroundCount = 0;
    if (m_pScratchController->isEnabled()) {
        *pIsScratching = true;
        return m_pScratchController->getRate();
    }

    if (isSyncing(m_syncMode.get()) && !paused && !vinylControl && !scratchMode) {
        const double userTweak = *pIsScratching ? 0.0 : jog + wheel + m_tempRateRatio;
        return syncedSpeed(userTweak);
    }

    if (m_pReverseButton->get() > 0 && !scratchMode &&
            (!vinylControl || !m_pVCMode || static_cast<int>(m_pVCMode->get()) != 0)) {
        speed = -speed;
        *pIsReverse = true;
    }
    return speed;
}

void RateControl::notifyWrapAround(FramePos triggerPos, FramePos targetPos) {
    VERIFY_OR_DEBUG_ASSERT(triggerPos.isValid() && targetPos.isValid()) {
        return;
    }
    ++m_wrapAroundCount;
    m_jumpPos = triggerPos;
    m_targetPos = targetPos;
}

void RateControl::notifySeek(FramePos position) {
    m_pScratchController->notifySeek(position);
}

void RateControl::resetPositionScratchController() {
    m_pScratchController->reset();
}
