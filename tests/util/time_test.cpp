#include "util/time.h"

#include <gtest/gtest.h>

#include <QThread>

namespace {

using kwelo::Duration;
using kwelo::Time;

class TimeTest : public testing::Test {
  protected:
    void TearDown() override {
        Time::setTestMode(false);
        Time::start();
    }
};

TEST_F(TimeTest, ElapsedSinceStart) {
    Time::start();
    const Duration first = Time::elapsed();
    EXPECT_GE(first, Duration());
    EXPECT_LT(first, Duration::fromSeconds(1));
    QThread::msleep(2);
    EXPECT_GE(Time::elapsed() - first, Duration::fromMillis(2));
}

TEST_F(TimeTest, TestModeFreezesTheClock) {
    Time::setTestMode(true);
    Time::setTestElapsedTime(Duration::fromMillis(1500));
    EXPECT_EQ(Duration::fromMillis(1500), Time::elapsed());
    QThread::msleep(1);
    EXPECT_EQ(Duration::fromMillis(1500), Time::elapsed());
    Time::setTestMode(false);
    EXPECT_NE(Duration::fromMillis(1500), Time::elapsed());
}

TEST_F(TimeTest, BeforeStartTheRawClockIsUsed) {
    Time::s_timer.store(Time::kUnset);
    // No overflow from subtracting the unset marker.
    const Duration elapsed = Time::elapsed();
    EXPECT_GT(elapsed, Duration());
    EXPECT_LE(elapsed.toIntegerNanos(), Time::monotonicNanos());
}

}  // namespace
