#pragma once

#include <atomic>

#include "control/controlobject.h"

class ControlProxy;

// An LED-like control: off, on, or blinking in step with the shared
// indicator timer, whose controls must exist before any indicator.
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
    void slotBlinkValueChanged();
    void slotValueChanged(double v);

  private:
    ControlProxy* proxyOf(BlinkValue bv) const;

    std::atomic<BlinkValue> m_blinkValue;
    ControlProxy* m_pIndicator250ms;
    ControlProxy* m_pIndicator500ms;
};
