#include "engine/engineworkerscheduler.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/engineworker.h"
#include "support/allocationcounter.h"
#include "util/realtime.h"

namespace {

// A worker whose run semaphore the test takes itself; its thread never runs.
class SemaphoreWorker : public EngineWorker {
  public:
    bool tryTakeWakeUp(int timeoutMs) {
        return m_semaRun.tryAcquire(1, timeoutMs);
    }
};

constexpr int kWakeUpTimeoutMs = 5000;
// How long a wake-up that must not come is waited for.
constexpr int kNoWakeUpMs = 200;

// A wake-up of a worker that announced its work to another scheduler shows
// that the scheduler under test made a pass.
TEST(EngineWorkerSchedulerTest, NoPassWithoutAnnouncedWork) {
    EngineWorkerScheduler elsewhere;
    SemaphoreWorker probe;
    SemaphoreWorker first;
    probe.setScheduler(&elsewhere);
    first.setScheduler(&elsewhere);

    EngineWorkerScheduler scheduler;
    // The probe comes first: once the first pass released `first`, it has
    // visited the probe.
    scheduler.addWorker(&probe);
    scheduler.addWorker(&first);
    first.workReady();
    scheduler.start();
    ASSERT_TRUE(first.tryTakeWakeUp(kWakeUpTimeoutMs)) << "the first pass after start";

    probe.workReady(); // announced to the other scheduler only
    for (int callback = 0; callback < 10; ++callback) {
        scheduler.runWorkers();
    }
    EXPECT_FALSE(probe.tryTakeWakeUp(kNoWakeUpMs)) << "a pass without announced work";

    // Once work is announced here, the next callback makes a pass.
    scheduler.workerReady();
    scheduler.runWorkers();
    EXPECT_TRUE(probe.tryTakeWakeUp(kWakeUpTimeoutMs));
}

TEST(EngineWorkerSchedulerTest, RepeatedAnnouncementsReleaseOnce) {
    EngineWorkerScheduler scheduler;
    SemaphoreWorker worker;
    SemaphoreWorker other;
    worker.setScheduler(&scheduler);
    other.setScheduler(&scheduler);
    scheduler.start();

    worker.workReady();
    worker.workReady();
    scheduler.runWorkers();
    EXPECT_TRUE(worker.tryTakeWakeUp(kWakeUpTimeoutMs));

    // A later pass for another worker releases the first one no more: once
    // `other` is released, that pass has visited `worker` before it.
    other.workReady();
    scheduler.runWorkers();
    ASSERT_TRUE(other.tryTakeWakeUp(kWakeUpTimeoutMs));
    EXPECT_FALSE(worker.tryTakeWakeUp(0));

    // Announced again: released again.
    worker.workReady();
    scheduler.runWorkers();
    EXPECT_TRUE(worker.tryTakeWakeUp(kWakeUpTimeoutMs));
}

// A wake-up that arrives while the scheduler is inside a pass is served by a
// pass after it, not lost: every round of announcements is answered.
TEST(EngineWorkerSchedulerTest, EveryCallbackWithWorkIsServed) {
    EngineWorkerScheduler scheduler;
    SemaphoreWorker worker;
    worker.setScheduler(&scheduler);
    scheduler.start();
    for (int round = 0; round < 2000; ++round) {
        worker.workReady();
        scheduler.runWorkers();
        ASSERT_TRUE(worker.tryTakeWakeUp(kWakeUpTimeoutMs)) << "round " << round;
    }
}

TEST(EngineWorkerSchedulerTest, SleepingSchedulerEndsPromptly) {
    auto pScheduler = std::make_unique<EngineWorkerScheduler>();
    SemaphoreWorker worker;
    worker.setScheduler(pScheduler.get());
    worker.workReady();
    pScheduler->start();
    // Released by the first pass; the thread then sleeps.
    ASSERT_TRUE(worker.tryTakeWakeUp(kWakeUpTimeoutMs));

    const auto start = std::chrono::steady_clock::now();
    pScheduler.reset();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_LT(elapsed, std::chrono::milliseconds(100));
}

TEST(EngineWorkerSchedulerTest, CallbackSideNeverAllocates) {
    EngineWorkerScheduler scheduler;
    SemaphoreWorker worker;
    worker.setScheduler(&scheduler);
    scheduler.start();
    // Warm-up: the first wake-up of the waiting thread.
    worker.workReady();
    scheduler.runWorkers();
    ASSERT_TRUE(worker.tryTakeWakeUp(kWakeUpTimeoutMs));

    const kwelo::realtime::ScopedEngineThread engineThread;
    const kwelo::test::ScopedAllocationCounter counter;
    for (int callback = 0; callback < 100; ++callback) {
        worker.workReady();
        scheduler.runWorkers();
        scheduler.runWorkers();
    }
    EXPECT_EQ(0u, counter.allocations());
    EXPECT_EQ(0u, counter.frees());
}

} // namespace
