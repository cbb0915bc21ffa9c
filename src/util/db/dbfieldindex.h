#pragma once

#include <QDebug>

// The index of a result column; valid when 0 or more.
class DbFieldIndex final {
  public:
    constexpr DbFieldIndex()
            : m_value(-1) {
    }
    constexpr explicit DbFieldIndex(int value)
            : m_value(value) {
    }

    constexpr bool isValid() const {
        return m_value >= 0;
    }
    constexpr int value() const {
        return m_value;
    }
    constexpr operator int() const {
        return m_value;
    }

  private:
    int m_value;
};

inline QDebug operator<<(QDebug debug, DbFieldIndex index) {
    return debug << index.value();
}
