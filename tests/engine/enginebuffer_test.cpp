// One deck played by hand through the deck driver, on files made by sox.

#include "engine/enginebuffer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "engine/reportedconditions.h"
#include "engine/soxtestfiles.h"
#include "support/allocationcounter.h"
#include "support/deckdriver/deckdriver.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "util/statstestfixture.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::test::DeckDriver;

constexpr int kSampleRate = 44100;
constexpr double kToneSeconds = 3.0;
constexpr std::size_t kFrames = 256;

using kwelo::test::readRawFloats;
using kwelo::test::runToolSpawned;
using kwelo::test::decodeWithSox;
using kwelo::test::writeSoxTone;

bool isSilent(const CSAMPLE* pSamples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        if (pSamples[i] != 0) {
            return false;
        }
    }
    return true;
}

class EngineBufferTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(m_tempDir.isValid());
    }

    // sox: a tone with noise, so that every sample differs.
    QString makeTone(const QString& name) {
        return makeToneWithChannels(name, 2, kToneSeconds);
    }

    // sox: the same tone in every channel of a file with `channels`.
    QString makeToneWithChannels(const QString& name, int channels, double seconds = 1.0) {
        const QString path = m_tempDir.filePath(name);
        return writeSoxTone(path, kSampleRate, channels, seconds) ? path : QString();
    }

    kwelo::test::TempDir m_tempDir;
};

// A deck test on the stereo tone of kToneSeconds, as a wav file.
class EngineBufferToneTest : public EngineBufferTest {
  protected:
    void SetUp() override {
        EngineBufferTest::SetUp();
        KWELO_REQUIRE_TOOLS("sox");
        m_tonePath = makeTone(QStringLiteral("tone.wav"));
        ASSERT_FALSE(m_tonePath.isEmpty());
    }

    QString m_tonePath;
};

TEST_F(EngineBufferTest, AnEmptyDeckIsSilentAndStill) {
    DeckDriver driver;
    driver.set(QStringLiteral("play"), 1);
    const std::size_t samples = driver.samplesPerCallback();
    std::vector<CSAMPLE> out(samples, 0.5f);
    driver.runCallback(out.data());
    EXPECT_TRUE(isSilent(out.data(), samples));
    EXPECT_EQ(0.0, driver.deck().getSpeed());
    EXPECT_EQ(0.0, driver.get(QStringLiteral("play")));
}

TEST_F(EngineBufferTest, AtRateOneTheDeckPlaysTheFileAsSoxDecodesIt) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeTone(QStringLiteral("tone.flac"));
    ASSERT_FALSE(path.isEmpty());
    const std::vector<CSAMPLE> expected = decodeWithSox(path);
    ASSERT_EQ(static_cast<std::size_t>(kToneSeconds * kSampleRate * 2), expected.size());

    DeckDriver driver;
    ASSERT_TRUE(driver.load(path, true));
    EXPECT_EQ(1.0, driver.get(QStringLiteral("track_loaded")));
    EXPECT_EQ(static_cast<double>(expected.size()), driver.get(QStringLiteral("track_samples")));
    const std::size_t callbacks = 100;
    const std::vector<CSAMPLE> out = driver.render(callbacks);

    // The first callback ramps in after the load's seek; from then on every
    // sample is the file's.
    const std::size_t rampSamples = driver.samplesPerCallback();
    std::size_t mismatches = 0;
    std::size_t firstMismatch = 0;
    for (std::size_t i = rampSamples; i < out.size(); ++i) {
        if (std::memcmp(&out[i], &expected[i], sizeof(CSAMPLE)) != 0 && mismatches++ == 0) {
            firstMismatch = i;
        }
    }
    EXPECT_EQ(0u, mismatches) << "first at sample " << firstMismatch;
    EXPECT_EQ(FramePos(static_cast<double>(callbacks * kFrames)), driver.deck().getPlayPos());
    EXPECT_EQ(1.0, driver.deck().getSpeed());

    const QString wav = m_tempDir.filePath(QStringLiteral("out.wav"));
    ASSERT_TRUE(DeckDriver::writeWav(wav, out, kwelo::audio::ChannelCount::stereo(),
            kwelo::audio::SampleRate(kSampleRate)));
    const std::vector<CSAMPLE> written = decodeWithSox(wav);
    ASSERT_EQ(out.size(), written.size());
    EXPECT_EQ(0, std::memcmp(out.data(), written.data(), out.size() * sizeof(CSAMPLE)));
}

