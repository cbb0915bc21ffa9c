// The deck channel playing real files: stem files made by our stem script
// with ffmpeg (ffmpeg's own decode of each stem is the reference) and a
// stereo file made by sox.

#include "engine/channels/enginedeck.h"

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "control/controlobject.h"
#include "engine/cachingreader/cachingreader.h"
#include "engine/channelhandle.h"
#include "engine/channels/channeltestenvironment.h"
#include "engine/engine.h"
#include "engine/enginebuffer.h"
#include "engine/engineworkerscheduler.h"
#include "engine/soxtestfiles.h"
#include "soundio/audiopath.h"
#include "sources/soundsourceproxy.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "support/requiredtools.h"
#include "support/tempdir.h"
#include "support/toolrunner.h"
#include "track/track.h"
#include "util/realtime.h"

namespace {

using kwelo::test::ChannelTestEnvironment;
using kwelo::test::LogCapture;

constexpr int kSampleRate = 44100;
constexpr std::size_t kFrames = 256;
constexpr std::size_t kSamples = kFrames * 2;
constexpr int kStems = 4;
constexpr auto kTimeout = std::chrono::seconds(30);
// ALAC is lossless: the deck's stems are ffmpeg's samples.
constexpr float kTolerance = 1e-6f;
const QString kGroup = QStringLiteral("[Channel1]");

double control(const QString& group, const QString& item) {
    return ControlObject::get(ConfigKey(group, item));
}

void setControl(const QString& group, const QString& item, double value) {
    ControlObject::set(ConfigKey(group, item), value);
}

QString stemGroup(int stem) {
    return EngineDeck::getGroupForStem(kGroup, stem);
}

// Denormals become zero, as on the engine thread.
class ScopedFlushDenormals {
  public:
    ScopedFlushDenormals() :
            m_saved(_mm_getcsr()) {
        _mm_setcsr(m_saved | 0x8040);
    }
    ~ScopedFlushDenormals() {
        _mm_setcsr(m_saved);
    }

  private:
    const unsigned int m_saved;
};

// One deck channel driven by hand: loads files through its engine buffer and
// runs the callbacks a mixer would run for it, each after the frames it
// reads are cached.
class DeckHarness {
  public:
    DeckHarness(ChannelTestEnvironment& environment,
            ChannelHandleFactory& handles,
            const QString& group,
            int stemHandles) {
        kwelo::SoundSourceProxy::registerProviders();
        m_scheduler.start();
        m_pDeck = std::make_unique<EngineDeck>(
                ChannelHandleAndGroup(handles.getOrCreateHandle(group), group),
                environment.config(),
                nullptr,
                nullptr,
                EngineChannel::LEFT,
                true);
        for (int stem = 0; stem < stemHandles; ++stem) {
            const QString name = EngineDeck::getGroupForStem(group, stem);
            m_pDeck->addStemHandle(ChannelHandleAndGroup(handles.getOrCreateHandle(name), name));
        }
        m_pDeck->getEngineBuffer()->bindWorkers(&m_scheduler);
    }
    ~DeckHarness() {
        m_pDeck.reset();
    }

    EngineDeck& deck() {
        return *m_pDeck;
    }

    bool load(const QString& path, EngineChannel* pCloneFrom = nullptr) {
        EngineBuffer* const pBuffer = m_pDeck->getEngineBuffer();
        const auto pLoaded = std::make_shared<std::atomic<int>>(0);
        const auto connection = QObject::connect(pBuffer, &EngineBuffer::trackLoaded, pBuffer,
                [pLoaded](TrackPointer pNewTrack, TrackPointer) {
                    pLoaded->store(pNewTrack ? 1 : -1);
                }, Qt::DirectConnection);
        pBuffer->loadTrack(Track::newTemporary(path), kwelo::StemChannelSelection(), true, pCloneFrom);
        m_scheduler.runWorkers();
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while ((pLoaded->load() == 0 || !pBuffer->isTrackLoaded()) &&
                std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        QObject::disconnect(connection);
        // The deck hears of the load through a queued connection.
        QCoreApplication::processEvents();
        return pLoaded->load() == 1 && pBuffer->isTrackLoaded();
    }

    // Caches the whole (short) track, so no callback depends on thread
    // timing.
    void cacheWholeTrack() {
        EngineBuffer* const pBuffer = m_pDeck->getEngineBuffer();
        const SINT frames = static_cast<SINT>(control(pBuffer->getGroup(), QStringLiteral("track_samples")) / 2);
        const auto channels = pBuffer->getChannelCount();
        std::vector<CSAMPLE> scratch(static_cast<std::size_t>(frames * channels));
        CachingReader* const pReader = pBuffer->getCachingReader();
        HintVector hints;
        hints.append(Hint{0, frames, Hint::Type::ReadAhead});
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            pReader->process();
            if (pReader->read(0, frames * channels, false, scratch.data(), channels) ==
                    CachingReader::ReadResult::AVAILABLE) {
                return;
            }
            pReader->hintAndMaybeWake(hints);
            m_scheduler.runWorkers();
            std::this_thread::yield();
        }
        ADD_FAILURE() << "the track was not cached in time";
    }

