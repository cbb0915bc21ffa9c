#include "track/beats.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <algorithm>
#include <cmath>
#include <limits>

#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace kwelo {
namespace {

using audio::FramePos;
using audio::SampleRate;
using test::LogCapture;

constexpr SampleRate k48k(48000);
constexpr SampleRate k44k(44100);

// A grid at frame 1000, 120 BPM, 48 kHz: one beat every 24000 frames.
class BeatGridTest : public testing::Test {
  protected:
    BeatsPointer m_pGrid = Beats::fromConstTempo(k48k, FramePos(1000), Bpm(120));
};

TEST_F(BeatGridTest, Shape) {
    ASSERT_TRUE(m_pGrid);
    EXPECT_TRUE(m_pGrid->hasConstantTempo());
    EXPECT_TRUE(m_pGrid->isValid());
    EXPECT_EQ(QStringLiteral("BeatGrid-2.0"), m_pGrid->getVersion());
    EXPECT_EQ(FramePos(1000), *m_pGrid->cfirstmarker());
    EXPECT_EQ(FramePos(1000), *m_pGrid->clastmarker());
    EXPECT_EQ(24000, m_pGrid->cfirstmarker().beatLengthFrames());
}

TEST_F(BeatGridTest, Queries) {
    EXPECT_EQ(FramePos(1000), m_pGrid->findNextBeat(FramePos(1000)));
    EXPECT_EQ(FramePos(25000), m_pGrid->findNextBeat(FramePos(1001)));
    EXPECT_EQ(FramePos(1000), m_pGrid->findNextBeat(FramePos(-22999)));
    EXPECT_EQ(FramePos(1000), m_pGrid->findPrevBeat(FramePos(24999)));
    EXPECT_EQ(FramePos(25000), m_pGrid->findPrevBeat(FramePos(25000)));
    EXPECT_EQ(FramePos(-23000), m_pGrid->findPrevBeat(FramePos(0)));

    EXPECT_EQ(FramePos(1000), m_pGrid->findNthBeat(FramePos(1000), 1));
    EXPECT_EQ(FramePos(25000), m_pGrid->findNthBeat(FramePos(1000), 2));
    EXPECT_EQ(FramePos(25000), m_pGrid->findNthBeat(FramePos(1001), 1));
    EXPECT_EQ(FramePos(1000), m_pGrid->findNthBeat(FramePos(1000), -1));
    EXPECT_EQ(FramePos(-23000), m_pGrid->findNthBeat(FramePos(1000), -2));
    EXPECT_EQ(FramePos(1000), m_pGrid->findNthBeat(FramePos(1001), -1));
    EXPECT_FALSE(m_pGrid->findNthBeat(FramePos(1000), 0).isValid());
}

TEST_F(BeatGridTest, PrevNextBeatsAndSnapping) {
    struct Case {
        double position;
        bool snap;
        double prev;
        double next;
    };
    const Case cases[] = {
            // 100 frames before a beat is 0.4 % of a beat: on the beat.
            {24900, true, 25000, 49000},
            // 300 frames is 1.25 %: not snapped.
            {24700, true, 1000, 25000},
            {24900, false, 1000, 25000},
            // Just after a beat is never snapped back.
            {25100, true, 25000, 49000},
            {25000, true, 25000, 49000},
            {25000, false, 25000, 49000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        FramePos prev;
        FramePos next;
        EXPECT_TRUE(m_pGrid->findPrevNextBeats(FramePos(c.position), &prev, &next, c.snap));
        EXPECT_EQ(FramePos(c.prev), prev);
        EXPECT_EQ(FramePos(c.next), next);
    }
    EXPECT_EQ(FramePos(25000), m_pGrid->snapPosToNearBeat(FramePos(24900)));
    EXPECT_EQ(FramePos(25100), m_pGrid->snapPosToNearBeat(FramePos(25100)));
    EXPECT_EQ(FramePos(24700), m_pGrid->snapPosToNearBeat(FramePos(24700)));
}

TEST_F(BeatGridTest, ClosestBeat) {
    EXPECT_EQ(FramePos(1000), m_pGrid->findClosestBeat(FramePos(12999)));
    // Half-way goes to the later beat.
    EXPECT_EQ(FramePos(25000), m_pGrid->findClosestBeat(FramePos(13000)));
    EXPECT_EQ(FramePos(25000), m_pGrid->findClosestBeat(FramePos(25000)));
}

TEST_F(BeatGridTest, FarPositionsCapAtTheOutermostBeats) {
    EXPECT_TRUE(m_pGrid->iteratorFrom(FramePos(1e15)) == m_pGrid->cend());
    EXPECT_TRUE(m_pGrid->iteratorFrom(FramePos(-1e15)) == m_pGrid->cbegin());

    FramePos prev;
    FramePos next;
    EXPECT_FALSE(m_pGrid->findPrevNextBeats(FramePos(1e15), &prev, &next, false));
    EXPECT_EQ(*m_pGrid->cend(), prev);
    EXPECT_FALSE(next.isValid());
    EXPECT_FALSE(m_pGrid->findPrevNextBeats(FramePos(-1e15), &prev, &next, true));
    EXPECT_FALSE(prev.isValid());
    EXPECT_EQ(*m_pGrid->cbegin(), next);

    // The outermost beats are 2^31 - 1 and 2^31 beats from the anchor.
    EXPECT_EQ(FramePos(1000 + 2147483647.0 * 24000), *m_pGrid->cend());
    EXPECT_EQ(FramePos(1000 - 2147483648.0 * 24000), *m_pGrid->cbegin());
    // Just inside the range the search still finds the exact beat.
    const FramePos lastButOne(1000 + 2147483646.0 * 24000);
    EXPECT_EQ(lastButOne, m_pGrid->findNextBeat(lastButOne - 1));
}

TEST_F(BeatGridTest, IteratorStepping) {
    LogCapture capture;
    auto it = m_pGrid->cfirstmarker() + 1;
    EXPECT_EQ(FramePos(25000), *it);
    it += std::numeric_limits<int>::max();
    EXPECT_TRUE(it == m_pGrid->cend());
    EXPECT_TRUE(capture.contains(
            QtDebugMsg, QStringLiteral("would go out of possible range, capping at latest possible "
                                       "position.")));
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Beats: Iterator")));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());

    // -2^31 steps back by 2^31 - 1 and then by 1.
    capture.clear();
    auto back = m_pGrid->cfirstmarker();
    back += std::numeric_limits<int>::min();
    EXPECT_TRUE(back == m_pGrid->cbegin());
    EXPECT_TRUE(capture.messages().isEmpty());
    back -= 1;
    EXPECT_TRUE(back == m_pGrid->cbegin());
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Beats Iterator")));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());

    // Differences that do not fit 32 bits are clamped.
    EXPECT_EQ(std::numeric_limits<int>::max(), m_pGrid->cend() - m_pGrid->cbegin());
    EXPECT_EQ(std::numeric_limits<int>::min(), m_pGrid->cbegin() - m_pGrid->cend());
    EXPECT_EQ(-5, (m_pGrid->cfirstmarker() - 5) - m_pGrid->cfirstmarker());
}

TEST_F(BeatGridTest, NumBeatsInRange) {
    EXPECT_EQ(-1, m_pGrid->numBeatsInRange(FramePos(-100000), FramePos(0)));
    EXPECT_EQ(-1, m_pGrid->numBeatsInRange(FramePos(-100000), FramePos(-1)));
    EXPECT_EQ(2, m_pGrid->numBeatsInRange(FramePos(1000), FramePos(49000)));
    EXPECT_EQ(3, m_pGrid->numBeatsInRange(FramePos(1000), FramePos(49001)));
    EXPECT_EQ(1, m_pGrid->numBeatsInRange(FramePos(1001), FramePos(49000)));
    // A start snapped onto the next beat.
    EXPECT_EQ(1, m_pGrid->numBeatsInRange(FramePos(24900), FramePos(49000)));
    EXPECT_EQ(0, m_pGrid->numBeatsInRange(FramePos(1001), FramePos(25000)));
    EXPECT_EQ(2, m_pGrid->numBeatsInRange(FramePos(-30000), FramePos(1001)));
}

TEST_F(BeatGridTest, FractionalBeats) {
    EXPECT_EQ(FramePos(1000), m_pGrid->findNBeatsFromPosition(FramePos(1000), 0));
    EXPECT_EQ(FramePos(13000), m_pGrid->findNBeatsFromPosition(FramePos(1000), 0.5));
    EXPECT_EQ(FramePos(49000), m_pGrid->findNBeatsFromPosition(FramePos(1000), 2));
    EXPECT_EQ(FramePos(-11000), m_pGrid->findNBeatsFromPosition(FramePos(1000), -0.5));
    EXPECT_EQ(FramePos(-35000), m_pGrid->findNBeatsFromPosition(FramePos(1000), -1.5));
    EXPECT_EQ(FramePos(25000 + 100), m_pGrid->findNBeatsFromPosition(FramePos(1100), 1));
    EXPECT_EQ(FramePos(1100 - 24000), m_pGrid->findNBeatsFromPosition(FramePos(1100), -1));
}

TEST_F(BeatGridTest, Bpm) {
    EXPECT_EQ(Bpm(120), m_pGrid->getBpmInRange(FramePos(0), FramePos(100000)));
    EXPECT_FALSE(m_pGrid->getBpmInRange(FramePos(100), FramePos(100)).isValid());
    EXPECT_EQ(Bpm(120), m_pGrid->getBpmAroundPosition(FramePos(5000), 4));
}

TEST_F(BeatGridTest, InvalidPositions) {
    EXPECT_FALSE(m_pGrid->findNextBeat(audio::kInvalidFramePos).isValid());
    EXPECT_FALSE(m_pGrid->findPrevBeat(audio::kInvalidFramePos).isValid());
    EXPECT_FALSE(m_pGrid->findNthBeat(audio::kInvalidFramePos, 1).isValid());
    EXPECT_FALSE(m_pGrid->findClosestBeat(audio::kInvalidFramePos).isValid());
    FramePos prev(0);
    FramePos next(0);
    EXPECT_FALSE(m_pGrid->findPrevNextBeats(audio::kInvalidFramePos, &prev, &next, true));
    EXPECT_FALSE(prev.isValid());
    EXPECT_FALSE(next.isValid());
    EXPECT_FALSE(m_pGrid->getBpmInRange(audio::kInvalidFramePos, FramePos(10)).isValid());
    EXPECT_EQ(-1, m_pGrid->numBeatsInRange(FramePos(0), audio::kInvalidFramePos));
}

TEST_F(BeatGridTest, Edits) {
    const auto translated = m_pGrid->tryTranslate(10.7);
    ASSERT_TRUE(translated && *translated);
    EXPECT_EQ(FramePos(1010), (*translated)->getLastMarkerPosition());
    const auto translatedBack = m_pGrid->tryTranslate(-0.5);
    EXPECT_EQ(FramePos(999), (*translatedBack)->getLastMarkerPosition());

    const auto byBeats = m_pGrid->tryTranslateBeats(0.5);
    ASSERT_TRUE(byBeats);
    EXPECT_EQ(FramePos(13000), (*byBeats)->getLastMarkerPosition());

    const auto doubled = m_pGrid->tryScale(Beats::BpmScale::Double);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(Bpm(240), (*doubled)->getLastMarkerBpm());
    const auto twoThirds = m_pGrid->tryScale(Beats::BpmScale::TwoThirds);
    EXPECT_EQ(Bpm(80), (*twoThirds)->getLastMarkerBpm());

    const auto set = m_pGrid->trySetBpm(Bpm(100));
    ASSERT_TRUE(set);
    EXPECT_EQ(Bpm(100), (*set)->getLastMarkerBpm());
    EXPECT_EQ(FramePos(1000), (*set)->getLastMarkerPosition());

    // The original never changes.
    EXPECT_EQ(Bpm(120), m_pGrid->getLastMarkerBpm());
    EXPECT_EQ(FramePos(1000), m_pGrid->getLastMarkerPosition());
}

TEST(BeatsTest, ScaleFactors) {
    const auto pGrid = Beats::fromConstTempo(k44k, FramePos(0), Bpm(120));
    struct Case {
        Beats::BpmScale scale;
        double bpm;
    };
    const Case cases[] = {
            {Beats::BpmScale::Halve, 60},
            {Beats::BpmScale::TwoThirds, 80},
            {Beats::BpmScale::ThreeFourths, 90},
            {Beats::BpmScale::FourFifths, 96},
            {Beats::BpmScale::FiveFourths, 150},
            {Beats::BpmScale::FourThirds, 160},
            {Beats::BpmScale::ThreeHalves, 180},
            {Beats::BpmScale::Double, 240},
    };
    for (const auto& c : cases) {
        const auto scaled = pGrid->tryScale(c.scale);
        ASSERT_TRUE(scaled);
        EXPECT_DOUBLE_EQ(c.bpm, (*scaled)->getLastMarkerBpm().value());
    }
    LogCapture capture;
    EXPECT_FALSE(pGrid->tryScale(static_cast<Beats::BpmScale>(8)));
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(
            capture.debugAsserts().first().text.contains(QStringLiteral("scale value invalid")));
}

TEST(BeatsTest, FactoryFailures) {
    LogCapture capture;
    EXPECT_FALSE(Beats::fromConstTempo(SampleRate(), FramePos(0), Bpm(120)));
    EXPECT_FALSE(Beats::fromConstTempo(k44k, audio::kInvalidFramePos, Bpm(120)));
    EXPECT_FALSE(Beats::fromConstTempo(k44k, FramePos(0), Bpm(0)));
    EXPECT_EQ(3, capture.debugAsserts().size());
}

struct FromPositionsCase {
    const char* name;
    QVector<double> positions;
    std::vector<std::pair<double, int>> markers;
    double lastMarkerPosition;
    double bpm;
};

TEST(BeatsTest, FromBeatPositions) {
    const FromPositionsCase cases[] = {
            {"two stretches", {0, 100, 200, 350, 500}, {{0, 2}, {200, 2}}, 500, 17640},
            {"drift below a frame", {0, 100, 200.5, 300}, {}, 0, 26460},
            {"even spacing", {1000, 1100, 1200, 1300}, {}, 1000, 26460},
            {"fractional start", {10.5, 110.5, 210.5}, {}, 10, 26460},
            {"two beats", {0, 441}, {}, 0, 6000},
            {"last stretch single", {0, 100, 200, 300, 450}, {{0, 3}, {300, 1}}, 450, 17640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QVector<FramePos> positions;
        for (double p : c.positions) {
            positions.append(FramePos(p));
        }
        const auto pBeats = Beats::fromBeatPositions(k44k, positions, QStringLiteral("sub"));
        ASSERT_TRUE(pBeats);
        std::vector<BeatMarker> expectedMarkers;
        for (const auto& [position, count] : c.markers) {
            expectedMarkers.emplace_back(FramePos(position), count);
        }
        EXPECT_EQ(expectedMarkers, pBeats->getMarkers());
        EXPECT_EQ(FramePos(c.lastMarkerPosition), pBeats->getLastMarkerPosition());
        EXPECT_DOUBLE_EQ(c.bpm, pBeats->getLastMarkerBpm().value());
        EXPECT_EQ(QStringLiteral("sub"), pBeats->getSubVersion());
        EXPECT_EQ(k44k, pBeats->getSampleRate());
    }
}

TEST(BeatsTest, FromBeatPositionsRejects) {
    struct Case {
        const char* name;
        SampleRate sampleRate;
        QVector<FramePos> positions;
    };
    const Case cases[] = {
            {"single position", k44k, {FramePos(0)}},
            {"no positions", k44k, {}},
            {"invalid sample rate", SampleRate(7999), {FramePos(0), FramePos(100)}},
            {"equal positions", k44k, {FramePos(0), FramePos(100), FramePos(100)}},
            {"decreasing", k44k, {FramePos(0), FramePos(100), FramePos(50)}},
            {"invalid first", k44k, {audio::kInvalidFramePos, FramePos(100)}},
            {"invalid later", k44k, {FramePos(0), FramePos(100), audio::kInvalidFramePos}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        EXPECT_FALSE(Beats::fromBeatPositions(c.sampleRate, c.positions));
        EXPECT_FALSE(capture.debugAsserts().isEmpty());
    }
}

// 96 BPM for 60 s, then 128 BPM for 30 s, at 44.1 kHz.
BeatsPointer makeTwoTempoMap(Bpm tailBpm = Bpm(128)) {
    return Beats::fromBeatMarkers(k44k,
            {BeatMarker(FramePos(0), 96), BeatMarker(FramePos(2646000), 64)}, FramePos(3969000),
            tailBpm);
}

TEST(BeatMapTest, BpmInRange) {
    const auto pMap = makeTwoTempoMap(Bpm(128.123));
    EXPECT_EQ(Bpm(96), pMap->getBpmInRange(FramePos(0), FramePos(3969000)));
    EXPECT_EQ(Bpm(96), pMap->getBpmInRange(FramePos(0), FramePos(3969000 + 44100 * 20)));
    EXPECT_EQ(Bpm(128), pMap->getBpmInRange(FramePos(2000000), FramePos(3969000)));
    EXPECT_EQ(Bpm(128), pMap->getBpmInRange(FramePos(2646000), FramePos(2700000)));
    // Ending inside the second stretch, mostly in the first.
    EXPECT_EQ(Bpm(96), pMap->getBpmInRange(FramePos(2000000), FramePos(2700000)));
    EXPECT_EQ(Bpm(96), pMap->getBpmInRange(FramePos(100), FramePos(2646000)));
    // Mostly in the tail: the tail's tempo rounded to 0.01.
    EXPECT_EQ(Bpm(128.12), pMap->getBpmInRange(FramePos(3000000), FramePos(8000000)));
    // Wholly in the tail: unrounded.
    EXPECT_EQ(Bpm(128.123), pMap->getBpmInRange(FramePos(3969000), FramePos(4000000)));
    // Before the first marker the first stretch continues backwards.
    EXPECT_EQ(Bpm(96), pMap->getBpmInRange(FramePos(-500000), FramePos(-1000)));
    EXPECT_EQ(Bpm(96), pMap->getBpmInRange(FramePos(-500000), FramePos(0)));
    EXPECT_EQ(Bpm(96), pMap->getBpmInRange(FramePos(-3000000), FramePos(2700000)));
}

TEST(BeatMapTest, BpmAroundPosition) {
    const auto pMap = makeTwoTempoMap();
    EXPECT_DOUBLE_EQ(96, pMap->getBpmAroundPosition(FramePos(1000000), 4).value());
    EXPECT_DOUBLE_EQ(128, pMap->getBpmAroundPosition(FramePos(3000000), 4).value());
    // Across the change: 4 beats of each tempo.
    const double expected = 60.0 * 8 * 44100 / (4 * 27562.5 + 4 * 20671.875);
    EXPECT_DOUBLE_EQ(expected, pMap->getBpmAroundPosition(FramePos(2646000), 4).value());
    EXPECT_FALSE(pMap->getBpmAroundPosition(FramePos(3000000), 0).isValid());
}

TEST(BeatMapTest, QueriesAcrossMarkers) {
    const auto pMap = makeTwoTempoMap();
    EXPECT_EQ(QStringLiteral("BeatMap-1.0"), pMap->getVersion());
    EXPECT_EQ(FramePos(2646000), pMap->findNextBeat(FramePos(2646000 - 1)));
    EXPECT_EQ(FramePos(2646000 - 27562.5), pMap->findPrevBeat(FramePos(2646000 - 1)));
    EXPECT_EQ(FramePos(2646000 + 20671.875), pMap->findNthBeat(FramePos(2646000 - 1), 2));
    EXPECT_EQ(FramePos(3969000), pMap->findNextBeat(FramePos(3969000 - 1)));
    EXPECT_EQ(FramePos(3969000 + 20671.875), pMap->findNextBeat(FramePos(3969000 + 1)));
    EXPECT_EQ(FramePos(-27562.5), pMap->findPrevBeat(FramePos(-1)));
    EXPECT_EQ(160, pMap->clastmarker() - pMap->cfirstmarker());
    EXPECT_EQ(-160, pMap->cfirstmarker() - pMap->clastmarker());
    EXPECT_EQ(161, pMap->numBeatsInRange(FramePos(0), FramePos(3969001)));
    // Fractions before the marker count in the first stretch, after it in
    // the second.
    EXPECT_EQ(FramePos(2646000 + 0.5 * 20671.875),
            pMap->findNBeatsFromPosition(FramePos(2646000 - 0.5 * 27562.5), 1));
}

TEST(BeatMapTest, Edits) {
    LogCapture capture;
    const auto pOdd = Beats::fromBeatMarkers(k44k,
            {BeatMarker(FramePos(0), 3), BeatMarker(FramePos(300), 2)}, FramePos(500), Bpm(120));
    EXPECT_FALSE(pOdd->tryScale(Beats::BpmScale::Halve));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Marker with")));
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("beats till next marker cannot be scaled by")));
    EXPECT_FALSE(pOdd->tryTranslateBeats(1));

    const auto doubled = pOdd->tryScale(Beats::BpmScale::Double);
    ASSERT_TRUE(doubled);
    const std::vector<BeatMarker> expected{
            BeatMarker(FramePos(0), 6), BeatMarker(FramePos(300), 4)};
    EXPECT_EQ(expected, (*doubled)->getMarkers());
    EXPECT_EQ(Bpm(240), (*doubled)->getLastMarkerBpm());
    EXPECT_EQ(FramePos(500), (*doubled)->getLastMarkerPosition());

    // Counts that are multiples of three scale by 2/3 exactly.
    const auto pSix = Beats::fromBeatMarkers(k44k,
            {BeatMarker(FramePos(0), 6), BeatMarker(FramePos(600), 300)}, FramePos(30600),
            Bpm(120));
    const auto twoThirds = pSix->tryScale(Beats::BpmScale::TwoThirds);
    ASSERT_TRUE(twoThirds);
    EXPECT_EQ(4, (*twoThirds)->getMarkers()[0].beatsTillNextMarker());
    EXPECT_EQ(200, (*twoThirds)->getMarkers()[1].beatsTillNextMarker());

    const auto translated = pOdd->tryTranslate(10.7);
    const std::vector<BeatMarker> moved{BeatMarker(FramePos(10), 3), BeatMarker(FramePos(310), 2)};
    EXPECT_EQ(moved, (*translated)->getMarkers());
    EXPECT_EQ(FramePos(510), (*translated)->getLastMarkerPosition());

    const auto set = pOdd->trySetBpm(Bpm(90));
    EXPECT_TRUE((*set)->hasConstantTempo());
    EXPECT_EQ(FramePos(0), (*set)->getLastMarkerPosition());
    EXPECT_EQ(Bpm(90), (*set)->getLastMarkerBpm());
}

// Every query agrees with a plain search over all beat positions of
// irregular maps.
TEST(BeatMapTest, SearchAgreesWithPlainLowerBound) {
    QRandomGenerator random(4711);
    for (int round = 0; round < 20; ++round) {
        std::vector<BeatMarker> markers;
        double position = random.bounded(-50000, 50000);
        const int markerCount = 1 + random.bounded(40);
        for (int i = 0; i < markerCount; ++i) {
            const int count = 1 + random.bounded(12);
            markers.emplace_back(FramePos(position), count);
            // Beat lengths of 15000 to 35000 frames, often fractional.
            position += count * (15000 + random.bounded(20000)) + random.bounded(count);
        }
        const auto pMap = Beats::fromBeatMarkers(k44k, markers, FramePos(position), Bpm(123.4));
        std::vector<double> beats;
        for (auto it = pMap->cfirstmarker() - 20; it != pMap->clastmarker() + 20; ++it) {
            beats.push_back(it->value());
        }
        ASSERT_TRUE(std::is_sorted(beats.cbegin(), beats.cend()));
        for (int i = 0; i < 500; ++i) {
            const double value = beats[random.bounded(static_cast<int>(beats.size()))];
            const double probe = i % 3 == 0   ? value
                                 : i % 3 == 1 ? value + random.bounded(-20000, 20000)
                                              : std::nextafter(value, -1e300);
            if (probe <= beats.front() || probe > beats.back()) {
                continue;
            }
            const auto expected = std::lower_bound(beats.cbegin(), beats.cend(), probe);
            ASSERT_EQ(FramePos(*expected), pMap->findNextBeat(FramePos(probe)))
                    << "round " << round << " probe " << probe;
            const auto it = pMap->iteratorFrom(FramePos(probe));
            EXPECT_EQ(expected - beats.cbegin() - 20, it - (pMap->cfirstmarker()));
        }
    }
}

TEST(BeatMapTest, IteratorWalksEveryBeat) {
    const auto pMap = Beats::fromBeatMarkers(k44k,
            {BeatMarker(FramePos(0), 2), BeatMarker(FramePos(200), 2)}, FramePos(500), Bpm(17640));
    std::vector<double> forward;
    for (auto it = pMap->cfirstmarker() - 2; it != pMap->clastmarker() + 3; ++it) {
        forward.push_back(it->value());
    }
    const std::vector<double> expected{-200, -100, 0, 100, 200, 350, 500, 650, 800};
    EXPECT_EQ(expected, forward);
    std::vector<double> backward;
    for (auto it = pMap->clastmarker() + 2; it != pMap->cfirstmarker() - 3; --it) {
        backward.push_back(it->value());
    }
    const std::vector<double> reversed(expected.rbegin(), expected.rend());
    EXPECT_EQ(reversed, backward);
    EXPECT_EQ(FramePos(350), (pMap->cfirstmarker())[3]);
    EXPECT_TRUE(pMap->cfirstmarker() < pMap->clastmarker());
}

TEST(BeatMapTest, Validity) {
    LogCapture capture;
    EXPECT_TRUE(makeTwoTempoMap()->isValid());
    EXPECT_FALSE(makeTwoTempoMap(Bpm(0))->isValid());
    const auto pZeroCount =
            Beats::fromBeatMarkers(k44k, {BeatMarker(FramePos(0), 0)}, FramePos(500), Bpm(120));
    EXPECT_FALSE(pZeroCount->isValid());
    EXPECT_FALSE(capture.debugAsserts().isEmpty());
    capture.clear();
    // Unsorted markers are not part of validity; queries stay defined.
    const auto pUnsorted = Beats::fromBeatMarkers(k44k,
            {BeatMarker(FramePos(300), 2), BeatMarker(FramePos(0), 2)}, FramePos(500), Bpm(120));
    EXPECT_TRUE(pUnsorted->isValid());
    pUnsorted->findNextBeat(FramePos(100));
    pUnsorted->getBpmInRange(FramePos(0), FramePos(400));
}

// Three neighbouring beats, worked out by hand.
struct BeatTriple {
    double before;
    double beat;
    double after;
};

struct UlpCase {
    const char* name;
    BeatsPointer pBeats;
    std::vector<BeatTriple> triples;
};

std::vector<BeatTriple> gridTriples(double anchor, double beatLength) {
    std::vector<BeatTriple> triples;
    for (int k : {-1000, -2, -1, 0, 1, 2, 1000}) {
        const double beat = anchor + k * beatLength;
        triples.push_back({beat - beatLength, beat, beat + beatLength});
    }
    return triples;
}

UlpCase gridCase(const char* name, SampleRate sampleRate, double anchor, double bpm) {
    return {name, Beats::fromConstTempo(sampleRate, FramePos(anchor), Bpm(bpm)),
            gridTriples(anchor, sampleRate.value() * 60 / bpm)};
}

// One floating-point step on either side of a beat is a position strictly
// between two beats; a beat fraction rounded to 0 or 1 there used to fail
// the internal check (on the engine thread, which snaps through these).
// Without a log capture, the test main fails the test on any debug
// assertion.
TEST(BeatsTest, PositionsOneStepBesideABeat) {
    const UlpCase cases[] = {
            gridCase("123.7 BPM at 12345", k44k, 12345, 123.7),
            gridCase("120 BPM at 0", k48k, 0, 120),
            gridCase("87.3 BPM at 1", k44k, 1, 87.3),
            gridCase("174 BPM at 10^6", SampleRate(96000), 1000000, 174),
            gridCase("61 BPM at -7", SampleRate(8000), -7, 61),
            {"map from 0",
                    Beats::fromBeatMarkers(k44k,
                            {BeatMarker(FramePos(0), 2), BeatMarker(FramePos(50000), 3)},
                            FramePos(110000),
                            Bpm(105),  // 25200 frames
                            QString()),
                    {{-25000, 0, 25000}, {0, 25000, 50000}, {25000, 50000, 70000},
                            {90000, 110000, 135200}}},
            {"map of thirds",
                    Beats::fromBeatMarkers(k44k, {BeatMarker(FramePos(3), 3)}, FramePos(64003),
                            Bpm(123.7), QString()),
                    {{3 - 64000.0 / 3, 3, 3 + 64000.0 / 3}, {3, 3 + 64000.0 / 3, 3 + 128000.0 / 3},
                            {3 + 128000.0 / 3, 64003, 64003 + 44100 * 60 / 123.7}}},
    };
    constexpr double kHandTolerance = 1e-6;
    constexpr double kInfinity = std::numeric_limits<double>::infinity();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.pBeats);
        for (const auto& t : c.triples) {
            SCOPED_TRACE(t.beat);
            // The beat exactly as the object holds it.
            const FramePos beat = c.pBeats->findNextBeat(FramePos((t.before + t.beat) / 2));
            ASSERT_NEAR(t.beat, beat.value(), kHandTolerance);
            const FramePos below(std::nextafter(beat.value(), -kInfinity));
            const FramePos above(std::nextafter(beat.value(), kInfinity));

            FramePos prev;
            FramePos next;
            // Just before a beat snaps onto it; just after it never snaps back.
            for (const FramePos position : {below, beat, above}) {
                SCOPED_TRACE(position.value());
                EXPECT_TRUE(c.pBeats->findPrevNextBeats(position, &prev, &next, true));
                EXPECT_EQ(beat, prev);
                EXPECT_NEAR(t.after, next.value(), kHandTolerance);
            }
            EXPECT_TRUE(c.pBeats->findPrevNextBeats(below, &prev, &next, false));
            EXPECT_NEAR(t.before, prev.value(), kHandTolerance);
            EXPECT_EQ(beat, next);
            EXPECT_TRUE(c.pBeats->findPrevNextBeats(above, &prev, &next, false));
            EXPECT_EQ(beat, prev);
            EXPECT_NEAR(t.after, next.value(), kHandTolerance);

            EXPECT_EQ(beat, c.pBeats->snapPosToNearBeat(below));
            EXPECT_EQ(above, c.pBeats->snapPosToNearBeat(above));

            // Up to half a frame after the next beat: the beat itself
            // counts only from the snapped start.
            const FramePos end(t.after + 0.5);
            const bool endAfterZero = end > FramePos(0);
            EXPECT_EQ(endAfterZero ? 2 : -1, c.pBeats->numBeatsInRange(below, end));
            EXPECT_EQ(endAfterZero ? 1 : -1, c.pBeats->numBeatsInRange(above, end));
        }
    }
}

}  // namespace
}  // namespace kwelo
