#include "track/beatutils.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "track/beatfactory.h"

namespace {

using kwelo::Bpm;
using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;
using kwelo::test::LogCapture;

constexpr SampleRate k44k(44100);

QVector<FramePos> evenBeats(double first, double beatLength, int count) {
    QVector<FramePos> beats;
    for (int i = 0; i < count; ++i) {
        beats.append(FramePos(first + i * beatLength));
    }
    return beats;
}

TEST(BeatUtilsTest, TooFewBeatsGiveNoRegions) {
    EXPECT_TRUE(BeatUtils::retrieveConstRegions({}, k44k).isEmpty());
    EXPECT_TRUE(BeatUtils::retrieveConstRegions({FramePos(100)}, k44k).isEmpty());
    EXPECT_FALSE(BeatFactory::makePreferredBeats({}, {}, true, k44k));
    EXPECT_FALSE(BeatFactory::makePreferredBeats({FramePos(100)}, {}, false, k44k));
}

TEST(BeatUtilsTest, TwoBeatsMakeOneRegion) {
    const auto regions = BeatUtils::retrieveConstRegions({FramePos(100), FramePos(22150)}, k44k);
    ASSERT_EQ(2, regions.size());
    EXPECT_EQ(FramePos(100), regions[0].firstBeat);
    EXPECT_EQ(22050, regions[0].beatLength);
    EXPECT_EQ(FramePos(22150), regions[1].firstBeat);
    EXPECT_EQ(0, regions[1].beatLength);
}

TEST(BeatUtilsTest, EvenBeatsMakeOneRegion) {
    // 120.3 BPM with a little jitter.
    QVector<FramePos> beats = evenBeats(1000, 44100 * 60 / 120.3, 64);
    for (int i = 1; i < beats.size(); i += 3) {
        beats[i] += 30;
    }
    const auto regions = BeatUtils::retrieveConstRegions(beats, k44k);
    ASSERT_EQ(2, regions.size());
    EXPECT_EQ(FramePos(1000), regions[0].firstBeat);
    EXPECT_EQ(beats.last(), regions[1].firstBeat);
}

TEST(BeatUtilsTest, Outliers) {
    const double beatLength = 22050;
    // One beat 0.03 s off inside the region: tolerated.
    QVector<FramePos> oneOutlier = evenBeats(0, beatLength, 32);
    oneOutlier[10] += 0.03 * 44100;
    EXPECT_EQ(2, BeatUtils::retrieveConstRegions(oneOutlier, k44k).size());

    // Right after the first beat: that region is rejected, shorter ones are
    // tried.
    QVector<FramePos> early = evenBeats(0, beatLength, 32);
    early[1] += 0.03 * 44100;
    EXPECT_LT(2, BeatUtils::retrieveConstRegions(early, k44k).size());

    // A second outlier rejects the region too.
    QVector<FramePos> twoOutliers = oneOutlier;
    twoOutliers[20] -= 0.03 * 44100;
    EXPECT_LT(2, BeatUtils::retrieveConstRegions(twoOutliers, k44k).size());

    // A tempo change gives two regions plus the end marker.
    QVector<FramePos> change = evenBeats(0, beatLength, 32);
    change += evenBeats(change.last().value() + 18000, 18000, 31);
    const auto regions = BeatUtils::retrieveConstRegions(change, k44k);
    ASSERT_EQ(3, regions.size());
    EXPECT_DOUBLE_EQ(beatLength, regions[0].beatLength);
    EXPECT_EQ(change[31], regions[1].firstBeat);
    EXPECT_DOUBLE_EQ(18000, regions[1].beatLength);
}

TEST(BeatUtilsTest, UnorderedPositionsAreDropped) {
    LogCapture capture;
    QVector<FramePos> beats = evenBeats(0, 22050, 20);
    beats.insert(5, beats[4]);                         // a duplicate
    beats.insert(9, FramePos(100));                    // a step back
    beats.insert(12, kwelo::audio::kInvalidFramePos);  // not a position
    const auto regions = BeatUtils::retrieveConstRegions(beats, k44k);
    ASSERT_EQ(2, regions.size());
    EXPECT_DOUBLE_EQ(22050, regions[0].beatLength);
    EXPECT_TRUE(capture.debugAsserts().isEmpty());

    // Nothing but one position repeated: no region and no endless loop.
    EXPECT_TRUE(BeatUtils::retrieveConstRegions({FramePos(5), FramePos(5), FramePos(5)}, k44k)
                        .isEmpty());
}

TEST(BeatUtilsTest, ConstBpmSnapsToWholeBpm) {
    // 127.02 BPM: the band of 64 beats holds 127.
    const QVector<FramePos> beats = evenBeats(5000, 44100 * 60 / 127.02, 64);
    const auto regions = BeatUtils::retrieveConstRegions(beats, k44k);
    FramePos firstBeat(0);
    const Bpm bpm = BeatUtils::makeConstBpm(regions, k44k, &firstBeat);
    EXPECT_EQ(Bpm(127), bpm);
    EXPECT_DOUBLE_EQ(std::fmod(5000.0, 44100 * 60 / 127.0), firstBeat.value());

    // Only the end marker: no tempo, the first beat untouched.
    FramePos untouched(42);
    EXPECT_FALSE(BeatUtils::makeConstBpm({{FramePos(0), 0}}, k44k, &untouched).isValid());
    EXPECT_EQ(FramePos(42), untouched);
}

TEST(BeatUtilsTest, ConstBpmMergesAgreeingRegions) {
    // Two long stretches of one tempo with a disturbed stretch between
    // them: the tempo comes from the whole span.
    const double beatLength = 44100 * 60 / 125.0;
    QVector<FramePos> beats = evenBeats(0, beatLength, 40);
    for (int i = 0; i < 6; ++i) {
        beats.append(FramePos(beats.last().value() + (i % 2 ? 0.8 : 1.2) * beatLength));
    }
    beats += evenBeats(beats.last().value() + beatLength, beatLength, 40);
    const auto regions = BeatUtils::retrieveConstRegions(beats, k44k);
    EXPECT_LT(3, regions.size());
    FramePos firstBeat;
    EXPECT_EQ(Bpm(125), BeatUtils::makeConstBpm(regions, k44k, &firstBeat));
    EXPECT_EQ(FramePos(0), firstBeat);
}

TEST(BeatUtilsTest, RoundBpmWithinRange) {
    struct Case {
        const char* name;
        double min;
        double center;
        double max;
        double expected;
    };
    const Case cases[] = {
            {"whole", 119.6, 120.2, 120.7, 120},
            {"half below 85", 84.3, 84.5, 84.7, 84.5},
            {"no half at 85", 85.3, 85.5, 85.6, 85.5},
            {"thirds", 99.6, 99.65, 99.7, 99.0 + 2.0 / 3},
            {"1.5 steps above 127 before thirds", 127.45, 127.6, 127.7, 127.5},
            {"no 1.5 steps below 127", 124.45, 124.6, 124.7, 124.0 + 2.0 / 3},
            {"twelfths", 100.07, 100.08, 100.09, 1201.0 / 12},
            {"nothing fits", 100.04, 100.05, 100.06, 100.05},
            // The bounds are excluded: 120 does not fit.
            {"strict bounds", 120, 120.2, 120.4, 120 + 1.0 / 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DOUBLE_EQ(c.expected,
                BeatUtils::roundBpmWithinRange(Bpm(c.min), Bpm(c.center), Bpm(c.max)).value());
    }
    EXPECT_EQ(Bpm(123.4), BeatUtils::roundBpmWithinRange(Bpm(0), Bpm(123.4), Bpm(130)));
    EXPECT_FALSE(BeatUtils::trySnap(Bpm(120.1), Bpm(120.2), Bpm(120.4), 0.5));
    EXPECT_EQ(Bpm(120), *BeatUtils::trySnap(Bpm(119.9), Bpm(120.2), Bpm(120.4), 1));
}

TEST(BeatUtilsTest, GetBeats) {
    EXPECT_TRUE(BeatUtils::getBeats({}).isEmpty());
    // The first region's grid beat at 1000 lies 50 frames before the next
    // region: left out. The last position is always there.
    const QVector<BeatUtils::ConstRegion> regions = {
            {FramePos(0), 250}, {FramePos(1050), 300}, {FramePos(1950), 0}};
    const QVector<FramePos> expected = {FramePos(0), FramePos(250), FramePos(500), FramePos(750),
            FramePos(1050), FramePos(1350), FramePos(1650), FramePos(1950)};
    EXPECT_EQ(expected, BeatUtils::getBeats(regions));
    // A degenerate region emits its first beat only.
    EXPECT_EQ((QVector<FramePos>{FramePos(0), FramePos(10)}),
            BeatUtils::getBeats({{FramePos(0), 0}, {FramePos(10), 0}}));
}

TEST(BeatUtilsTest, AdjustPhase) {
    const Bpm bpm(120);
    // Detected beats 100 frames late on average.
    QVector<FramePos> beats = evenBeats(150, 22050, 8);
    beats += evenBeats(22050 * 8 + 50, 22050, 8);
    EXPECT_DOUBLE_EQ(100, BeatUtils::adjustPhase(FramePos(0), bpm, k44k, beats).value());
    // Beats far off the grid do not count.
    beats.append(FramePos(22050 * 20 + 11000));
    EXPECT_DOUBLE_EQ(100, BeatUtils::adjustPhase(FramePos(0), bpm, k44k, beats).value());
    // No beat near the grid: no adjustment (not NaN).
    LogCapture capture;
    EXPECT_EQ(FramePos(300),
            BeatUtils::adjustPhase(FramePos(300), bpm, k44k, {FramePos(11000 + 300)}));
    EXPECT_EQ(FramePos(300), BeatUtils::adjustPhase(FramePos(300), bpm, k44k, {}));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("adjusting phase by")));
    EXPECT_EQ(FramePos(300), BeatUtils::adjustPhase(FramePos(300), Bpm(), k44k, beats));
}

