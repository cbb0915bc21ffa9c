#pragma once

#include <QDebug>
#include <QMetaType>
#include <QString>

#include "util/fpclassify.h"

namespace kwelo {

// A tempo in beats per minute. 0 is the undefined value and the default;
// a tempo is valid when it is finite and above 0. Its tag text carries at
// most 6 significant digits.
class Bpm final {
  public:
    typedef double value_t;

    static constexpr value_t kValueUndefined = 0.0;
    // Valid values lie strictly above this bound.
    static constexpr value_t kValueMin = 0.0;

    // How compareEq matches two valid values.
    enum class Comparison {
        Exact = 0,    // the doubles exactly
        Integer = 1,  // nearest integers, halves away from zero
        String = 2,   // their tag texts
    };

    constexpr Bpm() = default;
    constexpr explicit Bpm(value_t value) :
            m_value(value) {
    }

    static bool isValidValue(value_t value) {
        return util_isfinite(value) && value > kValueMin;
    }

    bool isValid() const {
        return isValidValue(m_value);
    }

    // The value of a valid tempo; an invalid one is reported and gives 0.
    value_t value() const;

    void setValue(value_t value) {
        m_value = value;
    }
    void resetValue() {
        m_value = kValueUndefined;
    }

    // The undefined value 0 with ok cleared for empty, unparsable, negative
    // or infinite text; "0" is an explicitly undefined tempo (ok set).
    static value_t valueFromString(const QString& text, bool* ok = nullptr);
    // At most 6 significant digits; empty for an invalid value.
    static QString valueToString(value_t value);
    // Rounds a valid value to what its tag text holds; others unchanged.
    static value_t normalizeValue(value_t value);
    // Fixed notation with one decimal, right-aligned in at least 3
    // characters; empty for an invalid value.
    static QString displayValueText(value_t value);

    void normalizeBeforeExport() {
        m_value = normalizeValue(m_value);
    }

    bool compareEq(const Bpm& other, Comparison comparison = Comparison::Exact) const;

    Bpm& operator+=(value_t increment) {
        m_value += increment;
        return *this;
    }
    Bpm& operator-=(value_t decrement) {
        m_value -= decrement;
        return *this;
    }
    Bpm& operator*=(value_t factor) {
        m_value *= factor;
        return *this;
    }
    Bpm& operator/=(value_t divisor) {
        m_value /= divisor;
        return *this;
    }

    // Two invalid tempos are equal; an invalid and a valid one are not.
    friend bool operator==(const Bpm& lhs, const Bpm& rhs) {
        return lhs.compareEq(rhs, Comparison::Exact);
    }

  private:
    value_t m_value = kValueUndefined;
};

inline Bpm operator+(Bpm bpm, Bpm::value_t increment) {
    return bpm += increment;
}
inline Bpm operator-(Bpm bpm, Bpm::value_t decrement) {
    return bpm -= decrement;
}
inline Bpm operator*(Bpm bpm, Bpm::value_t factor) {
    return bpm *= factor;
}
inline Bpm operator/(Bpm bpm, Bpm::value_t divisor) {
    return bpm /= divisor;
}
// The ratio of two tempos.
inline Bpm::value_t operator/(const Bpm& lhs, const Bpm& rhs) {
    return lhs.value() / rhs.value();
}

// Compares the values; an invalid tempo is reported and counts as 0.
inline bool operator<(const Bpm& lhs, const Bpm& rhs) {
    return lhs.value() < rhs.value();
}
inline bool operator>(const Bpm& lhs, const Bpm& rhs) {
    return rhs < lhs;
}
inline bool operator<=(const Bpm& lhs, const Bpm& rhs) {
    return !(rhs < lhs);
}
inline bool operator>=(const Bpm& lhs, const Bpm& rhs) {
    return !(lhs < rhs);
}

// "Bpm(<value>)" or "Bpm(Invalid)".
QDebug operator<<(QDebug dbg, Bpm arg);

}  // namespace kwelo

Q_DECLARE_METATYPE(kwelo::Bpm)
