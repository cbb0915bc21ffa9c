#include "engine/enginepregain.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "control/controlaudiotaperpot.h"
#include "control/controlobject.h"
#include "util/sampleutil.h"

ControlAudioTaperPot* EnginePregain::s_pReplayGainBoost = nullptr;
ControlAudioTaperPot* EnginePregain::s_pDefaultBoost = nullptr;
ControlObject* EnginePregain::s_pEnableReplayGain = nullptr;

namespace {

const QString kReplayGainGroup = QStringLiteral("[ReplayGain]");
const ConfigKey kReplayGainBoostKey(kReplayGainGroup, QStringLiteral("ReplayGainBoost"));
const ConfigKey kDefaultBoostKey(kReplayGainGroup, QStringLiteral("DefaultBoost"));
const ConfigKey kEnableReplayGainKey(kReplayGainGroup, QStringLiteral("ReplayGainEnabled"));

constexpr double kMinGainDb = -12.0;
constexpr double kMaxGainDb = 12.0;
constexpr double kNeutralParameter = 0.5;

// 1 / log10(5): the speed factor log10(4 x |speed| + 1) is 1 at speed 1.
constexpr CSAMPLE_GAIN kSpeedFactorScale = 1.4306766f;
// A quiet deck played fast is boosted to at most this gain.
constexpr CSAMPLE_GAIN kSpeedBoostLimit = 0.9f;

// Construction and destruction of pregains may come from more than one
// thread; the engine never takes this.
std::mutex s_sharedControlsMutex;
int s_sharedControlUsers = 0;

std::chrono::steady_clock::time_point steadyNow() {
    return std::chrono::steady_clock::now();
}

}  // namespace

EnginePregain::SharedControlsUse::SharedControlsUse() {
    std::lock_guard lock(s_sharedControlsMutex);
    if (s_sharedControlUsers++ > 0) {
        return;
    }
    s_pReplayGainBoost = new ControlAudioTaperPot(
            kReplayGainBoostKey, kMinGainDb, kMaxGainDb, kNeutralParameter);
    s_pDefaultBoost =
            new ControlAudioTaperPot(kDefaultBoostKey, kMinGainDb, kMaxGainDb, kNeutralParameter);
    s_pEnableReplayGain = new ControlObject(kEnableReplayGainKey);
}

EnginePregain::SharedControlsUse::~SharedControlsUse() {
    std::lock_guard lock(s_sharedControlsMutex);
    if (--s_sharedControlUsers > 0) {
        return;
    }
    delete s_pReplayGainBoost;
    s_pReplayGainBoost = nullptr;
    delete s_pDefaultBoost;
    s_pDefaultBoost = nullptr;
    delete s_pEnableReplayGain;
    s_pEnableReplayGain = nullptr;
}

EnginePregain::EnginePregain(const QString& group) :
        m_pPotmeterPregain(
                std::make_unique<ControlAudioTaperPot>(ConfigKey(group, QStringLiteral("pregain")),
                        kMinGainDb,
                        kMaxGainDb,
                        kNeutralParameter)),
        m_pTotalGain(
                std::make_unique<ControlObject>(ConfigKey(group, QStringLiteral("total_gain")))),
        m_pCOReplayGain(
                std::make_unique<ControlObject>(ConfigKey(group, QStringLiteral("replaygain")))),
        m_pregain(m_pPotmeterPregain->getKey()),
        m_totalGain(m_pTotalGain->getKey()),
        m_replayGain(m_pCOReplayGain->getKey()),
        m_passthrough(group, QStringLiteral("passthrough")),
        m_replayGainBoost(kReplayGainBoostKey),
        m_defaultBoost(kDefaultBoostKey),
        m_enableReplayGain(kEnableReplayGainKey),
        m_clock(steadyNow) {
}

EnginePregain::~EnginePregain() = default;

void EnginePregain::setClockForTesting(Clock clock) {
    m_clock = clock ? clock : steadyNow;
}

void EnginePregain::setSpeedAndScratching(double speed, bool scratching) {
    m_dOldSpeed = m_dSpeed;
    m_dSpeed = speed;
    m_scratching = scratching;
}

CSAMPLE_GAIN EnginePregain::replayGainPart() {
    const auto ratio = static_cast<CSAMPLE_GAIN>(m_replayGain.get());
    if (ratio == 0.0f) {
        // Until the track's value is known, a value that arrives later fades
        // in from now.
        m_bSmoothFade = true;
        m_fadeStart = m_clock();
        m_fFadeStartGain = static_cast<CSAMPLE_GAIN>(m_defaultBoost.get());
        return m_fFadeStartGain;
    }
    const CSAMPLE_GAIN gain = static_cast<CSAMPLE_GAIN>(m_replayGainBoost.get()) * ratio;
    if (!m_bSmoothFade) {
        return gain;
    }
    const std::chrono::duration<double> sinceStart = m_clock() - m_fadeStart;
    if (sinceStart >= kReplayGainFadeTime || m_dSpeed == 0.0 || m_dOldSpeed == 0.0) {
        // A stopped deck takes the new value at once.
        m_bSmoothFade = false;
        return gain;
    }
    // Linear from the gain of the track without a value, whatever the
    // callback size; the knob and the speed factor apply on top.
    const auto progress = static_cast<CSAMPLE_GAIN>(sinceStart / kReplayGainFadeTime);
    return m_fFadeStartGain + (gain - m_fFadeStartGain) * progress;
}

CSAMPLE_GAIN EnginePregain::speedLimitedGain(CSAMPLE_GAIN gain) const {
    const CSAMPLE_GAIN speedFactor =
            std::log10(4.0f * static_cast<CSAMPLE_GAIN>(std::fabs(m_dSpeed)) + 1.0f) *
            kSpeedFactorScale;
    // A loud deck is only ever attenuated by its speed.
    const CSAMPLE_GAIN cap = gain > kSpeedBoostLimit ? 1.0f : kSpeedBoostLimit / gain;
    return std::min(speedFactor, cap) * gain;
}

void EnginePregain::process(CSAMPLE* pInOut, const std::size_t bufferSize) {
    CSAMPLE_GAIN gain = 1.0f;
    if (m_enableReplayGain.get() > 0 && !(m_passthrough.get() > 0)) {
        gain = replayGainPart();
    }
    gain = std::clamp(gain, 0.0f, kMaxTotalGain);
    gain *= static_cast<CSAMPLE_GAIN>(m_pregain.get());
    m_totalGain.set(gain);

    const CSAMPLE_GAIN totalGain = speedLimitedGain(gain);
    applyGain(pInOut, static_cast<SINT>(bufferSize), totalGain);
    m_fPrevGain = totalGain;
}

void EnginePregain::applyGain(CSAMPLE* pInOut, SINT bufferSize, CSAMPLE_GAIN gain) const {
    if (m_dSpeed * m_dOldSpeed < 0 && m_scratching) {
        // A scratch that changed direction passes through silence halfway,
        // split on a frame boundary.
        const SINT firstHalf = (bufferSize / 2 / 2) * 2;
        SampleUtil::applyRampingGain(pInOut, m_fPrevGain, 0.0f, firstHalf);
        SampleUtil::applyRampingGain(pInOut + firstHalf, 0.0f, gain, bufferSize - firstHalf);
    } else if (gain != m_fPrevGain) {
        SampleUtil::applyRampingGain(pInOut, m_fPrevGain, gain, bufferSize);
    } else {
        SampleUtil::applyGain(pInOut, gain, bufferSize);
    }
}
