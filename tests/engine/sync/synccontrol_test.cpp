// The deck's sync control on its own: half and double tempo, and the beat
// distance it reports in the leader's beat.

#include "engine/sync/synccontrol.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "control/controlobject.h"
#include "engine/scopedcontrolsettings.h"

namespace {

using kwelo::Bpm;

const QString kGroup = QStringLiteral("[Channel1]");

// The deck controls the sync control reads, and the control itself,
// without a coordinator or an engine buffer.
class SyncControlTest : public testing::Test {
  protected:
    SyncControlTest() {
        for (const char* item : {"play", "quantize", "passthrough", "bpm", "local_bpm"}) {
            m_controls.push_back(std::make_unique<ControlObject>(
                    ConfigKey(kGroup, QString::fromLatin1(item))));
        }
        m_controls.push_back(std::make_unique<ControlObject>(
                ConfigKey(kGroup, QStringLiteral("rate_ratio")), true, false, false, 1.0));
        m_pSync = std::make_unique<SyncControl>(
                kGroup, m_settings.config(), nullptr, nullptr);
        m_pSync->setEngineControls(nullptr, nullptr);
        // The coordinator made it a follower.
        m_pSync->setSyncMode(SyncMode::Follower);
    }

    static void set(const char* item, double value) {
        ControlObject::set(ConfigKey(kGroup, QString::fromLatin1(item)), value);
    }
    static double get(const char* item) {
        return ControlObject::get(ConfigKey(kGroup, QString::fromLatin1(item)));
    }
    void setTempo(double bpm) {
        set("bpm", bpm);
        set("local_bpm", bpm);
    }

    kwelo::test::ScopedControlSettings m_settings;
    std::vector<std::unique_ptr<ControlObject>> m_controls;
    std::unique_ptr<SyncControl> m_pSync;
};

struct TempoCase {
    double deckBpm;
    double leaderBpm;
    double factor;
    double rateRatio;
};

class SyncControlTempoTest : public SyncControlTest,
                             public testing::WithParamInterface<TempoCase> {};

// A deck at about double or half the leader's tempo follows at that multiple.
TEST_P(SyncControlTempoTest, leaderParametersSetTheRate) {
    const TempoCase& testCase = GetParam();
    setTempo(testCase.deckBpm);
    m_pSync->reinitLeaderParams(0.0, Bpm(testCase.leaderBpm), Bpm(testCase.leaderBpm));
    EXPECT_EQ(testCase.factor, m_pSync->leaderFactor());
    EXPECT_DOUBLE_EQ(testCase.rateRatio, get("rate_ratio"));
    // Reported back in the leader's beat.
    EXPECT_DOUBLE_EQ(testCase.deckBpm / testCase.factor, m_pSync->getBaseBpm().value());
}

INSTANTIATE_TEST_SUITE_P(Cases,
        SyncControlTempoTest,
        testing::Values(TempoCase{140, 70, 2, 1},
                TempoCase{128, 100, 1, 0.78125},
                TempoCase{150, 100, 2, 200.0 / 150},
                TempoCase{70, 140, 0.5, 1},
                TempoCase{100, 141, 1, 1.41},
                TempoCase{100, 142, 0.5, 0.71}));

TEST(SyncControlMultiplierTest, anInvalidTempoKeepsTheDecksOwn) {
    EXPECT_EQ(1, SyncControl::determineBpmMultiplier(Bpm(), Bpm(70)));
    EXPECT_EQ(1, SyncControl::determineBpmMultiplier(Bpm(140), Bpm(0)));
    EXPECT_EQ(1, SyncControl::determineBpmMultiplier(Bpm(140), Bpm(-70)));
}

struct DistanceCase {
    const char* name;
    double deckBpm;
    double leaderBpm;
    double beatDistance;
    double leaderBeatDistance;
    double reported;
};

class SyncControlDistanceTest : public SyncControlTest,
                                public testing::WithParamInterface<DistanceCase> {};

TEST_P(SyncControlDistanceTest, beatDistanceInTheLeadersBeat) {
    const DistanceCase& testCase = GetParam();
    setTempo(testCase.deckBpm);
    m_pSync->reinitLeaderParams(
            testCase.leaderBeatDistance, Bpm(testCase.leaderBpm), Bpm(testCase.leaderBpm));
    set("beat_distance", testCase.beatDistance);
    EXPECT_DOUBLE_EQ(testCase.reported, m_pSync->getBeatDistance());
}

INSTANTIATE_TEST_SUITE_P(Cases,
        SyncControlDistanceTest,
        testing::Values(DistanceCase{"doubleInTheLeadersFirstHalf", 140, 70, 0.3, 0.4, 0.15},
                DistanceCase{"doubleInTheLeadersSecondHalf", 140, 70, 0.3, 0.5, 0.65},
                DistanceCase{"halfInTheDecksSecondHalf", 70, 140, 0.75, 0.0, 0.5},
                DistanceCase{"halfInTheDecksFirstHalf", 70, 140, 0.2, 0.0, 0.4},
                DistanceCase{"sameTempo", 120, 120, 0.3, 0.9, 0.3}),
        [](const testing::TestParamInfo<DistanceCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(SyncControlTest, aTrackLoadResetsTheFactor) {
    setTempo(140);
    m_pSync->reinitLeaderParams(0.0, Bpm(70), Bpm(70));
    ASSERT_EQ(2, m_pSync->leaderFactor());
    m_pSync->trackLoaded(TrackPointer());
    EXPECT_EQ(1, m_pSync->leaderFactor());
}

TEST_F(SyncControlTest, theModeShowsInEveryControl) {
    struct Shown {
        SyncMode mode;
        double syncMode;
        double enabled;
        double leader;
    };
    for (const Shown& shown : {Shown{SyncMode::LeaderExplicit, 3, 1, 2},
                 Shown{SyncMode::LeaderSoft, 2, 1, 1},
                 Shown{SyncMode::Follower, 1, 1, 0},
                 Shown{SyncMode::None, 0, 0, 0}}) {
        m_pSync->setSyncMode(shown.mode);
        EXPECT_EQ(shown.syncMode, get("sync_mode"));
        EXPECT_EQ(shown.enabled, get("sync_enabled"));
        EXPECT_EQ(shown.leader, get("sync_leader"));
        EXPECT_EQ(shown.mode, m_pSync->getSyncMode());
    }
}

TEST_F(SyncControlTest, aModeChangeSwitchesPassthroughOff) {
    set("passthrough", 1);
    m_pSync->setSyncMode(SyncMode::LeaderSoft);
    EXPECT_EQ(0, get("passthrough"));
}

TEST_F(SyncControlTest, aFollowerWithoutTempoLeavesTheRate) {
    set("rate_ratio", 1.2);
    m_pSync->updateLeaderBpm(Bpm(100));
    EXPECT_EQ(1.2, get("rate_ratio"));
    setTempo(125);
    m_pSync->updateLeaderBpm(Bpm());
    EXPECT_EQ(1.2, get("rate_ratio"));
    m_pSync->updateLeaderBpm(Bpm(100));
    EXPECT_DOUBLE_EQ(0.8, get("rate_ratio"));
}

} // namespace
