#include "engine/enginetalkoverducking.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "support/allocationcounter.h"
#include "support/tempdir.h"
#include "util/realtime.h"

namespace {

const QString kGroup = QStringLiteral("[Master]");
const ConfigKey kStrengthKey(kGroup, QStringLiteral("duckStrength"));
const ConfigKey kModeKey(kGroup, QStringLiteral("talkoverDucking"));
const ConfigKey kModeSetting(kGroup, QStringLiteral("duckMode"));
const ConfigKey kSampleRateKey(QStringLiteral("[App]"), QStringLiteral("samplerate"));

constexpr int kFrames = 100;
constexpr double kTolerance = 1e-6;

// At 44.1 kHz: attack 0.05 s = 2205 frames, decay 0.5 s = 22050 frames; the
// ratio moves by the strength over each. Strength 0.9, 100 frames:
constexpr double kAttackStep = 100 * 0.9 / 2205;  // 0.040816
constexpr double kDecayStep = 100 * 0.9 / 22050;  // 0.0040816

class EngineTalkoverDuckingTest : public testing::Test {
  protected:
    void SetUp() override {
        m_pConfig = std::make_shared<UserSettings>(
                m_dir.filePath(QStringLiteral("kwelo.cfg")), m_dir.path(), m_dir.path());
        m_pSampleRate = std::make_unique<ControlObject>(kSampleRateKey);
        m_pSampleRate->set(44100);
    }

    void makeDucking() {
        // The old controls go first: a key has one owner at a time.
        m_pDucking.reset();
        m_pDucking = std::make_unique<EngineTalkoverDucking>(m_pConfig, kGroup);
    }

    // The key the mixer would give: a whole callback of one stereo frame
    // repeated.
    void keyFrame(CSAMPLE left, CSAMPLE right) {
        std::vector<CSAMPLE> key(2 * kFrames);
        for (int f = 0; f < kFrames; ++f) {
            key[2 * f] = left;
            key[2 * f + 1] = right;
        }
        m_pDucking->processKey(key.data(), key.size());
    }

