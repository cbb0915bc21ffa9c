#pragma once

#include <QString>
#include <limits>
#include <optional>

#include "util/cmdlineargs.h"
#include "util/duration.h"
#include "util/stat.h"

// Measures a span of code on the monotonic clock and reports it to the
// statistics as DURATION_NANOSEC under its key.
class Timer {
  public:
    // The current experiment mode is fixed into the flags here.
    explicit Timer(QString key, Stat::ComputeFlags compute = Stat::kDefaultComputeFlags);

    void start();

    // The time since start(). With `report`, the time is also tracked,
    // unless the experiment mode changed since the timer was created.
    kwelo::Duration elapsed(bool report);

  private:
    static constexpr qint64 kNotStarted = std::numeric_limits<qint64>::min();

    QString m_key;
    Stat::ComputeFlags m_compute;
    qint64 m_start;
};

// Times its own scope. Unless statistics were asked for on the command line
// ("developer" or "stats") it does nothing beyond one test of the options.
// Keys must be static literals (QStringLiteral), so that an unused timer
// allocates nothing.
class ScopedTimer {
  public:
    ScopedTimer(Stat::ComputeFlags compute, const QString& key) {
        if (statsWanted()) [[unlikely]] {
            initialize(compute, key, nullptr);
        }
    }
    // `arg` fills %1 of the key.
    ScopedTimer(Stat::ComputeFlags compute, const QString& key, const QString& arg) {
        if (statsWanted()) [[unlikely]] {
            initialize(compute, key, &arg);
        }
    }
    ScopedTimer(Stat::ComputeFlags compute, const QString& key, int arg) {
        if (statsWanted()) [[unlikely]] {
            const QString argText = QString::number(arg);
            initialize(compute, key, &argText);
        }
    }
    ~ScopedTimer() {
        if (m_timer) [[unlikely]] {
            m_timer->elapsed(true);
        }
    }
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

    bool isActive() const {
        return m_timer.has_value();
    }

  private:
    static bool statsWanted() {
        const CmdlineArgs& args = CmdlineArgs::Instance();
        return args.getDeveloper() || args.getStats();
    }

    void initialize(Stat::ComputeFlags compute, const QString& key, const QString* pArg);

    std::optional<Timer> m_timer;
};
