#pragma once

#include <QMutex>
#include <QObject>
#include <chrono>
#include <functional>

#include "util/duration.h"
#include "util/movinginterquartilemean.h"

// Turns repeated taps into a filtered tap interval. A pause longer than the
// maximum interval starts a new series.
class TapFilter : public QObject {
    Q_OBJECT
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    TapFilter(QObject* pParent, int filterLength, kwelo::Duration maxInterval);
    // With another clock than the steady clock (for tests).
    TapFilter(QObject* pParent, int filterLength, kwelo::Duration maxInterval, Clock clock);

  public slots:
    // Any thread.
    void tap();

  signals:
    void tapped(double averageLength, int numSamples);

  private:
    const Clock m_clock;
    QMutex m_mutex;
    std::chrono::steady_clock::time_point m_lastTap;
    MovingInterquartileMean m_mean;
    const kwelo::Duration m_maxInterval;
};
