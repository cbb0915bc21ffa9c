#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/bpm.h"
#include "track/replaygain.h"

namespace kwelo {
namespace {

using test::LogCapture;

struct BpmTextCase {
    const char* text;
    double value;
    bool ok;
    const char* message;  // debug message logged, or nullptr for none
};

TEST(BpmTest, ValueFromString) {
    const BpmTextCase cases[] = {
            {"", 0, false, nullptr},
            {"   ", 0, false, nullptr},
            {"0", 0, true, nullptr},
            {"-5", 0, false, "Invalid BPM value:"},
            {"inf", 0, false, "Invalid BPM value:"},
            {"abc", 0, false, "Failed to parse BPM:"},
            {"128,5", 0, false, "Failed to parse BPM:"},
            {" 128.5 ", 128.5, true, nullptr},
            {"95.5", 95.5, true, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        bool ok = !c.ok;
        EXPECT_EQ(c.value, Bpm::valueFromString(QString::fromUtf8(c.text), &ok));
        EXPECT_EQ(c.ok, ok);
        if (c.message) {
            EXPECT_TRUE(capture.contains(QtDebugMsg, QString::fromUtf8(c.message)));
        } else {
            EXPECT_TRUE(capture.messages().isEmpty());
        }
    }
}

TEST(BpmTest, TextForms) {
    EXPECT_EQ(QStringLiteral("128"), Bpm::valueToString(128));
    EXPECT_EQ(QStringLiteral("123.457"), Bpm::valueToString(123.456789));
    EXPECT_EQ(QStringLiteral("95.5"), Bpm::valueToString(95.5));
    EXPECT_EQ(QString(), Bpm::valueToString(0));
    EXPECT_EQ(QString(), Bpm::valueToString(std::numeric_limits<double>::quiet_NaN()));

    EXPECT_EQ(QStringLiteral("128.0"), Bpm::displayValueText(128));
    EXPECT_EQ(QStringLiteral("5.0"), Bpm::displayValueText(5));
    EXPECT_EQ(QStringLiteral("0.5"), Bpm::displayValueText(0.5));
    EXPECT_EQ(QStringLiteral("123.5"), Bpm::displayValueText(123.456));
    EXPECT_EQ(QString(), Bpm::displayValueText(-1));
}

TEST(BpmTest, NormalizeValue) {
    EXPECT_EQ(123.457, Bpm::normalizeValue(123.456789));
    EXPECT_EQ(-1, Bpm::normalizeValue(-1));
    EXPECT_EQ(0, Bpm::normalizeValue(0));
    EXPECT_EQ(128, Bpm::normalizeValue(128));
    EXPECT_TRUE(std::isinf(Bpm::normalizeValue(std::numeric_limits<double>::infinity())));
}

TEST(BpmTest, CompareEq) {
    const Bpm a(127.6);
    const Bpm b(128.4);
    EXPECT_TRUE(a.compareEq(b, Bpm::Comparison::Integer));
    EXPECT_FALSE(a.compareEq(b, Bpm::Comparison::Exact));
    EXPECT_FALSE(a.compareEq(b, Bpm::Comparison::String));
    // Halves round away from zero: 127.5 is 128, 128.49 too.
    EXPECT_TRUE(Bpm(127.5).compareEq(Bpm(128.49), Bpm::Comparison::Integer));
    EXPECT_FALSE(Bpm(127.49).compareEq(Bpm(127.5), Bpm::Comparison::Integer));
    // Equal texts of 6 significant digits.
    EXPECT_TRUE(Bpm(123.4561).compareEq(Bpm(123.4564), Bpm::Comparison::String));

    const Bpm invalid1(0);
    const Bpm invalid2(-3);
    for (auto mode : {Bpm::Comparison::Exact, Bpm::Comparison::Integer, Bpm::Comparison::String}) {
        EXPECT_TRUE(invalid1.compareEq(invalid2, mode));
        EXPECT_FALSE(invalid1.compareEq(a, mode));
        EXPECT_FALSE(a.compareEq(invalid1, mode));
    }
    EXPECT_EQ(invalid1, invalid2);
    EXPECT_NE(invalid1, a);
}

TEST(BpmTest, InvalidValueIsReportedAndZero) {
    LogCapture capture;
    EXPECT_EQ(0, Bpm(-1).value());
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts().first().text.contains(QStringLiteral("isValid()")));
}

TEST(ReplayGainTest, RatioFromString) {
    struct Case {
        const char* text;
        double ratio;
        bool ok;
        const char* message;
    };
    const Case cases[] = {
            {"+6 dB", std::pow(10.0, 0.3), true, nullptr},
            {"-6.5 dB", std::pow(10.0, -6.5 * 0.05), true, nullptr},
            {"-6.5dB", std::pow(10.0, -6.5 * 0.05), true, nullptr},
            {"-6.5 DB", std::pow(10.0, -6.5 * 0.05), true, nullptr},
            {"-6.02 db", std::pow(10.0, -6.02 * 0.05), true, nullptr},
            {" + 3 ", std::pow(10.0, 3 * 0.05), true, nullptr},
            {"0", 1.0, true, nullptr},
            {"++6", 0, false, nullptr},
            {"+-6", 0, false, nullptr},
            {"dB", 0, false, nullptr},
            {"", 0, false, nullptr},
            {"6 dB dB", 0, false, "ReplayGain: Failed to parse gain:"},
            {"loud", 0, false, "ReplayGain: Failed to parse gain:"},
            // Numbers that are no gain.
            {"nan dB", 0, false, "ReplayGain: Invalid gain value:"},
            {"inf", 0, false, "ReplayGain: Invalid gain value:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture capture;
        bool ok = !c.ok;
        EXPECT_DOUBLE_EQ(c.ratio, ReplayGain::ratioFromString(QString::fromUtf8(c.text), &ok));
        EXPECT_EQ(c.ok, ok);
        if (c.message) {
            EXPECT_TRUE(capture.contains(QtDebugMsg, QString::fromUtf8(c.message)));
        } else {
            EXPECT_TRUE(capture.messages().isEmpty());
        }
    }
}

TEST(ReplayGainTest, HugeNegativeGainUnderflowsAndIsRejected) {
    LogCapture capture;
    bool ok = true;
    EXPECT_EQ(0, ReplayGain::ratioFromString(QStringLiteral("-100000 dB"), &ok));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("ReplayGain: Invalid gain value:")));
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST(ReplayGainTest, RatioToString) {
    EXPECT_EQ(QStringLiteral("-6.0206 dB"), ReplayGain::ratioToString(0.5));
    EXPECT_EQ(QStringLiteral("-6.02 dB"), ReplayGain::ratioToString(0.5, 2));
    EXPECT_EQ(QStringLiteral("-6 dB"), ReplayGain::ratioToString(0.5, 0));
    EXPECT_EQ(QStringLiteral("-6.0206 dB"), ReplayGain::ratioToString(0.5, -3));
    EXPECT_EQ(QStringLiteral("0 dB"), ReplayGain::ratioToString(1.0));
    EXPECT_EQ(QString(), ReplayGain::ratioToString(0));
    EXPECT_EQ(QString(), ReplayGain::ratioToString(-1));
    EXPECT_EQ(QString(), ReplayGain::ratioToString(std::numeric_limits<double>::quiet_NaN()));
}

TEST(ReplayGainTest, Peak) {
    LogCapture capture;
    bool ok = false;
    EXPECT_EQ(1.5f, ReplayGain::peakFromString(QStringLiteral("1.5"), &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(0.25f, ReplayGain::peakFromString(QStringLiteral(" +0.25 "), &ok));
    EXPECT_TRUE(ok);
    EXPECT_EQ(0.0f, ReplayGain::peakFromString(QStringLiteral("0"), &ok));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(capture.messages().isEmpty());

    EXPECT_EQ(-1.0f, ReplayGain::peakFromString(QStringLiteral("-0.1"), &ok));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("ReplayGain: Invalid peak value:")));
    capture.clear();
    EXPECT_EQ(-1.0f, ReplayGain::peakFromString(QStringLiteral("0.5 dB"), &ok));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("ReplayGain: Failed to parse peak:")));
    capture.clear();
    EXPECT_EQ(-1.0f, ReplayGain::peakFromString(QStringLiteral("+-1"), &ok));
    EXPECT_FALSE(ok);
    EXPECT_EQ(-1.0f, ReplayGain::peakFromString(QStringLiteral(""), &ok));
    EXPECT_FALSE(ok);
    EXPECT_TRUE(capture.messages().isEmpty());

