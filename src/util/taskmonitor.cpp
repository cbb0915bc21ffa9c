#include "util/taskmonitor.h"

#include <QCoreApplication>
#include <QThread>
#include <cmath>

#include "util/assert.h"
#include "util/dialogpresenter.h"
#include "util/logger.h"
#include "util/task.h"

namespace kwelo {

namespace {

const Logger kLogger("TaskMonitor");

} // namespace

TaskMonitor::TaskMonitor(const QString& labelText,
        const Duration& minimumProgressDuration,
        QObject* parent)
        : QObject(parent),
          m_labelText(labelText),
          m_minimumProgressDuration(minimumProgressDuration) {
    // Tasks in other threads report through queued signals.
    qRegisterMetaType<PercentageOfCompletion>("kwelo::PercentageOfCompletion");
    qRegisterMetaType<PercentageOfCompletion>("PercentageOfCompletion");
}

TaskMonitor::~TaskMonitor() {
    if (!m_taskInfos.isEmpty()) {
        DEBUG_ASSERT(m_taskInfos.isEmpty());
        kLogger.warning() << "Aborting" << m_taskInfos.size() << "pending tasks";
        abortAllTasks();
    }
    closeProgressDialog();
}

Task* TaskMonitor::senderTask() const {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    auto* const pTask = qobject_cast<Task*>(sender());
    DEBUG_ASSERT(pTask);
    return pTask;
}

const TaskMonitor::TaskInfo* TaskMonitor::taskInfo(Task* pTask) const {
    const auto it = m_taskInfos.constFind(pTask);
    return it == m_taskInfos.constEnd() ? nullptr : &it.value();
}

void TaskMonitor::slotRegisterTask(const QString& title) {
    if (Task* pTask = senderTask()) {
        registerTask(pTask, title);
    }
}

void TaskMonitor::slotUnregisterTask() {
    if (Task* pTask = senderTask()) {
        unregisterTask(pTask);
    }
}

void TaskMonitor::slotReportTaskProgress(
        PercentageOfCompletion estimatedPercentageOfCompletion, const QString& progressMessage) {
    if (Task* pTask = senderTask()) {
        reportTaskProgress(pTask, estimatedPercentageOfCompletion, progressMessage);
    }
}

void TaskMonitor::registerTask(Task* pTask, const QString& title) {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    VERIFY_OR_DEBUG_ASSERT(pTask) {
        return;
    }
    VERIFY_OR_DEBUG_ASSERT(!m_taskInfos.contains(pTask)) {
        return;
    }
    TaskInfo info;
    info.title = title;
    // The task cannot be recognised as a task any more when it is being
    // destroyed, so its address is kept as the key (never dereferenced).
    info.destroyedConnection = connect(pTask, &QObject::destroyed, this, [this, pTask]() {
        unregisterTask(pTask);
    });
    m_taskInfos.insert(pTask, info);
    updateProgress();
}

bool TaskMonitor::forgetTask(Task* pTask) {
    const auto it = m_taskInfos.find(pTask);
    if (it == m_taskInfos.end()) {
        return false;
    }
    disconnect(it->destroyedConnection);
    m_taskInfos.erase(it);
    return true;
}

void TaskMonitor::unregisterTask(Task* pTask) {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    VERIFY_OR_DEBUG_ASSERT(pTask) {
        return;
    }
    if (!forgetTask(pTask)) {
        return;
    }
    updateProgress();
}

void TaskMonitor::reportTaskProgress(Task* pTask,
        PercentageOfCompletion estimatedPercentageOfCompletion,
        const QString& progressMessage) {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    VERIFY_OR_DEBUG_ASSERT(pTask) {
        return;
    }
    // NaN fails this test as well.
    VERIFY_OR_DEBUG_ASSERT(estimatedPercentageOfCompletion >= kPercentageOfCompletionMin) {
        estimatedPercentageOfCompletion = kPercentageOfCompletionMin;
    }
    VERIFY_OR_DEBUG_ASSERT(estimatedPercentageOfCompletion <= kPercentageOfCompletionMax) {
        unregisterTask(pTask);
        return;
    }
    if (estimatedPercentageOfCompletion == kPercentageOfCompletionMax) {
        // Done.
        unregisterTask(pTask);
        return;
    }
    const auto it = m_taskInfos.find(pTask);
    if (it == m_taskInfos.end()) {
        return;
    }
    it->estimatedPercentageOfCompletion = estimatedPercentageOfCompletion;
    it->progressMessage = progressMessage;
    updateProgress();
}

void TaskMonitor::abortAllTasks() {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    const QList<Task*> tasks = m_taskInfos.keys();
    for (Task* pTask : tasks) {
        forgetTask(pTask);
    }
    DEBUG_ASSERT(m_taskInfos.isEmpty());
    for (Task* pTask : tasks) {
        // Direct for tasks of this thread, queued for the others.
        QMetaObject::invokeMethod(pTask, "slotAbortTask", Qt::AutoConnection);
    }
    updateProgress();
}

void TaskMonitor::slotCanceled() {
    VERIFY_OR_DEBUG_ASSERT(m_pProgressDlg) {
        return;
    }
    abortAllTasks();
}

int TaskMonitor::sumEstimatedPercentageOfCompletion() const {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    PercentageOfCompletion sum = 0.0;
    for (const auto& info : m_taskInfos) {
        sum += info.estimatedPercentageOfCompletion;
    }
    // Halves away from zero.
    return static_cast<int>(std::round(sum));
}

void TaskMonitor::updateProgress() {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    DEBUG_ASSERT(QCoreApplication::instance()->thread() == QThread::currentThread());
    if (m_taskInfos.isEmpty()) {
        closeProgressDialog();
        return;
    }
    const int currentValue = sumEstimatedPercentageOfCompletion();
    const int maximumValue = static_cast<int>(kPercentageOfCompletionMax) *
            static_cast<int>(m_taskInfos.size());
    if (m_pProgressDlg) {
        m_pProgressDlg->setMaximum(maximumValue);
        m_pProgressDlg->setValue(currentValue);
        return;
    }
    m_pProgressDlg = DialogPresenter::instance().createProgressDialog(
            m_labelText, tr("Abort"), currentValue, maximumValue);
    m_pProgressDlg->setMinimumDuration(
            static_cast<int>(m_minimumProgressDuration.toIntegerMillis()));
    connect(m_pProgressDlg.get(), &ProgressDialog::canceled, this, &TaskMonitor::slotCanceled);
}

void TaskMonitor::closeProgressDialog() {
    DEBUG_ASSERT(this->thread() == QThread::currentThread());
    DEBUG_ASSERT(QCoreApplication::instance()->thread() == QThread::currentThread());
    DEBUG_ASSERT(m_taskInfos.isEmpty());
    std::unique_ptr<ProgressDialog> pProgressDlg = std::move(m_pProgressDlg);
    if (!pProgressDlg) {
        return;
    }
    DEBUG_ASSERT(pProgressDlg->autoClose());
    pProgressDlg->reset();
    // The dialog may be in the middle of its own cancel handling.
    pProgressDlg.release()->deleteLater();
}

} // namespace kwelo
