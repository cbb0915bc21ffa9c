// The deck's key: the pitch split into speed and manual parts, key lock and
// its modes, key requests, key reset and matching another deck's key, on a
// key control without a deck around it (the rate, key lock and vinyl
// controls are owned here). Until the player does it, the tests write
// "file_key" as a track load would.

#include "engine/controls/keycontrol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "control/controlobject.h"
#include "control/pollingcontrolproxy.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "util/realtime.h"

namespace {

const QString kGroup = QStringLiteral("[Channel1]");
const double kSemitoneUp = std::exp2(1.0 / 12);
constexpr double kCMajor = 1;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kEps = 1e-9;

class KeyControlTest : public testing::Test {
  protected:
    void SetUp() override {
        for (const char* item :
                {"rate_ratio", "keylock", "vinylcontrol_enabled", "vinylcontrol_rate"}) {
            m_owned.push_back(std::make_unique<ControlObject>(
                    ConfigKey(kGroup, QString::fromLatin1(item))));
        }
        set("rate_ratio", 1.0);
        m_pKey = std::make_unique<KeyControl>(kGroup, UserSettingsPointer());
        set("file_key", kCMajor);
    }
    void TearDown() override {
        m_pKey.reset();
        m_owned.clear();
    }

    static void set(const char* item, double value) {
        ControlObject::set(ConfigKey(kGroup, QString::fromLatin1(item)), value);
    }
    static double get(const char* item) {
        return ControlObject::get(ConfigKey(kGroup, QString::fromLatin1(item)));
    }
    double pitchRatio() {
        return m_pKey->getPitchTempoRatio().pitchRatio;
    }

