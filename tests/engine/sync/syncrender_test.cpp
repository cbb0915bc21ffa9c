// Sync through the whole engine: two decks in the render tool's mixer, on
// click tracks made by sox.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "engine/controls/bpmcontrol.h"
#include "engine/enginebuffer.h"
#include "engine/enginemixer.h"
#include "engine/sync/enginesync.h"
#include "mixdriver.h"
#include "support/allocationcounter.h"
#include "support/requiredtools.h"
#include "support/toolrunner.h"
#include "track/beats.h"
#include "track/track.h"
#include "util/realtime.h"

namespace {

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;
using kwelo::rendermix::MixDriver;
using kwelo::rendermix::MixSetup;
using kwelo::rendermix::Output;
using kwelo::test::runToolSpawned;

constexpr int kSampleRate = 44100;
constexpr std::size_t kCallbackFrames = 256;
constexpr int kClickFrames = 44;
constexpr float kClickThreshold = 0.25f;
// One millisecond.
constexpr double kMaxOnsetDistance = kSampleRate / 1000.0;

const QString kDeck1 = QStringLiteral("[Channel1]");
const QString kDeck2 = QStringLiteral("[Channel2]");

std::size_t callbacksFor(double seconds) {
    return static_cast<std::size_t>(seconds * kSampleRate / kCallbackFrames);
}

class SyncRenderTest : public testing::Test {
  protected:
    void SetUp() override {
        KWELO_REQUIRE_TOOLS("sox");
        ASSERT_TRUE(m_dir.isValid());
        // Deck 1 clicks on the left only, deck 2 on the right only, so the
        // main output's two channels tell the decks apart.
        m_track120 = makeClickTrack(QStringLiteral("click120.wav"), 120, QStringLiteral("0"), 40);
        m_track125 = makeClickTrack(QStringLiteral("click125.wav"), 125, QStringLiteral("1"), 40);
        ASSERT_FALSE(m_track120.isEmpty());
        ASSERT_FALSE(m_track125.isEmpty());
        m_setup.decks = 2;
        m_setup.sampleRate = SampleRate(kSampleRate);
        m_setup.bufferFrames = kCallbackFrames;
    }

    // A 1 kHz square click at every beat in one channel, silence in the
    // other; at the file's rate and without dither.
    QString makeClickTrack(const QString& name, int bpm, const QString& silentChannel, int beats) {
        const int beatFrames = kSampleRate * 60 / bpm;
        const QString path = m_dir.filePath(name);
        const QStringList remix = silentChannel == QStringLiteral("0")
                ? QStringList{QStringLiteral("1"), QStringLiteral("0")}
                : QStringList{QStringLiteral("0"), QStringLiteral("1")};
        QStringList arguments{QStringLiteral("-D"), QStringLiteral("-r"),
                QString::number(kSampleRate), QStringLiteral("-c"), QStringLiteral("1"),
                QStringLiteral("-n"), QStringLiteral("-b"), QStringLiteral("16"), path,
                QStringLiteral("synth"), QStringLiteral("%1s").arg(kClickFrames),
                QStringLiteral("square"), QStringLiteral("1000"), QStringLiteral("vol"),
                QStringLiteral("0.5"), QStringLiteral("pad"), QStringLiteral("0"),
                QStringLiteral("%1s").arg(beatFrames - kClickFrames), QStringLiteral("repeat"),
                QString::number(beats - 1), QStringLiteral("remix")};
        arguments += remix;
        return runToolSpawned(QStringLiteral("sox"), arguments) ? path : QString();
    }

    // Loads the file and gives its track a constant grid from frame 0, as
    // the analysis would.
    static void loadWithGrid(MixDriver* pDriver, const QString& group, const QString& path,
            double bpm) {
        QString error;
        ASSERT_TRUE(pDriver->load(group, path, &error)) << error.toStdString();
        const TrackPointer pTrack = pDriver->engineBuffer(group)->getLoadedTrack();
        ASSERT_TRUE(pTrack);
        ASSERT_TRUE(pTrack->trySetBeats(kwelo::Beats::fromConstTempo(
                SampleRate(kSampleRate), FramePos(0), kwelo::Bpm(bpm))));
    }

