#include "util/event.h"

// static
bool Event::event(QString tag, Stat::StatType type) {
    return Stat::track(std::move(tag), type, Stat::experimentFlags(Stat::COUNT), 0.0);
}