    std::vector<std::unique_ptr<ControlObject>> m_owned;
    std::unique_ptr<KeyControl> m_pKey;
};

TEST_F(KeyControlTest, withoutKeyLockTheKeyFollowsTheSpeed) {
    set("rate_ratio", kSemitoneUp);
    EXPECT_NEAR(kSemitoneUp, pitchRatio(), kEps);
    EXPECT_NEAR(1.0, get("pitch"), kEps);
    EXPECT_EQ(2.0, get("key"));
    EXPECT_NEAR(0.0, get("visual_key_distance"), kEps);
    EXPECT_NEAR(0.0, get("pitch_adjust"), kEps);
    // The record the deck reads.
    const KeyControl::PitchTempoRatio record = m_pKey->getPitchTempoRatio();
    EXPECT_EQ(kSemitoneUp, record.tempoRatio);
    EXPECT_FALSE(record.keylock);
}

TEST_F(KeyControlTest, keyLockKeepsTheFilesKeyOrTheCurrentOne) {
    struct Case {
        const char* name;
        double keylockMode;
        double pitchRatio;
        double pitch;
        double key;
    };
    const Case cases[] = {
            {"mode 0: the file's key", 0, 1.0, 0.0, 1},
            {"mode 1: the key it plays", 1, kSemitoneUp, 1.0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("keylock", 0);
        set("rate_ratio", 1.0);
        set("pitch_adjust", 0);
        set("rate_ratio", kSemitoneUp);
        set("keylockMode", c.keylockMode);
        set("keylock", 1);
        EXPECT_NEAR(c.pitchRatio, pitchRatio(), kEps);
        EXPECT_NEAR(c.pitch, get("pitch"), kEps);
        EXPECT_EQ(c.key, get("key"));
        EXPECT_NEAR(0.0, get("pitch_adjust"), kEps);
        EXPECT_TRUE(m_pKey->getPitchTempoRatio().keylock);
        // The speed no longer moves the key.
        set("rate_ratio", 1.3);
        EXPECT_NEAR(c.pitchRatio, pitchRatio(), kEps);
        EXPECT_EQ(c.key, get("key"));
    }
}

TEST_F(KeyControlTest, unlockingKeepsTheLockedKeyOrLetsTheSpeedLeadAgain) {
    struct Case {
        const char* name;
        double keyunlockMode;
        double pitchAdjust;
        double pitch;
    };
    const Case cases[] = {
            {"mode 1: the locked key becomes the adjustment", 1, 1.0, 1.0},
            {"mode 0: the key follows the speed", 0, 0.0, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("keylock", 0);
        set("pitch_adjust", 0);
        set("rate_ratio", kSemitoneUp);
        set("keylockMode", 1);
        set("keylock", 1);
        ASSERT_NEAR(1.0, get("pitch"), kEps);
        set("rate_ratio", 1.0);
        set("keyunlockMode", c.keyunlockMode);
        set("keylock", 0);
        EXPECT_NEAR(c.pitchAdjust, get("pitch_adjust"), kEps);
        EXPECT_NEAR(c.pitch, get("pitch"), kEps);
        EXPECT_FALSE(m_pKey->getPitchTempoRatio().keylock);
    }
}

TEST_F(KeyControlTest, resetKeyCancelsTheSpeedsPart) {
    set("rate_ratio", kSemitoneUp);
    set("reset_key", 1);
    EXPECT_NEAR(0.0, get("pitch"), kEps);
    EXPECT_NEAR(-1.0, get("pitch_adjust"), kEps);
    EXPECT_NEAR(1.0, pitchRatio(), kEps);
    EXPECT_EQ(kSemitoneUp, m_pKey->getPitchTempoRatio().tempoRatio);
}

TEST_F(KeyControlTest, pitchShowsTheNearestKeyAndTheRest) {
    struct Case {
        double pitch;
        double key;
        double distance;
    };
    const Case cases[] = {
            {0.6, 2, -0.4},
            {-0.6, 12, 0.4},
            {0.4, 1, 0.4},
            // Half a semitone rounds away from zero.
            {0.5, 2, -0.5},
            {-0.5, 12, 0.5},
            {12.0, 1, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pitch);
        set("pitch", c.pitch);
        EXPECT_EQ(c.key, get("key"));
        EXPECT_NEAR(c.distance, get("visual_key_distance"), kEps);
        EXPECT_NEAR(std::exp2(c.pitch / 12), pitchRatio(), kEps);
        // The manual part took the change.
        EXPECT_NEAR(c.pitch, get("pitch_adjust"), kEps);
    }
}

TEST_F(KeyControlTest, keyRequestsMoveThePitchToTheTargetsRoot) {
    struct Case {
        const char* name;
        const char* item;
        double value;
        double pitch;
        double key;
    };
    const Case cases[] = {
            {"A major", "key", 10, -3, 10},
            {"A minor keeps the file's mode", "key", 22, -3, 10},
            {"F sharp major is a tritone up", "key", 7, 6, 7},
            {"D major", "key", 3, 2, 3},
            {"distance 0.3 from D major", "visual_key_distance", 0.3, 2.3, 3},
            // The request itself stays written.
            {"no key changes nothing", "key", 0, 2.3, 0},
            {"a key beyond 24 is no key", "key", 25, 2.3, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.item, c.value);
        EXPECT_NEAR(c.pitch, get("pitch"), kEps);
        EXPECT_EQ(c.key, get("key"));
    }
    // Without a file key nothing moves.
    set("file_key", 0);
    set("key", 10);
    EXPECT_NEAR(2.3, get("pitch"), kEps);
}

TEST_F(KeyControlTest, aNewFileKeyKeepsTheShift) {
    set("pitch", 2.0);
    set("file_key", 22); // A minor
    EXPECT_EQ(24.0, get("key")); // B minor
    EXPECT_NEAR(2.0, get("pitch"), kEps);
}

TEST_F(KeyControlTest, aRateRatioCloseToOneIsExactlyOne) {
    set("rate_ratio", 1.0000000005);
    EXPECT_EQ(1.0, pitchRatio());
    EXPECT_EQ(0.0, get("pitch"));
}

// A speed of 0 holds the key until the deck moves again; a negative or
// broken one never reaches the key (its logarithm is not a number).
TEST_F(KeyControlTest, aTempoRatioThatIsNotAboveZeroKeepsTheKey) {
    set("rate_ratio", kSemitoneUp);
    for (const double ratio : {0.0, -1.0, -kSemitoneUp, kNaN, kInf, -kInf}) {
        SCOPED_TRACE(ratio);
        set("rate_ratio", ratio);
        set("keylock", 1);
        const KeyControl::PitchTempoRatio record = m_pKey->getPitchTempoRatio();
        EXPECT_NEAR(kSemitoneUp, record.pitchRatio, kEps);
        EXPECT_FALSE(record.keylock);
        EXPECT_NEAR(1.0, get("pitch"), kEps);
        EXPECT_EQ(2.0, get("key"));
        EXPECT_NEAR(0.0, get("pitch_adjust"), kEps);
        set("keylock", 0);
    }
    // The stopped speed is stored for the deck.
    set("rate_ratio", 0.0);
    EXPECT_EQ(0.0, m_pKey->getPitchTempoRatio().tempoRatio);
}

TEST_F(KeyControlTest, vinylControlLeadsTheKeyAndAStoppedRecordHoldsIt) {
    set("vinylcontrol_enabled", 1);
    set("vinylcontrol_rate", kSemitoneUp);
    set("rate_ratio", 1.5);
    EXPECT_NEAR(kSemitoneUp, pitchRatio(), kEps);
    // The record stops; key lock switched on meanwhile waits for it.
    set("vinylcontrol_rate", 0);
    set("keylockMode", 0);
    set("keylock", 1);
    EXPECT_NEAR(kSemitoneUp, pitchRatio(), kEps);
    EXPECT_FALSE(m_pKey->getPitchTempoRatio().keylock);
    set("vinylcontrol_rate", 1.2);
    EXPECT_NEAR(1.0, pitchRatio(), kEps);
    EXPECT_TRUE(m_pKey->getPitchTempoRatio().keylock);
}

TEST_F(KeyControlTest, aSamplerTakesItsTempoFromTheRateAlone) {
    const QString sampler = QStringLiteral("[Sampler1]");
    std::vector<std::unique_ptr<ControlObject>> owned;
    for (const char* item : {"rate_ratio", "keylock", "vinylcontrol_enabled", "vinylcontrol_rate"}) {
        owned.push_back(std::make_unique<ControlObject>(
                ConfigKey(sampler, QString::fromLatin1(item))));
    }
    owned[0]->set(1.0);
    KeyControl key(sampler, UserSettingsPointer());
    owned[2]->set(1);
    owned[3]->set(2.0);
    owned[0]->set(kSemitoneUp);
    EXPECT_NEAR(kSemitoneUp, key.getPitchTempoRatio().pitchRatio, kEps);
}

// The engine thread repeats the flagged steps from the control values and
// gets what the handlers got, without allocating.
TEST_F(KeyControlTest, theCallbackRepeatsTheStepsWithoutAllocating) {
    PollingControlProxy rate(kGroup, QStringLiteral("rate_ratio"));
    PollingControlProxy pitch(kGroup, QStringLiteral("pitch"));
    PollingControlProxy keylock(kGroup, QStringLiteral("keylock"));
    m_pKey->getPitchTempoRatio();
    const kwelo::realtime::ScopedEngineThread engineThread;
    const kwelo::test::ScopedAllocationCounter counter;
    double sum = 0;
    for (int i = 0; i < 200; ++i) {
        rate.set(1.0 + 0.01 * (i % 13));
        if (i % 7 == 0) {
            pitch.set(0.1 * (i % 30) - 1.5);
        }
        if (i % 20 == 0) {
            keylock.set(i % 40 == 0 ? 1 : 0);
        }
        sum += m_pKey->getPitchTempoRatio().pitchRatio;
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
    EXPECT_TRUE(std::isfinite(sum));
}

// "sync_key" against another deck, here a real one whose key control shows
// a key and a distance.
TEST_F(KeyControlTest, syncKeyLandsOnACompatibleKeyAndTakesTheDistance) {
    kwelo::test::DeckDriver::Options options;
    options.group = QStringLiteral("[Channel2]");
    kwelo::test::DeckDriver other(options);
    struct Case {
        const char* name;
        double otherFileKey;
        double otherPitch;
        bool matched;
        double pitch;
        double key;
    };
    const Case cases[] = {
            {"E major -0.8 from C major", 5, 0.2, true, -0.8, 12},
            {"G major is a fifth", 8, 0.0, true, 0.0, 1},
            {"G major with a distance", 8, -0.3, true, -0.3, 1},
            {"A minor is relative", 22, 0.0, true, 0.0, 1},
            {"D major", 3, 0.0, true, 2.0, 3},
            {"the other deck has no key", 0, 0.0, false, 0.7, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("pitch", 0.7);
        other.set(QStringLiteral("file_key"), c.otherFileKey);
        other.set(QStringLiteral("pitch"), c.otherPitch);
        EXPECT_EQ(c.matched, m_pKey->syncKey(&other.deck()));
        EXPECT_NEAR(c.pitch, get("pitch"), kEps);
        EXPECT_EQ(c.key, get("key"));
    }
    set("file_key", 0);
    other.set(QStringLiteral("file_key"), 5);
    EXPECT_FALSE(m_pKey->syncKey(&other.deck()));
    EXPECT_FALSE(m_pKey->syncKey(nullptr));
}

} // namespace
