#include <gtest/gtest.h>

#include <QString>
#include <cmath>
#include <limits>

#include "audio/frame.h"
#include "audio/signalinfo.h"
#include "audio/streaminfo.h"
#include "audio/types.h"
#include "support/logcapture.h"

using namespace kwelo;
using namespace kwelo::audio;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template<typename T>
QString debugText(const T& value) {
    QString text;
    QDebug(&text) << value;
    return text.trimmed();
}

// The condition texts of the debug assertions reported while capture lived.
QStringList reportedConditions(const test::LogCapture& capture) {
    QStringList conditions;
    for (const auto& message : capture.debugAsserts()) {
        const auto begin = message.text.indexOf('"');
        const auto end = message.text.indexOf(QLatin1String("\" in function"));
        conditions << message.text.mid(begin + 1, end - begin - 1);
    }
    return conditions;
}

} // namespace

TEST(FramePosTest, ValidityFollowsFiniteness) {
    EXPECT_FALSE(FramePos().isValid());
    EXPECT_FALSE(kInvalidFramePos.isValid());
    EXPECT_EQ(FramePos(kNaN), FramePos(-kNaN));
    for (double value : {kInf, -kInf, kNaN, -kNaN}) {
        SCOPED_TRACE(value);
        EXPECT_FALSE(FramePos(value).isValid());
        EXPECT_EQ(FramePos(value), kInvalidFramePos);
    }
    for (double value : {0.0, -0.5, 1e300, -1e300, 44100.25}) {
        SCOPED_TRACE(value);
        EXPECT_TRUE(FramePos(value).isValid());
        EXPECT_NE(FramePos(value), kInvalidFramePos);
        EXPECT_EQ(FramePos(value), FramePos(value));
    }
    EXPECT_EQ(FramePos(0.0), FramePos(-0.0));
    EXPECT_NE(FramePos(1.0), FramePos(2.0));
}

TEST(FramePosTest, EngineSamplePositions) {
    EXPECT_EQ(FramePos(-0.5).toEngineSamplePos(), -1.0001);
    EXPECT_EQ(FramePos(0.0).toEngineSamplePos(), 0.0);
    EXPECT_EQ(FramePos(-0.25).toEngineSamplePos(), -0.5);
    EXPECT_EQ(FramePos(100.5).toEngineSamplePos(), 201.0);
    EXPECT_EQ(kInvalidFramePos.toEngineSamplePosMaybeInvalid(), -1.0);
    EXPECT_EQ(FramePos(-0.5).toEngineSamplePosMaybeInvalid(), -1.0001);
    EXPECT_FALSE(FramePos::fromEngineSamplePosMaybeInvalid(-1.0).isValid());
    EXPECT_EQ(FramePos::fromEngineSamplePosMaybeInvalid(-1.0001), FramePos(-0.50005));
    EXPECT_EQ(FramePos::fromEngineSamplePosMaybeInvalid(201.0), FramePos(100.5));
    // The round trip keeps a real position apart from the marker.
    EXPECT_TRUE(FramePos::fromEngineSamplePosMaybeInvalid(
            FramePos(-0.5).toEngineSamplePosMaybeInvalid())
                        .isValid());
}

TEST(FramePosTest, SamplePositionsHaveNoMarkerAdjustment) {
    EXPECT_EQ(FramePos(-0.5).toSamplePos(ChannelCount::stereo()), -1.0);
    EXPECT_EQ(FramePos(-0.5).toSamplePosMaybeInvalid(ChannelCount::stereo()), -1.0);
    EXPECT_EQ(kInvalidFramePos.toSamplePosMaybeInvalid(ChannelCount::stereo()), -1.0);
    EXPECT_EQ(FramePos(10.5).toSamplePos(ChannelCount::stem()), 84.0);
}

TEST(FramePosTest, Fractional) {
    EXPECT_FALSE(FramePos(10.0).isFractional());
    EXPECT_TRUE(FramePos(10.25).isFractional());
    EXPECT_TRUE(FramePos(-0.5).isFractional());
    EXPECT_FALSE(FramePos(-3.0).isFractional());
}

TEST(FramePosTest, Arithmetic) {
    FramePos pos(10.0);
    pos += 2.5;
    EXPECT_EQ(pos, FramePos(12.5));
    pos -= 20.0;
    EXPECT_EQ(pos, FramePos(-7.5));
    EXPECT_EQ(FramePos(1.0) + 1.0, FramePos(2.0));
    EXPECT_EQ(FramePos(1.0) - 1.5, FramePos(-0.5));
    EXPECT_EQ(FramePos(5.0) - FramePos(7.5), -2.5);
    EXPECT_TRUE(FramePos(1.0) < FramePos(2.0));
    EXPECT_TRUE(FramePos(2.0) > FramePos(1.0));
    EXPECT_TRUE(FramePos(2.0) >= FramePos(2.0));
    EXPECT_EQ(std::min(FramePos(3.0), FramePos(-3.0)), FramePos(-3.0));
    // A distance that overflows makes the position invalid.
    EXPECT_FALSE((FramePos(std::numeric_limits<double>::max()) + 1e308).isValid());
}

