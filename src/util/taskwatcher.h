#pragma once

#include <QObject>
#include <atomic>

// A thread-safe countdown of pending tasks that signals when the last one
// is done.
class TaskWatcher : public QObject {
    Q_OBJECT
  public:
    explicit TaskWatcher(QObject* pParent = nullptr)
            : QObject(pParent) {
    }
    ~TaskWatcher() override;

    // One more pending task.
    void watchTask();
    // One less; the call that brings the count to 0 emits allTasksDone()
    // on the calling thread.
    void taskDone();

  signals:
    void allTasksDone();

  private:
    std::atomic<int> m_activeTasks{0};
};