TEST_F(EngineBufferToneTest, PausedSeeksLandExactlyEvenWithQuantize) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath));
    driver.set(QStringLiteral("quantize"), 1);
    const double trackFrames = kToneSeconds * kSampleRate;
    std::vector<CSAMPLE> out(driver.samplesPerCallback());

    struct Case {
        const char* how;
        double target;
        double expected;
    };
    const Case cases[] = {
            {"exact", 12345, 12345},
            {"exact", 777.5, 777.5},
            {"abs", 54321.25, 54321.25},
            {"playposition", 0.25, 0.25 * trackFrames},
            {"playposition", 1.5, trackFrames},
            {"start", 1, 0},
            {"end", 1, trackFrames},
    };
    for (const Case& c : cases) {
        const QString how = QString::fromLatin1(c.how);
        if (how == QLatin1String("exact")) {
            driver.deck().seekExact(FramePos(c.target));
        } else if (how == QLatin1String("abs")) {
            driver.deck().seekAbs(FramePos(c.target));
        } else {
            driver.set(how, c.target);
        }
        driver.runCallback(out.data());
        EXPECT_EQ(FramePos(c.expected), driver.deck().getPlayPos()) << c.how << " " << c.target;
        EXPECT_TRUE(isSilent(out.data(), out.size())) << c.how << " " << c.target;
        if (how == QLatin1String("start") || how == QLatin1String("end")) {
            driver.set(how, 0);
        }
    }
}

TEST_F(EngineBufferToneTest, TheNewerOfTwoSeeksBeforeACallbackWins) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath));
    driver.deck().seekExact(FramePos(1000));
    driver.deck().seekExact(FramePos(2000));
    EXPECT_EQ(FramePos(2000), driver.deck().queuedSeekPosition());
    driver.render(1);
    EXPECT_EQ(FramePos(2000), driver.deck().getPlayPos());
    EXPECT_FALSE(driver.deck().queuedSeekPosition().isValid());
}

TEST_F(EngineBufferToneTest, SeekingPastTheEndStopsUnlessRepeatWraps) {
    const double trackFrames = kToneSeconds * kSampleRate;
    struct Case {
        bool repeat;
        double fraction;
        double expectedPosition;
        double expectedPlay;
    };
    const Case cases[] = {
            // The end: silence in the same callback and play stops.
            {false, 1.5, trackFrames, 0},
            {false, 1.0, trackFrames, 0},
            // Repeat: playback goes on from the wrapped position.
            {true, 1.0, kFrames, 1},
    };
    for (const Case& c : cases) {
        DeckDriver driver;
        ASSERT_TRUE(driver.load(m_tonePath, true));
        driver.set(QStringLiteral("repeat"), c.repeat ? 1 : 0);
        driver.render(4);
        ASSERT_EQ(1.0, driver.get(QStringLiteral("play")));
        driver.set(QStringLiteral("playposition"), c.fraction);
        std::vector<CSAMPLE> out(driver.samplesPerCallback(), 0.5f);
        driver.runCallback(out.data());
        EXPECT_EQ(FramePos(c.expectedPosition), driver.deck().getPlayPos()) << c.repeat;
        EXPECT_EQ(c.expectedPlay, driver.get(QStringLiteral("play"))) << c.repeat;
        if (!c.repeat) {
            // After the crossfade from the old position nothing plays.
            driver.runCallback(out.data());
            EXPECT_TRUE(isSilent(out.data(), out.size()));
            // Play is refused at the end while no seek is queued.
            driver.set(QStringLiteral("play"), 1);
            EXPECT_EQ(0.0, driver.get(QStringLiteral("play")));
        }
    }
}

TEST_F(EngineBufferToneTest, ANanPlaypositionIsIgnored) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath));
    driver.deck().seekExact(FramePos(4410));
    driver.render(1);
    {
        kwelo::test::LogCapture capture;
        driver.set(QStringLiteral("playposition"), std::numeric_limits<double>::quiet_NaN());
        EXPECT_EQ(kwelo::test::reportedConditions(capture),
                QStringList{QStringLiteral("!util_isnan(fractionalPos)")});
    }
    EXPECT_FALSE(driver.deck().queuedSeekPosition().isValid());
    driver.render(1);
    EXPECT_EQ(FramePos(4410), driver.deck().getPlayPos());
}

TEST_F(EngineBufferToneTest, ABufferOfPartFramesIsReportedAndSilent) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath, true));
    driver.render(4);
    const FramePos before = driver.deck().getPlayPos();
    std::vector<CSAMPLE> out(kFrames * 2 - 1, 0.5f);
    {
        kwelo::test::LogCapture capture;
        driver.deck().process(out.data(), out.size());
        EXPECT_EQ(kwelo::test::reportedConditions(capture),
                QStringList{QStringLiteral("(bufferSize % m_channelCount) == 0")});
    }
    EXPECT_TRUE(isSilent(out.data(), out.size()));
    // Nothing was played for it.
    EXPECT_EQ(before, driver.deck().getPlayPos());
}

