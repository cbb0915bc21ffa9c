#pragma once

#include <QString>
#include <QtDebug>
#include <limits>

#include "util/cmdlineargs.h"
#include "util/duration.h"
#include "util/event.h"
#include "util/stat.h"
#include "util/time.h"

// A traced span: START and END events under its key, optionally its
// duration as "<key>_duration" and start and end lines in the debug log.
// Inactive (and free) unless it logs or the option "developer" was given.
class Trace {
  public:
    explicit Trace(
            const char* tag, const char* arg = nullptr, bool writeToLog = false, bool time = true) :
            m_writeToLog(writeToLog),
            m_time(time) {
        if (writeToLog || CmdlineArgs::Instance().getDeveloper()) {
            initialize(QString::fromUtf8(tag), arg ? QString::fromUtf8(arg) : QString());
        }
    }
    Trace(const char* tag, const QString& arg, bool writeToLog = false, bool time = true) :
            m_writeToLog(writeToLog),
            m_time(time) {
        if (writeToLog || CmdlineArgs::Instance().getDeveloper()) {
            initialize(QString::fromUtf8(tag), arg);
        }
    }
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    ~Trace() {
        if (m_key.isEmpty()) {
            return;
        }
        Event::event(m_key, Stat::END);
        if (m_time) {
            const qint64 elapsed = kwelo::Time::monotonicNanos() - m_start;
            if (m_writeToLog) {
                qDebug() << "END [" << m_key
                         << "] elapsed: " << kwelo::Duration::fromNanos(elapsed);
            }
            Stat::track(m_key + QStringLiteral("_duration"), Stat::DURATION_NANOSEC,
                    Stat::kTraceDurationComputeFlags, static_cast<double>(elapsed));
        } else if (m_writeToLog) {
            qDebug() << "END [" << m_key << "]";
        }
    }

    void initialize(const QString& tag, const QString& arg) {
        m_key = arg.isEmpty() ? tag : tag.arg(arg);
        Event::event(m_key, Stat::START);
        if (m_time) {
            m_start = kwelo::Time::monotonicNanos();
        }
        if (m_writeToLog) {
            qDebug() << "START [" << m_key << "]";
        }
    }

  private:
    QString m_key;
    qint64 m_start = std::numeric_limits<qint64>::min();
    const bool m_writeToLog;
    const bool m_time;
};
