#pragma once

#include <QtGlobal>
#include <limits>

class ControlObject;

// Soft takeover of one control: a hardware knob whose position disagrees
// with the control is ignored until it reaches (or crosses) the control's
// value, so that the control does not jump. All values are parameters of
// the control (0 to 1), never raw values.
//
// Threads: the thread of its owner; takes no lock, never allocates.
class SoftTakeover {
  public:
    static constexpr double kDefaultTakeoverThreshold = 3.0 / 128;
    // A value within this time after the last accepted one is accepted.
    static constexpr qint64 kOverrideWindowNanos = 50'000'000;

    // Ignored when it is the first value since construction or reset, or
    // when the control lies on the same side of both the previous and the
    // new value, more than the threshold away from each. Every value becomes
    // the previous value.
    bool ignore(const ControlObject* pControl, double newParameter);
    // The same decision at the given elapsed time, changing nothing.
    bool willIgnore(const ControlObject* pControl, double newParameter, qint64 nowNanos) const;

    // Back to the state after construction: the next value is ignored.
    void ignoreNext() {
        m_time = kNoValue;
    }
    void setThreshold(double threshold) {
        m_dThreshold = threshold;
    }
    double threshold() const {
        return m_dThreshold;
    }

  private:
    static constexpr qint64 kNoValue = std::numeric_limits<qint64>::min();
    static constexpr qint64 kOneMilliNanos = 1'000'000;

    bool farOnSameSide(double current, double newParameter) const;

    qint64 m_time = kNoValue;
    double m_prevParameter = 0.0;
    double m_dThreshold = kDefaultTakeoverThreshold;
};
