#pragma once

#include <QDebug>
#include <QString>
#include <QtGlobal>
#include <chrono>

namespace kwelo {

// Text forms of durations and play positions given in seconds.
class DurationBase {
  public:
    enum class Precision {
        Seconds = 0,      // no fraction
        Centiseconds = 1, // two fraction digits
        Milliseconds = 2, // three fraction digits
    };

    static constexpr const char* kInvalidDurationString = "?";
    static constexpr QChar kDecimalSeparator = QChar(0x002E);   // full stop
    static constexpr QChar kKiloGroupSeparator = QChar(0x2009); // thin space

    // "m:ss", "h:mm:ss" or, from one day on, total hours "hh:mm:ss".
    static QString formatTime(double seconds, Precision precision = Precision::Seconds);
    // Plain seconds, rounded to the precision's last digit.
    static QString formatSeconds(double seconds, Precision precision = Precision::Seconds);
    // Like formatSeconds, zero-padded to at least three integer digits.
    static QString formatSecondsLong(double seconds, Precision precision = Precision::Seconds);
    // Kiloseconds, "." and three digits of seconds, then optionally a thin
    // space and the fraction.
    static QString formatKiloSeconds(double seconds, Precision precision = Precision::Seconds);

  protected:
    DurationBase() = default;
};

// A length of time as a signed 64-bit count of nanoseconds.
class Duration : public DurationBase {
  public:
    constexpr Duration()
            : m_nanos(0) {
    }

    static constexpr Duration empty() {
        return Duration();
    }
    static constexpr Duration fromNanos(qint64 nanos) {
        return Duration(nanos);
    }
    static constexpr Duration fromMicros(qint64 micros) {
        return Duration(micros * 1000);
    }
    static constexpr Duration fromMillis(qint64 millis) {
        return Duration(millis * 1000000);
    }
    static constexpr Duration fromSeconds(qint64 seconds) {
        return Duration(seconds * 1000000000);
    }
    static Duration fromSecondsDouble(double seconds) {
        return Duration(static_cast<qint64>(seconds * 1e9));
    }
    template<typename Rep, typename Period>
    static constexpr Duration fromStd(std::chrono::duration<Rep, Period> d) {
        return Duration(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    }

    constexpr qint64 toIntegerNanos() const {
        return m_nanos;
    }
    constexpr qint64 toIntegerMicros() const {
        return m_nanos / 1000;
    }
    constexpr qint64 toIntegerMillis() const {
        return m_nanos / 1000000;
    }
    constexpr qint64 toIntegerSeconds() const {
        return m_nanos / 1000000000;
    }
    constexpr double toDoubleMicros() const {
        return static_cast<double>(m_nanos) * 1e-3;
    }
    constexpr double toDoubleMillis() const {
        return static_cast<double>(m_nanos) * 1e-6;
    }
    constexpr double toDoubleSeconds() const {
        return static_cast<double>(m_nanos) * 1e-9;
    }
    constexpr std::chrono::nanoseconds toStd() const {
        return std::chrono::nanoseconds(m_nanos);
    }

    constexpr bool isEmpty() const {
        return m_nanos == 0;
    }

    // The clock form of this duration.
    QString formatTime(Precision precision = Precision::Seconds) const {
        return DurationBase::formatTime(toDoubleSeconds(), precision);
    }
    using DurationBase::formatTime;

    constexpr Duration operator+(Duration other) const {
        return Duration(m_nanos + other.m_nanos);
    }
    constexpr Duration operator-(Duration other) const {
        return Duration(m_nanos - other.m_nanos);
    }
    constexpr Duration operator-() const {
        return Duration(-m_nanos);
    }
    constexpr Duration operator*(qint64 factor) const {
        return Duration(m_nanos * factor);
    }
    constexpr Duration operator/(qint64 divisor) const {
        return Duration(m_nanos / divisor);
    }
    Duration& operator+=(Duration other) {
        m_nanos += other.m_nanos;
        return *this;
    }
    Duration& operator-=(Duration other) {
        m_nanos -= other.m_nanos;
        return *this;
    }

    friend constexpr auto operator<=>(Duration a, Duration b) {
        return a.m_nanos <=> b.m_nanos;
    }
    friend constexpr bool operator==(Duration a, Duration b) {
        return a.m_nanos == b.m_nanos;
    }

  private:
    explicit constexpr Duration(qint64 nanos)
            : m_nanos(nanos) {
    }

    qint64 m_nanos;
};

// "<nanoseconds> ns"
QDebug operator<<(QDebug dbg, Duration duration);

} // namespace kwelo
