#pragma once

#include <QDebug>
#include <QList>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QtGlobal>

#include "util/experiment.h"

struct StatReport;

// One named statistic: every report of one tag folded together.
class Stat {
  public:
    // The kind of a reported value.
    enum StatType : qint32 {
        UNSPECIFIED = 0,
        COUNTER = 1,
        DURATION_MSEC = 2,
        DURATION_NANOSEC = 3,
        DURATION_SEC = 4,
        EVENT = 5,
        START = 6,
        END = 7,
    };

    // What a statistic computes. The flags of the latest report of a tag
    // decide what that report updates and what is printed.
    enum ComputeTypes : qint32 {
        NONE = 0x0000,
        COUNT = 0x0001,
        SUM = 0x0002,
        AVERAGE = 0x0004,
        VARIANCE = 0x0008,
        MIN = 0x0020,
        MAX = 0x0040,
        HISTOGRAM = 0x0080,
        VALUES = 0x0100,
        // Also file the report into the experiment statistics.
        EXPERIMENT = 0x0800,
        // Also file the report into the base statistics (unless EXPERIMENT).
        BASE = 0x1000,
    };
    using ComputeFlags = qint32;

    // Timers, counters and tracked control values.
    static constexpr ComputeFlags kDefaultComputeFlags =
            COUNT | SUM | AVERAGE | VARIANCE | MIN | MAX;
    // Durations of traced spans.
    static constexpr ComputeFlags kTraceDurationComputeFlags =
            COUNT | AVERAGE | VARIANCE | MIN | MAX;

    Stat();

    static QString statTypeToString(StatType type);

    // `flags` plus BASE or EXPERIMENT by the current experiment mode.
    static ComputeFlags experimentFlags(ComputeFlags flags) {
        switch (Experiment::mode()) {
            case Experiment::EXPERIMENT:
                return flags | EXPERIMENT;
            case Experiment::BASE:
                return flags | BASE;
            case Experiment::OFF:
                break;
        }
        return flags;
    }

    // Queues a report for the statistics collector; callable from any
    // thread. Costs one flag test and returns false while no collector runs.
    // While one runs, a thread's first report allocates its pipe and takes a
    // lock (make it in a prepare step); later reports take no lock and never
    // block, wake the collector without waiting, and allocate nothing when
    // the tag's text is shared (a QStringLiteral or a kept QString).
    static bool track(QString tag, StatType type, ComputeFlags compute, double value);

    // Takes tag, type and flags from the report and folds its value in.
    void processReport(const StatReport& report);

    const QString& tag() const {
        return m_tag;
    }
    StatType type() const {
        return m_type;
    }
    ComputeFlags compute() const {
        return m_compute;
    }
    double reportCount() const {
        return m_report_count;
    }
    double sum() const {
        return m_sum;
    }
    double min() const {
        return m_min;
    }
    double max() const {
        return m_max;
    }
    // Sample variance; 0 for fewer than two reports.
    double variance() const;
    const QMap<double, double>& histogram() const {
        return m_histogram;
    }
    const QList<double>& values() const {
        return m_values;
    }

  private:
    QString m_tag;
    StatType m_type;
    ComputeFlags m_compute;
    QList<double> m_values;
    double m_report_count;
    double m_sum;
    double m_min;
    double m_max;
    // Welford's running mean and sum of squared deviations.
    double m_variance_mk;
    double m_variance_sk;
    QMap<double, double> m_histogram;
};

// One report on its way from a reporting thread to the collector.
struct StatReport {
    QString tag;
    qint64 time = 0;  // kwelo::Time::elapsed in nanoseconds
    Stat::StatType type = Stat::UNSPECIFIED;
    Stat::ComputeFlags compute = Stat::NONE;
    double value = 0.0;
};

// Stat("tag","count=2,sum=3.00 ms")
QDebug operator<<(QDebug dbg, const Stat& stat);

Q_DECLARE_METATYPE(Stat)
