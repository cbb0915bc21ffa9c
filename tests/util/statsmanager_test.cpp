#include "util/statsmanager.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "support/extra/threadstate.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "support/tempdir.h"
#include "util/event.h"
#include "util/statstestfixture.h"

namespace {

using kwelo::test::LogCapture;
using kwelo::test::TempDir;

bool waitUntil(const std::function<bool()>& condition, int timeoutMillis = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > timeoutMillis) {
            return false;
        }
        QThread::msleep(1);
    }
    return true;
}

QString statLine(const char* tag, const char* fields) {
    return QStringLiteral("Stat(\"%1\",\"%2\")")
            .arg(QString::fromUtf8(tag), QString::fromUtf8(fields));
}

class StatsManagerTest : public kwelo::test::StatsTestFixture {
  protected:
    static constexpr int kWakeThreshold = 205;

    // Counts the reports folded in, on whichever thread folds them.
    void countUpdates(StatsManager* pManager) {
        QObject::connect(
                pManager, &StatsManager::statUpdated, pManager,
                [this](const Stat&) { ++m_updates; }, Qt::DirectConnection);
    }

    std::atomic<int> m_updates{0};
};

TEST_F(StatsManagerTest, TrackingWithoutCollectorIsDropped) {
    LogCapture capture;
    EXPECT_FALSE(StatsManager::s_bStatsManagerEnabled.load());
    EXPECT_FALSE(Stat::track(QStringLiteral("x"), Stat::COUNTER, Stat::COUNT, 1));
    EXPECT_FALSE(Event::event(QStringLiteral("e")));
    // Dropped at the flag test, before the collector is even looked up.
    EXPECT_TRUE(capture.messages().isEmpty());
}

TEST_F(StatsManagerTest, ShutdownReport) {
    StatsManager* pManager = createCollector();
    ASSERT_NE(nullptr, pManager);
    EXPECT_TRUE(StatsManager::s_bStatsManagerEnabled.load());
    EXPECT_EQ(QStringLiteral("StatsManager"), pManager->objectName());
    EXPECT_EQ(QThread::LowPriority, pManager->priority());

    EXPECT_TRUE(Stat::track(
            QStringLiteral("b"), Stat::DURATION_NANOSEC, Stat::COUNT | Stat::SUM, 1000000));
    EXPECT_TRUE(Stat::track(
            QStringLiteral("b"), Stat::DURATION_NANOSEC, Stat::COUNT | Stat::SUM, 2000000));
    EXPECT_TRUE(Stat::track(QStringLiteral("a"), Stat::COUNTER, Stat::COUNT, 5));

    const QStringList lines = destroyCollector();
    EXPECT_FALSE(StatsManager::s_bStatsManagerEnabled.load());
    EXPECT_FALSE(Stat::track(QStringLiteral("a"), Stat::COUNTER, Stat::COUNT, 5));

    const qsizetype start = lines.indexOf(QStringLiteral("StatsManager shutdown report:"));
    ASSERT_GE(start, 0) << lines.join('\n').toStdString();
    const QStringList expected = {
            QStringLiteral("StatsManager shutdown report:"),
            QString::fromLatin1(kSeparator),
            QStringLiteral("ALL STATS"),
            QString::fromLatin1(kSeparator),
            statLine("a", "count=1"),
            statLine("b", "count=2,sum=3.00 ms"),
            QString::fromLatin1(kSeparator),
    };
    EXPECT_EQ(expected, lines.mid(start));
    EXPECT_TRUE(lines.contains(QStringLiteral("StatsManager thread shutting down.")));
}

TEST_F(StatsManagerTest, BaseAndExperimentStatistics) {
    createCollector();
    Stat::track(
            QStringLiteral("both"), Stat::COUNTER, Stat::COUNT | Stat::EXPERIMENT | Stat::BASE, 1);
    Stat::track(QStringLiteral("base"), Stat::COUNTER, Stat::COUNT | Stat::BASE, 1);
    Stat::track(QStringLiteral("experiment"), Stat::COUNTER, Stat::COUNT | Stat::EXPERIMENT, 1);
    Stat::track(QStringLiteral("plain"), Stat::COUNTER, Stat::COUNT, 1);
    const QStringList lines = destroyCollector();
    EXPECT_EQ((QStringList{statLine("base", "count=1"), statLine("both", "count=1"),
                      statLine("experiment", "count=1"), statLine("plain", "count=1")}),
            section(lines, QStringLiteral("ALL STATS")));
    EXPECT_EQ(
            QStringList{statLine("base", "count=1")}, section(lines, QStringLiteral("BASE STATS")));
    EXPECT_EQ((QStringList{statLine("both", "count=1"), statLine("experiment", "count=1")}),
            section(lines, QStringLiteral("EXPERIMENT STATS")));
}

