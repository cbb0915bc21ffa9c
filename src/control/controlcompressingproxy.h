#pragma once

#include <QObject>

#include "preferences/configobject.h"
#include "util/runtimeloggingcategory.h"

enum class QueuedEventVerdict : int {
    // No newer change is queued: pass it on.
    Latest = 0,
    // A newer queued change was found: drop it.
    Superseded = 1,
    // The queue was too long and was cleared.
    Dropped = 2,
};

// Sits between a control and a slow receiver (a mapping script) on the
// receiver's thread: of a burst of queued changes only the newest is passed
// on, once. Must only be used on its own thread.
class CompressingProxy : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxQueuedEventDepth = 128;

    CompressingProxy(const ConfigKey& key, const RuntimeLoggingCategory& logger, QObject* pParent);

    QueuedEventVerdict processQueuedEvents();

  signals:
    void signalValueChanged(double value, QObject* obj);

  public slots:
    void slotValueChanged(double value, QObject* obj);

  private:
    const ConfigKey m_key;
    const RuntimeLoggingCategory m_logger;
    bool m_recursiveSearchForLastEventOngoing;
    int m_recursionDepth;
};
