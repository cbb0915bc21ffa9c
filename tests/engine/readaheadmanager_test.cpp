#include "engine/readaheadmanager.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "engine/cachingreader/cachingreader.h"
#include "control/controlindicatortimer.h"
#include "engine/controls/cuecontrol.h"
#include "engine/controls/loopingcontrol.h"
#include "engine/scopedcontrolsettings.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "util/logging.h"
#include "util/realtime.h"

using kwelo::audio::FramePos;

namespace {

const QString kGroup = QStringLiteral("[Channel1]");
constexpr auto kStereo = kwelo::audio::ChannelCount::stereo();
// Sample values of a few thousand in single precision.
constexpr double kTolerance = 1e-2;

// A chunk cache whose every sample holds its own sample index, so that the
// output shows what was read from where. Records its reads without
// allocating.
class FakeChunkReader : public CachingReader {
  public:
    struct Read {
        SINT startSample;
        SINT numSamples;
        bool reverse;
    };

    FakeChunkReader()
            : CachingReader(kGroup, UserSettingsPointer(), kStereo) {
    }

    ReadResult read(SINT startSample,
            SINT numSamples,
            bool reverse,
            CSAMPLE* buffer,
            kwelo::audio::ChannelCount channelCount) override {
        if (m_readCount < m_reads.size()) {
            m_reads[m_readCount] = Read{startSample, numSamples, reverse};
        }
        ++m_readCount;
        if (m_unavailableReads > 0) {
            --m_unavailableReads;
            return ReadResult::UNAVAILABLE;
        }
        const SINT channels = channelCount;
        const SINT frames = numSamples / channels;
        for (SINT f = 0; f < frames; ++f) {
            // In reverse the frames before the start, last one first.
            const SINT frame = reverse ? startSample / channels - 1 - f
                                       : startSample / channels + f;
            for (SINT c = 0; c < channels; ++c) {
                buffer[f * channels + c] = static_cast<CSAMPLE>(frame * channels + c);
            }
        }
        return ReadResult::AVAILABLE;
    }

    std::size_t readCount() const {
        return m_readCount;
    }
    const Read& readAt(std::size_t i) const {
        return m_reads.at(i);
    }
    void makeUnavailableFor(int reads) {
        m_unavailableReads = reads;
    }
    void forgetReads() {
        m_readCount = 0;
    }
    void reset() {
        m_readCount = 0;
        m_unavailableReads = 0;
    }

    // One for the whole run, never destroyed: a reader starts its worker
    // thread, whose end Qt synchronises where ThreadSanitizer cannot see
    // it, and these tests need nothing of that thread.
    static FakeChunkReader& shared() {
        static auto* const pReader = new FakeChunkReader();
        pReader->reset();
        return *pReader;
    }

  private:
    std::array<Read, 16> m_reads{};
    std::size_t m_readCount = 0;
    int m_unavailableReads = 0;
};

// The next jump as the deck's loop or cue would announce it (frames).
struct Trigger {
    FramePos trigger;
    FramePos target;
};

class FakeLoopingControl : public LoopingControl {
  public:
    FakeLoopingControl()
            : LoopingControl(kGroup, UserSettingsPointer()) {
    }
    FramePos nextTrigger(bool, FramePos, FramePos* pTargetPosition) override {
        *pTargetPosition = next.target;
        return next.trigger;
    }
    Trigger next;
};

// The application's blinking clock, which the cue control's lights need.
struct IndicatorClock {
    kwelo::ControlIndicatorTimer timer{nullptr};
};

class FakeCueControl : private IndicatorClock, public CueControl {
  public:
    FakeCueControl()
            : CueControl(kGroup, UserSettingsPointer()) {
    }
    FramePos nextTrigger(bool, FramePos, FramePos* pTargetPosition, double) override {
        *pTargetPosition = next.target;
        return next.trigger;
    }
    Trigger next;
};

// Debug lines are written only at debug level: raised for one test, with
// the test's capture handler put back.
class ScopedDebugLogging {
  public:
    ScopedDebugLogging() {
        kwelo::Logging::initialize(QString(),
                kwelo::LogLevel::Debug,
                kwelo::LogLevel::Critical,
                kwelo::LogFlags(),
                kwelo::LogOptions());
        kwelo::test::installCaptureHandler();
    }
    ~ScopedDebugLogging() {
        kwelo::Logging::shutdown();
        kwelo::test::installCaptureHandler();
    }
};

class ReadAheadManagerTest : public testing::Test {
  protected:
    ReadAheadManagerTest()
            : m_reader(FakeChunkReader::shared()),
              m_manager(&m_reader, &m_loop, &m_cue) {
        m_loop.setFrameInfo(FramePos(0), FramePos(1000000), kwelo::audio::SampleRate(44100));
    }