    kwelo::test::TempDir m_dir;
    UserSettingsPointer m_pConfig;
    std::unique_ptr<ControlObject> m_pSampleRate;
    std::unique_ptr<EngineTalkoverDucking> m_pDucking;
};

TEST_F(EngineTalkoverDuckingTest, ControlsStartFromTheSettingsOrTheirDefaults) {
    makeDucking();
    EXPECT_DOUBLE_EQ(0.9, ControlObject::get(kStrengthKey));
    EXPECT_EQ(1.0, ControlObject::get(kModeKey));
    m_pDucking.reset();

    m_pConfig->setValue(kStrengthKey, 50);
    m_pConfig->setValue(kModeSetting, 2);
    makeDucking();
    EXPECT_DOUBLE_EQ(0.5, ControlObject::get(kStrengthKey));
    EXPECT_EQ(2.0, ControlObject::get(kModeKey));
}

TEST_F(EngineTalkoverDuckingTest, ChangesAreStoredInTheSettings) {
    makeDucking();
    ControlObject::set(kStrengthKey, 0.25);
    EXPECT_DOUBLE_EQ(25.0, m_pConfig->getValue<double>(kStrengthKey, -1));
    ControlObject::set(kModeKey, 0);
    EXPECT_EQ(0, m_pConfig->getValue<int>(kModeSetting, -1));
    m_pConfig->setValue(kModeSetting, 7);
    m_pDucking.reset();
    EXPECT_EQ(0, m_pConfig->getValue<int>(kModeSetting, -1));
}

// Each row: mode, the key the mixer gives in each of four callbacks, and the
// music gain of each.
TEST_F(EngineTalkoverDuckingTest, ModesDuckTheMusicByTheKey) {
    enum class Key { Silent, Voice, Quiet, NegativeLoud, ManualOn, ManualOff };
    struct Case {
        const char* name;
        int mode;
        double strength;
        std::vector<Key> keys;
        std::vector<double> gains;
    };
    const Case cases[] = {
            {"off: never ducks, the ratio stays", 0, 0.9, {Key::ManualOn, Key::Voice, Key::Voice},
                    {1.0, 1.0, 1.0}},
            {"automatic: a voice ducks to the strength, then the music recovers", 1, 0.9,
                    {Key::Voice, Key::Voice, Key::Voice, Key::Silent, Key::Silent},
                    {1 - kAttackStep, 1 - 2 * kAttackStep, 0.9, 0.9 + kDecayStep,
                            0.9 + 2 * kDecayStep}},
            // (0.3 - 0.2) / 2 = 0.05 and (-0.5 - 0.5) / 2 are below 0.1
            {"automatic: a quiet or negative key never ducks", 1, 0.9,
                    {Key::Quiet, Key::NegativeLoud, Key::Silent}, {1.0, 1.0, 1.0}},
            {"manual: an active talkover channel ducks whatever its level", 2, 0.9,
                    {Key::ManualOn, Key::ManualOn, Key::ManualOff},
                    {1 - kAttackStep, 1 - 2 * kAttackStep, 1 - 2 * kAttackStep + kDecayStep}},
            {"strength 1: no audible effect", 2, 1.0,
                    {Key::ManualOn, Key::ManualOn, Key::ManualOff}, {1.0, 1.0, 1.0}},
            {"strength 1, automatic", 1, 1.0, {Key::Voice, Key::Voice}, {1.0, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeDucking();
        ControlObject::set(kStrengthKey, c.strength);
        ControlObject::set(kModeKey, c.mode);
        for (std::size_t i = 0; i < c.keys.size(); ++i) {
            switch (c.keys[i]) {
                case Key::Silent:
                    keyFrame(0.0f, 0.0f);
                    break;
                case Key::Voice:
                    keyFrame(0.15f, 0.15f);
                    break;
                case Key::Quiet:
                    keyFrame(0.3f, -0.2f);
                    break;
                case Key::NegativeLoud:
                    keyFrame(-0.5f, -0.5f);
                    break;
                case Key::ManualOn:
                    m_pDucking->setAboveThreshold(true);
                    break;
                case Key::ManualOff:
                    m_pDucking->setAboveThreshold(false);
                    break;
            }
            EXPECT_NEAR(c.gains[i], m_pDucking->getGain(kFrames), kTolerance) << "callback " << i;
        }
    }
}

// Mode 0 must not advance the ratio behind the scenes: switching to manual
// afterwards starts from 1.
TEST_F(EngineTalkoverDuckingTest, OffModeLeavesTheRatioWhereItWas) {
    makeDucking();
    ControlObject::set(kModeKey, 0);
    m_pDucking->setAboveThreshold(true);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(1.0f, m_pDucking->getGain(kFrames));
    }
    ControlObject::set(kModeKey, 2);
    EXPECT_NEAR(1 - kAttackStep, m_pDucking->getGain(kFrames), kTolerance);
}

TEST_F(EngineTalkoverDuckingTest, NewStrengthAndSampleRateChangeTheRates) {
    makeDucking();
    ControlObject::set(kModeKey, 2);
    m_pDucking->setAboveThreshold(true);
    for (int i = 0; i < 3; ++i) {
        m_pDucking->getGain(kFrames);
    }
    ASSERT_NEAR(0.9, m_pDucking->getGain(kFrames), kTolerance);
    // Strength 0.5: 0.5 / 2205 per frame towards 0.5.
    ControlObject::set(kStrengthKey, 0.5);
    EXPECT_NEAR(0.9 - 100 * 0.5 / 2205, m_pDucking->getGain(kFrames), kTolerance);
    // 48 kHz: attack 2400 frames.
    m_pSampleRate->set(48000);
    EXPECT_NEAR(
            0.9 - 100 * 0.5 / 2205 - 100 * 0.5 / 2400, m_pDucking->getGain(kFrames), kTolerance);
}

// Strength 0 still moves the ratio by the smallest step per frame.
TEST(EngineSideChainCompressorTest, ZeroStrengthMovesByTheSmallestRate) {
    EngineSideChainCompressor compressor(kGroup);
    compressor.setParameters(0.1f, 0.0f, 2205, 22050);
    compressor.setAboveThreshold(true);
    EXPECT_NEAR(1.0 - 10 * 0.005, compressor.calculateCompressedGain(10), kTolerance);
    // Instant attack (time 0) moves by the strength itself per frame.
    EngineSideChainCompressor instant(kGroup);
    instant.setParameters(0.1f, 0.5f, 0, 0);
    instant.setAboveThreshold(true);
    EXPECT_NEAR(0.5, instant.calculateCompressedGain(1), kTolerance);
    // A single sample is no frame: the key stays below.
    const CSAMPLE loud = 1.0f;
    instant.processKey(&loud, 1);
    EXPECT_NEAR(1.0, instant.calculateCompressedGain(1), kTolerance);
}

TEST_F(EngineTalkoverDuckingTest, GainAllocatesNothingAfterWarmUp) {
    makeDucking();
    ControlObject::set(kModeKey, 1);
    std::vector<CSAMPLE> key(1024, 0.5f);
    m_pDucking->processKey(key.data(), key.size());
    m_pDucking->getGain(512);
    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 50; ++i) {
        key.assign(key.size(), i % 3 ? 0.5f : 0.0f);
        m_pDucking->processKey(key.data(), key.size());
        m_pDucking->getGain(512);
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

}  // namespace

namespace {

// Strength and sample rate change on other threads while the engine asks
// for gains: clean under ThreadSanitizer, and the gain stays within 0..1.
TEST_F(EngineTalkoverDuckingTest, ParametersChangeFromAnotherThreadWhileDucking) {
    makeDucking();
    ControlObject::set(kModeKey, 2);
    std::atomic<bool> done{false};
    std::thread changer([this, &done] {
        for (int i = 0; !done.load(); ++i) {
            ControlObject::set(kStrengthKey, (i % 10) / 10.0);
            m_pSampleRate->set(i % 2 ? 44100 : 48000);
        }
    });
    {
        kwelo::realtime::ScopedEngineThread engineThread;
        for (int callback = 0; callback < 20000; ++callback) {
            m_pDucking->setAboveThreshold(callback % 50 < 25);
            const CSAMPLE gain = m_pDucking->getGain(64);
            ASSERT_GE(gain, 0.0f);
            ASSERT_LE(gain, 1.0f + 64 * 0.9f / 2205);
        }
    }
    done.store(true);
    changer.join();
}

}  // namespace
