#include "util/taskmonitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QThread>
#include <atomic>
#include <vector>

#include "support/extra/scripteddialogpresenter.h"
#include "support/logcapture.h"
#include "support/qtprinters.h"
#include "util/task.h"
#include "util/taskwatcher.h"

namespace {

using kwelo::TaskMonitor;

class CountingTask : public kwelo::Task {
    Q_OBJECT
  public:
    using kwelo::Task::Task;
    std::atomic<int> aborts{0};
    std::atomic<QThread*> abortThread{nullptr};

  public slots:
    void slotAbortTask() override {
        ++aborts;
        abortThread = QThread::currentThread();
    }

  signals:
    void registerMe(const QString& title);
    void progress(kwelo::PercentageOfCompletion percentage, const QString& message);
    void unregisterMe();
};

void flushDeferredDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

class TaskMonitorTest : public testing::Test {
  protected:
    kwelo::test::ScriptedDialogPresenter m_presenter;

    kwelo::HeadlessProgressDialog* lastDialog() {
        return m_presenter.progressDialogs.isEmpty() ? nullptr
                                                     : m_presenter.progressDialogs.last().data();
    }
};

TEST_F(TaskMonitorTest, SingleTaskLifecycle) {
    TaskMonitor monitor(QStringLiteral("Analyzing"), kwelo::Duration::fromMillis(1500) +
                    kwelo::Duration::fromNanos(999999));
    CountingTask task;
    monitor.registerTask(&task, QStringLiteral("batch"));
    ASSERT_EQ(1, m_presenter.progressDialogs.size());
    EXPECT_EQ(QStringLiteral("Analyzing"), m_presenter.progressLabels[0]);
    QPointer<kwelo::HeadlessProgressDialog> dialog = lastDialog();
    EXPECT_EQ(0, dialog->minimum());
    EXPECT_EQ(100, dialog->maximum());
    EXPECT_EQ(1500, dialog->minimumDuration());

    monitor.reportTaskProgress(&task, 0, QString());
    EXPECT_EQ(0, dialog->value());
    monitor.reportTaskProgress(&task, 50, QStringLiteral("half"));
    EXPECT_EQ(50, dialog->value());
    EXPECT_EQ(QStringLiteral("half"), monitor.taskInfo(&task)->progressMessage);

    monitor.reportTaskProgress(&task, 100, QString());
    EXPECT_EQ(0, monitor.taskCount());
    ASSERT_TRUE(dialog);
    EXPECT_EQ(1, dialog->resetCount());
    flushDeferredDeletes();
    EXPECT_FALSE(dialog);

    // A later registration creates a fresh dialog.
    monitor.registerTask(&task, QString());
    EXPECT_EQ(2, m_presenter.progressDialogs.size());
    monitor.unregisterTask(&task);
}

TEST_F(TaskMonitorTest, CombinedProgress) {
    TaskMonitor monitor(QStringLiteral("Work"), kwelo::Duration());
    CountingTask first;
    CountingTask second;
    monitor.registerTask(&first, QString());
    monitor.registerTask(&second, QString());
    monitor.reportTaskProgress(&first, 30, QString());
    monitor.reportTaskProgress(&second, 45.5, QString());
    auto* dialog = lastDialog();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(1, m_presenter.progressDialogs.size());
    EXPECT_EQ(200, dialog->maximum());
    EXPECT_EQ(76, dialog->value()); // 75.5 rounded away from zero
    monitor.unregisterTask(&first);
    EXPECT_EQ(100, dialog->maximum());
    EXPECT_EQ(46, dialog->value());
    monitor.unregisterTask(&second);
}

TEST_F(TaskMonitorTest, OutOfRangeReports) {
    TaskMonitor monitor(QStringLiteral("Work"), kwelo::Duration());
    CountingTask task;
    monitor.registerTask(&task, QString());
    {
        kwelo::test::LogCapture capture;
        monitor.reportTaskProgress(&task, 40, QString());
        monitor.reportTaskProgress(&task, -1, QString());
        ASSERT_EQ(1, capture.debugAsserts().size());
        EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
                QStringLiteral("estimatedPercentageOfCompletion >= kPercentageOfCompletionMin")));
        EXPECT_EQ(0.0, monitor.taskInfo(&task)->estimatedPercentageOfCompletion);
        monitor.reportTaskProgress(&task, std::nan(""), QString());
        EXPECT_EQ(0.0, monitor.taskInfo(&task)->estimatedPercentageOfCompletion);
    }
    {
        kwelo::test::LogCapture capture;
        monitor.reportTaskProgress(&task, 100.0001, QString());
        ASSERT_EQ(1, capture.debugAsserts().size());
        EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
                QStringLiteral("estimatedPercentageOfCompletion <= kPercentageOfCompletionMax")));
        EXPECT_EQ(0, monitor.taskCount());
    }
}

