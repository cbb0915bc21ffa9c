#pragma once

#include <QDebug>
#include <QtGlobal>
#include <compare>
#include <cstdint>

namespace kwelo {

// A length of time as a signed 64-bit count of nanoseconds. The default value
// (and empty()) is the zero length.
class Duration final {
  public:
    constexpr Duration() = default;

    static constexpr Duration empty() {
        return Duration();
    }

    static constexpr Duration fromNanos(qint64 nanos) {
        return Duration(nanos);
    }
    static constexpr Duration fromMicros(qint64 micros) {
        return Duration(micros * kNanosPerMicro);
    }
    static constexpr Duration fromMillis(qint64 millis) {
        return Duration(millis * kNanosPerMilli);
    }
    static constexpr Duration fromSeconds(qint64 seconds) {
        return Duration(seconds * kNanosPerSecond);
    }
    // Fractional seconds, truncated to whole nanoseconds.
    static constexpr Duration fromSeconds(double seconds) {
        return Duration(static_cast<qint64>(seconds * kNanosPerSecond));
    }

    constexpr qint64 toIntegerNanos() const {
        return m_nanos;
    }
    constexpr qint64 toIntegerMicros() const {
        return m_nanos / kNanosPerMicro;
    }
    constexpr qint64 toIntegerMillis() const {
        return m_nanos / kNanosPerMilli;
    }
    constexpr qint64 toIntegerSeconds() const {
        return m_nanos / kNanosPerSecond;
    }
    constexpr double toDoubleMicros() const {
        return static_cast<double>(m_nanos) / kNanosPerMicro;
    }
    constexpr double toDoubleMillis() const {
        return static_cast<double>(m_nanos) / kNanosPerMilli;
    }
    constexpr double toDoubleSeconds() const {
        return static_cast<double>(m_nanos) / kNanosPerSecond;
    }

    constexpr Duration& operator+=(Duration other) {
        m_nanos += other.m_nanos;
        return *this;
    }
    constexpr Duration& operator-=(Duration other) {
        m_nanos -= other.m_nanos;
        return *this;
    }
    friend constexpr Duration operator+(Duration lhs, Duration rhs) {
        return lhs += rhs;
    }
    friend constexpr Duration operator-(Duration lhs, Duration rhs) {
        return lhs -= rhs;
    }
    friend constexpr Duration operator*(Duration lhs, qint64 factor) {
        return Duration(lhs.m_nanos * factor);
    }
    friend constexpr Duration operator/(Duration lhs, qint64 divisor) {
        return Duration(lhs.m_nanos / divisor);
    }

    friend constexpr bool operator==(Duration, Duration) = default;
    friend constexpr auto operator<=>(Duration, Duration) = default;

  private:
    static constexpr qint64 kNanosPerMicro = 1000;
    static constexpr qint64 kNanosPerMilli = 1000 * kNanosPerMicro;
    static constexpr qint64 kNanosPerSecond = 1000 * kNanosPerMilli;

    constexpr explicit Duration(qint64 nanos) :
            m_nanos(nanos) {
    }

    qint64 m_nanos = 0;
};

// "<nanoseconds> ns"
inline QDebug operator<<(QDebug dbg, Duration duration) {
    return dbg << duration.toIntegerNanos() << "ns";
}

} // namespace kwelo
