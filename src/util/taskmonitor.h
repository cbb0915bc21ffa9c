#pragma once

#include <QMap>
#include <QMetaObject>
#include <QObject>
#include <QString>
#include <memory>

#include "util/duration.h"

namespace kwelo {

class ProgressDialog;
class Task;

// The estimated completion of a task in percent.
typedef double PercentageOfCompletion;
constexpr PercentageOfCompletion kPercentageOfCompletionMin = 0.0;
constexpr PercentageOfCompletion kPercentageOfCompletionMax = 100.0;

// Shows the combined progress of registered tasks in one application-modal
// progress dialog with an "Abort" button; the dialog appears only when the
// work lasts longer than the minimum duration. Lives on the main thread;
// tasks in other threads report through the slots with queued signals.
class TaskMonitor : public QObject {
    Q_OBJECT
  public:
    struct TaskInfo {
        QString title;
        PercentageOfCompletion estimatedPercentageOfCompletion = kPercentageOfCompletionMin;
        QString progressMessage;
        QMetaObject::Connection destroyedConnection;
    };

    TaskMonitor(const QString& labelText,
            const Duration& minimumProgressDuration,
            QObject* parent = nullptr);
    ~TaskMonitor() override;

    void registerTask(Task* pTask, const QString& title = QString());
    void unregisterTask(Task* pTask);
    // 100 means done.
    void reportTaskProgress(Task* pTask,
            PercentageOfCompletion estimatedPercentageOfCompletion,
            const QString& progressMessage);
    void abortAllTasks();

    int taskCount() const {
        return static_cast<int>(m_taskInfos.size());
    }
    const TaskInfo* taskInfo(Task* pTask) const;

  public slots:
    void slotRegisterTask(const QString& title);
    void slotUnregisterTask();
    void slotReportTaskProgress(PercentageOfCompletion estimatedPercentageOfCompletion,
            const QString& progressMessage);

  private:
    Task* senderTask() const;
    // False when the task was not registered.
    bool forgetTask(Task* pTask);
    void slotCanceled();
    int sumEstimatedPercentageOfCompletion() const;
    void updateProgress();
    void closeProgressDialog();

    const QString m_labelText;
    const Duration m_minimumProgressDuration;
    // Ordered by pointer value: aborts go out in that order.
    QMap<Task*, TaskInfo> m_taskInfos;
    std::unique_ptr<ProgressDialog> m_pProgressDlg;
};

} // namespace kwelo
