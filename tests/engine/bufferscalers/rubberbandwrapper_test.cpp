#include "engine/bufferscalers/rubberbandwrapper.h"

#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "engine/bufferscalers/rubberbandtask.h"
#include "engine/bufferscalers/rubberbandworkerpool.h"
#include "support/logcapture.h"
#include "support/tempdir.h"

namespace {

using kwelo::audio::ChannelCount;
using RubberBand::RubberBandStretcher;

constexpr auto kSampleRate = kwelo::audio::SampleRate(44100);
constexpr RubberBandStretcher::Options kRealTime = RubberBandStretcher::OptionProcessRealTime;

// Settings with "[App]" "keylock_multithreading" set as given.
UserSettingsPointer settingsWithMultithreading(const kwelo::test::TempDir& dir, bool on) {
    auto pConfig = std::make_shared<UserSettings>(
            dir.filePath(QStringLiteral("kwelo.cfg")), dir.path(), dir.path());
    pConfig->setValue(ConfigKey(QStringLiteral("[App]"), QStringLiteral("keylock_multithreading")),
            on);
    return pConfig;
}

// Creates the process-wide pool for one test.
class ScopedPool {
  public:
    ScopedPool(UserSettingsPointer pConfig, int idealThreadCount) {
        RubberBandWorkerPool::createInstance(std::move(pConfig), idealThreadCount);
    }
    ~ScopedPool() {
        RubberBandWorkerPool::destroy();
    }
    ScopedPool(const ScopedPool&) = delete;
    ScopedPool& operator=(const ScopedPool&) = delete;
};

struct LayoutCase {
    const char* name;
    bool multithreading;
    int idealThreadCount;
    int channels;
    int poolThreads;
    int tasks;
    int channelsPerTask;
    bool asserts;
};

class RubberBandLayoutTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(RubberBandLayoutTest, splitsTheChannelsIntoTasks) {
    const LayoutCase& c = GetParam();
    kwelo::test::TempDir dir;
    const ScopedPool pool(settingsWithMultithreading(dir, c.multithreading), c.idealThreadCount);
    EXPECT_EQ(c.poolThreads, RubberBandWorkerPool::instance()->maxThreadCount());

    kwelo::test::LogCapture capture;
    RubberBandWrapper wrapper;
    wrapper.setup(kSampleRate, ChannelCount::fromInt(c.channels), kRealTime);
    EXPECT_EQ(c.tasks, wrapper.taskCount());
    EXPECT_EQ(c.channelsPerTask, wrapper.channelsPerTask());
    EXPECT_EQ(c.asserts, capture.debugAsserts().size() == 1);
    EXPECT_EQ(2, wrapper.getEngineVersion());
}

INSTANTIATE_TEST_SUITE_P(Layouts,
        RubberBandLayoutTest,
        testing::Values(
                LayoutCase{"stereoWithoutMultithreading", false, 8, 2, 3, 1, 2, false},
                LayoutCase{"stereoOnOneCore", true, 1, 2, 0, 1, 2, false},
                LayoutCase{"stereoMultithreaded", true, 8, 2, 7, 2, 1, false},
                LayoutCase{"stemOnTwoCores", false, 2, 8, 1, 2, 4, false},
                LayoutCase{"stemMultithreadedOnFourCores", true, 4, 8, 3, 4, 2, false},
                LayoutCase{"stemMultithreadedOnThreeCores", true, 3, 8, 2, 4, 2, true}),
        [](const testing::TestParamInfo<LayoutCase>& info) {
            return std::string(info.param.name);
        });

TEST(RubberBandWrapperTest, withoutPoolOneTaskServesTheWholeSignal) {
    kwelo::test::LogCapture capture;
    RubberBandWrapper wrapper;
    wrapper.setup(kSampleRate, ChannelCount::stem(), kRealTime);
    EXPECT_EQ(1, wrapper.taskCount());
    EXPECT_EQ(8, wrapper.channelsPerTask());
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("pPool")));
}

TEST(RubberBandWrapperTest, setupOnAWrapperWithTasksRebuildsIt) {
    kwelo::test::TempDir dir;
    const ScopedPool pool(settingsWithMultithreading(dir, false), 4);
    RubberBandWrapper wrapper;
    wrapper.setup(kSampleRate, ChannelCount::stem(), kRealTime);
    ASSERT_EQ(4, wrapper.taskCount());
    kwelo::test::LogCapture capture;
    wrapper.setup(kSampleRate, ChannelCount::stereo(), kRealTime);
    EXPECT_TRUE(capture.contains(QtCriticalMsg, QStringLiteral("m_pInstances.size() == 0")));
    EXPECT_EQ(1, wrapper.taskCount());
    wrapper.clear();
    EXPECT_FALSE(wrapper.isValid());
    EXPECT_EQ(0u, wrapper.getSamplesRequired());
}