    static double get(const QString& group, const char* item) {
        return ControlObject::get(ConfigKey(group, QString::fromLatin1(item)));
    }
    static void set(MixDriver* pDriver, const QString& group, const char* item, double value) {
        ASSERT_TRUE(pDriver->set(group, QString::fromLatin1(item), value)) << item;
    }

    static void run(MixDriver* pDriver, std::size_t callbacks) {
        for (std::size_t i = 0; i < callbacks; ++i) {
            pDriver->runCallback();
        }
    }
    // The main output of the callbacks, channel by channel.
    static void render(MixDriver* pDriver, std::size_t callbacks, std::vector<float>* pLeft,
            std::vector<float>* pRight) {
        for (std::size_t i = 0; i < callbacks; ++i) {
            pDriver->runCallback();
            const std::span<const CSAMPLE> samples = pDriver->output(Output::Main);
            for (std::size_t s = 0; s + 1 < samples.size(); s += 2) {
                pLeft->push_back(samples[s]);
                pRight->push_back(samples[s + 1]);
            }
        }
    }

    QTemporaryDir m_dir;
    QString m_track120;
    QString m_track125;
    MixSetup m_setup;
};

// Frames where the signal rises above the threshold after a quiet stretch.
std::vector<double> onsets(const std::vector<float>& samples) {
    std::vector<double> result;
    std::size_t quiet = 4 * kClickFrames;
    for (std::size_t frame = 0; frame < samples.size(); ++frame) {
        if (std::fabs(samples[frame]) < kClickThreshold) {
            ++quiet;
            continue;
        }
        if (quiet > 2 * kClickFrames) {
            result.push_back(static_cast<double>(frame));
        }
        quiet = 0;
    }
    return result;
}

// Deck 1 plays at its own 120 BPM; deck 2 (125 BPM, quantize on) enables
// sync while playing: it takes deck 1's tempo and seeks into its phase, and
// from then on every click of deck 2 falls within a millisecond of one of
// deck 1's.
TEST_F(SyncRenderTest, aSyncedDeckPlaysInTempoAndPhaseWithTheOther) {
    MixDriver driver(m_setup);
    loadWithGrid(&driver, kDeck1, m_track120, 120);
    loadWithGrid(&driver, kDeck2, m_track125, 125);
    run(&driver, 1);
    ASSERT_EQ(120, get(kDeck1, "bpm"));
    ASSERT_EQ(125, get(kDeck2, "bpm"));

    set(&driver, kDeck1, "play", 1);
    run(&driver, callbacksFor(0.3));
    // Deck 2 starts in phase (quantize) and drifts ahead at its own tempo
    // for about a tenth of a beat.
    set(&driver, kDeck2, "quantize", 1);
    set(&driver, kDeck2, "play", 1);
    run(&driver, callbacksFor(1.2));
    set(&driver, kDeck2, "sync_enabled", 1);
    run(&driver, 2);

    EXPECT_EQ(1, get(kDeck2, "sync_enabled"));
    EXPECT_EQ(0, get(kDeck1, "sync_enabled"));
    EXPECT_DOUBLE_EQ(0.96, get(kDeck2, "rate_ratio"));
    EXPECT_EQ(1, get(kDeck1, "rate_ratio"));

    // The phase seek aligns at once: deck 2 leads (deck 1 is not in sync),
    // so nothing else would close the distance.
    run(&driver, callbacksFor(0.1));
    std::vector<float> left;
    std::vector<float> right;
    render(&driver, callbacksFor(8.0), &left, &right);
    const std::vector<double> deck1 = onsets(left);
    const std::vector<double> deck2 = onsets(right);
    ASSERT_GE(deck1.size(), 15u);
    ASSERT_GE(deck2.size(), 15u);
    for (const double onset : deck2) {
        const auto nearest = std::min_element(deck1.begin(), deck1.end(),
                [onset](double a, double b) { return std::fabs(a - onset) < std::fabs(b - onset); });
        EXPECT_LE(std::fabs(*nearest - onset), kMaxOnsetDistance) << "deck 2 click at " << onset;
    }
}

// The leader and mode controls through the engine: a soft leader asked to
// lead stays soft; "sync_mode" 7 reads as None and ends sync; passthrough
// refuses sync and ends it.
TEST_F(SyncRenderTest, modeRequestsThroughTheDeck) {
    MixDriver driver(m_setup);
    loadWithGrid(&driver, kDeck1, m_track120, 120);
    run(&driver, 1);
    set(&driver, kDeck1, "play", 1);
    run(&driver, 4);

    set(&driver, kDeck1, "sync_leader", 1);
    run(&driver, 2);
    EXPECT_EQ(1, get(kDeck1, "sync_leader"));
    EXPECT_EQ(static_cast<double>(SyncMode::LeaderSoft), get(kDeck1, "sync_mode"));
    set(&driver, kDeck1, "sync_leader", 2);
    run(&driver, 2);
    EXPECT_EQ(1, get(kDeck1, "sync_leader"));
    EXPECT_EQ(driver.mixer().getChannel(kDeck1), driver.mixer().getEngineSync()->getLeaderChannel());

    set(&driver, kDeck1, "sync_mode", 7);
    run(&driver, 2);
    EXPECT_EQ(0, get(kDeck1, "sync_mode"));
    EXPECT_EQ(0, get(kDeck1, "sync_enabled"));
    EXPECT_EQ(nullptr, driver.mixer().getEngineSync()->getLeaderSyncable());

    // Shown as the deck shows passthrough with an input configured.
    ControlObject* const pPassthrough =
            ControlObject::getControl(ConfigKey(kDeck1, QStringLiteral("passthrough")));
    ASSERT_TRUE(pPassthrough);
    pPassthrough->setAndConfirm(1);
    set(&driver, kDeck1, "sync_enabled", 1);
    run(&driver, 2);
    EXPECT_EQ(0, get(kDeck1, "sync_enabled"));
    pPassthrough->setAndConfirm(0);
    set(&driver, kDeck1, "sync_enabled", 1);
    run(&driver, 2);
    EXPECT_EQ(1, get(kDeck1, "sync_enabled"));
    pPassthrough->setAndConfirm(1);
    run(&driver, 2);
    EXPECT_EQ(0, get(kDeck1, "sync_enabled"));
}

// Once two synced decks play, the engine thread's sync work allocates
// nothing.
TEST_F(SyncRenderTest, syncedCallbacksAllocateNothing) {
    MixDriver driver(m_setup);
    loadWithGrid(&driver, kDeck1, m_track120, 120);
    loadWithGrid(&driver, kDeck2, m_track125, 125);
    run(&driver, 1);
    for (const QString& group : {kDeck1, kDeck2}) {
        set(&driver, group, "quantize", 1);
        set(&driver, group, "play", 1);
    }
    run(&driver, 2);
    set(&driver, kDeck1, "sync_enabled", 1);
    set(&driver, kDeck2, "sync_enabled", 1);
    run(&driver, callbacksFor(0.5));
    ASSERT_EQ(1, get(kDeck2, "sync_enabled"));

    // The mixer's callbacks alone: the driver's own cache wait allocates.
    const kwelo::realtime::ScopedEngineThread engineThread;
    const kwelo::test::ScopedAllocationCounter counter;
    for (std::size_t i = 0; i < callbacksFor(2.0); ++i) {
        driver.mixer().process(driver.samplesPerCallback());
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
    EXPECT_EQ(1, get(kDeck2, "sync_enabled"));
}

// An interface thread toggles sync and writes "pitch" and "rate_ratio"
// while another thread runs the callbacks. Under ThreadSanitizer this shows
// the coordinator's state is only changed by the engine thread.
TEST_F(SyncRenderTest, SyncThreadsInterfaceTogglesWhileTheEngineRuns) {
    MixDriver driver(m_setup);
    loadWithGrid(&driver, kDeck1, m_track120, 120);
    loadWithGrid(&driver, kDeck2, m_track125, 125);
    run(&driver, 1);
    for (const QString& group : {kDeck1, kDeck2}) {
        set(&driver, group, "quantize", 1);
        set(&driver, group, "play", 1);
    }

    std::atomic<bool> done{false};
    std::atomic<int> callbacks{0};
    std::thread engine([&] {
        while (!done.load()) {
            driver.runCallback();
            callbacks.fetch_add(1);
        }
    });
    std::mt19937 random(7);
    std::uniform_real_distribution<double> pitch(-3.0, 3.0);
    std::uniform_real_distribution<double> rate(0.9, 1.1);
    constexpr int kToggles = 400;
    for (int i = 0; i < kToggles; ++i) {
        const QString& group = i % 2 ? kDeck2 : kDeck1;
        ControlObject::set(ConfigKey(group, QStringLiteral("sync_enabled")), i % 4 < 2 ? 1 : 0);
        ControlObject::set(ConfigKey(group, QStringLiteral("pitch")), pitch(random));
        ControlObject::set(ConfigKey(group, QStringLiteral("rate_ratio")), rate(random));
        if (i % 50 == 0) {
            ControlObject::set(ConfigKey(group, QStringLiteral("play")), 0);
            ControlObject::set(ConfigKey(group, QStringLiteral("play")), 1);
        }
        std::this_thread::yield();
    }
    for (const QString& group : {kDeck1, kDeck2}) {
        ControlObject::set(ConfigKey(group, QStringLiteral("sync_enabled")), 0);
    }
    // Two more callbacks carry the last requests out.
    const int seen = callbacks.load();
    while (callbacks.load() < seen + 2) {
        std::this_thread::yield();
    }
    done.store(true);
    engine.join();

    EXPECT_GT(callbacks.load(), 2);
    EXPECT_EQ(0, get(kDeck1, "sync_enabled"));
    EXPECT_EQ(0, get(kDeck2, "sync_enabled"));
    EXPECT_EQ(nullptr, driver.mixer().getEngineSync()->getLeaderSyncable());
}

// The phase lookups of a control thread ask the sync target's channel and
// deck, which the engine thread updates meanwhile; once the engine stops, the
// aligned grid of deck 2 is in phase with deck 1.
TEST_F(SyncRenderTest, SyncThreadsPhaseLookupsWhileTheEngineRuns) {
    MixDriver driver(m_setup);
    loadWithGrid(&driver, kDeck1, m_track120, 120);
    loadWithGrid(&driver, kDeck2, m_track125, 125);
    set(&driver, kDeck1, "play", 1);
    run(&driver, 2);

    std::atomic<bool> done{false};
    std::atomic<int> callbacks{0};
    std::thread engine([&] {
        while (!done.load()) {
            driver.runCallback();
            callbacks.fetch_add(1);
        }
    });
    const ConfigKey alignKey(kDeck2, QStringLiteral("beats_translate_match_alignment"));
    constexpr int kPresses = 100;
    for (int i = 0; i < kPresses; ++i) {
        ControlObject::set(alignKey, 1);
        ControlObject::set(alignKey, 0);
        std::this_thread::yield();
    }
    const int seen = callbacks.load();
    while (callbacks.load() < seen + 2) {
        std::this_thread::yield();
    }
    done.store(true);
    engine.join();

    ControlObject::set(alignKey, 1);
    ControlObject::set(alignKey, 0);
    EngineBuffer* const pDeck2 = driver.engineBuffer(kDeck2);
    const double offset = pDeck2->getBpmControl()->getPhaseOffset(pDeck2->getPlayPos());
    EXPECT_NEAR(0.0, offset, 1.0);
}

} // namespace
