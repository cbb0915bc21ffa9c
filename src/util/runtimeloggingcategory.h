#pragma once

#include <QByteArray>
#include <QLoggingCategory>
#include <QString>

// A logging category whose name is only known at run time (per controller
// device, for example). The name is the first member so that it outlives the
// category constructed over its bytes.
class RuntimeLoggingCategory {
  public:
    explicit RuntimeLoggingCategory(const QString& categoryName)
            : m_categoryName(categoryName.toLocal8Bit()),
              m_logger(m_categoryName.constData()) {
    }

    const QLoggingCategory& operator()() const {
        return m_logger;
    }

    // Deletes every character other than an ASCII letter or digit.
    static QString removeInvalidCharsFromCategory(QString categoryName);

  private:
    const QByteArray m_categoryName;
    const QLoggingCategory m_logger;
};
