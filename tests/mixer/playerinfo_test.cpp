#include "mixer/playerinfo.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "support/logcapture.h"

namespace {

TEST(PlayerInfoTest, CurrentPlayingDeckSignalsChangesOnly) {
    kwelo::test::LogCapture capture;
    // Reached before creation: asserted and created.
    PlayerInfo& info = PlayerInfo::instance();
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains(QStringLiteral("s_pPlayerInfo")));
    EXPECT_EQ(-1, info.getCurrentPlayingDeck());
    QSignalSpy changed(&info, &PlayerInfo::currentPlayingDeckChanged);
    info.setCurrentPlayingDeck(2);
    info.setCurrentPlayingDeck(2);
    info.setCurrentPlayingDeck(-1);
    ASSERT_EQ(2, changed.count());
    EXPECT_EQ(2, changed[0][0].toInt());
    EXPECT_EQ(-1, changed[1][0].toInt());
    PlayerInfo::destroy();
}

} // namespace
