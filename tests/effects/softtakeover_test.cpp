// Soft takeover of one control: the first value, the override window and
// the distance test on both sides of the control.

#include "control/softtakeover.h"

#include <gtest/gtest.h>

#include "control/controlpotmeter.h"
#include "util/time.h"

namespace {

using kwelo::Duration;
using kwelo::Time;

class SoftTakeoverTest : public testing::Test {
  protected:
    SoftTakeoverTest() :
            m_control(ConfigKey(QStringLiteral("[SoftTakeoverTest]"), QStringLiteral("pot"))) {
        Time::setTestMode(true);
        setNowMillis(1000);
    }
    ~SoftTakeoverTest() override {
        Time::setTestMode(false);
    }
    static void setNowMillis(qint64 millis) {
        Time::setTestElapsedTime(Duration::fromMillis(millis));
    }

    ControlPotmeter m_control;
};

TEST_F(SoftTakeoverTest, FirstValueIsIgnoredEvenAtTheControlsValue) {
    m_control.setParameter(0.5);
    SoftTakeover takeover;
    EXPECT_TRUE(takeover.ignore(&m_control, 0.5));
    // The reference is set: a value near the control is now taken.
    EXPECT_FALSE(takeover.ignore(&m_control, 0.5));
}

// The control stands at 0.5; the hardware was at prev and sends next, long
// after the last accepted value.
TEST_F(SoftTakeoverTest, DistanceTestAgainstTheThreshold) {
    struct Case {
        double threshold;
        double prev;
        double next;
        bool ignored;
    };
    constexpr double kHalf = 0.046875;
    constexpr double kDefault = SoftTakeover::kDefaultTakeoverThreshold;
    const Case cases[] = {
            // Both far below the control: ignored.
            {kDefault, 0.1, 0.2, true},
            // Both far above.
            {kDefault, 0.9, 0.8, true},
            // Crossing the control from below and from above.
            {kDefault, 0.4, 0.6, false},
            {kDefault, 0.6, 0.4, false},
            // Just within the default threshold (0.0234375) of the control.
            {kDefault, 0.1, 0.48, false},
            // Just beyond it: ignored with the default threshold ...
            {kDefault, 0.1, 0.47, true},
            // ... but within the wider one of a half-linked knob.
            {kHalf, 0.1, 0.47, false},
            {kHalf, 0.1, 0.45, true},
            // The previous value itself within the threshold lets it through.
            {kDefault, 0.49, 0.1, false},
    };
    m_control.setParameter(0.5);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " prev " << c.prev
                                        << " next " << c.next);
        SoftTakeover takeover;
        takeover.setThreshold(c.threshold);
        setNowMillis(1000);
        ASSERT_TRUE(takeover.ignore(&m_control, c.prev));
        setNowMillis(2000);
        EXPECT_EQ(c.ignored, takeover.willIgnore(&m_control, c.next, 2000 * 1000000LL));
        EXPECT_EQ(c.ignored, takeover.ignore(&m_control, c.next));
    }
}

TEST_F(SoftTakeoverTest, ValuesWithinFiftyMillisecondsOfAnAcceptedOneAreTaken) {
    m_control.setParameter(0.1);
    SoftTakeover takeover;
    setNowMillis(1000);
    ASSERT_TRUE(takeover.ignore(&m_control, 0.1));
    ASSERT_FALSE(takeover.ignore(&m_control, 0.1));
    // Someone else moves the control away; the hardware, still turning,
    // is taken within the window although both its values are far below.
    m_control.setParameter(0.5);
    setNowMillis(1040);
    EXPECT_FALSE(takeover.willIgnore(&m_control, 0.0, 1040 * 1000000LL));
    EXPECT_FALSE(takeover.ignore(&m_control, 0.0));
    // 50 ms after that last accepted value the distance decides again.
    setNowMillis(1090);
    EXPECT_TRUE(takeover.ignore(&m_control, 0.05));
}

TEST_F(SoftTakeoverTest, IgnoreNextStartsOverAndAnIgnoredValueDoesNotMoveTheWindow) {
    m_control.setParameter(0.5);
    SoftTakeover takeover;
    ASSERT_TRUE(takeover.ignore(&m_control, 0.5));
    ASSERT_FALSE(takeover.ignore(&m_control, 0.5));
    takeover.ignoreNext();
    EXPECT_TRUE(takeover.ignore(&m_control, 0.5));

    SoftTakeover fresh;
    setNowMillis(5000);
    ASSERT_TRUE(fresh.ignore(&m_control, 0.1));
    // Ignored values leave the time of acceptance alone: 10 ms later far
    // values are still judged by distance.
    setNowMillis(5010);
    EXPECT_TRUE(fresh.ignore(&m_control, 0.15));
    setNowMillis(5020);
    EXPECT_TRUE(fresh.ignore(&m_control, 0.12));
}

} // namespace