TEST(BeatUtilsTest, AverageBpm) {
    EXPECT_EQ(Bpm(120), BeatUtils::calculateAverageBpm(4, k44k, FramePos(0), FramePos(88200)));
    EXPECT_FALSE(BeatUtils::calculateAverageBpm(0, k44k, FramePos(0), FramePos(88200)).isValid());
    LogCapture capture;
    BeatUtils::calculateAverageBpm(4, k44k, FramePos(10), FramePos(10));
    EXPECT_EQ(1, capture.debugAsserts().size());
}

TEST(BeatFactoryTest, Versions) {
    EXPECT_EQ(QStringLiteral("BeatGrid-2.0"), BeatFactory::getPreferredVersion(true));
    EXPECT_EQ(QStringLiteral("BeatMap-1.0"), BeatFactory::getPreferredVersion(false));
    EXPECT_EQ(QStringLiteral("rounding=V4"), BeatFactory::getPreferredSubVersion({}));
    QHash<QString, QString> info;
    info.insert(QStringLiteral("vamp_plugin_id"), QStringLiteral("qm-tempotracker:0"));
    info.insert(QStringLiteral("fast_analysis"), QStringLiteral("1"));
    EXPECT_EQ(QStringLiteral("fast_analysis=1|rounding=V4|vamp_plugin_id=qm-tempotracker:0"),
            BeatFactory::getPreferredSubVersion(info));
    LogCapture capture;
    info.insert(QStringLiteral("bad"), QStringLiteral("a|b"));
    EXPECT_EQ(QStringLiteral("fast_analysis=1|rounding=V4|vamp_plugin_id=qm-tempotracker:0"),
            BeatFactory::getPreferredSubVersion(info));
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Skipping.")));
}

