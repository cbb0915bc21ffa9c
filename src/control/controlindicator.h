#pragma once

#include <atomic>

#include "control/controlobject.h"

class ControlProxy;

// An LED-like control: off, on, or blinking in step with the shared
// indicator timer, whose controls must exist before any indicator.
//
// Threads: construct and destroy on the thread that owns the indicator (its
// followers of the timer run there). setBlinkValue may run on any thread,
// the engine thread included: it never blocks, allocates or frees, and emits
// blinkValueChanged and the control's valueChanged on the calling thread.
class ControlIndicator : public ControlObject {
    Q_OBJECT
  public:
    enum class BlinkValue : int {
        Off = 0,
        On = 1,
        // Follows "indicator_500ms".
        Blink500ms = 2,
        // Follows "indicator_250ms".
        Blink250ms = 3,
    };

    explicit ControlIndicator(const ConfigKey& key);

    BlinkValue getBlinkValue() const {
        return m_blinkValue.load();
    }
    void setBlinkValue(BlinkValue bv);

  signals:
    void blinkValueChanged();

  private slots:
    void slotIndicator250msChanged(double v);
    void slotIndicator500msChanged(double v);

  private:
    ControlProxy* proxyOf(BlinkValue bv) const;
    // Sets the value the mode shows now.
    void showBlinkValue(BlinkValue bv);
    // A timer tick of the mode `follower`: shown only while that mode is on.
    void followTimer(BlinkValue follower, double v);

    std::atomic<BlinkValue> m_blinkValue;
    ControlProxy* m_pIndicator250ms;
    ControlProxy* m_pIndicator500ms;
};
