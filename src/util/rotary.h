#pragma once

#include <QtGlobal>
#include <vector>

// A moving average over a ring of recent values. The ring starts with
// zeros, so the first values are averaged together with them.
class Rotary final {
  public:
    // A ring needs at least one slot.
    explicit Rotary(qint64 filterLength);

    // Stores the value in the next slot and returns the ring's mean.
    double filter(double value);

  private:
    std::vector<double> m_ring;
    std::size_t m_headPos;
};
