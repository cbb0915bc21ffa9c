#include "util/taskwatcher.h"

#include "util/logger.h"

namespace {

const kwelo::Logger kLogger("TaskWatcher");

} // namespace

TaskWatcher::~TaskWatcher() {
    if (m_activeTasks.load() > 0) {
        kLogger.warning() << "TaskWatcher destroyed before all tasks were done.";
    }
}

void TaskWatcher::watchTask() {
    m_activeTasks.fetch_add(1);
}

void TaskWatcher::taskDone() {
    if (m_activeTasks.fetch_sub(1) == 1) {
        emit allTasksDone();
    }
}
