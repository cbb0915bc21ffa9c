#pragma once

#include <QString>

#include "util/stat.h"

// Reports steps of a count (COUNTER) to the statistics under its tag.
class Counter {
  public:
    explicit Counter(QString tag) :
            m_tag(std::move(tag)) {
    }

    void increment(int by = 1) {
        Stat::track(m_tag, Stat::COUNTER, Stat::experimentFlags(Stat::kDefaultComputeFlags),
                static_cast<double>(by));
    }

    Counter& operator+=(int by) {
        increment(by);
        return *this;
    }
    Counter& operator++() {
        increment(1);
        return *this;
    }

  private:
    QString m_tag;
};