TEST_F(TaskMonitorTest, MisuseIsIgnored) {
    TaskMonitor monitor(QStringLiteral("Work"), kwelo::Duration());
    CountingTask task;
    // Never registered: no dialog, no entry.
    monitor.reportTaskProgress(&task, 50, QString());
    monitor.unregisterTask(&task);
    EXPECT_EQ(0, monitor.taskCount());
    EXPECT_TRUE(m_presenter.progressDialogs.isEmpty());

    monitor.registerTask(&task, QStringLiteral("first"));
    {
        kwelo::test::LogCapture capture;
        monitor.registerTask(&task, QStringLiteral("second"));
        ASSERT_EQ(1, capture.debugAsserts().size());
        EXPECT_TRUE(capture.debugAsserts()[0].text.contains(
                QStringLiteral("!m_taskInfos.contains(pTask)")));
        monitor.registerTask(nullptr, QString());
        EXPECT_EQ(2, capture.debugAsserts().size());
    }
    EXPECT_EQ(QStringLiteral("first"), monitor.taskInfo(&task)->title);
    monitor.unregisterTask(&task);
}

TEST_F(TaskMonitorTest, AbortReachesEveryTaskOnce) {
    TaskMonitor monitor(QStringLiteral("Work"), kwelo::Duration());
    CountingTask tasks[3];
    for (auto& task : tasks) {
        monitor.registerTask(&task, QString());
    }
    QPointer<kwelo::HeadlessProgressDialog> dialog = lastDialog();
    // The user presses "Abort".
    emit dialog->canceled();
    for (auto& task : tasks) {
        EXPECT_EQ(1, task.aborts.load());
    }
    EXPECT_EQ(0, monitor.taskCount());
    flushDeferredDeletes();
    EXPECT_FALSE(dialog);
    // Late reports of aborted tasks are ignored.
    monitor.reportTaskProgress(&tasks[0], 80, QString());
    monitor.reportTaskProgress(&tasks[1], 100, QString());
    EXPECT_EQ(0, monitor.taskCount());
    EXPECT_EQ(1, m_presenter.progressDialogs.size());
}

TEST_F(TaskMonitorTest, DestroyedTaskIsUnregistered) {
    TaskMonitor monitor(QStringLiteral("Work"), kwelo::Duration());
    CountingTask survivor;
    auto* pDoomed = new CountingTask();
    monitor.registerTask(&survivor, QString());
    monitor.registerTask(pDoomed, QString());
    delete pDoomed;
    EXPECT_EQ(1, monitor.taskCount());
    EXPECT_EQ(100, lastDialog()->maximum());
    monitor.unregisterTask(&survivor);
}

TEST_F(TaskMonitorTest, DestroyingMonitorAbortsPendingTasks) {
    CountingTask task;
    kwelo::test::LogCapture capture;
    {
        TaskMonitor monitor(QStringLiteral("Work"), kwelo::Duration());
        monitor.registerTask(&task, QString());
    }
    EXPECT_EQ(1, task.aborts.load());
    EXPECT_TRUE(capture.contains(QtWarningMsg, QStringLiteral("Aborting 1 pending tasks")));
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains(QStringLiteral("m_taskInfos.isEmpty()")));
    // The task outlives the monitor: its destruction must not reach it.
}

