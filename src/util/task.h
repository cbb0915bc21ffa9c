#pragma once

#include <QObject>

namespace kwelo {

// Long-running work that can be told to abort. Tasks report their progress
// to a TaskMonitor.
class Task : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~Task() override = default;

  public slots:
    virtual void slotAbortTask() = 0;
};

} // namespace kwelo
