#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

#include "engine/controls/loopingcontrol.h"

class ControlObject;
class ControlPushButton;

// The item text of a beat size: the shortest decimal that reads back as the
// same double ("0.03125", "1", "512").
QString beatSizeText(double beatSize);

// The controls of one beat-loop size ("beatloop_4", "beatlooproll_r4_activate"
// ...). Its buttons only ask; the deck's LoopingControl decides.
//
// All handlers run on the thread that changed the control and emit
// directly. The active mark may be set and cleared from any thread that
// switches looping, the engine thread included (it writes two controls).
class BeatLoopingControl : public QObject {
    Q_OBJECT
  public:
    // The thread that builds the deck; allocates.
    BeatLoopingControl(const QString& group, double size);
    ~BeatLoopingControl() override;

    double getSize() const {
        return m_beatSize;
    }
    bool isActive() const {
        return m_bActive.load();
    }
    // Lights "beatloop_%1_enabled" and "beatloop_%1" (or darkens them).
    void activate();
    void deactivate();

  signals:
    void activateBeatLoop(BeatLoopingControl* pControl,
            LoopingControl::LoopAnchorPoint forcedAnchor);
    void deactivateBeatLoop(BeatLoopingControl* pControl);
    void activateBeatLoopRoll(BeatLoopingControl* pControl,
            LoopingControl::LoopAnchorPoint forcedAnchor);
    void deactivateBeatLoopRoll(BeatLoopingControl* pControl);

  public slots:
    void slotLegacy(double value);
    void slotActivate(double value);
    void slotActivateRoll(double value);
    void slotToggle(double value);
    void slotReverseActivate(double value);
    void slotReverseActivateRoll(double value);
    void slotReverseToggle(double value);

  private:
    void toggle(double value, LoopingControl::LoopAnchorPoint anchor);
    void roll(double value, LoopingControl::LoopAnchorPoint anchor);
    void markActive(bool active);

    const double m_beatSize;
    std::atomic<bool> m_bActive{false};
    // In the order they are created.
    std::unique_ptr<ControlPushButton> m_pLegacy;
    std::unique_ptr<ControlPushButton> m_pActivate;
    std::unique_ptr<ControlPushButton> m_pReverseActivate;
    std::unique_ptr<ControlPushButton> m_pToggle;
    std::unique_ptr<ControlPushButton> m_pReverseToggle;
    std::unique_ptr<ControlPushButton> m_pActivateRoll;
    std::unique_ptr<ControlPushButton> m_pReverseActivateRoll;
    std::unique_ptr<ControlObject> m_pEnabled;
};

// "beatjump_%1_forward" and "beatjump_%1_backward" of one size. The
// handlers run on the thread that pressed and emit directly.
class BeatJumpControl : public QObject {
    Q_OBJECT
  public:
    // The thread that builds the deck; allocates.
    BeatJumpControl(const QString& group, double size);
    ~BeatJumpControl() override;

  signals:
    void beatJump(double beats);

  public slots:
    void slotJumpForward(double pressed);
    void slotJumpBackward(double pressed);

  private:
    const double m_beatSize;
    std::unique_ptr<ControlPushButton> m_pJumpForward;
    std::unique_ptr<ControlPushButton> m_pJumpBackward;
};

// "loop_move_%1_forward" and "loop_move_%1_backward" of one size. The
// handlers run on the thread that pressed and emit directly.
class LoopMoveControl : public QObject {
    Q_OBJECT
  public:
    // The thread that builds the deck; allocates.
    LoopMoveControl(const QString& group, double size);
    ~LoopMoveControl() override;

  signals:
    void loopMove(double beats);

  public slots:
    void slotMoveForward(double value);
    void slotMoveBackward(double value);

  private:
    const double m_beatSize;
    std::unique_ptr<ControlPushButton> m_pMoveForward;
    std::unique_ptr<ControlPushButton> m_pMoveBackward;
};
