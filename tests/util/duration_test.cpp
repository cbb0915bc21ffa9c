#include "util/duration.h"

#include <gtest/gtest.h>

#include "support/qtprinters.h"

#include <cmath>
#include <limits>

namespace {

using kwelo::Duration;
using kwelo::DurationBase;
using P = DurationBase::Precision;

struct Case {
    double seconds;
    P precision;
    const char* expected;
};

const QString kThin = QString(QChar(0x2009));

TEST(DurationTest, FormatTime) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
            {0, P::Seconds, "0:00"},
            {65.5, P::Milliseconds, "1:05.500"},
            {65.5, P::Centiseconds, "1:05.50"},
            {600, P::Seconds, "10:00"},
            {3661, P::Seconds, "1:01:01"},
            {86399, P::Seconds, "23:59:59"},
            {86400, P::Seconds, "24:00:00"},
            {90000, P::Seconds, "25:00:00"},
            {90061.25, P::Milliseconds, "25:01:01.250"},
            // truncated, not rounded
            {0.0999, P::Centiseconds, "0:00.09"},
            {7, P::Seconds, "0:07"},
            {-1, P::Seconds, "?"},
            {nan, P::Seconds, "?"},
            {inf, P::Seconds, "?"},
            {9223372036854775808.0, P::Seconds, "?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DurationBase::formatTime(c.seconds, c.precision), QString(c.expected))
                << c.seconds;
    }
}

TEST(DurationTest, FormatSecondsAndLong) {
    const Case seconds[] = {
            {3.14159, P::Seconds, "3"},
            {3.14159, P::Centiseconds, "3.14"},
            {3.14159, P::Milliseconds, "3.142"},
            {-0.5, P::Seconds, "?"},
    };
    for (const auto& c : seconds) {
        EXPECT_EQ(DurationBase::formatSeconds(c.seconds, c.precision), QString(c.expected));
    }
    const Case longForm[] = {
            {5.1, P::Seconds, "005"},
            {5.1, P::Centiseconds, "005.10"},
            {5.1, P::Milliseconds, "005.100"},
            {1234.25, P::Seconds, "1234"},
            {-1, P::Milliseconds, "?"},
    };
    for (const auto& c : longForm) {
        EXPECT_EQ(DurationBase::formatSecondsLong(c.seconds, c.precision), QString(c.expected));
    }
}

TEST(DurationTest, FormatKiloSeconds) {
    EXPECT_EQ(DurationBase::formatKiloSeconds(1234.25, P::Seconds), QStringLiteral("1.234"));
    EXPECT_EQ(DurationBase::formatKiloSeconds(1234.25, P::Milliseconds),
            QStringLiteral("1.234") + kThin + QStringLiteral("250"));
    EXPECT_EQ(DurationBase::formatKiloSeconds(1234.25, P::Centiseconds),
            QStringLiteral("1.234") + kThin + QStringLiteral("25"));
    EXPECT_EQ(DurationBase::formatKiloSeconds(5, P::Seconds), QStringLiteral("0.005"));
    // The fraction rounds on its own and never carries into the seconds.
    EXPECT_EQ(DurationBase::formatKiloSeconds(1.9996, P::Milliseconds),
            QStringLiteral("0.001") + kThin + QStringLiteral("000"));
    EXPECT_EQ(DurationBase::formatKiloSeconds(-3, P::Seconds), QStringLiteral("?"));
    // Whole seconds beyond 32 bits keep their value.
    EXPECT_EQ(DurationBase::formatKiloSeconds(5e9 + 7, P::Seconds), QStringLiteral("5000000.007"));
    EXPECT_EQ(DurationBase::formatKiloSeconds(std::numeric_limits<double>::infinity(), P::Seconds),
            QStringLiteral("?"));
}

TEST(DurationTest, ValueType) {
    EXPECT_TRUE(Duration::empty().isEmpty());
    const Duration d = Duration::fromMillis(1500);
    EXPECT_EQ(d.toIntegerNanos(), 1500000000);
    EXPECT_EQ(d.toIntegerSeconds(), 1);
    EXPECT_DOUBLE_EQ(d.toDoubleSeconds(), 1.5);
    EXPECT_LT(Duration::fromMicros(999), Duration::fromMillis(1));
    EXPECT_EQ(d.formatTime(P::Centiseconds), QStringLiteral("0:01.50"));
    QString text;
    QDebug(&text) << Duration::fromNanos(42);
    EXPECT_EQ(text.trimmed(), QStringLiteral("42 ns"));
}

} // namespace
