#include "util/stat.h"

#include <gtest/gtest.h>

#include <limits>

#include "support/qtprinters.h"
#include "util/statsmanager.h"

namespace {

QString printed(const Stat& stat) {
    QString text;
    QDebug(&text) << stat;
    return text;
}

Stat fold(const QString& tag, Stat::ComputeFlags compute, const QList<double>& values) {
    Stat stat;
    for (double value : values) {
        stat.processReport(StatReport{tag, 0, Stat::DURATION_NANOSEC, compute, value});
    }
    return stat;
}

TEST(StatTest, Printer) {
    struct Case {
        Stat::ComputeFlags compute;
        QList<double> values;
        const char* expected;
    };
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
            {Stat::COUNT | Stat::SUM, {1000000, 2000000}, "count=2,sum=3.00 ms"},
            {Stat::COUNT, {1, 2, 3}, "count=3"},
            // The duration formatter and its thresholds.
            {Stat::SUM, {1500}, "sum=1.50 \u00b5s"},
            {Stat::SUM, {999}, "sum=999.00 ns"},
            {Stat::SUM, {1000}, "sum=1.00 \u00b5s"},
            {Stat::SUM, {999999}, "sum=1000.00 \u00b5s"},
            {Stat::SUM, {1000000}, "sum=1.00 ms"},
            {Stat::SUM, {1000000000}, "sum=1.00 s"},
            {Stat::SUM, {2500000000.0}, "sum=2.50 s"},
            {Stat::SUM, {-2500000000.0}, "sum=-2500000000.00 ns"},
            {Stat::SUM, {0.25}, "sum=0.25 ns"},
            // Out of the 64-bit range counts as negative.
            {Stat::SUM, {1e19}, "sum=10000000000000000000.00 ns"},
            {Stat::AVERAGE, {1000, 2000}, "average=1.50 \u00b5s"},
            {Stat::MIN | Stat::MAX, {-3, -5}, "min=-5.00 ns,max=-3.00 ns"},
            {Stat::MIN | Stat::MAX | Stat::VARIANCE, {7},
                    "min=7.00 ns,max=7.00 ns,variance=0.00 ns^2,stddev=0.00 ns"},
            {Stat::VARIANCE, {1, 2, 3}, "variance=1.00 ns^2,stddev=1.00 ns"},
            {Stat::VARIANCE, {2, 4, 4, 4, 5, 5, 7, 9}, "variance=4.57 ns^2,stddev=2.14 ns"},
            {Stat::HISTOGRAM, {5, 1500, 5}, "histogram=5.00 ns:2,1.50 \u00b5s:1"},
            // A NaN becomes the minimum and stays.
            {Stat::MIN, {1, kNaN, 2}, "min=nan ns"},
            {Stat::kDefaultComputeFlags, {1000, 3000},
                    "count=2,sum=4.00 \u00b5s,average=2.00 \u00b5s,min=1.00 \u00b5s,max=3.00 "
                    "\u00b5s,variance=2.00 ms^2,stddev=1.41 \u00b5s"},
            // The values list is kept but not printed.
            {Stat::VALUES, {1, 2}, ""},
    };
    for (const auto& c : cases) {
        const Stat stat = fold(QStringLiteral("x"), c.compute, c.values);
        EXPECT_EQ(QStringLiteral("Stat(\"x\",\"%1\")").arg(QString::fromUtf8(c.expected)),
                printed(stat))
                << c.expected;
    }
}

TEST(StatTest, CountUsesSixSignificantDigits) {
    Stat stat;
    for (int i = 0; i < 1234567; ++i) {
        stat.processReport(StatReport{QStringLiteral("n"), 0, Stat::COUNTER, Stat::COUNT, 1});
    }
    EXPECT_EQ(QStringLiteral("Stat(\"n\",\"count=1.23457e+06\")"), printed(stat));
}

TEST(StatTest, LatestFlagsDecide) {
    Stat stat;
    stat.processReport(StatReport{QStringLiteral("t"), 0, Stat::COUNTER, Stat::SUM, 10});
    // Not added to the sum, but counted.
    stat.processReport(StatReport{QStringLiteral("t"), 0, Stat::EVENT, Stat::COUNT, 20});
    EXPECT_EQ(2, stat.reportCount());
    EXPECT_EQ(10, stat.sum());
    EXPECT_EQ(Stat::EVENT, stat.type());
    EXPECT_EQ(QStringLiteral("Stat(\"t\",\"count=2\")"), printed(stat));
    stat.processReport(StatReport{QStringLiteral("t"), 0, Stat::COUNTER, Stat::SUM, 5});
    EXPECT_EQ(QStringLiteral("Stat(\"t\",\"sum=15.00 ns\")"), printed(stat));
}

TEST(StatTest, ValuesAndHistogram) {
    const Stat stat = fold(QStringLiteral("v"), Stat::VALUES | Stat::HISTOGRAM, {3, 1, 3, 3});
    EXPECT_EQ((QList<double>{3, 1, 3, 3}), stat.values());
    EXPECT_EQ(1, stat.histogram().value(1));
    EXPECT_EQ(3, stat.histogram().value(3));
}

TEST(StatTest, StatTypeToString) {
    struct Case {
        qint32 type;
        const char* name;
    };
    const Case cases[] = {
            {0, "UNSPECIFIED"},
            {1, "COUNTER"},
            {2, "DURATION_MSEC"},
            {3, "DURATION_NANOSEC"},
            {4, "DURATION_SEC"},
            {5, "EVENT"},
            {6, "START"},
            {7, "END"},
            {8, "UNKNOWN"},
            {-1, "UNKNOWN"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromLatin1(c.name),
                Stat::statTypeToString(static_cast<Stat::StatType>(c.type)));
    }
}

TEST(StatTest, HumanizeNanos) {
    struct Case {
        qint64 nanos;
        const char* expected;
    };
    const Case cases[] = {
            {0, "0ns"},
            {1, "1ns"},
            {1000, "1000ns"},
            {1001, "1.001us"},
            {1500, "1.5us"},
            {1000000, "1000us"},
            {2500000, "2.5ms"},
            {1000000000, "1000ms"},
            {1000000001, "1s"},
            {123456789012, "123.457s"},
            {-5, "-5ns"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromLatin1(c.expected), humanizeNanos(c.nanos)) << c.nanos;
    }
}

}  // namespace
