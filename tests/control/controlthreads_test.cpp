#include <gtest/gtest.h>

#include <QString>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "control/control.h"
#include "control/controlbehavior.h"
#include "control/controlpotmeter.h"
#include "control/pollingcontrolproxy.h"
#include "support/allocationcounter.h"
#include "support/logcapture.h"
#include "util/realtime.h"

namespace {

using kwelo::test::LogCapture;
using kwelo::test::ScopedAllocationCounter;

constexpr int kEngineIterations = 10'000'000;

// Keeps the compiler from eliding an allocation it can see through.
template<typename T>
void keep(T* pointer) {
    asm volatile("" : : "g"(pointer) : "memory");
}

// The counter must see allocations made through every route the code uses.
TEST(AllocationCounterTest, CountsAllocationsAndFreesOfTheMarkedThreadOnly) {
    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    {
        ScopedAllocationCounter counter;
        {
            auto pInt = std::make_unique<int>(1);
            keep(pInt.get());
            std::string text(100, 'x');
            keep(text.data());
            QString qtText(100, QChar('y'));
            keep(qtText.data());
        }
        allocations = counter.allocations();
        frees = counter.frees();
    }
    EXPECT_EQ(3u, allocations);
    EXPECT_EQ(3u, frees);

    ScopedAllocationCounter counter;
    std::thread([] {
        auto pOther = std::make_unique<int>(2);
        keep(pOther.get());
    }).join();
    // The thread's own start may be counted here, its heap use is not.
    const std::uint64_t afterThread = counter.allocations();
    {
        auto pMine = std::make_unique<int>(3);
        keep(pMine.get());
    }
    EXPECT_EQ(afterThread + 1, counter.allocations());
}

// The engine thread reads and sets its control 10 million times through a
// polling proxy while another thread keeps replacing the cell's behaviour and
// setting values: no lock, no allocation and no free on the engine thread,
// and every value it reads is one a behaviour allowed.
TEST(ControlThreadsTest, EngineThreadUsesItsControlWhileBehavioursAreReplaced) {
    const ConfigKey key(QStringLiteral("[ControlThreads]"), QStringLiteral("pot"));
    ControlPotmeter owner(key, 0.0, 1.0);
    PollingControlProxy proxy(key);
    const auto pCell = ControlDoublePrivate::getControl(key);
    ASSERT_TRUE(pCell);

    std::atomic<bool> engineDone{false};
    std::atomic<std::uint64_t> replacements{0};
    std::thread other([&] {
        for (int i = 0; !engineDone.load(std::memory_order_acquire); ++i) {
            const double maximum = (i % 2 == 0) ? 4.0 : 1.0;
            pCell->setBehavior(new ControlPotmeterBehavior(0.0, maximum, false));
            pCell->set((i % 5) * 0.25, nullptr);
            replacements.fetch_add(1, std::memory_order_relaxed);
        }
    });

    std::uint64_t allocations = 0;
    std::uint64_t frees = 0;
    int outOfRange = 0;
    {
        const kwelo::realtime::ScopedEngineThread engineThread;
        // Warm-up outside the count: the first emission may set up Qt's
        // per-thread data.
        proxy.set(0.5);
        const ScopedAllocationCounter counter;
        for (int i = 0; i < kEngineIterations; ++i) {
            const double value = proxy.get();
            if (!(value >= 0.0 && value <= 4.0)) {
                ++outOfRange;
            }
            proxy.set((i % 8) * 0.125);
            if (i % 1024 == 0) {
                const double parameter = pCell->getParameter();
                if (!std::isfinite(parameter)) {
                    ++outOfRange;
                }
            }
        }
        allocations = counter.allocations();
        frees = counter.frees();
    }
    engineDone.store(true, std::memory_order_release);
    other.join();

    EXPECT_EQ(0, outOfRange);
    EXPECT_EQ(0u, allocations);
    EXPECT_EQ(0u, frees);
    // Replacements really overlapped the engine's loop.
    EXPECT_GT(replacements.load(), 100u);
}

// Operations that block or do I/O report a failed debug assertion when the
// engine thread calls them, and stay silent elsewhere.
TEST(EngineThreadTest, MarksOnlyItsOwnThreadAndNests) {
    EXPECT_FALSE(kwelo::realtime::isEngineThread());
    {
        const kwelo::realtime::ScopedEngineThread outer;
        EXPECT_TRUE(kwelo::realtime::isEngineThread());
        {
            const kwelo::realtime::ScopedEngineThread inner;
        }
        EXPECT_TRUE(kwelo::realtime::isEngineThread());
        bool otherThreadMarked = true;
        std::thread([&] {
            otherThreadMarked = kwelo::realtime::isEngineThread();
        }).join();
        EXPECT_FALSE(otherThreadMarked);

        LogCapture capture;
        DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
        ASSERT_EQ(1, capture.debugAsserts().size());
        EXPECT_TRUE(capture.debugAsserts()[0].text.contains("isEngineThread"));
        capture.clear();
    }
    EXPECT_FALSE(kwelo::realtime::isEngineThread());
}

} // namespace
