#include "engine/enginetalkoverducking.h"

#include <cmath>

#include "control/controlpotmeter.h"
#include "control/controlproxy.h"
#include "control/controlpushbutton.h"

namespace {

const QString kDuckStrengthItem = QStringLiteral("duckStrength");
const QString kDuckModeSetting = QStringLiteral("duckMode");
const QString kDuckModeItem = QStringLiteral("talkoverDucking");
constexpr double kPercent = 100.0;
constexpr int kDuckModeCount = 3;

}  // namespace

EngineTalkoverDucking::EngineTalkoverDucking(UserSettingsPointer pConfig, const QString& group) :
        EngineSideChainCompressor(group),
        m_pConfig(std::move(pConfig)),
        m_group(group),
        m_pSampleRate(
                new ControlProxy(QStringLiteral("[App]"), QStringLiteral("samplerate"), this)),
        m_pDuckStrength(std::make_unique<ControlPotmeter>(ConfigKey(group, kDuckStrengthItem))),
        m_pTalkoverDucking(std::make_unique<ControlPushButton>(ConfigKey(group, kDuckModeItem))),
        m_duckMode(m_pTalkoverDucking->getKey()) {
    m_pSampleRate->connectValueChanged(
            this, &EngineTalkoverDucking::slotSampleRateChanged, Qt::DirectConnection);

    m_pDuckStrength->setDefaultValue(0.0);
    m_pDuckStrength->set(m_pConfig->getValue<double>(
                                 ConfigKey(group, kDuckStrengthItem), kDefaultDuckStrengthPercent) /
                         kPercent);
    connect(m_pDuckStrength.get(), &ControlObject::valueChanged, this,
            &EngineTalkoverDucking::slotDuckStrengthChanged, Qt::DirectConnection);

    m_pTalkoverDucking->setBehavior(kwelo::control::ButtonMode::Toggle, kDuckModeCount);
    m_pTalkoverDucking->set(
            m_pConfig->getValue<double>(ConfigKey(group, kDuckModeSetting), kDefaultDuckMode));
    connect(m_pTalkoverDucking.get(), &ControlObject::valueChanged, this,
            &EngineTalkoverDucking::slotDuckModeChanged, Qt::DirectConnection);

    setDuckingParameters(m_pSampleRate->get(), m_pDuckStrength->get());
}

EngineTalkoverDucking::~EngineTalkoverDucking() {
    m_pConfig->setValue(ConfigKey(m_group, kDuckStrengthItem), m_pDuckStrength->get() * kPercent);
    m_pConfig->setValue(ConfigKey(m_group, kDuckModeSetting), static_cast<int>(getMode()));
}

void EngineTalkoverDucking::setDuckingParameters(double sampleRate, double strength) {
    setParameters(kDuckThreshold, static_cast<CSAMPLE>(strength),
            static_cast<unsigned int>(sampleRate * kAttackSeconds),
            static_cast<unsigned int>(sampleRate * kDecaySeconds));
}

void EngineTalkoverDucking::slotSampleRateChanged(double value) {
    setDuckingParameters(value, m_pDuckStrength->get());
}

void EngineTalkoverDucking::slotDuckStrengthChanged(double value) {
    setDuckingParameters(m_pSampleRate->get(), value);
    m_pConfig->setValue(ConfigKey(m_group, kDuckStrengthItem), value * kPercent);
}

void EngineTalkoverDucking::slotDuckModeChanged(double value) {
    m_pConfig->setValue(ConfigKey(m_group, kDuckModeSetting), static_cast<int>(value));
}

EngineTalkoverDucking::TalkoverDuckSetting EngineTalkoverDucking::getMode() const {
    return static_cast<TalkoverDuckSetting>(static_cast<int>(m_duckMode.get()));
}

CSAMPLE EngineTalkoverDucking::getGain(int frames) {
    const TalkoverDuckSetting mode = getMode();
    if (mode != AUTO && mode != MANUAL) {
        return CSAMPLE_ONE;
    }
    return static_cast<CSAMPLE>(calculateCompressedGain(frames));
}