    void runCallback(CSAMPLE* pOut, std::size_t samples = kSamples) {
        const kwelo::realtime::ScopedEngineThread engineThread;
        const ScopedFlushDenormals flushDenormals;
        m_pDeck->updateActiveState();
        m_pDeck->process(pOut, samples);
        m_pDeck->postProcessLocalBpm();
        m_pDeck->postProcess(samples);
    }

    std::vector<CSAMPLE> render(std::size_t callbacks) {
        std::vector<CSAMPLE> out(callbacks * kSamples);
        for (std::size_t i = 0; i < callbacks; ++i) {
            runCallback(out.data() + i * kSamples);
        }
        return out;
    }

  private:
    EngineWorkerScheduler m_scheduler;
    std::unique_ptr<EngineDeck> m_pDeck;
};

// Stem files made once for the suite by the stem script, and ffmpeg's
// decode of each stem.
class EngineDeckFileTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!kwelo::test::hasTool("ffmpeg") || !kwelo::test::hasTool("python3") ||
                !kwelo::test::hasTool("sox")) {
            return;
        }
        s_pDir = new kwelo::test::TempDir;
        s_ready = kwelo::test::runToolSpawned(QStringLiteral("python3"),
                          {kwelo::test::sourceDir() +
                                          QStringLiteral("/tests/fixtures/stems/make-stem-file.py"),
                                  stemPath(),
                                  QStringLiteral("--codec"),
                                  QStringLiteral("alac"),
                                  QStringLiteral("--duration"),
                                  QStringLiteral("1.5")}) &&
                kwelo::test::writeSoxTone(tonePath(), kSampleRate, 2, 1.0);
        for (int stem = 0; s_ready && stem < kStems; ++stem) {
            const QString refPath = s_pDir->filePath(QStringLiteral("stem%1.f32").arg(stem));
            s_ready = kwelo::test::runToolSpawned(QStringLiteral("ffmpeg"),
                    {QStringLiteral("-nostdin"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                            QStringLiteral("-y"), QStringLiteral("-i"), stemPath(),
                            QStringLiteral("-map"), QStringLiteral("0:%1").arg(stem + 1),
                            QStringLiteral("-f"), QStringLiteral("f32le"), QStringLiteral("-c:a"),
                            QStringLiteral("pcm_f32le"), refPath});
            s_stems.push_back(kwelo::test::readRawFloats(refPath));
        }
    }
    static void TearDownTestSuite() {
        s_stems.clear();
        delete s_pDir;
        s_pDir = nullptr;
    }

    void SetUp() override {
        KWELO_REQUIRE_TOOLS("ffmpeg", "python3", "sox");
        ASSERT_TRUE(s_ready);
    }

    static QString stemPath() {
        return s_pDir->filePath(QStringLiteral("alac.stem.mp4"));
    }
    static QString tonePath() {
        return s_pDir->filePath(QStringLiteral("tone.wav"));
    }

    // Sample s of the mix of the stems at the given gains.
    static CSAMPLE mixed(std::size_t s, const std::array<CSAMPLE, kStems>& gains) {
        CSAMPLE sum = 0;
        for (int stem = 0; stem < kStems; ++stem) {
            sum += gains[stem] * s_stems[stem][s];
        }
        return sum;
    }

    ChannelTestEnvironment m_environment;
    ChannelHandleFactory m_handles;

    static kwelo::test::TempDir* s_pDir;
    static bool s_ready;
    static std::vector<std::vector<CSAMPLE>> s_stems;
};

kwelo::test::TempDir* EngineDeckFileTest::s_pDir = nullptr;
bool EngineDeckFileTest::s_ready = false;
std::vector<std::vector<CSAMPLE>> EngineDeckFileTest::s_stems;

