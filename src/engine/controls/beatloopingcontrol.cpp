#include "engine/controls/beatloopingcontrol.h"

#include <QLocale>

#include "control/controlobject.h"
#include "control/controlpushbutton.h"

using kwelo::control::ButtonMode;
using LoopAnchorPoint = LoopingControl::LoopAnchorPoint;

namespace {

std::unique_ptr<ControlPushButton> makeFamilyButton(
        const QString& group, const QString& itemPattern, double size) {
    return std::make_unique<ControlPushButton>(
            ConfigKey(group, itemPattern.arg(beatSizeText(size))));
}

// Presses act, releases do not; NaN is neither.
bool isPress(double value) {
    return value != 0 && value == value;
}

} // namespace

QString beatSizeText(double beatSize) {
    return QString::number(beatSize, 'g', QLocale::FloatingPointShortest);
}

BeatLoopingControl::BeatLoopingControl(const QString& group, double size) :
        m_beatSize(size) {
    m_pLegacy = makeFamilyButton(group, QStringLiteral("beatloop_%1"), size);
    m_pLegacy->setButtonMode(ButtonMode::Toggle);
    connect(m_pLegacy.get(), &ControlObject::valueChanged,
            this, &BeatLoopingControl::slotLegacy, Qt::DirectConnection);
    m_pActivate = makeFamilyButton(group, QStringLiteral("beatloop_%1_activate"), size);
    connect(m_pActivate.get(), &ControlObject::valueChanged,
            this, &BeatLoopingControl::slotActivate, Qt::DirectConnection);
    m_pReverseActivate = makeFamilyButton(group, QStringLiteral("beatloop_r%1_activate"), size);
    connect(m_pReverseActivate.get(), &ControlObject::valueChanged,
            this, &BeatLoopingControl::slotReverseActivate, Qt::DirectConnection);
    m_pToggle = makeFamilyButton(group, QStringLiteral("beatloop_%1_toggle"), size);
    connect(m_pToggle.get(), &ControlObject::valueChanged,
            this, &BeatLoopingControl::slotToggle, Qt::DirectConnection);
    m_pReverseToggle = makeFamilyButton(group, QStringLiteral("beatloop_r%1_toggle"), size);
    connect(m_pReverseToggle.get(), &ControlObject::valueChanged,
            this, &BeatLoopingControl::slotReverseToggle, Qt::DirectConnection);
    m_pActivateRoll = makeFamilyButton(group, QStringLiteral("beatlooproll_%1_activate"), size);
    connect(m_pActivateRoll.get(), &ControlObject::valueChanged,
            this, &BeatLoopingControl::slotActivateRoll, Qt::DirectConnection);
    m_pReverseActivateRoll =
            makeFamilyButton(group, QStringLiteral("beatlooproll_r%1_activate"), size);
    connect(m_pReverseActivateRoll.get(), &ControlObject::valueChanged,
            this, &BeatLoopingControl::slotReverseActivateRoll, Qt::DirectConnection);
    m_pEnabled = std::make_unique<ControlObject>(
            ConfigKey(group, QStringLiteral("beatloop_%1_enabled").arg(beatSizeText(size))));
    m_pEnabled->setReadOnly();
}

BeatLoopingControl::~BeatLoopingControl() = default;

void BeatLoopingControl::markActive(bool active) {
    m_bActive.store(active);
    // Through this member's own objects: the writes do not come back to its
    // handlers.
    m_pEnabled->setAndConfirm(active ? 1.0 : 0.0);
    m_pLegacy->set(active ? 1.0 : 0.0);
}

void BeatLoopingControl::activate() {
    markActive(true);
}

void BeatLoopingControl::deactivate() {
    markActive(false);
}

void BeatLoopingControl::slotLegacy(double value) {
    if (value > 0) {
        emit activateBeatLoop(this, LoopAnchorPoint::FromControl);
    } else {
        emit deactivateBeatLoop(this);
    }
}

void BeatLoopingControl::slotActivate(double value) {
    if (isPress(value)) {
        emit activateBeatLoop(this, LoopAnchorPoint::FromControl);
    }
}

void BeatLoopingControl::slotReverseActivate(double value) {
    if (isPress(value)) {
        emit activateBeatLoop(this, LoopAnchorPoint::End);
    }
}

void BeatLoopingControl::toggle(double value, LoopAnchorPoint anchor) {
    if (!isPress(value)) {
        return;
    }
    if (isActive()) {
        emit deactivateBeatLoop(this);
    } else {
        emit activateBeatLoop(this, anchor);
    }
}

void BeatLoopingControl::slotToggle(double value) {
    toggle(value, LoopAnchorPoint::FromControl);
}

void BeatLoopingControl::slotReverseToggle(double value) {
    toggle(value, LoopAnchorPoint::End);
}

void BeatLoopingControl::roll(double value, LoopAnchorPoint anchor) {
    if (value > 0) {
        emit activateBeatLoopRoll(this, anchor);
    } else {
        emit deactivateBeatLoopRoll(this);
    }
}

void BeatLoopingControl::slotActivateRoll(double value) {
    roll(value, LoopAnchorPoint::FromControl);
}

void BeatLoopingControl::slotReverseActivateRoll(double value) {
    roll(value, LoopAnchorPoint::End);
}

// --- beat jumps and loop moves ---

BeatJumpControl::BeatJumpControl(const QString& group, double size) :
        m_beatSize(size) {
    m_pJumpForward = makeFamilyButton(group, QStringLiteral("beatjump_%1_forward"), size);
    m_pJumpForward->setKeyboardRepeatable(true);
    connect(m_pJumpForward.get(), &ControlObject::valueChanged,
            this, &BeatJumpControl::slotJumpForward, Qt::DirectConnection);
    m_pJumpBackward = makeFamilyButton(group, QStringLiteral("beatjump_%1_backward"), size);
    m_pJumpBackward->setKeyboardRepeatable(true);
    connect(m_pJumpBackward.get(), &ControlObject::valueChanged,
            this, &BeatJumpControl::slotJumpBackward, Qt::DirectConnection);
}

BeatJumpControl::~BeatJumpControl() = default;

void BeatJumpControl::slotJumpForward(double pressed) {
    if (pressed > 0) {
        emit beatJump(m_beatSize);
    }
}

void BeatJumpControl::slotJumpBackward(double pressed) {
    if (pressed > 0) {
        emit beatJump(-m_beatSize);
    }
}

LoopMoveControl::LoopMoveControl(const QString& group, double size) :
        m_beatSize(size) {
    m_pMoveForward = makeFamilyButton(group, QStringLiteral("loop_move_%1_forward"), size);
    connect(m_pMoveForward.get(), &ControlObject::valueChanged,
            this, &LoopMoveControl::slotMoveForward, Qt::DirectConnection);
    m_pMoveBackward = makeFamilyButton(group, QStringLiteral("loop_move_%1_backward"), size);
    connect(m_pMoveBackward.get(), &ControlObject::valueChanged,
            this, &LoopMoveControl::slotMoveBackward, Qt::DirectConnection);
}

LoopMoveControl::~LoopMoveControl() = default;

void LoopMoveControl::slotMoveForward(double value) {
    if (value > 0) {
        emit loopMove(m_beatSize);
    }
}

void LoopMoveControl::slotMoveBackward(double value) {
    if (value > 0) {
        emit loopMove(-m_beatSize);
    }
}