// A task given no frames neither processes nor blocks.
TEST(RubberBandWrapperTest, taskWithoutFramesReturnsAtOnce) {
    RubberBandTask task(44100, 2, kRealTime);
    std::vector<float> left(16), right(16);
    const float* channels[] = {left.data(), right.data()};
    task.set(channels, 0, false);
    kwelo::test::LogCapture capture;
    task.run();
    task.waitReady();
    EXPECT_EQ(2, capture.debugAsserts().size());
}

// Counts how many runnables are inside run at once and lets them leave only
// when `expected` have met (or a deadline passed).
class Meeting {
  public:
    explicit Meeting(int expected) :
            m_expected(expected) {
    }
    // True when all met before the deadline.
    bool arriveAndWait() {
        std::unique_lock lock(m_mutex);
        ++m_arrived;
        m_threads.insert(std::this_thread::get_id());
        m_condition.notify_all();
        return m_condition.wait_for(lock, std::chrono::seconds(2), [this] {
            return m_arrived >= m_expected;
        });
    }
    int threads() {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_threads.size());
    }

  private:
    const int m_expected;
    std::mutex m_mutex;
    std::condition_variable m_condition;
    int m_arrived = 0;
    std::set<std::thread::id> m_threads;
};

// A stretcher task that, instead of processing alone, waits until all tasks
// of the block are processing at the same time.
class MeetingTask : public RubberBandTask {
  public:
    MeetingTask(Meeting* pMeeting, std::size_t channels) :
            RubberBandTask(44100, channels, kRealTime),
            m_pMeeting(pMeeting) {
    }
    bool met() const {
        return m_met;
    }

  protected:
    void processBlock(const float* const* pInput, std::size_t samples, bool isFinal) override {
        m_met = m_pMeeting->arriveAndWait();
        RubberBandTask::processBlock(pInput, samples, isFinal);
    }

  private:
    Meeting* const m_pMeeting;
    bool m_met = false;
};

// What the pool replaces: on Qt 6 a QThreadPool whose every thread is
// reserved refuses tryStart (beyond the very first thread it ever starts),
// so the groups would run one after the other on the calling thread.
TEST(RubberBandWorkerPoolTest, qThreadPoolWithEveryThreadReservedRefusesWork) {
    constexpr int kThreads = 3;
    QThreadPool pool;
    pool.setMaxThreadCount(kThreads);
    for (int i = 0; i < kThreads; ++i) {
        pool.reserveThread();
    }
    QSemaphore release;
    int started = 0;
    for (int i = 0; i < kThreads; ++i) {
        if (pool.tryStart([&release] { release.acquire(); })) {
            ++started;
        }
    }
    release.release(kThreads);
    pool.waitForDone();
    for (int i = 0; i < kThreads; ++i) {
        pool.releaseThread();
    }
    EXPECT_LE(started, 1);
}

// Four channel groups of a stem deck meet inside their stretchers at the
// same time: three pool threads and the engine thread.
TEST(RubberBandWorkerPoolTest, runsAllGroupsOfABlockInParallel) {
    kwelo::test::TempDir dir;
    const ScopedPool scopedPool(settingsWithMultithreading(dir, true), 4);
    RubberBandWorkerPool* const pPool = RubberBandWorkerPool::instance();
    ASSERT_EQ(3, pPool->maxThreadCount());

    std::vector<std::vector<float>> buffers(8, std::vector<float>(512, 0.0f));
    std::vector<const float*> channels;
    for (const auto& buffer : buffers) {
        channels.push_back(buffer.data());
    }
    for (int block = 0; block < 20; ++block) {
        Meeting meeting(4);
        std::vector<std::unique_ptr<MeetingTask>> tasks;
        for (int i = 0; i < 4; ++i) {
            tasks.push_back(std::make_unique<MeetingTask>(&meeting, 2));
        }
        int onCaller = 0;
        for (int i = 0; i < 4; ++i) {
            tasks[i]->set(channels.data() + 2 * i, 512, false);
            if (!pPool->tryStart(tasks[i].get())) {
                ++onCaller;
                tasks[i]->run();
            }
        }
        for (const auto& pTask : tasks) {
            pTask->waitReady();
        }
        for (const auto& pTask : tasks) {
            ASSERT_TRUE(pTask->met()) << "block " << block;
        }
        EXPECT_EQ(1, onCaller) << "block " << block;
        EXPECT_EQ(4, meeting.threads()) << "block " << block;
    }
}

} // namespace