TEST_F(StatsManagerTest, EmptyModeSectionsAreLeftOut) {
    createCollector();
    const QStringList lines = destroyCollector();
    EXPECT_TRUE(lines.contains(QStringLiteral("ALL STATS")));
    EXPECT_FALSE(lines.contains(QStringLiteral("BASE STATS")));
    EXPECT_FALSE(lines.contains(QStringLiteral("EXPERIMENT STATS")));
}

TEST_F(StatsManagerTest, SecondCreationKeepsTheFirstCollector) {
    StatsManager* pFirst = createCollector();
    LogCapture capture;
    EXPECT_EQ(pFirst, createCollector());
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("Singleton class has already been created!")));
}

TEST_F(StatsManagerTest, CollectorWakesAbove205WaitingReports) {
    StatsManager* pManager = createCollector();
    countUpdates(pManager);
    std::atomic<qint64> collectorThread{0};
    QObject::connect(
            pManager, &StatsManager::statUpdated, pManager,
            [&](const Stat&) { collectorThread = kwelo::test::currentKernelThreadId(); },
            Qt::DirectConnection);
    // A wake-up is lost while the collector is not yet waiting, so report
    // until it has started and folded everything, then let it go back to
    // waiting.
    int reported = 0;
    ASSERT_TRUE(waitUntil([&] {
        if (m_updates.load() == reported && reported > kWakeThreshold) {
            return true;
        }
        Stat::track(QStringLiteral("warm-up"), Stat::COUNTER, Stat::COUNT, 1);
        ++reported;
        return false;
    }));
    // Past its last fold nothing but the wake condition can block it.
    ASSERT_TRUE(kwelo::test::waitUntilThreadBlocks(collectorThread.load()));
    m_updates = 0;

    for (int i = 0; i < kWakeThreshold; ++i) {
        ASSERT_TRUE(Stat::track(QStringLiteral("w"), Stat::COUNTER, Stat::COUNT, i));
    }
    // A wake-up would have made it ready to run before the report returned;
    // had it run since, it would have folded the reports.
    EXPECT_TRUE(kwelo::test::threadIsBlocked(collectorThread.load()));
    EXPECT_EQ(0, m_updates.load());
    ASSERT_TRUE(Stat::track(QStringLiteral("w"), Stat::COUNTER, Stat::COUNT, 205));
    EXPECT_TRUE(waitUntil([this] { return m_updates.load() == kWakeThreshold + 1; }));
}

TEST_F(StatsManagerTest, FullPipeDropsReportsAndWarnsOnce) {
    StatsManager* pManager = createCollector();
    // Hold the collector inside its first fold, so that it stops draining.
    QSemaphore entered;
    QSemaphore release;
    std::atomic<int> folded{0};
    QObject::connect(
            pManager, &StatsManager::statUpdated, pManager,
            [&](const Stat&) {
                if (folded++ == 0) {
                    entered.release();
                    release.acquire();
                }
            },
            Qt::DirectConnection);

    StatsManager::s_warnedAboutOverflow = false;
    LogCapture capture;
    // Report until the collector wakes (a wake-up before it first waits is
    // lost) and takes the first report out.
    int queued = 0;
    while (!entered.tryAcquire(1, queued > kWakeThreshold ? 1 : 0)) {
        ASSERT_TRUE(Stat::track(QStringLiteral("o"), Stat::COUNTER, Stat::COUNT, 1));
        ++queued;
        ASSERT_LT(queued, StatsPipe::kCapacity);
    }
    const int waiting = queued - 1;
    for (int i = waiting; i < StatsPipe::kCapacity; ++i) {
        ASSERT_TRUE(Stat::track(QStringLiteral("o"), Stat::COUNTER, Stat::COUNT, 1)) << i;
    }
    EXPECT_FALSE(Stat::track(QStringLiteral("o"), Stat::COUNTER, Stat::COUNT, 1));
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(Stat::track(QStringLiteral("o"), Stat::COUNTER, Stat::COUNT, 1));
    }
    const QString warning = QStringLiteral(
            "StatsManager FIFO for thread overflowed at least once. Some stats are lost. "
            "Your measurements may be affected.");
    int warnings = 0;
    for (const auto& message : capture.messages()) {
        if (message.type == QtWarningMsg && message.text == warning) {
            ++warnings;
        }
    }
    EXPECT_EQ(1, warnings);

    release.release();
    const QStringList lines = destroyCollector();
    EXPECT_TRUE(lines.contains(statLine("o", "count=1025")));
}