TEST(FramePosTest, MisuseIsReportedAndYieldsInvalidResults) {
    test::LogCapture capture;
    EXPECT_TRUE(std::isnan(kInvalidFramePos.value()));
    EXPECT_TRUE(std::isnan(FramePos(kInf).value()));
    EXPECT_FALSE((kInvalidFramePos + 1.0).isValid());
    FramePos pos;
    pos += 1.0;
    EXPECT_FALSE(pos.isValid());
    EXPECT_TRUE(std::isnan(FramePos(1.0) - kInvalidFramePos));
    EXPECT_FALSE(kInvalidFramePos < FramePos(1.0));
    EXPECT_FALSE(FramePos(1.0) > kInvalidFramePos);
    EXPECT_FALSE(kInvalidFramePos >= kInvalidFramePos);
    EXPECT_FALSE(kInvalidFramePos.isFractional());
    EXPECT_TRUE(std::isnan(kInvalidFramePos.toSamplePos(ChannelCount::stereo())));
    const QStringList conditions = reportedConditions(capture);
    EXPECT_EQ(conditions.size(), 11);
    EXPECT_EQ(conditions.count(QStringLiteral("isValid()")), conditions.size());
}

TEST(FramePosTest, DebugText) {
    EXPECT_EQ(debugText(FramePos(1.0 / 3)), "FramePos(0.333333333)");
    EXPECT_EQ(debugText(FramePos(44100.0)), "FramePos(44100)");
    EXPECT_EQ(debugText(FramePos(-2.5)), "FramePos(-2.5)");
    EXPECT_EQ(debugText(kInvalidFramePos), "FramePos()");
    // The stream's spacing goes on after the position.
    QString text;
    QDebug(&text) << FramePos(1.0) << "next";
    EXPECT_EQ(text, "FramePos(1) next ");
}

TEST(ChannelCountTest, Values) {
    EXPECT_FALSE(ChannelCount().isValid());
    EXPECT_EQ(ChannelCount::mono(), 1);
    EXPECT_EQ(ChannelCount::stereo(), 2);
    EXPECT_TRUE(ChannelCount::mono().isValid());
    EXPECT_EQ(ChannelCount::valueFromInt(0), 0);
    EXPECT_EQ(ChannelCount::valueFromInt(255), 255);
    EXPECT_EQ(debugText(ChannelCount::stereo()), "2");
}

TEST(ChannelCountTest, OutOfRangeIntegersAreReportedAndInvalid) {
    for (int value : {-1, 256, 257, std::numeric_limits<int>::max()}) {
        SCOPED_TRACE(value);
        test::LogCapture capture;
        EXPECT_FALSE(ChannelCount::fromInt(value).isValid());
        EXPECT_EQ(reportedConditions(capture),
                QStringList{"value >= std::numeric_limits<value_t>::min() && "
                            "value <= std::numeric_limits<value_t>::max()"});
    }
}

