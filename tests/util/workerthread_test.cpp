#include "util/workerthread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QSemaphore>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "support/extra/threadstate.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"

namespace {

using namespace std::chrono_literals;

// Processes the numbers its owner queues, parking while suspended.
class QueueWorker : public WorkerThread {
  public:
    using WorkerThread::WorkerThread;

    ~QueueWorker() override {
        stopAndWait();
    }

    void stopAndWait() {
        stop();
        wait();
    }

    void enqueue(int item) {
        {
            std::lock_guard<std::mutex> locked(m_queueMutex);
            m_queue.push_back(item);
        }
        wake();
    }

    std::atomic<int> processedSum{0};
    std::atomic<int> processedCount{0};
    std::atomic<int> fetchCalls{0};
    std::atomic<bool> parked{false};
    std::atomic<qint64> threadId{0};
    QString threadName;

  protected:
    void doRun() override {
        threadName = QThread::currentThread()->objectName();
        threadId = kwelo::test::currentKernelThreadId();
        while (awaitWorkItemsFetched()) {
            parked = true;
            sleepWhileSuspended();
            parked = false;
            processedSum += m_current;
            ++processedCount;
        }
    }

    TryFetchWorkItemsResult tryFetchWorkItems() override {
        ++fetchCalls;
        std::lock_guard<std::mutex> locked(m_queueMutex);
        if (m_queue.empty()) {
            return TryFetchWorkItemsResult::Idle;
        }
        m_current = m_queue.front();
        m_queue.pop_front();
        return TryFetchWorkItemsResult::Ready;
    }

  private:
    std::mutex m_queueMutex;
    std::deque<int> m_queue;
    int m_current = 0;
};

template<typename Predicate>
bool waitFor(Predicate predicate) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerThreadTest, ThreadsAreNumberedInTheOrderTheyStart) {
    QueueWorker first(QStringLiteral("Analyzer"));
    first.start();
    ASSERT_TRUE(waitFor([&] { return first.fetchCalls > 0; }));
    const int n = first.threadName.section(QLatin1Char('#'), 1).toInt();
    EXPECT_EQ(QStringLiteral("Analyzer #%1").arg(n), first.threadName);

    QueueWorker second(QStringLiteral("Analyzer"));
    second.start();
    ASSERT_TRUE(waitFor([&] { return second.fetchCalls > 0; }));
    EXPECT_EQ(QStringLiteral("Analyzer #%1").arg(n + 1), second.threadName);

    QueueWorker unnamed;
    unnamed.start();
    ASSERT_TRUE(waitFor([&] { return unnamed.fetchCalls > 0; }));
    EXPECT_EQ(QString::number(n + 2), unnamed.threadName);
}

TEST(WorkerThreadTest, WakeDeliversQueuedWork) {
    QueueWorker worker(QStringLiteral("Queue"));
    worker.start();
    for (int i = 1; i <= 100; ++i) {
        worker.enqueue(i);
    }
    EXPECT_TRUE(waitFor([&] { return worker.processedCount == 100; }));
    EXPECT_EQ(5050, worker.processedSum.load());
    worker.stopAndWait();
    EXPECT_TRUE(worker.isFinished());
    EXPECT_TRUE(worker.stopRequested());
}

TEST(WorkerThreadTest, SuspendParksTheWorkerUntilResumed) {
    QueueWorker worker(QStringLiteral("Suspend"));
    worker.start();
    worker.suspend();
    worker.enqueue(1);
    ASSERT_TRUE(waitFor([&] { return worker.parked.load(); }));
    ASSERT_TRUE(kwelo::test::waitUntilThreadBlocks(worker.threadId));
    worker.wake(); // only re-checks; stays parked
    // Asleep again after the wake-up: had the wake ended the suspension,
    // the item would have been processed on the way.
    ASSERT_TRUE(kwelo::test::waitUntilThreadBlocks(worker.threadId));
    EXPECT_TRUE(worker.parked.load());
    EXPECT_EQ(0, worker.processedCount.load());
    worker.resume();
    EXPECT_TRUE(waitFor([&] { return worker.processedCount == 1; }));
}

TEST(WorkerThreadTest, StopWakesASuspendedWorker) {
    QueueWorker worker(QStringLiteral("Stop"));
    worker.start();
    worker.suspend();
    worker.enqueue(1);
    ASSERT_TRUE(waitFor([&] { return worker.parked.load(); }));
    worker.stop();
    EXPECT_TRUE(worker.wait(10000));
}

