#include "waveform/visualplayposition.h"

#include <gtest/gtest.h>

namespace {

void publish(VisualPlayPosition& position, double playPos) {
    position.set(playPos, 1.0, 0.01, playPos, 1.0, SlipModeState::Off,
            false, false, false, 0, 0, 180.0, 5804.0);
}

TEST(VisualPlayPositionTest, AGroupSharesOneObject) {
    const auto pFirst = VisualPlayPosition::getVisualPlayPosition(QStringLiteral("[Channel7]"));
    const auto pSecond = VisualPlayPosition::getVisualPlayPosition(QStringLiteral("[Channel7]"));
    const auto pOther = VisualPlayPosition::getVisualPlayPosition(QStringLiteral("[Channel8]"));
    ASSERT_TRUE(pFirst);
    EXPECT_EQ(pFirst.data(), pSecond.data());
    EXPECT_NE(pFirst.data(), pOther.data());
    publish(*pFirst, 0.25);
    EXPECT_EQ(0.25, pSecond->getEnginePlayPos());
}

TEST(VisualPlayPositionTest, AnEmptiedHistoryReadsAsZeroUntilTheNextState) {
    VisualPlayPosition position(QString{});
    EXPECT_EQ(0.0, position.getEnginePlayPos());
    EXPECT_FALSE(position.snapshot().valid);
    publish(position, 0.5);
    EXPECT_EQ(0.5, position.getEnginePlayPos());
    position.setInvalid();
    EXPECT_EQ(0.0, position.getEnginePlayPos());
    EXPECT_FALSE(position.snapshot().valid);
    publish(position, 0.75);
    EXPECT_EQ(0.75, position.getEnginePlayPos());
    EXPECT_EQ(180.0, position.snapshot().tempoTrackSeconds);
}

} // namespace