TEST(SampleRateTest, ValidRange) {
    const struct {
        SampleRate::value_t value;
        bool valid;
    } cases[] = {
            {0, false},
            {7999, false},
            {8000, true},
            {44100, true},
            {192000, true},
            {192001, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(SampleRate(c.value).isValid(), c.valid);
    }
}

TEST(SampleRateTest, FromDouble) {
    EXPECT_EQ(SampleRate::fromDouble(48000.0), SampleRate(48000));
    {
        test::LogCapture capture;
        EXPECT_EQ(SampleRate::fromDouble(44100.5), SampleRate(44100));
        EXPECT_EQ(reportedConditions(capture), QStringList{"sampleRate.toDouble() == value"});
    }
    // Values that do not convert give the invalid rate instead of undefined
    // behaviour.
    for (double value : {-1.0, kNaN, kInf, 1e12}) {
        SCOPED_TRACE(value);
        test::LogCapture capture;
        EXPECT_FALSE(SampleRate::fromDouble(value).isValid());
        EXPECT_EQ(capture.debugAsserts().size(), 1);
    }
}

TEST(AudioTypesTest, DebugTexts) {
    EXPECT_EQ(debugText(SampleRate(44100)), "44100 Hz");
    EXPECT_EQ(debugText(Bitrate(320)), "320 kbit/s");
    EXPECT_EQ(debugText(Duration::fromMicros(5)), "5000 ns");
    EXPECT_EQ(debugText(ChannelLayout::Mono), "Mono");
    EXPECT_EQ(debugText(ChannelLayout::DualMono), "DualMono");
    EXPECT_EQ(debugText(ChannelLayout::Stereo), "Stereo");
    {
        test::LogCapture capture;
        EXPECT_EQ(debugText(static_cast<ChannelLayout>(7)), "");
        EXPECT_EQ(reportedConditions(capture), QStringList{"!\"unreachable code\""});
    }
    const SignalInfo signalInfo(ChannelCount::stereo(), SampleRate(44100));
    EXPECT_EQ(debugText(signalInfo), "SignalInfo{ channelCount: 2 sampleRate: 44100 Hz }");
    EXPECT_EQ(debugText(StreamInfo(signalInfo, Bitrate(128), Duration::fromMillis(2))),
            "StreamInfo{ signalInfo: SignalInfo{ channelCount: 2 sampleRate: 44100 Hz } "
            "bitrate: 128 kbit/s duration: 2000000 ns }");
}

TEST(BitrateTest, Validity) {
    EXPECT_FALSE(Bitrate().isValid());
    EXPECT_TRUE(Bitrate(1).isValid());
}

TEST(SignalInfoTest, ValidityAndEquality) {
    EXPECT_FALSE(SignalInfo().isValid());
    EXPECT_FALSE(SignalInfo(ChannelCount::mono(), SampleRate()).isValid());
    EXPECT_FALSE(SignalInfo(ChannelCount(), SampleRate(44100)).isValid());
    EXPECT_TRUE(SignalInfo(ChannelCount::mono(), SampleRate(8000)).isValid());
    EXPECT_EQ(SignalInfo(), SignalInfo());
    EXPECT_NE(SignalInfo(ChannelCount::mono(), SampleRate(44100)),
            SignalInfo(ChannelCount::stereo(), SampleRate(44100)));
    EXPECT_NE(SignalInfo(ChannelCount::stereo(), SampleRate(48000)),
            SignalInfo(ChannelCount::stereo(), SampleRate(44100)));
}

TEST(SignalInfoTest, Conversions) {
    const SignalInfo signalInfo(ChannelCount::stereo(), SampleRate(44100));
    EXPECT_EQ(signalInfo.frames2samples(1000), 2000);
    EXPECT_EQ(signalInfo.frames2samples(SINT{1} << 40), SINT{1} << 41);
    EXPECT_EQ(signalInfo.samples2frames(2000), 1000);
    EXPECT_EQ(signalInfo.secs2frames(1.5), 66150.0);
    EXPECT_EQ(signalInfo.frames2secsFractional(22050), 0.5);
    {
        test::LogCapture capture;
        EXPECT_EQ(signalInfo.samples2frames(5), 2);
        EXPECT_EQ(reportedConditions(capture), QStringList{"0 == (samples % getChannelCount())"});
    }
    {
        // No division by zero for a missing channel count.
        test::LogCapture capture;
        EXPECT_EQ(SignalInfo().samples2frames(5), 0);
        EXPECT_EQ(SignalInfo().frames2samples(5), 0);
        EXPECT_EQ(reportedConditions(capture),
                QStringList({"getChannelCount().isValid()", "getChannelCount().isValid()"}));
    }
    {
        test::LogCapture capture;
        SignalInfo().secs2frames(1.0);
        SignalInfo().frames2secsFractional(1.0);
        EXPECT_EQ(reportedConditions(capture),
                QStringList({"getSampleRate().isValid()", "getSampleRate().isValid()"}));
    }
}

TEST(StreamInfoTest, Equality) {
    const SignalInfo signalInfo(ChannelCount::stereo(), SampleRate(44100));
    const StreamInfo info(signalInfo, Bitrate(320), Duration::fromSeconds(qint64{3}));
    EXPECT_EQ(info, StreamInfo(signalInfo, Bitrate(320), Duration::fromMillis(3000)));
    EXPECT_NE(info, StreamInfo(signalInfo, Bitrate(256), Duration::fromSeconds(qint64{3})));
    EXPECT_NE(info, StreamInfo(signalInfo, Bitrate(320), Duration::fromSeconds(qint64{4})));
    EXPECT_NE(info, StreamInfo(SignalInfo(), Bitrate(320), Duration::fromSeconds(qint64{3})));
    EXPECT_EQ(StreamInfo().getDuration(), Duration::empty());
}