TEST(BeatFactoryTest, GridAndMap) {
    QHash<QString, QString> info;
    info.insert(QStringLiteral("vamp_plugin_id"), QStringLiteral("test"));
    QVector<FramePos> beats = evenBeats(3000, 44100 * 60 / 127.0, 64);
    // One late beat moves the phase by its share of the mean.
    beats[7] += 64;
    const auto pGrid = BeatFactory::makePreferredBeats(beats, info, true, k44k);
    ASSERT_TRUE(pGrid);
    EXPECT_TRUE(pGrid->hasConstantTempo());
    EXPECT_EQ(Bpm(127), pGrid->getLastMarkerBpm());
    EXPECT_FALSE(pGrid->getLastMarkerPosition().isFractional());
    EXPECT_EQ(FramePos(3001), pGrid->findClosestBeat(FramePos(3000)));
    EXPECT_EQ(QStringLiteral("rounding=V4|vamp_plugin_id=test"), pGrid->getSubVersion());

    QVector<FramePos> change = evenBeats(0, 22050, 32);
    change += evenBeats(change.last().value() + 18000, 18000, 31);
    const auto pMap = BeatFactory::makePreferredBeats(change, info, false, k44k);
    ASSERT_TRUE(pMap);
    ASSERT_EQ(2u, pMap->getMarkers().size());
    EXPECT_EQ(FramePos(0), pMap->getMarkers()[0].position());
    EXPECT_EQ(31, pMap->getMarkers()[0].beatsTillNextMarker());
    EXPECT_EQ(FramePos(31 * 22050), pMap->getMarkers()[1].position());
    EXPECT_EQ(Bpm(44100 * 60 / 18000.0), pMap->getLastMarkerBpm());
    EXPECT_EQ(QStringLiteral("BeatMap-1.0"), pMap->getVersion());
}

}  // namespace
