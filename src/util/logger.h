#pragma once

#include <QByteArray>
#include <QDebug>
#include <QString>
#include <chrono>

#include "util/logging.h"

namespace kwelo {

// A per-component logger: every line begins with the component's name,
// a blank, a hyphen and a blank. Test the level (Logging::debugEnabled,
// traceEnabled) before composing a debug or trace line so that disabled
// lines cost no formatting.
//
// Threads: any. A line that is written formats and allocates, and takes the
// log file's lock: the engine thread logs nothing above debug, and a debug or
// trace line only after testing the level (a disabled line costs one load).
class Logger final {
  public:
    explicit Logger(const char* logContext);
    explicit Logger(const QLatin1String& logContext);

    QDebug trace() const {
        return debug();
    }
    QDebug debug() const {
        return stream(QMessageLogger().debug());
    }
    QDebug info() const {
        return stream(QMessageLogger().info());
    }
    QDebug warning() const {
        return stream(QMessageLogger().warning());
    }
    QDebug critical() const {
        return stream(QMessageLogger().critical());
    }

    // At trace level only: "<preamble> <text> took <N> us".
    void tracePerformance(const QString& text,
            std::chrono::steady_clock::time_point start) const;

    const QByteArray& preamble() const {
        return m_preambleChars;
    }

  private:
    QDebug stream(QDebug dbg) const {
        if (!m_preambleChars.isEmpty()) {
            dbg << m_preambleChars.constData();
        }
        return dbg;
    }

    QByteArray m_preambleChars;
};

} // namespace kwelo
