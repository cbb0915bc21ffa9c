#include "control/controlbehavior.h"

#include <atomic>
#include <cmath>

#include "control/control.h"
#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("ControlBehavior");

constexpr double kMidiToParameter = 0.007874015748031496;  // 1/127

std::atomic<ControlPushButtonBehavior::Clock> s_buttonClock{nullptr};

std::chrono::steady_clock::time_point buttonNow() {
    const auto clock = s_buttonClock.load(std::memory_order_acquire);
    return clock ? clock() : std::chrono::steady_clock::now();
}

}  // namespace

bool ControlNumericBehavior::setFilter(double* dValue) {
    Q_UNUSED(dValue);
    return true;
}

double ControlNumericBehavior::valueToParameter(double dValue) {
    return dValue;
}

double ControlNumericBehavior::midiToParameter(double midiValue) {
    return midiValue * kMidiToParameter;
}

double ControlNumericBehavior::parameterToValue(double dParam) {
    return dParam;
}

double ControlNumericBehavior::valueToMidiParameter(double dValue) {
    return valueToParameter(dValue) * 127.0;
}

void ControlNumericBehavior::setValueFromMidi(
        MidiOpCode o, double dParam, ControlDoublePrivate* pControl) {
    Q_UNUSED(o);
    const double parameter = midiToParameter(dParam);
    pControl->set(parameterToValue(parameter), nullptr);
}

double ControlEncoderBehavior::midiToParameter(double midiValue) {
    return midiValue;
}

double ControlEncoderBehavior::valueToMidiParameter(double dValue) {
    return dValue;
}

double ControlTTRotaryBehavior::valueToParameter(double dValue) {
    return dValue * 1.574803149606299 + 0.5039370078740157;
}

double ControlTTRotaryBehavior::parameterToValue(double dParam) {
    const double x = dParam * 128.0 - 64.0;
    return x * std::fabs(x) * 0.015625;
}

ControlPotmeterBehavior::ControlPotmeterBehavior(
        double dMinValue, double dMaxValue, bool allowOutOfBounds) :
        m_minValue(dMinValue),
        m_maxValue(dMaxValue),
        m_valueRange(dMaxValue - dMinValue),
        m_allowOutOfBounds(allowOutOfBounds) {
}

bool ControlPotmeterBehavior::setFilter(double* dValue) {
    if (!m_allowOutOfBounds) {
        *dValue = clamp(*dValue);
    }
    return true;
}

double ControlPotmeterBehavior::valueToParameter(double dValue) {
    if (hasNoRange()) {
        return 0;
    }
    return (clamp(dValue) - m_minValue) / m_valueRange;
}

double ControlPotmeterBehavior::midiToParameter(double midiValue) {
    // The centre of a pot gets a MIDI value of its own: 64 is exactly 0.5.
    if (midiValue <= 64) {
        return midiValue * 0.0078125;
    }
    return midiValue * 0.007936507936507936 - 0.007936507936507936;
}

double ControlPotmeterBehavior::parameterToValue(double dParam) {
    return dParam * m_valueRange + m_minValue;
}

double ControlPotmeterBehavior::valueToMidiParameter(double dValue) {
    const double parameter = valueToParameter(dValue);
    if (parameter <= 0.5) {
        return parameter * 128.0;
    }
    return parameter * 126.0 + 1.0;
}

double ControlLinInvPotmeterBehavior::valueToParameter(double dValue) {
    if (hasNoRange()) {
        return 1;
    }
    return 1.0 - (clamp(dValue) - m_minValue) / m_valueRange;
}

double ControlLinInvPotmeterBehavior::parameterToValue(double dParam) {
    return (1.0 - dParam) * m_valueRange + m_minValue;
}

ControlLogPotmeterBehavior::ControlLogPotmeterBehavior(
        double dMinValue, double dMaxValue, double minDb) :
        ControlPotmeterBehavior(dMinValue, dMaxValue, false),
        m_minDb(minDb) {
    if (!(m_minDb < 0)) {
        kLogger.warning() << "ControlLogPotmeterBehavior::ControlLogPotmeterBehavior() minDB "
                             "must be negative";
        m_minDb = -1;
    }
    m_minOffset = std::pow(10.0, m_minDb * 0.05);
}