    EXPECT_EQ(QString(), ReplayGain::peakToString(-1));
    EXPECT_EQ(QStringLiteral("0"), ReplayGain::peakToString(0));
    EXPECT_EQ(QStringLiteral("0.987654"), ReplayGain::peakToString(0.98765432f));
}

TEST(ReplayGainTest, Normalize) {
    EXPECT_EQ(0, ReplayGain::normalizeRatio(-1));
    EXPECT_EQ(0, ReplayGain::normalizeRatio(0));
    EXPECT_EQ(1.0, ReplayGain::normalizeRatio(1.0));
    const double ratio = ReplayGain::normalizeRatio(0.5);
    EXPECT_EQ(QStringLiteral("-6.0206 dB"), ReplayGain::ratioToString(ratio));
    EXPECT_EQ(ratio, ReplayGain::normalizeRatio(ratio));

    EXPECT_EQ(-1.0f, ReplayGain::normalizePeak(-0.5f));
    EXPECT_EQ(0.987654f, ReplayGain::normalizePeak(0.98765432f));

    ReplayGain replayGain(0.5, 0.98765432f);
    replayGain.normalizeBeforeExport();
    EXPECT_EQ(ReplayGain(ratio, 0.987654f), replayGain);
}

TEST(ReplayGainTest, DefaultIsUndefined) {
    const ReplayGain replayGain;
    EXPECT_FALSE(replayGain.hasRatio());
    EXPECT_FALSE(replayGain.hasPeak());
    EXPECT_EQ(0, replayGain.getRatio());
    EXPECT_EQ(-1.0f, replayGain.getPeak());
    EXPECT_EQ(ReplayGain(0, -1.0f), replayGain);
    EXPECT_FALSE(ReplayGain(0, 0.5f) == ReplayGain(0, 0.25f));
}

}  // namespace
}  // namespace kwelo
