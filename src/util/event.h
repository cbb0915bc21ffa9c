#pragma once

#include <QString>

#include "util/stat.h"

// Single events (and the start and end of spans) for the statistics and the
// time line.
class Event {
  public:
    // Tracks the event with the value 0; true when it was queued.
    static bool event(QString tag, Stat::StatType type = Stat::EVENT);
};