// A task on a worker thread reports through queued signals and receives
// the abort on its own thread.
TEST_F(TaskMonitorTest, TaskInOtherThread) {
    TaskMonitor monitor(QStringLiteral("Work"), kwelo::Duration());
    QThread worker;
    worker.start();
    auto* pTask = new CountingTask();
    pTask->moveToThread(&worker);
    QObject::connect(pTask, &CountingTask::registerMe, &monitor, &TaskMonitor::slotRegisterTask);
    QObject::connect(pTask, &CountingTask::progress, &monitor, &TaskMonitor::slotReportTaskProgress);
    QObject::connect(pTask, &CountingTask::unregisterMe, &monitor, &TaskMonitor::slotUnregisterTask);

    QMetaObject::invokeMethod(pTask, [pTask] {
        emit pTask->registerMe(QStringLiteral("remote"));
        emit pTask->progress(25, QStringLiteral("quarter"));
    }, Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    ASSERT_EQ(1, monitor.taskCount());
    EXPECT_EQ(25, lastDialog()->value());

    monitor.abortAllTasks();
    QDeadlineTimer deadline(5000);
    while (pTask->aborts.load() == 0 && !deadline.hasExpired()) {
        QThread::msleep(1);
    }
    EXPECT_EQ(1, pTask->aborts.load());
    EXPECT_EQ(&worker, pTask->abortThread.load());
    // A late unregistration from the task is ignored.
    QMetaObject::invokeMethod(pTask, [pTask] { emit pTask->unregisterMe(); },
            Qt::BlockingQueuedConnection);
    QCoreApplication::processEvents();
    EXPECT_EQ(0, monitor.taskCount());

    QMetaObject::invokeMethod(pTask, [pTask] { delete pTask; }, Qt::BlockingQueuedConnection);
    worker.quit();
    worker.wait();
    QCoreApplication::processEvents();
}

TEST_F(TaskMonitorTest, SlotFromNonTaskSender) {
    TaskMonitor monitor(QStringLiteral("Work"), kwelo::Duration());
    kwelo::test::LogCapture capture;
    monitor.slotUnregisterTask(); // no sender
    ASSERT_EQ(1, capture.debugAsserts().size());
    EXPECT_TRUE(capture.debugAsserts()[0].text.contains(QStringLiteral("\"pTask\"")));
}

TEST(TaskWatcherTest, SignalsAfterLastTask) {
    TaskWatcher watcher;
    QSignalSpy done(&watcher, &TaskWatcher::allTasksDone);
    watcher.watchTask();
    watcher.watchTask();
    watcher.taskDone();
    EXPECT_EQ(0, done.count());
    watcher.taskDone();
    EXPECT_EQ(1, done.count());
}

TEST(TaskWatcherTest, ConcurrentTasksSignalOnce) {
    TaskWatcher watcher;
    std::atomic<int> emitted{0};
    QObject::connect(&watcher, &TaskWatcher::allTasksDone, [&] { ++emitted; });
    constexpr int kTasks = 4000;
    for (int i = 0; i < kTasks; ++i) {
        watcher.watchTask();
    }
    std::vector<QThread*> threads;
    for (int t = 0; t < 8; ++t) {
        threads.push_back(QThread::create([&] {
            for (int i = 0; i < kTasks / 8; ++i) {
                watcher.taskDone();
            }
        }));
        threads.back()->start();
    }
    for (QThread* pThread : threads) {
        pThread->wait();
        delete pThread;
    }
    EXPECT_EQ(1, emitted.load());
}

TEST(TaskWatcherTest, DestroyedWithPendingTasksWarns) {
    kwelo::test::LogCapture capture;
    {
        TaskWatcher watcher;
        watcher.watchTask();
    }
    EXPECT_TRUE(capture.contains(
            QtWarningMsg, QStringLiteral("TaskWatcher destroyed before all tasks were done.")));
}

} // namespace

#include "taskmonitor_test.moc"