TEST(WorkerThreadTest, StopBeforeStartReturnsAtOnce) {
    kwelo::test::LogCapture capture;
    QueueWorker worker(QStringLiteral("Early"), QThread::LowPriority);
    worker.stop();
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(0, worker.fetchCalls.load());
    EXPECT_TRUE(worker.threadName.isEmpty());
    EXPECT_FALSE(capture.contains(QtDebugMsg, QStringLiteral("Running")));
}

TEST(WorkerThreadTest, AwaitReturnsFalseWithoutFetchingOnceStopped) {
    // A worker whose loop starts only after the stop request.
    class LateWorker : public WorkerThread {
      public:
        LateWorker()
                : WorkerThread(QStringLiteral("Late")) {
        }
        std::atomic<bool> running{false};
        QSemaphore go;
        std::atomic<int> fetchCalls{0};
        std::atomic<int> awaitResult{-1};

      protected:
        void doRun() override {
            running = true;
            go.acquire();
            awaitResult = awaitWorkItemsFetched() ? 1 : 0;
        }
        TryFetchWorkItemsResult tryFetchWorkItems() override {
            ++fetchCalls;
            return TryFetchWorkItemsResult::Ready;
        }
    };
    LateWorker worker;
    worker.start();
    ASSERT_TRUE(waitFor([&] { return worker.running.load(); }));
    worker.stop();
    worker.go.release();
    ASSERT_TRUE(worker.wait(10000));
    EXPECT_EQ(0, worker.awaitResult.load());
    EXPECT_EQ(0, worker.fetchCalls.load());
}

TEST(WorkerThreadTest, PriorityIsLoggedOnlyWhenSet) {
    kwelo::test::LogCapture capture;
    {
        QueueWorker inherit(QStringLiteral("Inherit"));
        inherit.start();
        ASSERT_TRUE(waitFor([&] { return inherit.fetchCalls > 0; }));
    }
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Running")));
    EXPECT_FALSE(capture.contains(QtDebugMsg, QStringLiteral("Set priority to:")));
    {
        QueueWorker low(QStringLiteral("Low"), QThread::LowPriority);
        low.start();
        ASSERT_TRUE(waitFor([&] { return low.fetchCalls > 0; }));
    }
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Set priority to:")));
}

TEST(WorkerThreadTest, DestroyingARunningThreadStopsAndWaits) {
    // Destroyed through the base, without the subclass stopping it first.
    class IdleWorker : public WorkerThread {
      public:
        IdleWorker()
                : WorkerThread(QStringLiteral("Idle")) {
        }
        std::atomic<bool> idle{false};

      protected:
        void doRun() override {
            while (awaitWorkItemsFetched()) {
            }
        }
        TryFetchWorkItemsResult tryFetchWorkItems() override {
            idle = true;
            return TryFetchWorkItemsResult::Idle;
        }
    };
    kwelo::test::LogCapture capture;
    auto* pWorker = new IdleWorker;
    pWorker->start();
    ASSERT_TRUE(waitFor([&] { return pWorker->idle.load(); }));
    delete static_cast<WorkerThread*>(pWorker);
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Destroying")));
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Waiting until finished")));
    const auto asserts = capture.debugAsserts();
    ASSERT_EQ(1, asserts.size());
    EXPECT_TRUE(asserts[0].text.contains(QStringLiteral("\"isFinished()\"")))
            << asserts[0].text.toStdString();

    // A thread that never started has nothing to stop or wait for.
    capture.clear();
    delete static_cast<WorkerThread*>(new IdleWorker);
    EXPECT_TRUE(capture.contains(QtDebugMsg, QStringLiteral("Destroying")));
    EXPECT_FALSE(capture.contains(QtWarningMsg, QStringLiteral("Waiting until finished")));
    EXPECT_TRUE(capture.debugAsserts().isEmpty());
}

TEST(WorkerThreadTest, DeleteAfterFinished) {
    auto* pWorker = new QueueWorker(QStringLiteral("Deleted"));
    QPointer<QueueWorker> guard(pWorker);
    pWorker->start();
    pWorker->deleteAfterFinished();
    pWorker->stop();
    ASSERT_TRUE(waitFor([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        return guard.isNull();
    }));

    // Already finished: deleted on the next event loop pass.
    auto* pFinished = new QueueWorker(QStringLiteral("Finished"));
    QPointer<QueueWorker> finishedGuard(pFinished);
    pFinished->start();
    pFinished->stopAndWait();
    pFinished->deleteAfterFinished();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(finishedGuard.isNull());
}

} // namespace
