#pragma once

#include <chrono>
#include <optional>

#include "controllers/midi/midimessage.h"

class ControlDoublePrivate;

namespace kwelo::control {

enum class ButtonMode : int {
    Push = 0,
    Toggle = 1,
    PowerWindow = 2,
    LongPressLatching = 3,
    Trigger = 4,
};

}  // namespace kwelo::control

// Three scales meet at a control: the value in the control's own unit, the
// parameter 0..1 of knobs and sliders, and the MIDI value 0..127. A behaviour
// converts between them, filters every set value and interprets MIDI input.
// Conversions are pure: they take no lock and never allocate.
class ControlNumericBehavior {
  public:
    virtual ~ControlNumericBehavior() = default;

    // May change *dValue; returning false drops the set.
    virtual bool setFilter(double* dValue);
    virtual double valueToParameter(double dValue);
    virtual double midiToParameter(double midiValue);
    virtual double parameterToValue(double dParam);
    virtual double valueToMidiParameter(double dValue);
    virtual void setValueFromMidi(MidiOpCode o, double dParam, ControlDoublePrivate* pControl);
};

// Relative encoders: steps pass through unscaled.
class ControlEncoderBehavior : public ControlNumericBehavior {
  public:
    double midiToParameter(double midiValue) override;
    double valueToMidiParameter(double dValue) override;
};

// Jog-wheel input. The two directions are deliberately not inverses.
class ControlTTRotaryBehavior : public ControlNumericBehavior {
  public:
    double valueToParameter(double dValue) override;
    double parameterToValue(double dParam) override;
};

class ControlPotmeterBehavior : public ControlNumericBehavior {
  public:
    ControlPotmeterBehavior(double dMinValue, double dMaxValue, bool allowOutOfBounds);

    bool setFilter(double* dValue) override;
    double valueToParameter(double dValue) override;
    double midiToParameter(double midiValue) override;
    double parameterToValue(double dParam) override;
    double valueToMidiParameter(double dValue) override;

    double minValue() const {
        return m_minValue;
    }
    double maxValue() const {
        return m_maxValue;
    }

  protected:
    // Upper bound first so that NaN ends at the minimum.
    double clamp(double dValue) const {
        if (dValue > m_maxValue) {
            return m_maxValue;
        }
        if (dValue >= m_minValue) {
            return dValue;
        }
        return m_minValue;
    }
    bool hasNoRange() const {
        return !(m_valueRange != 0.0) || m_valueRange != m_valueRange;
    }

    double m_minValue;
    double m_maxValue;
    double m_valueRange;
    bool m_allowOutOfBounds;
};

class ControlLinPotmeterBehavior : public ControlPotmeterBehavior {
  public:
    using ControlPotmeterBehavior::ControlPotmeterBehavior;
};

class ControlLinInvPotmeterBehavior : public ControlPotmeterBehavior {
  public:
    using ControlPotmeterBehavior::ControlPotmeterBehavior;

    double valueToParameter(double dValue) override;
    double parameterToValue(double dParam) override;
};

// A fader linear in decibels between minDb (parameter 0) and 0 dB.
class ControlLogPotmeterBehavior : public ControlPotmeterBehavior {
  public:
    ControlLogPotmeterBehavior(double dMinValue, double dMaxValue, double minDb);

    double valueToParameter(double dValue) override;
    double parameterToValue(double dParam) override;

  protected:
    double m_minDb;
    double m_minOffset;
};

class ControlLogInvPotmeterBehavior : public ControlLogPotmeterBehavior {
  public:
    using ControlLogPotmeterBehavior::ControlLogPotmeterBehavior;

    double valueToParameter(double dValue) override;
    double parameterToValue(double dParam) override;
};

// A gain knob: 0 at parameter 0, unity at the neutral parameter and
// 10^(maxDb/20) at parameter 1, both halves linear in decibels.
class ControlAudioTaperPotBehavior : public ControlPotmeterBehavior {
  public:
    ControlAudioTaperPotBehavior(double minDb, double maxDb, double neutralParameter);

    double valueToParameter(double dValue) override;
    double parameterToValue(double dParam) override;
    double midiToParameter(double midiValue) override;
    double valueToMidiParameter(double dValue) override;
    void setValueFromMidi(MidiOpCode o, double dParam, ControlDoublePrivate* pControl) override;

  protected:
    double m_neutralParameter;
    double m_minDb;
    double m_maxDb;
    double m_offset;
    // Moves a neutral parameter that is not a whole MIDI step to the next one.
    double m_midiCorrection;
};

// Whole-number values; small parameter moves accumulate until they cross a
// step. Relies on parameter sets of one control coming from one thread.
class ControlLinSteppedIntPotBehavior : public ControlPotmeterBehavior {
  public:
    ControlLinSteppedIntPotBehavior(double dMinValue, double dMaxValue, bool allowOutOfBounds);

    double valueToParameter(double dValue) override;
    double parameterToValue(double dParam) override;

  private:
    double m_lastParameter = 0;
    double m_parameterCarry = 0;
    double m_lastValue = 0;
};

class ControlPushButtonBehavior : public ControlNumericBehavior {
  public:
    using Clock = std::chrono::steady_clock::time_point (*)();
    static constexpr std::chrono::milliseconds kLongPressLatchingTime{300};

    ControlPushButtonBehavior(kwelo::control::ButtonMode buttonMode, int numberOfStates);

    void setValueFromMidi(MidiOpCode o, double dParam, ControlDoublePrivate* pControl) override;

    // The clock of the long-press window; null restores the steady clock.
    static void setClockForTesting(Clock clock);

  private:
    // The long-press window: started and restarted by a press, asked
    // whether it still runs by the release. A time stamp instead of a
    // framework timer needs no event loop on the MIDI thread.
    void startLongPressTimer();
    bool isLongPressTimerActive() const;

    kwelo::control::ButtonMode m_buttonMode;
    int m_numberOfStates;
    std::optional<std::chrono::steady_clock::time_point> m_longPressStart;
};