TEST_F(EngineBufferToneTest, EjectEmptiesTheDeck) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath, true));
    driver.render(2);
    TrackPointer pEjectedNew;
    TrackPointer pEjectedOld;
    QObject::connect(&driver.deck(), &EngineBuffer::trackLoaded, &driver.deck(),
            [&](TrackPointer pNew, TrackPointer pOld) {
                pEjectedNew = pNew;
                pEjectedOld = pOld;
            }, Qt::DirectConnection);
    driver.deck().loadTrack(TrackPointer(), kwelo::StemChannelSelection(), false, nullptr);
    EXPECT_EQ(0.0, driver.get(QStringLiteral("track_loaded")));
    EXPECT_EQ(-1.0, driver.get(QStringLiteral("track_samples")));
    EXPECT_EQ(0.0, driver.get(QStringLiteral("play")));
    EXPECT_FALSE(pEjectedNew);
    EXPECT_EQ(driver.track(), pEjectedOld);
    std::vector<CSAMPLE> out(driver.samplesPerCallback(), 0.5f);
    driver.runCallback(out.data());
    EXPECT_TRUE(isSilent(out.data(), out.size()));
}

// The reader holds a file of three channels as its first stereo pair, so
// the deck must play it as stereo.
TEST_F(EngineBufferTest, AnOddChannelCountPlaysAsStereo) {
    KWELO_REQUIRE_TOOLS("sox");
    const QString path = makeToneWithChannels(QStringLiteral("three.wav"), 3);
    ASSERT_FALSE(path.isEmpty());
    const std::vector<CSAMPLE> decoded = decodeWithSox(path);
    ASSERT_EQ(static_cast<std::size_t>(kSampleRate * 3), decoded.size());
    std::vector<CSAMPLE> expected;
    for (std::size_t frame = 0; frame < decoded.size() / 3; ++frame) {
        expected.push_back(decoded[frame * 3]);
        expected.push_back(decoded[frame * 3 + 1]);
    }
    DeckDriver::Options options;
    options.maxChannels = kwelo::audio::ChannelCount(8);
    DeckDriver driver(options);
    ASSERT_TRUE(driver.load(path, true));
    EXPECT_EQ(2, driver.deck().getChannelCount());
    const std::vector<CSAMPLE> out = driver.render(20);
    ASSERT_EQ(20 * kFrames * 2, out.size());
    const std::size_t rampSamples = kFrames * 2;
    EXPECT_EQ(0, std::memcmp(out.data() + rampSamples, expected.data() + rampSamples,
                         (out.size() - rampSamples) * sizeof(CSAMPLE)));
}

// Slip mode: the background position runs on at the speed slip started
// with while the deck jumps around; leaving slip mode lands on it, rounded
// to a whole frame.
TEST_F(EngineBufferToneTest, LeavingSlipModeReturnsToTheRoundedBackgroundPosition) {
    constexpr double kRate = 1.05;
    constexpr int kSlipCallbacks = 10;
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath, true));
    driver.set(QStringLiteral("rate_ratio"), kRate);
    driver.render(4);
    const double slipStart = driver.deck().getPlayPos().value();
    driver.set(QStringLiteral("slip_enabled"), 1);
    driver.render(kSlipCallbacks / 2);
    driver.deck().seekExact(FramePos(90000));
    driver.render(kSlipCallbacks / 2);
    EXPECT_GT(driver.deck().getPlayPos().value(), 90000);
    driver.set(QStringLiteral("play"), 0);
    driver.set(QStringLiteral("slip_enabled"), 0);
    driver.render(1);
    const double background = slipStart + kSlipCallbacks * kFrames * kRate;
    ASSERT_NE(std::round(background), background);
    EXPECT_EQ(FramePos(std::round(background)), driver.deck().getPlayPos());
}

// Stopping continues the old audio for one buffer, then the deck is silent
// and still.
TEST_F(EngineBufferToneTest, PausingPlaysOutOneBufferThenSilence) {
    const std::vector<CSAMPLE> expected = decodeWithSox(m_tonePath);
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath, true));
    driver.render(4);
    const FramePos stoppedAt = driver.deck().getPlayPos();
    driver.set(QStringLiteral("play"), 0);
    const std::vector<CSAMPLE> out = driver.render(3);
    const std::size_t samples = driver.samplesPerCallback();
    // The first paused buffer is the file's continuation, unfaded.
    EXPECT_EQ(0, std::memcmp(out.data(), expected.data() + 4 * samples,
                         samples * sizeof(CSAMPLE)));
    EXPECT_TRUE(isSilent(out.data() + samples, 2 * samples));
    EXPECT_EQ(stoppedAt, driver.deck().getPlayPos());
    EXPECT_EQ(0.0, driver.deck().getSpeed());
}