    // Frames from samples, for triggers given in samples.
    static FramePos at(double samplePosition) {
        return FramePos(samplePosition / 2.0);
    }

    // The looping control's persistent controls need settings.
    kwelo::test::ScopedControlSettings m_settings;
    FakeChunkReader& m_reader;
    FakeLoopingControl m_loop;
    FakeCueControl m_cue;
    ReadAheadManager m_manager;
    std::vector<CSAMPLE> m_output = std::vector<CSAMPLE>(4096, -1.0f);
};

TEST_F(ReadAheadManagerTest, nonAlignedRequestReadsTheWholeFramesBelow) {
    ScopedDebugLogging debugLogging;
    kwelo::test::LogCapture log;
    m_manager.notifySeek(100.0);
    EXPECT_EQ(1022, m_manager.getNextSamples(1.0, m_output.data(), 1023, kStereo));
    ASSERT_EQ(1u, m_reader.readCount());
    EXPECT_EQ(100, m_reader.readAt(0).startSample);
    EXPECT_EQ(1022, m_reader.readAt(0).numSamples);
    EXPECT_EQ(-1.0f, m_output[1022]);
    EXPECT_EQ(1122.0, m_manager.getPlaypos());
    EXPECT_TRUE(log.contains(QtDebugMsg,
            QStringLiteral("ERROR: Non-aligned requested_samples to "
                           "ReadAheadManager::getNextSamples")));
}

// A loop trigger 100.5 samples ahead, target sample 1000: the read ends after
// the frame holding the trigger (102 samples), reading continues at 1001.5,
// and the 102 samples fade into those before the continuation, 900 to 1001.
TEST_F(ReadAheadManagerTest, loopTriggerEndsTheReadAndCrossfadesIntoTheTarget) {
    m_manager.notifySeek(5000.0);
    m_loop.next = Trigger{at(5100.5), at(1000.0)};
    EXPECT_EQ(102, m_manager.getNextSamples(1.0, m_output.data(), 1024, kStereo));
    EXPECT_EQ(1001.5, m_manager.getPlaypos());

    ASSERT_EQ(2u, m_reader.readCount());
    EXPECT_EQ(5000, m_reader.readAt(0).startSample);
    EXPECT_EQ(102, m_reader.readAt(0).numSamples);
    EXPECT_EQ(900, m_reader.readAt(1).startSample);
    EXPECT_EQ(102, m_reader.readAt(1).numSamples);
    EXPECT_FALSE(m_reader.readAt(1).reverse);
    // Frame i of 51 takes the weight i / 51 from the target side.
    for (SINT i = 0; i < 51; ++i) {
        for (SINT c = 0; c < 2; ++c) {
            const double before = 5000.0 + 2 * i + c;
            const double after = 900.0 + 2 * i + c;
            const double weight = static_cast<double>(i) / 51.0;
            ASSERT_NEAR(before * (1.0 - weight) + after * weight, m_output[2 * i + c], kTolerance)
                    << "frame " << i;
        }
    }
    EXPECT_EQ(-1.0f, m_output[102]);

    // The next read starts at the target side, on the nearest frame.
    m_loop.next = Trigger{};
    m_reader.forgetReads();
    EXPECT_EQ(64, m_manager.getNextSamples(1.0, m_output.data(), 64, kStereo));
    EXPECT_EQ(1002, m_reader.readAt(0).startSample);
    EXPECT_EQ(1065.5, m_manager.getPlaypos());
}

struct JumpCase {
    const char* name;
    bool reverse;
    Trigger loop;
    Trigger cue;
    SINT expectedSamples;
    double expectedPosition;
};

class ReadAheadManagerJumpTest
        : public ReadAheadManagerTest,
          public testing::WithParamInterface<JumpCase> {};

// Reading from sample 4000, 1024 samples asked for.
TEST_P(ReadAheadManagerJumpTest, theNearerTriggerWinsAndATieGoesToTheLoop) {
    const JumpCase& c = GetParam();
    m_manager.notifySeek(4000.0);
    m_loop.next = c.loop;
    m_cue.next = c.cue;
    EXPECT_EQ(c.expectedSamples,
            m_manager.getNextSamples(c.reverse ? -1.0 : 1.0, m_output.data(), 1024, kStereo));
    EXPECT_EQ(c.expectedPosition, m_manager.getPlaypos());
    EXPECT_EQ(c.reverse, m_reader.readAt(0).reverse);
}

INSTANTIATE_TEST_SUITE_P(Triggers,
        ReadAheadManagerJumpTest,
        testing::Values(
                JumpCase{"noTrigger", false, {}, {}, 1024, 5024.0},
                JumpCase{"cueNearer", false,
                        {FramePos(2040), FramePos(100)}, {FramePos(2025), FramePos(300)},
                        50, 600.0},
                JumpCase{"tieGoesToTheLoop", false,
                        {FramePos(2025), FramePos(100)}, {FramePos(2025), FramePos(300)},
                        50, 200.0},
                JumpCase{"loopNearer", false,
                        {FramePos(2010), FramePos(100)}, {FramePos(2025), FramePos(300)},
                        20, 200.0},
                JumpCase{"loopBeyondTheRequestCueWithin", false,
                        {FramePos(3000), FramePos(100)}, {FramePos(2025), FramePos(300)},
                        50, 600.0},
                JumpCase{"loopBehindCueAhead", false,
                        {FramePos(1500), FramePos(100)}, {FramePos(2025), FramePos(300)},
                        50, 600.0},
                JumpCase{"loopBehindAlone", false,
                        {FramePos(1500), FramePos(100)}, {}, 1024, 5024.0},
                // A cue that only mirrors the loop (trigger and target swapped)
                // is not a jump of its own.
                JumpCase{"cueMirroringTheLoopIgnored", false,
                        {FramePos(2040), FramePos(2010)}, {FramePos(2010), FramePos(2040)},
                        80, 4020.0},
                JumpCase{"cueBeyondTheRequest", false, {}, {FramePos(3000), FramePos(300)},
                        1024, 5024.0},
                // Backward: 60.5 samples to the trigger, 62 read, the 1.5
                // samples of overshoot added to the target.
                JumpCase{"reverseLoop", true,
                        {FramePos(1969.75), FramePos(3000)}, {},
                        62, 6001.5}),
        [](const testing::TestParamInfo<JumpCase>& info) {
            return std::string(info.param.name);
        });

// A loop whose target is 40 samples after the track start: of the 100
// samples leading into it, only the last 40 exist, so the crossfade starts
// at output sample 60 and uses the track's first 40 samples.
TEST_F(ReadAheadManagerTest, crossfadeSkipsThePartBeforeTheTrackStart) {
    m_manager.notifySeek(3000.0);
    m_loop.next = Trigger{at(3100.0), at(40.0)};
    EXPECT_EQ(100, m_manager.getNextSamples(1.0, m_output.data(), 256, kStereo));
    EXPECT_EQ(40.0, m_manager.getPlaypos());
    ASSERT_EQ(2u, m_reader.readCount());
    EXPECT_EQ(0, m_reader.readAt(1).startSample);
    EXPECT_EQ(40, m_reader.readAt(1).numSamples);
    for (SINT i = 0; i < 60; ++i) {
        ASSERT_EQ(static_cast<CSAMPLE>(3000 + i), m_output[i]) << i;
    }
    for (SINT i = 0; i < 20; ++i) {
        for (SINT c = 0; c < 2; ++c) {
            const double before = 3060.0 + 2 * i + c;
            const double after = 2.0 * i + c;
            const double weight = static_cast<double>(i) / 20.0;
            ASSERT_NEAR(before * (1.0 - weight) + after * weight,
                    m_output[60 + 2 * i + c],
                    kTolerance)
                    << "frame " << i;
        }
    }
}

// A trigger reached without a target is reported and then read through as
// if there were none: no jump, no crossfade.
TEST_F(ReadAheadManagerTest, reachedTriggerWithoutTargetIsReadThrough) {
    kwelo::test::LogCapture log;
    m_manager.notifySeek(2000.0);
    m_loop.next = Trigger{at(2050.0), FramePos()};
    EXPECT_EQ(50, m_manager.getNextSamples(1.0, m_output.data(), 256, kStereo));
    EXPECT_EQ(2050.0, m_manager.getPlaypos());
    EXPECT_EQ(1u, m_reader.readCount());
    ASSERT_EQ(1, log.debugAsserts().size());
    EXPECT_TRUE(log.debugAsserts().front().text.contains(QStringLiteral("target != kNoTrigger")));
    for (SINT i = 0; i < 50; ++i) {
        ASSERT_EQ(static_cast<CSAMPLE>(2000 + i), m_output[i]) << i;
    }
}

// A request longer than the crossfade buffer whose trigger lies beyond the
// buffer's length: the crossfade is reported and covers only the part next
// to the target, never more than the buffer holds.
TEST_F(ReadAheadManagerTest, crossfadeNeverExceedsItsBuffer) {
    kwelo::test::LogCapture log;
    constexpr SINT kRead = 190000;
    std::vector<CSAMPLE> output(200000, -1.0f);
    m_manager.notifySeek(0.0);
    m_loop.next = Trigger{at(kRead), at(500000.0)};
    EXPECT_EQ(kRead, m_manager.getNextSamples(1.0, output.data(), 200000, kStereo));
    EXPECT_EQ(500000.0, m_manager.getPlaypos());
    EXPECT_EQ(1, log.debugAsserts().size());
    ASSERT_EQ(2u, m_reader.readCount());
    const SINT excess = kRead - ReadAheadManager::kCrossfadeBufferSize;
    EXPECT_EQ(ReadAheadManager::kCrossfadeBufferSize, m_reader.readAt(1).numSamples);
    EXPECT_EQ(500000 - kRead + excess, m_reader.readAt(1).startSample);
    // Untouched before the crossfade, the target's side at its end.
    EXPECT_EQ(static_cast<CSAMPLE>(excess - 2), output[excess - 2]);
    EXPECT_NEAR(500000.0 - 2.0, output[kRead - 2], 5.0);
}

struct MissCase {
    const char* name;
    bool seekFirst;
    bool expectRecoveryMessage;
};

class ReadAheadManagerMissTest
        : public ReadAheadManagerTest,
          public testing::WithParamInterface<MissCase> {};

// Cache misses give silence; the first read served afterwards fades in over
// its length. Misses right after a seek are expected and not reported.
TEST_P(ReadAheadManagerMissTest, servedReadAfterMissesFadesIn) {
    const MissCase& c = GetParam();
    ScopedDebugLogging debugLogging;
    kwelo::test::LogCapture log;
    if (c.seekFirst) {
        m_manager.notifySeek(1000.0);
    } else {
        m_manager.getNextSamples(1.0, m_output.data(), 1000, kStereo);
    }
    m_reader.makeUnavailableFor(2);
    for (int miss = 0; miss < 2; ++miss) {
        std::fill(m_output.begin(), m_output.end(), -1.0f);
        EXPECT_EQ(256, m_manager.getNextSamples(1.0, m_output.data(), 256, kStereo));
        for (SINT i = 0; i < 256; ++i) {
            ASSERT_EQ(0.0f, m_output[i]) << i;
        }
    }
    EXPECT_EQ(1512.0, m_manager.getPlaypos());
    EXPECT_EQ(128, m_manager.getNextSamples(1.0, m_output.data(), 128, kStereo));
    // Frame i of 64 gets the gain (i + 1) / 64.
    for (SINT i = 0; i < 64; ++i) {
        const double gain = (i + 1.0) / 64.0;
        ASSERT_NEAR((1512.0 + 2 * i) * gain, m_output[2 * i], kTolerance) << i;
    }
    EXPECT_EQ(c.expectRecoveryMessage,
            log.contains(QtDebugMsg,
                    QStringLiteral("ReadAheadManager: continue after number cache misses: 2")));
    // And only once.
    m_manager.getNextSamples(1.0, m_output.data(), 128, kStereo);
    EXPECT_EQ(static_cast<CSAMPLE>(1640), m_output[0]);
}

INSTANTIATE_TEST_SUITE_P(Misses,
        ReadAheadManagerMissTest,
        testing::Values(MissCase{"afterSeek", true, false},
                MissCase{"whilePlaying", false, true}),
        [](const testing::TestParamInfo<MissCase>& info) {
            return std::string(info.param.name);
        });

TEST_F(ReadAheadManagerTest, readLogMapsConsumedSamplesToFilePositions) {
    m_manager.notifySeek(1000.0);
    m_manager.getNextSamples(1.0, m_output.data(), 100, kStereo);
    m_manager.getNextSamples(1.0, m_output.data(), 100, kStereo); // continues the entry
    m_loop.next = Trigger{at(1250.0), at(5000.0)};
    m_manager.getNextSamples(1.0, m_output.data(), 100, kStereo); // 50, then the jump
    m_loop.next = Trigger{};
    m_manager.getNextSamples(1.0, m_output.data(), 100, kStereo);
    m_manager.getNextSamples(-1.0, m_output.data(), 30, kStereo); // backwards: new entry

    EXPECT_EQ(1150.0, m_manager.getFilePlaypositionFromLog(1000.0, 150.0));
    // Exactly the rest of the first entry: its end; the entry is gone.
    EXPECT_EQ(1250.0, m_manager.getFilePlaypositionFromLog(1150.0, 100.0));
    EXPECT_EQ(5040.0, m_manager.getFilePlaypositionFromLog(1250.0, 40.0));
    // Across the turn: 60 to the end of the forward entry, 10 back.
    EXPECT_EQ(5090.0, m_manager.getFilePlaypositionFromLog(5040.0, 70.0));
    EXPECT_EQ(FramePos(2535.0),
            m_manager.getFilePlaypositionFromLog(FramePos(2545.0), 10.0, kStereo));
    // Nothing left: the position stays.
    EXPECT_EQ(777.0, m_manager.getFilePlaypositionFromLog(777.0, 10.0));
    EXPECT_EQ(777.0, m_manager.getFilePlaypositionFromLog(777.0, 0.0));
}

TEST_F(ReadAheadManagerTest, seekEmptiesTheLog) {
    m_manager.getNextSamples(1.0, m_output.data(), 100, kStereo);
    m_manager.notifySeek(9000.0);
    EXPECT_EQ(123.0, m_manager.getFilePlaypositionFromLog(123.0, 50.0));
}

TEST_F(ReadAheadManagerTest, hintCoversTheRegionAhead) {
    const struct {
        double position;
        double rate;
        bool expectHint;
        SINT expectedFrame;
    } cases[] = {
            {2000.0, 1.0, true, 1000},
            {2000.0, -1.0, true, 1000 - 16384},
            {2001.0, 1.0, true, 1000},
            {2001.0, -0.5, true, 1001 - 16384},
            {0.0, -1.0, true, -16384},
            {-4.0, -1.0, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        SCOPED_TRACE(c.rate);
        HintVector hints;
        m_manager.notifySeek(c.position);
        m_manager.hintReader(c.rate, &hints, kStereo);
        ASSERT_EQ(c.expectHint ? 1 : 0, hints.size());
        if (c.expectHint) {
            EXPECT_EQ(c.expectedFrame, hints[0].frame);
            EXPECT_EQ(16384, hints[0].frameCount);
            EXPECT_EQ(Hint::Type::ReadAhead, hints[0].type);
        }
    }
}

// Engine thread: reading, jumping, cross-fading, logging and mapping back
// allocate nothing.
TEST_F(ReadAheadManagerTest, readsWithoutHeapAllocations) {
    m_manager.notifySeek(0.0);
    m_manager.getNextSamples(1.0, m_output.data(), 512, kStereo);

    kwelo::realtime::ScopedEngineThread engineThread;
    kwelo::test::ScopedAllocationCounter counter;
    double filePosition = 0.0;
    for (int callback = 0; callback < 500; ++callback) {
        // A short loop: most reads end at its trigger and start a log entry.
        m_loop.next = Trigger{FramePos(3000 + callback % 7), FramePos(2000)};
        const double rate = callback % 100 == 99 ? -1.0 : 1.0;
        const SINT read = m_manager.getNextSamples(rate, m_output.data(), 512, kStereo);
        filePosition = m_manager.getFilePlaypositionFromLog(filePosition, static_cast<double>(read));
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
