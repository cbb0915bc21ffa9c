#pragma once

#include <QtGlobal>
#include <deque>
#include <vector>

// The mean of a window of recent values without their lowest and highest
// quarter. The window is kept sorted, so an insertion costs two binary
// searches and two element shifts.
class MovingInterquartileMean final {
  public:
    // A window needs at least one slot.
    explicit MovingInterquartileMean(int windowLength);

    // Returns the interquartile mean of the window after the insertion.
    double insert(double value);
    // Empties the window; its length stays.
    void clear();

    int size() const {
        return static_cast<int>(m_list.size());
    }
    int windowLength() const {
        return m_windowLength;
    }

  private:
    double interquartileMean() const;

    const int m_windowLength;
    // The window's values in ascending order ...
    std::vector<double> m_list;
    // ... and in order of arrival.
    std::deque<double> m_queue;
};