TEST_F(EngineBufferToneTest, PassthroughStopsPlayAndRefusesIt) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath, true));
    driver.render(2);
    driver.set(QStringLiteral("passthrough"), 1);
    EXPECT_EQ(0.0, driver.get(QStringLiteral("play")));
    driver.set(QStringLiteral("play"), 1);
    EXPECT_EQ(0.0, driver.get(QStringLiteral("play")));
    driver.set(QStringLiteral("passthrough"), 0);
    EXPECT_EQ(0.0, driver.get(QStringLiteral("play")));
    driver.set(QStringLiteral("play"), 1);
    EXPECT_EQ(1.0, driver.get(QStringLiteral("play")));
}

// A deck loaded with another to clone from starts where the other plays;
// no phase correction follows.
TEST_F(EngineBufferToneTest, ACloneStartsWhereTheOtherDeckIs) {
    DeckDriver first;
    ASSERT_TRUE(first.load(m_tonePath, true));
    first.render(40);
    const FramePos otherPosition = first.deck().getExactPlayPos();
    ASSERT_TRUE(otherPosition.isValid());
    EXPECT_NEAR(first.deck().getPlayPos().value(), otherPosition.value(), 1e-6);

    DeckDriver::Options options;
    options.group = QStringLiteral("[Channel2]");
    DeckDriver second(options);
    ASSERT_TRUE(second.load(m_tonePath, false, first.channel()));
    second.render(1);
    EXPECT_EQ(otherPosition, second.deck().getPlayPos());
    EXPECT_FALSE(second.deck().queuedSeekPosition().isValid());
}

TEST_F(EngineBufferToneTest, AFailedLoadLeavesTheDeckEmpty) {
    const QString notAudio = m_tempDir.filePath(QStringLiteral("notes.wav"));
    {
        QFile file(notAudio);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are not samples\n");
    }
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath, true));
    driver.render(2);
    QString reason;
    QObject::connect(&driver.deck(), &EngineBuffer::trackLoadFailed, &driver.deck(),
            [&](TrackPointer, const QString& text) { reason = text; }, Qt::DirectConnection);
    EXPECT_FALSE(driver.load(notAudio, true));
    EXPECT_FALSE(reason.isEmpty());
    EXPECT_EQ(0.0, driver.get(QStringLiteral("track_loaded")));
    EXPECT_EQ(-1.0, driver.get(QStringLiteral("track_samples")));
    EXPECT_EQ(0.0, driver.get(QStringLiteral("play")));
    EXPECT_FALSE(driver.deck().getLoadedTrack());
    std::vector<CSAMPLE> out(driver.samplesPerCallback(), 0.5f);
    driver.runCallback(out.data());
    EXPECT_TRUE(isSilent(out.data(), out.size()));
}

// Turning key lock on while playing switches to the time stretcher with
// exactly one buffer of crossfade from the old scaler: the buffers after it
// are what the stretcher renders when it starts at that position.
TEST_F(EngineBufferToneTest, AScalerSwitchWhilePlayingCrossfadesOneBuffer) {
    const std::vector<CSAMPLE> file = decodeWithSox(m_tonePath);
    constexpr std::size_t kBefore = 4;
    constexpr std::size_t kAfter = 6;
    const FramePos switchPosition(static_cast<double>(kBefore * kFrames));

    DeckDriver switching;
    ASSERT_TRUE(switching.load(m_tonePath, true));
    switching.render(kBefore);
    ASSERT_EQ(switchPosition, switching.deck().getPlayPos());
    switching.set(QStringLiteral("keylock"), 1);
    const std::vector<CSAMPLE> switched = switching.render(kAfter);

    DeckDriver::Options options;
    options.group = QStringLiteral("[Channel2]");
    DeckDriver starting(options);
    ASSERT_TRUE(starting.load(m_tonePath));
    starting.deck().seekExact(switchPosition);
    starting.render(1);
    starting.set(QStringLiteral("keylock"), 1);
    starting.set(QStringLiteral("play"), 1);
    const std::vector<CSAMPLE> stretched = starting.render(kAfter);

    const std::size_t samples = switching.samplesPerCallback();
    // The switch buffer starts with the old audio and ends near the new.
    const CSAMPLE* const pFileAtSwitch = file.data() + kBefore * samples;
    EXPECT_EQ(pFileAtSwitch[0], switched[0]);
    EXPECT_EQ(pFileAtSwitch[1], switched[1]);
    EXPECT_NE(0, std::memcmp(switched.data(), stretched.data(), samples * sizeof(CSAMPLE)));
    // Every later buffer is the stretcher's alone.
    EXPECT_EQ(0, std::memcmp(switched.data() + samples, stretched.data() + samples,
                         (kAfter - 1) * samples * sizeof(CSAMPLE)));
}

