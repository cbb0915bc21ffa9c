#include "engine/channels/enginechannel.h"

#include <cmath>

#include "control/controlpushbutton.h"
#include "audio/types.h"
#include "djproject/workadmission.h"
#include "effects/effectsmanager.h"
#include "engine/enginevumeter.h"

using kwelo::control::ButtonMode;

namespace {

constexpr int kOrientationStates = 3;

std::unique_ptr<ControlPushButton> makeButton(const QString& group,
        const QString& item,
        ButtonMode mode,
        bool persist = false,
        double defaultValue = 0.0) {
    auto pButton = std::make_unique<ControlPushButton>(ConfigKey(group, item), persist, defaultValue);
    pButton->setButtonMode(mode);
    return pButton;
}

} // namespace

EngineChannel::EngineChannel(const ChannelHandleAndGroup& handleGroup,
        ChannelOrientation defaultOrientation,
        EffectsManager* pEffectsManager,
        bool isTalkoverChannel,
        bool isPrimaryDeck) :
        m_group(handleGroup),
        m_pEffectsManager(pEffectsManager),
        m_pVUMeter(std::make_unique<EngineVuMeter>(handleGroup.name(), QString(), true)),
        m_sampleRate(QStringLiteral("[App]"), QStringLiteral("samplerate")),
        m_bIsPrimaryDeck(isPrimaryDeck),
        m_pPFL(makeButton(getGroup(), QStringLiteral("pfl"), ButtonMode::Toggle)),
        m_pMainMix(makeButton(getGroup(), QStringLiteral("main_mix"), ButtonMode::PowerWindow)),
        m_pOrientation(makeButton(getGroup(),
                QStringLiteral("orientation"),
                ButtonMode::Toggle,
                true,
                static_cast<double>(defaultOrientation))),
        m_pOrientationLeft(makeButton(
                getGroup(), QStringLiteral("orientation_left"), ButtonMode::Push)),
        m_pOrientationRight(makeButton(
                getGroup(), QStringLiteral("orientation_right"), ButtonMode::Push)),
        m_pOrientationCenter(makeButton(
                getGroup(), QStringLiteral("orientation_center"), ButtonMode::Push)),
        m_pTalkover(makeButton(getGroup(), QStringLiteral("talkover"), ButtonMode::PowerWindow)),
        m_bIsTalkoverChannel(isTalkoverChannel) {
    m_pMainMix->addAlias(ConfigKey(getGroup(), QStringLiteral("master")));
    m_pOrientation->setStates(kOrientationStates);
    connect(m_pOrientationLeft.get(),
            &ControlObject::valueChanged,
            this,
            &EngineChannel::slotOrientationLeft,
            Qt::DirectConnection);
    connect(m_pOrientationRight.get(),
            &ControlObject::valueChanged,
            this,
            &EngineChannel::slotOrientationRight,
            Qt::DirectConnection);
    connect(m_pOrientationCenter.get(),
            &ControlObject::valueChanged,
            this,
            &EngineChannel::slotOrientationCenter,
            Qt::DirectConnection);
    // Without an effects manager the channel runs dry.
    if (m_pEffectsManager) {
        m_pEffectsManager->registerInputChannel(handleGroup);
    }
}

EngineChannel::~EngineChannel() = default;

EngineChannel::ChannelOrientation EngineChannel::getOrientation() const {
    const double value = m_pOrientation->get();
    if (value != std::floor(value)) {
        return CENTER;
    }
    if (value == static_cast<double>(LEFT)) {
        return LEFT;
    }
    if (value == static_cast<double>(RIGHT)) {
        return RIGHT;
    }
    return CENTER;
}

bool EngineChannel::isPflEnabled() const {
    return m_pPFL->get() > 0.0;
}

bool EngineChannel::isMainMixEnabled() const {
    return m_pMainMix->get() > 0.0;
}

bool EngineChannel::isTalkoverEnabled() const {
    return m_pTalkover->get() > 0.0;
}

void EngineChannel::setPfl(bool enabled) {
    m_pPFL->set(enabled ? 1.0 : 0.0);
}

void EngineChannel::setMainMix(bool enabled) {
    m_pMainMix->set(enabled ? 1.0 : 0.0);
}

void EngineChannel::setTalkover(bool enabled) {
    m_pTalkover->set(enabled ? 1.0 : 0.0);
}

void EngineChannel::slotOrientationLeft(double v) {
    if (v > 0) {
        m_pOrientation->set(static_cast<double>(LEFT));
    }
}

void EngineChannel::slotOrientationRight(double v) {
    if (v > 0) {
        m_pOrientation->set(static_cast<double>(RIGHT));
    }
}

void EngineChannel::slotOrientationCenter(double v) {
    if (v > 0) {
        m_pOrientation->set(static_cast<double>(CENTER));
    }
}

void EngineChannel::enableLiveInputAdmission() {
    for (ControlObject* pControl : {static_cast<ControlObject*>(m_pMainMix.get()),
                 static_cast<ControlObject*>(m_pPFL.get()),
                 static_cast<ControlObject*>(m_pTalkover.get())}) {
        pControl->connectValueChangeRequest(
                this,
                [this, pControl](double value) {
                    admitLiveInputRequest(pControl, value);
                },
                Qt::DirectConnection);
    }
}

void EngineChannel::admitLiveInputRequest(ControlObject* pControl, double value) {
    const bool switchingOn = value > 0.0 && pControl->get() <= 0.0;
    if (switchingOn && kwelo::workadmission::restoring.load()) {
        // A restored set must not open a microphone or a line input.
        pControl->setAndConfirm(0.0);
        return;
    }
    pControl->setAndConfirm(value);
}

int EngineChannel::sampleRate() const {
    return static_cast<int>(kwelo::audio::SampleRate::fromDouble(m_sampleRate.get()).value());
}