double ControlLogPotmeterBehavior::valueToParameter(double dValue) {
    if (hasNoRange()) {
        return 0;
    }
    const double linear = (clamp(dValue) - m_minValue) / m_valueRange;
    const double gain = (1.0 - linear) * m_minOffset + linear;
    return 1.0 + (-20.0 * std::log10(gain)) / m_minDb;
}

double ControlLogPotmeterBehavior::parameterToValue(double dParam) {
    const double gain = std::pow(10.0, (0.05 - 0.05 * dParam) * m_minDb);
    return (gain - m_minOffset) * m_valueRange / (1.0 - m_minOffset) + m_minValue;
}

double ControlLogInvPotmeterBehavior::valueToParameter(double dValue) {
    if (hasNoRange()) {
        return 1;
    }
    return 1.0 - ControlLogPotmeterBehavior::valueToParameter(dValue);
}

double ControlLogInvPotmeterBehavior::parameterToValue(double dParam) {
    const double gain = std::pow(10.0, dParam * 0.05 * m_minDb);
    return (gain - m_minOffset) * m_valueRange / (1.0 - m_minOffset) + m_minValue;
}

ControlAudioTaperPotBehavior::ControlAudioTaperPotBehavior(
        double minDb, double maxDb, double neutralParameter) :
        ControlPotmeterBehavior(0.0, std::pow(10.0, maxDb * 0.05), false),
        m_neutralParameter(neutralParameter),
        m_minDb(minDb),
        m_maxDb(maxDb),
        m_offset(std::pow(10.0, minDb * 0.05)),
        m_midiCorrection(std::ceil(127.0 * neutralParameter) - 127.0 * neutralParameter) {
}

double ControlAudioTaperPotBehavior::valueToParameter(double dValue) {
    if (!(dValue > 0)) {
        return 0;
    }
    if (dValue == 1.0) {
        return m_neutralParameter;
    }
    if (dValue > 1.0) {
        if (dValue >= m_maxValue) {
            return 1;
        }
        return m_neutralParameter +
               (1.0 - m_neutralParameter) * (20.0 * std::log10(dValue)) / m_maxDb;
    }
    if (m_minDb == 0) {
        return m_neutralParameter * dValue;
    }
    return m_neutralParameter * (m_minDb - 20.0 * std::log10((1.0 - dValue) * m_offset + dValue)) /
           m_minDb;
}

double ControlAudioTaperPotBehavior::parameterToValue(double dParam) {
    if (!(dParam > 0)) {
        return 0;
    }
    if (dParam == m_neutralParameter) {
        return 1;
    }
    if (dParam > m_neutralParameter) {
        if (dParam >= 1.0) {
            return std::pow(10.0, m_maxDb * 0.05);
        }
        return std::pow(
                10.0, (dParam - m_neutralParameter) * 0.05 * m_maxDb / (1.0 - m_neutralParameter));
    }
    if (m_minDb == 0) {
        return dParam / m_neutralParameter;
    }
    return (std::pow(10.0, (m_minDb - dParam * m_minDb / m_neutralParameter) * 0.05) - m_offset) /
           (1.0 - m_offset);
}

double ControlAudioTaperPotBehavior::midiToParameter(double midiValue) {
    if (m_neutralParameter == 0 || m_neutralParameter == 1) {
        return midiValue * kMidiToParameter;
    }
    const double shift = m_midiCorrection / m_neutralParameter;
    if ((midiValue - m_midiCorrection) * kMidiToParameter >= m_neutralParameter) {
        return (midiValue - shift) / (127.0 - shift);
    }
    return midiValue / (127.0 + shift);
}

double ControlAudioTaperPotBehavior::valueToMidiParameter(double dValue) {
    const double parameter = valueToParameter(dValue);
    double midiValue = 127.0 * parameter;
    if (m_neutralParameter != 0 && m_neutralParameter != 1) {
        if (parameter >= m_neutralParameter) {
            midiValue += m_midiCorrection * (1.0 - parameter) / m_neutralParameter;
        } else {
            midiValue += m_midiCorrection * parameter / m_neutralParameter;
        }
    }
    return midiValue;
}