// A controller thread presses play and asks the deck's speed and position
// while the engine thread plays: under ThreadSanitizer a plain engine-thread
// field read from there is a race.
TEST_F(EngineBufferToneTest, PlayAndPositionFromAnotherThreadWhileItPlays) {
    DeckDriver driver;
    ASSERT_TRUE(driver.load(m_tonePath, true));
    // The first callback places the new track.
    driver.render(1);
    const double trackFrames = kToneSeconds * kSampleRate;
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::thread controller([&] {
        for (int i = 0; !done.load(); ++i) {
            driver.set(QStringLiteral("play"), i % 2 == 0 ? 1 : 0);
            const FramePos position = driver.deck().getPlayPos();
            const double speed = driver.deck().getSpeed();
            if (!position.isValid() || position.value() < 0 ||
                    position.value() > trackFrames || !std::isfinite(speed)) {
                badReads.fetch_add(1);
            }
        }
        driver.set(QStringLiteral("play"), 1);
    });
    std::vector<CSAMPLE> out(driver.samplesPerCallback());
    for (int i = 0; i < 200; ++i) {
        driver.runCallback(out.data());
    }
    done.store(true);
    controller.join();
    EXPECT_EQ(0, badReads.load());
    const FramePos before = driver.deck().getPlayPos();
    driver.render(2);
    EXPECT_EQ(1.0, driver.get(QStringLiteral("play")));
    EXPECT_LT(before, driver.deck().getPlayPos());
    EXPECT_NE(0.0, driver.deck().getSpeed());
}

TEST_F(EngineBufferToneTest, PlayingMakesNoHeapAllocationsAfterWarmUp) {
    struct Case {
        double rate;
        bool keylock;
    };
    for (const Case& c : {Case{1.0, false}, Case{1.05, false}, Case{1.05, true}}) {
        DeckDriver driver;
        ASSERT_TRUE(driver.load(m_tonePath, true));
        driver.set(QStringLiteral("rate_ratio"), c.rate);
        driver.set(QStringLiteral("keylock"), c.keylock ? 1 : 0);
        std::vector<CSAMPLE> out(driver.samplesPerCallback());
        for (int i = 0; i < 20; ++i) {
            driver.runCallback(out.data());
        }
        const kwelo::test::ScopedAllocationCounter counter;
        for (int i = 0; i < 100; ++i) {
            if (i % 10 == 5) {
                // A jump while playing: crossfade, read-ahead reset, notices.
                driver.deck().seekExact(FramePos(1000 + 7 * i));
            }
            driver.deck().process(out.data(), out.size());
            driver.deck().postProcess(out.size());
        }
        EXPECT_EQ(0u, counter.allocations()) << c.rate << " " << c.keylock;
        EXPECT_EQ(0u, counter.frees()) << c.rate << " " << c.keylock;
    }
}

} // namespace

namespace {

class EngineBufferStatsTest : public kwelo::test::StatsTestFixture {};

// With statistics asked for, every callback that renders the loaded track
// under the pause lock is timed; an empty deck's callbacks are not.
TEST_F(EngineBufferStatsTest, TheLockedRenderingIsTimed) {
    KWELO_REQUIRE_TOOLS("sox");
    kwelo::test::TempDir dir;
    const QString path = dir.filePath(QStringLiteral("tone.wav"));
    ASSERT_TRUE(writeSoxTone(path, kSampleRate, 2, 1.0));
    setCommandLine({QStringLiteral("--stats")});
    createCollector();
    {
        DeckDriver driver;
        driver.render(3);
        ASSERT_TRUE(driver.load(path, true));
        driver.render(5);
    }
    const QStringList all = section(destroyCollector(), QStringLiteral("ALL STATS"));
    const QString prefix = QStringLiteral("Stat(\"EngineBuffer::process_pauselock\",\"count=5,");
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const QString& line) {
        return line.startsWith(prefix);
    })) << all.join(QLatin1Char('\n')).toStdString();
}

} // namespace