TEST_F(StatsManagerTest, EndingThreadFoldsItsReports) {
    StatsManager* pManager = createCollector();
    countUpdates(pManager);
    std::thread thread([] {
        for (int i = 0; i < 10; ++i) {
            Stat::track(QStringLiteral("t"), Stat::COUNTER, Stat::COUNT, 1);
        }
    });
    thread.join();
    // Below the wake threshold: folded by the thread itself as it ended.
    EXPECT_EQ(10, m_updates.load());
}

TEST_F(StatsManagerTest, ReportsOfManyThreadsAllArrive) {
    createCollector();
    constexpr int kThreads = 8;
    constexpr int kReports = 20000;
    std::atomic<int> queued[kThreads] = {};
    std::atomic<int> sharedQueued{0};
    const auto report = [&](int index) {
        const QString tag = QStringLiteral("thread-%1").arg(index);
        for (int i = 0; i < kReports; ++i) {
            if (Stat::track(tag, Stat::COUNTER, Stat::COUNT, 1)) {
                ++queued[index];
            }
            if (i % 4 == 0 &&
                    Stat::track(QStringLiteral("shared"), Stat::COUNTER, Stat::COUNT, 1)) {
                ++sharedQueued;
            }
        }
    };
    // Framework threads and plain threads.
    std::vector<std::thread> threads;
    std::vector<std::unique_ptr<QThread>> qthreads;
    for (int i = 0; i < kThreads; ++i) {
        if (i % 2 == 0) {
            threads.emplace_back(report, i);
        } else {
            qthreads.emplace_back(QThread::create(report, i));
            qthreads.back()->start();
        }
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (auto& thread : qthreads) {
        ASSERT_TRUE(thread->wait(60000));
    }
    qthreads.clear();

    const QStringList all = section(destroyCollector(), QStringLiteral("ALL STATS"));
    int total = 0;
    for (int i = 0; i < kThreads; ++i) {
        total += queued[i].load();
        const QString expected =
                QStringLiteral("Stat(\"thread-%1\",\"count=%2\")").arg(i).arg(queued[i].load());
        EXPECT_TRUE(all.contains(expected)) << expected.toStdString();
    }
    EXPECT_TRUE(
            all.contains(QStringLiteral("Stat(\"shared\",\"count=%1\")").arg(sharedQueued.load())));
    // Most reports get through even while everybody reports at once.
    EXPECT_GT(total, kThreads * kReports / 10);
}

TEST_F(StatsManagerTest, ThreadsOutlivingTheCollector) {
    createCollector();
    QSemaphore reported;
    QSemaphore collectorGone;
    std::atomic<bool> trackedAfterwards{true};
    std::thread thread([&] {
        Stat::track(QStringLiteral("survivor"), Stat::COUNTER, Stat::COUNT, 1);
        reported.release();
        collectorGone.acquire();
        trackedAfterwards = Stat::track(QStringLiteral("survivor"), Stat::COUNTER, Stat::COUNT, 1);
    });
    ASSERT_TRUE(reported.tryAcquire(1, 10000));
    // The main thread's pipe belongs to this collector, too.
    Stat::track(QStringLiteral("main"), Stat::COUNTER, Stat::COUNT, 1);
    const QStringList first = section(destroyCollector(), QStringLiteral("ALL STATS"));
    EXPECT_EQ((QStringList{statLine("main", "count=1"), statLine("survivor", "count=1")}), first);
    collectorGone.release();
    thread.join();
    EXPECT_FALSE(trackedAfterwards.load());

    // A later collector gives the main thread a new pipe.
    createCollector();
    EXPECT_TRUE(Stat::track(QStringLiteral("main"), Stat::COUNTER, Stat::COUNT, 1));
    std::thread second([] { Stat::track(QStringLiteral("later"), Stat::COUNTER, Stat::COUNT, 1); });
    second.join();
    const QStringList later = section(destroyCollector(), QStringLiteral("ALL STATS"));
    EXPECT_EQ((QStringList{statLine("later", "count=1"), statLine("main", "count=1")}), later);
}

class TimelineTest : public kwelo::test::StatsTestFixture {
  protected:
    void SetUp() override {
        StatsTestFixture::SetUp();
        m_path = m_dir.filePath(QStringLiteral("timeline.csv"));
    }

    static void eventAt(qint64 nanos, const char* tag, Stat::StatType type) {
        kwelo::Time::setTestElapsedTime(kwelo::Duration::fromNanos(nanos));
        ASSERT_TRUE(Event::event(QString::fromLatin1(tag), type));
    }

    TempDir m_dir;
    QString m_path;
};

TEST_F(TimelineTest, SpanExample) {
    setCommandLine({QStringLiteral("--stats"), QStringLiteral("--timeline-path"), m_path});
    createCollector();
    kwelo::Time::setTestMode(true);
    eventAt(1000000, "x", Stat::START);
    eventAt(3500000, "x", Stat::END);
    destroyCollector();
    EXPECT_EQ(QByteArray("1000000,+0ns,+0ns,+0ns,START,x\n"
                         "3500000,+2.5ms,+2.5ms,+0ns,END,x\n"),
            TempDir::readFile(m_path));
}

TEST_F(TimelineTest, SortedWithMismatchedPairs) {
    setCommandLine({QStringLiteral("--timeline-path"), m_path});
    createCollector();
    kwelo::Time::setTestMode(true);
    // Reported out of order; written sorted by time.
    eventAt(500, "z", Stat::END);
    eventAt(100, "y", Stat::END);
    eventAt(300, "z", Stat::START);
    eventAt(200, "z", Stat::START);
    eventAt(600, "e", Stat::EVENT);
    eventAt(400, "z", Stat::END);
    // Not an event: not in the time line.
    Stat::track(QStringLiteral("c"), Stat::COUNTER, Stat::COUNT, 1);
    const QStringList lines = destroyCollector();
    EXPECT_EQ(QByteArray("100,+0ns,+0ns,+0ns,END,y\n"
                         "200,+100ns,+0ns,+0ns,START,z\n"
                         "300,+100ns,+100ns,+0ns,START,z\n"
                         "400,+100ns,+100ns,+0ns,END,z\n"
                         "500,+100ns,+200ns,+100ns,END,z\n"
                         "600,+100ns,+0ns,+0ns,EVENT,e\n"),
            TempDir::readFile(m_path));
    // The second START and the second END of z.
    EXPECT_EQ(2, lines.count(QStringLiteral("Mismatched start/end pair \"z\"")));
}

TEST_F(TimelineTest, NoEventsGiveAnEmptyFile) {
    setCommandLine({QStringLiteral("--timeline-path"), m_path});
    m_dir.writeFile(QStringLiteral("timeline.csv"), QByteArray("old"));
    createCollector();
    Stat::track(QStringLiteral("c"), Stat::COUNTER, Stat::COUNT, 1);
    const QStringList lines = destroyCollector();
    EXPECT_TRUE(lines.contains(QStringLiteral("No events recorded.")));
    EXPECT_TRUE(QFile::exists(m_path));
    EXPECT_EQ(QByteArray(), TempDir::readFile(m_path));
}

TEST_F(TimelineTest, UnwritablePathStillReports) {
    // A directory in the way of the file.
    ASSERT_TRUE(m_dir.dir().mkdir(QStringLiteral("timeline.csv")));
    setCommandLine({QStringLiteral("--timeline-path"), m_path});
    createCollector();
    kwelo::Time::setTestMode(true);
    eventAt(1, "x", Stat::EVENT);
    const QStringList lines = destroyCollector();
    EXPECT_TRUE(lines.contains(
            QStringLiteral("Could not open timeline file for writing: \"%1\"").arg(m_path)))
            << lines.join('\n').toStdString();
    EXPECT_TRUE(section(lines, QStringLiteral("ALL STATS")).contains(statLine("x", "count=1")));
}

TEST_F(TimelineTest, NoPathNoFile) {
    createCollector();
    kwelo::Time::setTestMode(true);
    eventAt(1, "x", Stat::START);
    const QStringList lines = destroyCollector();
    EXPECT_FALSE(lines.contains(QStringLiteral("No events recorded.")));
    EXPECT_TRUE(m_dir.dir().isEmpty());
}

}  // namespace
