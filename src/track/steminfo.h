#pragma once

#include <QColor>
#include <QString>

// One stem of a multi-stem file.
class StemInfo final {
  public:
    StemInfo() = default;
    StemInfo(const QString& label, const QColor& color) :
            m_label(label),
            m_color(color) {
    }

    const QString& getLabel() const {
        return m_label;
    }
    const QColor& getColor() const {
        return m_color;
    }

    friend bool operator==(const StemInfo& lhs, const StemInfo& rhs) {
        return lhs.m_label == rhs.m_label && lhs.m_color == rhs.m_color;
    }

  private:
    QString m_label;
    QColor m_color;
};