// Muting stem 2 ramps it out across one callback; the other three stay in
// the mix, sample for sample.
TEST_F(EngineDeckFileTest, AMutedStemRampsOutWithinOneCallback) {
    DeckHarness harness(m_environment, m_handles, kGroup, kStems);
    ASSERT_TRUE(harness.load(stemPath()));
    ASSERT_EQ(8, harness.deck().getEngineBuffer()->getChannelCount());
    EXPECT_EQ(4.0, control(kGroup, QStringLiteral("stem_count")));
    harness.cacheWholeTrack();

    constexpr std::size_t kBefore = 8;
    std::vector<CSAMPLE> out = harness.render(kBefore);
    setControl(stemGroup(1), QStringLiteral("mute"), 1.0);
    const std::vector<CSAMPLE> after = harness.render(4);
    out.insert(out.end(), after.begin(), after.end());

    // The first callback ramps in after the load's seek.
    for (std::size_t s = kSamples; s < out.size(); ++s) {
        CSAMPLE stem2Gain = 1.0f;
        if (s >= kBefore * kSamples) {
            const std::size_t frame = (s - kBefore * kSamples) / 2;
            stem2Gain = frame < kFrames ? 1.0f - static_cast<CSAMPLE>(frame + 1) / kFrames : 0.0f;
        }
        ASSERT_NEAR(mixed(s, {1.0f, stem2Gain, 1.0f, 1.0f}), out[s], kTolerance) << "sample " << s;
    }
}

// A stem's volume applies to that stem only.
TEST_F(EngineDeckFileTest, AStemVolumeScalesThatStemOnly) {
    DeckHarness harness(m_environment, m_handles, kGroup, kStems);
    ASSERT_TRUE(harness.load(stemPath()));
    harness.cacheWholeTrack();
    setControl(stemGroup(3), QStringLiteral("volume"), 0.25);
    // Ramp in from the load and from the old volume.
    const std::vector<CSAMPLE> out = harness.render(6);
    for (std::size_t s = kSamples; s < out.size(); ++s) {
        ASSERT_NEAR(mixed(s, {1.0f, 1.0f, 1.0f, 0.25f}), out[s], kTolerance) << "sample " << s;
    }
}