void ControlAudioTaperPotBehavior::setValueFromMidi(
        MidiOpCode o, double dParam, ControlDoublePrivate* pControl) {
    ControlNumericBehavior::setValueFromMidi(o, dParam, pControl);
}

ControlLinSteppedIntPotBehavior::ControlLinSteppedIntPotBehavior(
        double dMinValue, double dMaxValue, bool allowOutOfBounds) :
        ControlPotmeterBehavior(std::round(dMinValue), std::round(dMaxValue), allowOutOfBounds) {
}

double ControlLinSteppedIntPotBehavior::valueToParameter(double dValue) {
    return ControlPotmeterBehavior::valueToParameter(dValue);
}

double ControlLinSteppedIntPotBehavior::parameterToValue(double dParam) {
    if (dParam == m_lastParameter) {
        return std::round(dParam * m_valueRange + m_minValue);
    }
    double delta = dParam - m_lastParameter;
    if (m_parameterCarry != 0) {
        if ((m_parameterCarry > 0 && delta > 0) || (m_parameterCarry < 0 && delta <= 0)) {
            delta += m_parameterCarry;
        }
    }
    m_parameterCarry = delta;
    const double value = std::round((m_lastParameter + delta) * m_valueRange + m_minValue);
    if (value == m_lastValue) {
        return value;
    }
    m_lastParameter = valueToParameter(value);
    m_lastValue = value;
    m_parameterCarry = 0;
    return value;
}

ControlPushButtonBehavior::ControlPushButtonBehavior(
        kwelo::control::ButtonMode buttonMode, int numberOfStates) :
        m_buttonMode(buttonMode),
        m_numberOfStates(numberOfStates) {
}

void ControlPushButtonBehavior::setClockForTesting(Clock clock) {
    s_buttonClock.store(clock, std::memory_order_release);
}

void ControlPushButtonBehavior::startLongPressTimer() {
    m_longPressStart = buttonNow();
}

bool ControlPushButtonBehavior::isLongPressTimerActive() const {
    return m_longPressStart && buttonNow() - *m_longPressStart < kLongPressLatchingTime;
}

void ControlPushButtonBehavior::setValueFromMidi(
        MidiOpCode o, double dParam, ControlDoublePrivate* pControl) {
    using kwelo::control::ButtonMode;
    // NaN compares unequal to 0 but counts as a release.
    const bool pressed = o != MidiOpCode::NoteOff && dParam != 0 && dParam == dParam;
    const double current = pControl->get();
    const auto nextState = [this, current] {
        return static_cast<double>((static_cast<int>(current) + 1) % m_numberOfStates);
    };
    switch (m_buttonMode) {
        case ButtonMode::Push:
        case ButtonMode::Trigger:
            pControl->set(pressed ? 1.0 : 0.0, nullptr);
            return;
        case ButtonMode::Toggle:
            if (m_numberOfStates >= 2 && pressed) {
                pControl->set(nextState(), nullptr);
            }
            return;
        case ButtonMode::LongPressLatching:
            if (m_numberOfStates < 2) {
                return;
            }
            if (pressed) {
                pControl->set(nextState(), nullptr);
                startLongPressTimer();
            } else if (isLongPressTimerActive() && current >= 1) {
                // A short press steps forward on press and back on release.
                pControl->set(
                        static_cast<double>((static_cast<int>(current) - 1) % m_numberOfStates),
                        nullptr);
            }
            return;
        case ButtonMode::PowerWindow:
            if (m_numberOfStates != 2) {
                pControl->set(pressed ? 1.0 : 0.0, nullptr);
                return;
            }
            if (pressed) {
                pControl->set(current == 0.0 ? 1.0 : 0.0, nullptr);
                startLongPressTimer();
            } else if (!isLongPressTimerActive()) {
                // A long press acts momentarily; a short one latches.
                pControl->set(0.0, nullptr);
            }
            return;
    }
}
