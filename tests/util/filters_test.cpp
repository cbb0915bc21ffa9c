#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <random>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "util/movinginterquartilemean.h"
#include "util/rangelist.h"
#include "util/rotary.h"
#include "util/tapfilter.h"

namespace {

struct Tap {
    double averageLength;
    int numSamples;
};

TEST(MovingInterquartileMeanTest, Cases) {
    struct Case {
        int windowLength;
        std::initializer_list<double> values;
        double expected;
    };
    const Case cases[] = {
            {5, {1, 2, 3, 4, 100}, 3.0}, // 0.75*2 + 3 + 0.75*4 over 2.5
            {8, {1, 2, 3, 4, 5, 6, 7, 8}, 4.5},
            {4, {1, 2, 3, 10}, 4.0},
            {6, {1, 2, 3, 4, 5, 6}, 3.5},
            {7, {1, 2, 3, 4, 5, 6, 100}, 4.0}, // 0.25*2 + 3 + 4 + 5 + 0.25*6 over 3.5
            {3, {1, 2, 3, 10}, 5.0},           // the window drops the 1
            {5, {5, 1, 4, 2, 3}, 3.0},         // arrival order does not matter
            {2, {7, 7, 7, 9}, 8.0},            // duplicates leave one at a time
            {1, {3, 4}, 4.0},
    };
    for (const auto& c : cases) {
        MovingInterquartileMean mean(c.windowLength);
        double result = 0.0;
        for (double value : c.values) {
            result = mean.insert(value);
        }
        EXPECT_DOUBLE_EQ(c.expected, result) << "window " << c.windowLength;
        EXPECT_EQ(std::min<int>(c.windowLength, static_cast<int>(c.values.size())), mean.size());
    }
}

TEST(MovingInterquartileMeanTest, MatchesASortedCopyOfTheWindow) {
    // Each weighting rule against a plain computation on the last values.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> dist(-10.0, 10.0);
    for (int windowLength = 1; windowLength <= 13; ++windowLength) {
        MovingInterquartileMean mean(windowLength);
        std::vector<double> history;
        for (int i = 0; i < 40; ++i) {
            history.push_back(dist(rng));
            const double result = mean.insert(history.back());
            std::vector<double> window(
                    history.end() - std::min<int>(windowLength, static_cast<int>(history.size())),
                    history.end());
            std::sort(window.begin(), window.end());
            const int n = static_cast<int>(window.size());
            // Weight of each sorted position: the share of it that falls
            // into the middle half [n/4, 3n/4), for n above 4.
            double expected = 0.0;
            for (int k = 0; k < n; ++k) {
                const double lo = std::max<double>(k, n / 4.0);
                const double hi = std::min<double>(k + 1, 3.0 * n / 4.0);
                const double weight = n <= 4 ? 1.0 : std::max(0.0, hi - lo);
                expected += weight * window[k];
            }
            expected /= (n <= 4 ? n : n / 2.0);
            ASSERT_NEAR(expected, result, 1e-9) << "window " << windowLength << " n " << n;
        }
    }
}

TEST(MovingInterquartileMeanTest, ClearKeepsTheWindowLength) {
    MovingInterquartileMean mean(3);
    mean.insert(1);
    mean.insert(2);
    mean.clear();
    EXPECT_EQ(0, mean.size());
    EXPECT_EQ(3, mean.windowLength());
    mean.insert(5);
    mean.insert(6);
    mean.insert(7);
    EXPECT_DOUBLE_EQ(7.0, mean.insert(8)); // 6, 7, 8
}

TEST(RotaryTest, AveragesWithTheInitialZeros) {
    Rotary rotary(4);
    EXPECT_DOUBLE_EQ(1.0, rotary.filter(4.0));
    EXPECT_DOUBLE_EQ(2.0, rotary.filter(4.0));
    EXPECT_DOUBLE_EQ(3.0, rotary.filter(4.0));
    EXPECT_DOUBLE_EQ(4.0, rotary.filter(4.0));
    EXPECT_DOUBLE_EQ(3.0, rotary.filter(0.0)); // the first 4.0 left the ring
}

TEST(RotaryTest, ZeroLengthIsReportedAndGetsOneSlot) {
    kwelo::test::LogCapture capture;
    Rotary rotary(0);
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts().front().text.contains(QStringLiteral("filterLength > 0")));
    EXPECT_DOUBLE_EQ(5.0, rotary.filter(5.0));
}