// A load resets the stem settings unless the deck was cloned or the
// automatic reset is off; "stem_count" follows the new track.
TEST_F(EngineDeckFileTest, ALoadResetsTheStemsUnlessClonedOrKept) {
    DeckHarness other(m_environment, m_handles, QStringLiteral("[Channel2]"), kStems);
    setControl(QStringLiteral("[Channel2_Stem3]"), QStringLiteral("volume"), 0.5);
    setControl(QStringLiteral("[Channel2_Stem4]"), QStringLiteral("mute"), 1.0);
    DeckHarness harness(m_environment, m_handles, kGroup, kStems);
    const ConfigKey autoReset(QStringLiteral("[Mixer Profile]"), QStringLiteral("stem_auto_reset"));

    const struct {
        const char* name;
        bool clone;
        bool autoReset;
        QString path;
        double volume3;
        double mute4;
        double stemCount;
    } cases[] = {
            {"cloned", true, true, stemPath(), 0.5, 1.0, 4.0},
            {"reset", false, true, tonePath(), 1.0, 0.0, 0.0},
            {"kept", false, false, stemPath(), 0.5, 1.0, 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_environment.config()->setValue(autoReset, c.autoReset);
        setControl(stemGroup(2), QStringLiteral("volume"), 0.5);
        setControl(stemGroup(3), QStringLiteral("mute"), 1.0);
        if (c.clone) {
            setControl(stemGroup(2), QStringLiteral("volume"), 0.7);
            harness.deck().cloneStemState(&other.deck());
        }
        ASSERT_TRUE(harness.load(c.path));
        EXPECT_EQ(c.volume3, control(stemGroup(2), QStringLiteral("volume")));
        EXPECT_EQ(c.mute4, control(stemGroup(3), QStringLiteral("mute")));
        EXPECT_EQ(1.0, control(stemGroup(0), QStringLiteral("volume")));
        EXPECT_EQ(c.stemCount, control(kGroup, QStringLiteral("stem_count")));
        // The reader finishes the load in the deck's next callback.
        harness.render(1);
    }
    // The clone lasts for one load only.
    m_environment.config()->setValue(autoReset, true);
    ASSERT_TRUE(harness.load(stemPath()));
    EXPECT_EQ(1.0, control(stemGroup(2), QStringLiteral("volume")));
}

// A stereo track on a primary deck is played as it is; the stem controls
// do not touch it.
TEST_F(EngineDeckFileTest, AStereoTrackIsNotSplitIntoStems) {
    const std::vector<CSAMPLE> expected = [] {
        const QString raw = s_pDir->filePath(QStringLiteral("tone.f32"));
        EXPECT_TRUE(kwelo::test::runToolSpawned(QStringLiteral("sox"),
                {tonePath(), QStringLiteral("-t"), QStringLiteral("f32"), raw}));
        return kwelo::test::readRawFloats(raw);
    }();
    DeckHarness harness(m_environment, m_handles, kGroup, kStems);
    ASSERT_TRUE(harness.load(tonePath()));
    ASSERT_EQ(2, harness.deck().getEngineBuffer()->getChannelCount());
    harness.cacheWholeTrack();
    setControl(stemGroup(0), QStringLiteral("mute"), 1.0);
    const std::vector<CSAMPLE> out = harness.render(6);
    for (std::size_t s = kSamples; s < out.size(); ++s) {
        ASSERT_NEAR(expected[s], out[s], kTolerance) << "sample " << s;
    }
}

// Passthrough replaces the playing track by the input; when it ends, one
// silent callback comes before the track plays again.
TEST_F(EngineDeckFileTest, AfterPassthroughOneSilentCallbackThenTheTrack) {
    DeckHarness harness(m_environment, m_handles, kGroup, kStems);
    ASSERT_TRUE(harness.load(tonePath()));
    harness.cacheWholeTrack();
    const AudioInput vinyl(AudioPath::VINYLCONTROL, 0, 2, 0);
    harness.deck().onInputConfigured(vinyl);
    const std::vector<CSAMPLE> input(kSamples, 0.25f);
    std::vector<CSAMPLE> out(kSamples);
    const auto silent = [&out] {
        return std::all_of(out.begin(), out.end(), [](CSAMPLE s) { return s == 0.0f; });
    };
    harness.render(2);

    setControl(kGroup, QStringLiteral("passthrough"), 1.0);
    ASSERT_EQ(1.0, control(kGroup, QStringLiteral("passthrough")));
    for (int i = 0; i < 3; ++i) {
        harness.deck().receiveBuffer(vinyl, input.data(), kFrames);
        harness.runCallback(out.data());
    }
    EXPECT_EQ(input, out);

    setControl(kGroup, QStringLiteral("passthrough"), 0.0);
    setControl(kGroup, QStringLiteral("play"), 1.0);
    ASSERT_EQ(1.0, control(kGroup, QStringLiteral("play")));
    harness.runCallback(out.data());
    EXPECT_TRUE(silent()) << "the callback after passthrough";
    harness.runCallback(out.data());
    EXPECT_FALSE(silent()) << "the track after the silent callback";
}

// With fewer stem handles than the stems a file holds, the deck outputs
// silence and reports it, instead of reading past its lists.
TEST_F(EngineDeckFileTest, TooFewStemHandlesGiveSilence) {
    DeckHarness harness(m_environment, m_handles, kGroup, 2);
    ASSERT_TRUE(harness.load(stemPath()));
    harness.cacheWholeTrack();
    const LogCapture log;
    const std::vector<CSAMPLE> out = harness.render(3);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](CSAMPLE s) { return s == 0.0f; }));
    ASSERT_FALSE(log.debugAsserts().isEmpty());
    EXPECT_TRUE(log.debugAsserts().first().text.contains(QStringLiteral("m_stems.size() >= stemCount")));
}

// After its first callback (in which the engine buffer sets its scalers up
// for the file's channels) the stem deck renders without touching the heap,
// also when the callbacks grow to the largest the engine runs: its work
// buffer was made with the deck.
TEST_F(EngineDeckFileTest, AStemDeckDoesNotAllocateAfterItsFirstCallback) {
    constexpr auto kLargestCallback = static_cast<std::size_t>(kMaxEngineSamples);
    DeckHarness harness(m_environment, m_handles, kGroup, kStems);
    ASSERT_TRUE(harness.load(stemPath()));
    harness.cacheWholeTrack();
    std::vector<CSAMPLE> out(kLargestCallback);
    harness.runCallback(out.data());
    setControl(stemGroup(2), QStringLiteral("mute"), 1.0);
    const kwelo::test::ScopedAllocationCounter counter;
    for (int i = 0; i < 20; ++i) {
        harness.runCallback(out.data());
    }
    harness.runCallback(out.data(), kLargestCallback);
    harness.runCallback(out.data());
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
