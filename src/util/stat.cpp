#include "util/stat.h"

#include <QStringList>
#include <cmath>
#include <limits>

#include "util/statsmanager.h"
#include "util/time.h"

namespace {

// The printer shows every value as a duration in nanoseconds, whatever the
// statistic's type.
QString formatValue(double value) {
    // Values outside the 64-bit range (and NaN) count as negative.
    constexpr double kInt64Bound = 9223372036854775808.0;  // 2^63
    const qint64 nanos =
            (value >= -kInt64Bound && value < kInt64Bound) ? static_cast<qint64>(value) : -1;
    if (nanos >= 1000000000) {
        return QString::number(value * 1e-9, 'f', 2) + QStringLiteral(" s");
    }
    if (nanos >= 1000000) {
        return QString::number(value * 1e-6, 'f', 2) + QStringLiteral(" ms");
    }
    if (nanos < 1000) {
        return QString::number(value, 'f', 2) + QStringLiteral(" ns");
    }
    return QString::number(value * 1e-3, 'f', 2) + QStringLiteral(" \u00b5s");
}

QString formatCount(double count) {
    return QString::number(count, 'g', 6);
}

const QString kNoValue = QStringLiteral("XXX");

}  // namespace

Stat::Stat() :
        m_type(UNSPECIFIED),
        m_compute(NONE),
        m_report_count(0.0),
        m_sum(0.0),
        m_min(std::numeric_limits<double>::max()),
        m_max(std::numeric_limits<double>::lowest()),
        m_variance_mk(0.0),
        m_variance_sk(0.0) {
}

// static
QString Stat::statTypeToString(StatType type) {
    switch (type) {
        case UNSPECIFIED:
            return QStringLiteral("UNSPECIFIED");
        case COUNTER:
            return QStringLiteral("COUNTER");
        case DURATION_MSEC:
            return QStringLiteral("DURATION_MSEC");
        case DURATION_NANOSEC:
            return QStringLiteral("DURATION_NANOSEC");
        case DURATION_SEC:
            return QStringLiteral("DURATION_SEC");
        case EVENT:
            return QStringLiteral("EVENT");
        case START:
            return QStringLiteral("START");
        case END:
            return QStringLiteral("END");
    }
    return QStringLiteral("UNKNOWN");
}

// static
bool Stat::track(QString tag, StatType type, ComputeFlags compute, double value) {
    if (!StatsManager::s_bStatsManagerEnabled.load(std::memory_order_acquire)) {
        return false;
    }
    const qint64 time = kwelo::Time::elapsed().toIntegerNanos();
    StatsManager* pManager = StatsManager::instance();
    if (!pManager) {
        return false;
    }
    return pManager->maybeWriteReport(StatReport{std::move(tag), time, type, compute, value});
}

void Stat::processReport(const StatReport& report) {
    m_tag = report.tag;
    m_type = report.type;
    m_compute = report.compute;
    const double value = report.value;
    m_report_count += 1.0;
    if (m_compute & (SUM | AVERAGE)) {
        m_sum += value;
    }
    if ((m_compute & MAX) && value > m_max) {
        m_max = value;
    }
    if ((m_compute & MIN) && (value < m_min || std::isnan(value))) {
        m_min = value;
    }
    if (m_compute & VARIANCE) {
        const double delta = value - m_variance_mk;
        m_variance_mk += delta / m_report_count;
        m_variance_sk += (value - m_variance_mk) * delta;
    }
    if (m_compute & HISTOGRAM) {
        m_histogram[value] += 1.0;
    }
    if (m_compute & VALUES) {
        m_values.append(value);
    }
}

double Stat::variance() const {
    return m_report_count > 1.0 ? m_variance_sk / (m_report_count - 1.0) : 0.0;
}

QDebug operator<<(QDebug dbg, const Stat& stat) {
    QStringList fields;
    const Stat::ComputeFlags compute = stat.compute();
    const bool hasReports = stat.reportCount() > 0.0;
    if (compute & Stat::COUNT) {
        fields << QStringLiteral("count=") + formatCount(stat.reportCount());
    }
    if (compute & Stat::SUM) {
        fields << QStringLiteral("sum=") + formatValue(stat.sum());
    }
    if (compute & Stat::AVERAGE) {
        fields << QStringLiteral("average=") +
                          (hasReports ? formatValue(stat.sum() / stat.reportCount()) : kNoValue);
    }
    if (compute & Stat::MIN) {
        fields << QStringLiteral("min=") + (hasReports ? formatValue(stat.min()) : kNoValue);
    }
    if (compute & Stat::MAX) {
        fields << QStringLiteral("max=") + (hasReports ? formatValue(stat.max()) : kNoValue);
    }
    if (compute & Stat::VARIANCE) {
        const double variance = stat.variance();
        fields << QStringLiteral("variance=") + formatValue(variance) + QStringLiteral("^2");
        if (variance >= 0.0) {
            fields << QStringLiteral("stddev=") + formatValue(std::sqrt(variance));
        }
    }
    if (compute & Stat::HISTOGRAM) {
        QStringList entries;
        for (auto it = stat.histogram().constBegin(); it != stat.histogram().constEnd(); ++it) {
            entries << formatValue(it.key()) + QLatin1Char(':') + formatCount(it.value());
        }
        fields << QStringLiteral("histogram=") + entries.join(QLatin1Char(','));
    }
    // Left without automatic blanks, as the line ends here.
    dbg.nospace() << "Stat(" << stat.tag() << "," << fields.join(QLatin1Char(',')) << ")";
    return dbg;
}
