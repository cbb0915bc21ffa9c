#pragma once

#include "control/controlobject.h"
#include "control/controlproxy.h"
#include "control/controlpushbutton.h"

// The ten buttons attached to a pot, in the pot's group with the pot's item
// plus a suffix. They act when their value becomes greater than 0.
class PotmeterControls : public QObject {
    Q_OBJECT
  public:
    explicit PotmeterControls(const ConfigKey& key);

    void setStepCount(int count) {
        m_stepCount = count;
    }
    int getStepCount() const {
        return m_stepCount;
    }
    void setSmallStepCount(int count) {
        m_smallStepCount = count;
    }
    double getSmallStepCount() const {
        return m_smallStepCount;
    }

    // Shows whether the pot is at its default, without triggering it.
    void showAtDefault(bool atDefault) {
        m_setDefault.setAndConfirm(atDefault ? 1.0 : 0.0);
    }

  public slots:
    void incValue(double v);
    void decValue(double v);
    void incSmallValue(double v);
    void decSmallValue(double v);
    void setToDefault(double v);
    void setToZero(double v);
    void setToOne(double v);
    void setToMinusOne(double v);
    void toggleValue(double v);
    void toggleMinusValue(double v);

  private:
    void stepParameter(double v, double step);

    // Changes go through this proxy, which passes itself as sender.
    ControlProxy m_controlProxy;
    ControlPushButton m_up;
    ControlPushButton m_down;
    ControlPushButton m_upSmall;
    ControlPushButton m_downSmall;
    ControlPushButton m_setDefault;
    ControlPushButton m_setZero;
    ControlPushButton m_setOne;
    ControlPushButton m_setMinusOne;
    ControlPushButton m_toggle;
    ControlPushButton m_minusToggle;
    int m_stepCount;
    double m_smallStepCount;
};

class ControlPotmeter : public ControlObject {
    Q_OBJECT
  public:
    // The default value only serves as the fallback of a persisted pot; the
    // cell's default becomes the midpoint.
    explicit ControlPotmeter(const ConfigKey& key,
            double dMinValue = 0.0,
            double dMaxValue = 1.0,
            bool allowOutOfBounds = false,
            bool bIgnoreNops = true,
            bool bTrack = false,
            bool bPersist = false,
            double defaultValue = 0.0);

    void setStepCount(int count) {
        m_controls.setStepCount(count);
    }
    int getStepCount() const {
        return m_controls.getStepCount();
    }
    void setSmallStepCount(int count) {
        m_controls.setSmallStepCount(count);
    }
    double getSmallStepCount() const {
        return m_controls.getSmallStepCount();
    }

  protected slots:
    void privateValueChanged(double dValue, QObject* pSender);

  protected:
    PotmeterControls m_controls;
    bool m_allowOutOfBounds;
};