TEST(TapFilterTest, PausesStartNewSeries) {
    using namespace std::chrono_literals;
    auto now = std::chrono::steady_clock::time_point() + 1h;
    TapFilter filter(nullptr, 80, kwelo::Duration::fromSeconds(2), [&now] { return now; });
    QList<Tap> taps;
    QObject::connect(&filter, &TapFilter::tapped, [&taps](double averageLength, int numSamples) {
        taps.append({averageLength, numSamples});
    });

    now += 3s; // longer than the maximum interval since construction
    filter.tap();
    EXPECT_EQ(0, taps.size());
    now += 500ms;
    filter.tap();
    ASSERT_EQ(1, taps.size());
    EXPECT_DOUBLE_EQ(500.0, taps[0].averageLength);
    EXPECT_EQ(1, taps[0].numSamples);
    now += 2s; // exactly the maximum still counts
    filter.tap();
    ASSERT_EQ(2, taps.size());
    EXPECT_DOUBLE_EQ(1250.0, taps[1].averageLength);
    EXPECT_EQ(2, taps[1].numSamples);
    now += 2s + 1ns;
    filter.tap();
    EXPECT_EQ(2, taps.size());
    now += 250ms;
    filter.tap();
    ASSERT_EQ(3, taps.size());
    EXPECT_DOUBLE_EQ(250.0, taps[2].averageLength);
    EXPECT_EQ(1, taps[2].numSamples);
}

TEST(TapFilterTest, FirstTapMeasuresFromConstructionOnTheRealClock) {
    TapFilter filter(nullptr, 4, kwelo::Duration::fromSeconds(10));
    QList<Tap> taps;
    QObject::connect(&filter, &TapFilter::tapped, [&taps](double averageLength, int numSamples) {
        taps.append({averageLength, numSamples});
    });
    filter.tap();
    ASSERT_EQ(1, taps.size());
    EXPECT_GE(taps[0].averageLength, 0.0);
    EXPECT_LT(taps[0].averageLength, 10000.0);
}

TEST(RangeListTest, Parse) {
    struct Case {
        const char* input;
        QList<int> expected;
    };
    const Case cases[] = {
            {"1-3, 5", {1, 2, 3, 5}},
            {"5,3,3", {3, 5}},
            {"3-1", {}},
            {"-5", {5}},
            {"x7y", {7}},
            {"1 - 3", {1, 2, 3}},
            {"", {}},
            {"no numbers", {}},
            {"2-4, 3-6, 1", {1, 2, 3, 4, 5, 6}},
            {"99999999999, 4", {4}},  // not an int: skipped
            {"4-99999999999", {4}},   // end not an int: the single start
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expected, kwelo::parseRangeList(QString::fromUtf8(c.input))) << c.input;
    }
}

TEST(RangeListTest, HugeRangesAreRefused) {
    EXPECT_EQ(kwelo::kMaxRangeListValues,
            kwelo::parseRangeList(QStringLiteral("0-9999")).size());
    kwelo::test::LogCapture capture;
    EXPECT_EQ(QList<int>({1, 2}), kwelo::parseRangeList(QStringLiteral("1, 0-2147483647, 2")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Refusing range")));
    // Many ranges together are bounded too; repeating one costs nothing.
    QString many;
    for (int i = 0; i < 100; ++i) {
        many += QStringLiteral("%1-%2, 0-9, ").arg(i * 1000).arg(i * 1000 + 999);
    }
    EXPECT_EQ(kwelo::kMaxRangeListValues, kwelo::parseRangeList(many).size());
}

TEST(RangeListTest, Stringify) {
    struct Case {
        QList<int> input;
        const char* expected;
    };
    const Case cases[] = {
            {{1, 2, 3, 5, 7, 8}, "1 - 3, 5, 7, 8"},
            {{4}, "4"},
            {{1, 2}, "1, 2"},
            {{}, ""},
            {{0, 1, 2, 3, 10, 11, 12}, "0 - 3, 10 - 12"},
            {{2147483646, 2147483647}, "2147483646, 2147483647"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QString::fromUtf8(c.expected), kwelo::stringifyRangeList(c.input));
        EXPECT_EQ(c.input, kwelo::parseRangeList(kwelo::stringifyRangeList(c.input)));
    }
}

TEST(RangeListTest, StringifyReportsBadInput) {
    kwelo::test::LogCapture capture;
    kwelo::stringifyRangeList({3, 1});
    kwelo::stringifyRangeList({1, 1});
    kwelo::stringifyRangeList({-1});
    EXPECT_EQ(3, capture.debugAsserts().size());
}

} // namespace
