#include "util/statsmanager.h"

#include <QSaveFile>
#include <QTextStream>
#include <algorithm>
#include <mutex>
#include <optional>

#include "util/cmdlineargs.h"

namespace {

const char* const kSeparatorLine = "=====================================";

// Taken by a thread that ends while it owns a pipe and by the collector when
// it detaches the pipes at its destruction, so that an ending thread never
// reaches a collector that is being freed. Always taken before the pipe lock.
std::mutex s_pipeOwnershipMutex;

}  // namespace

// Owns the calling thread's pipe and hands it back to the collector when the
// thread ends, so that its last reports are folded in.
class StatsPipeOwner {
  public:
    StatsPipeOwner() = default;
    StatsPipeOwner(const StatsPipeOwner&) = delete;
    StatsPipeOwner& operator=(const StatsPipeOwner&) = delete;

    ~StatsPipeOwner() {
        if (!m_pPipe) {
            return;
        }
        {
            const std::lock_guard<std::mutex> lock(s_pipeOwnershipMutex);
            StatsManager* pManager = m_pPipe->manager();
            if (pManager) {
                pManager->onStatsPipeThreadEnded(m_pPipe.get());
            }
        }
        m_pPipe.reset();
    }

    std::unique_ptr<StatsPipe> m_pPipe;
};

namespace {

thread_local StatsPipeOwner t_statsPipeOwner;

}  // namespace

StatsPipe::StatsPipe(StatsManager* pManager) :
        m_pManager(pManager),
        m_slots(std::make_unique<StatReport[]>(kSlots)) {
}

bool StatsPipe::tryWrite(StatReport&& report) {
    const int writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    const int next = nextIndex(writeIndex);
    if (next == m_producerReadIndex) {
        m_producerReadIndex = m_readIndex.load(std::memory_order_acquire);
        if (next == m_producerReadIndex) {
            return false;
        }
    }
    // The slot holds a moved-from report: no text is freed here.
    m_slots[writeIndex] = std::move(report);
    m_writeIndex.store(next, std::memory_order_release);
    return true;
}

bool StatsPipe::fillLevelAbove(int level) {
    const int writeIndex = m_writeIndex.load(std::memory_order_relaxed);
    if (distance(writeIndex, m_producerReadIndex) <= level) {
        return false;
    }
    m_producerReadIndex = m_readIndex.load(std::memory_order_acquire);
    return distance(writeIndex, m_producerReadIndex) > level;
}

int StatsPipe::readAvailable() const {
    return distance(m_writeIndex.load(std::memory_order_acquire),
            m_readIndex.load(std::memory_order_acquire));
}

bool StatsPipe::tryRead(StatReport* pReport) {
    const int readIndex = m_readIndex.load(std::memory_order_relaxed);
    if (readIndex == m_consumerWriteIndex) {
        m_consumerWriteIndex = m_writeIndex.load(std::memory_order_acquire);
        if (readIndex == m_consumerWriteIndex) {
            return false;
        }
    }
    *pReport = std::move(m_slots[readIndex]);
    m_readIndex.store(nextIndex(readIndex), std::memory_order_release);
    return true;
}

StatsManager::StatsManager() :
        m_timelinePath(CmdlineArgs::Instance().getTimelinePath()) {
    s_bStatsManagerEnabled.store(true, std::memory_order_release);
    setObjectName(QStringLiteral("StatsManager"));
    moveToThread(this);
    start(QThread::LowPriority);
}

StatsManager::~StatsManager() {
    s_bStatsManagerEnabled.store(false, std::memory_order_release);
    {
        // Set and woken under the lock that run() holds while it tests the
        // flag, so that the collector cannot miss its last wake-up.
        const std::lock_guard<std::mutex> locker(m_statsPipeLock);
        m_quit.store(1, std::memory_order_release);
        m_statsPipeCondition.notify_all();
    }
    wait();
    {
        const std::lock_guard<std::mutex> locker(m_statsPipeLock);
        writeShutdownReport();
    }
    // Pipes of threads that are still alive stay with their threads, which
    // free them when they end or report to a later collector.
    const std::lock_guard<std::mutex> ownershipLock(s_pipeOwnershipMutex);
    const std::lock_guard<std::mutex> locker(m_statsPipeLock);
    for (StatsPipe* pPipe : std::as_const(m_statsPipes)) {
        pPipe->m_pManager.store(nullptr, std::memory_order_release);
    }
    m_statsPipes.clear();
}

bool StatsManager::maybeWriteReport(StatReport&& report) {
    StatsPipe* pPipe = getStatsPipeForThread();
    if (!pPipe) {
        return false;
    }
    const bool written = pPipe->tryWrite(std::move(report));
    if (pPipe->fillLevelAbove(kWakeThreshold)) {
        m_statsPipeCondition.notify_all();
    }
    if (!written && !s_warnedAboutOverflow.exchange(true, std::memory_order_relaxed)) {
        qWarning() << "StatsManager FIFO for thread overflowed at least once."
                   << "Some stats are lost. Your measurements may be affected.";
    }
    return written;
}

StatsPipe* StatsManager::getStatsPipeForThread() {
    StatsPipeOwner& owner = t_statsPipeOwner;
    if (owner.m_pPipe && owner.m_pPipe->manager() == this) {
        return owner.m_pPipe.get();
    }
    auto pPipe = std::make_unique<StatsPipe>(this);
    qRegisterMetaType<Stat>("Stat");
    {
        const std::lock_guard<std::mutex> locker(m_statsPipeLock);
        m_statsPipes.append(pPipe.get());
    }
    // Frees a pipe left over from an earlier collector.
    owner.m_pPipe = std::move(pPipe);
    return owner.m_pPipe.get();
}

void StatsManager::onStatsPipeThreadEnded(StatsPipe* pPipe) {
    const std::lock_guard<std::mutex> locker(m_statsPipeLock);
    processIncomingStatReports();
    m_statsPipes.removeOne(pPipe);
}

void StatsManager::processIncomingStatReports() {
    StatReport report;
    for (StatsPipe* pPipe : std::as_const(m_statsPipes)) {
        while (pPipe->tryRead(&report)) {
            Stat& stat = m_stats[report.tag];
            stat.processReport(report);
            emit statUpdated(stat);

            QMap<QString, Stat>* pModeStats = nullptr;
            if (report.compute & Stat::EXPERIMENT) {
                pModeStats = &m_experimentStats;
            } else if (report.compute & Stat::BASE) {
                pModeStats = &m_baseStats;
            }
            if (pModeStats) {
                (*pModeStats)[report.tag].processReport(report);
            }

            if (!m_timelinePath.isEmpty() &&
                    (report.type == Stat::EVENT || report.type == Stat::START ||
                            report.type == Stat::END)) {
                m_events.append(Event{report.tag, report.type, report.time});
            }
        }
    }
}

void StatsManager::run() {
    qDebug() << "StatsManager thread starting up.";
    while (true) {
        std::unique_lock<std::mutex> locker(m_statsPipeLock);
        if (!m_quit.load(std::memory_order_acquire)) {
            m_statsPipeCondition.wait(locker);
        }
        processIncomingStatReports();
        if (m_quit.load(std::memory_order_acquire)) {
            break;
        }
    }
    qDebug() << "StatsManager thread shutting down.";
}

void StatsManager::writeShutdownReport() {
    qDebug() << "StatsManager shutdown report:";
    const auto printSection = [](const char* title, const QMap<QString, Stat>& stats) {
        qDebug() << kSeparatorLine;
        qDebug() << title;
        qDebug() << kSeparatorLine;
        for (const Stat& stat : stats) {
            qDebug() << stat;
        }
    };
    printSection("ALL STATS", m_stats);
    if (!m_baseStats.isEmpty()) {
        printSection("BASE STATS", m_baseStats);
    }
    if (!m_experimentStats.isEmpty()) {
        printSection("EXPERIMENT STATS", m_experimentStats);
    }
    qDebug() << kSeparatorLine;
    if (!m_timelinePath.isEmpty()) {
        writeTimeline(m_timelinePath);
    }
}

void StatsManager::writeTimeline(const QString& filename) {
    // Replaces the file only once it was written completely.
    QSaveFile timeline(filename);
    if (!timeline.open(QIODevice::WriteOnly | QIODevice::Text)) {
        qDebug() << "Could not open timeline file for writing:" << timeline.fileName();
        return;
    }
    if (m_events.isEmpty()) {
        qDebug() << "No events recorded.";
        if (!timeline.commit()) {
            qDebug() << "Could not write timeline file:" << timeline.fileName();
        }
        return;
    }
    std::sort(m_events.begin(), m_events.end(), OrderByTime());

    QMap<QString, qint64> lastStartTime;
    QMap<QString, qint64> lastEndTime;
    const auto lookup = [](const QMap<QString, qint64>& times,
                                const QString& tag) -> std::optional<qint64> {
        const auto it = times.constFind(tag);
        if (it == times.constEnd()) {
            return std::nullopt;
        }
        return *it;
    };
    // A missing time counts as earlier than any other.
    const auto isLater = [](const std::optional<qint64>& a, const std::optional<qint64>& b) {
        return a.has_value() && (!b.has_value() || *a > *b);
    };

    QTextStream out(&timeline);
    qint64 previousTime = m_events.first().m_time;
    for (const Event& event : std::as_const(m_events)) {
        const qint64 time = event.m_time;
        const std::optional<qint64> lastStart = lookup(lastStartTime, event.m_tag);
        const std::optional<qint64> lastEnd = lookup(lastEndTime, event.m_tag);
        if (event.m_type == Stat::END) {
            if (isLater(lastEnd, lastStart)) {
                qDebug() << "Mismatched start/end pair" << event.m_tag;
            }
            lastEndTime[event.m_tag] = time;
        } else if (event.m_type == Stat::START) {
            if (isLater(lastStart, lastEnd)) {
                qDebug() << "Mismatched start/end pair" << event.m_tag;
            }
            lastStartTime[event.m_tag] = time;
        }
        out << time << ",+" << humanizeNanos(time - previousTime) << ",+"
            << humanizeNanos(lastStart ? time - *lastStart : 0) << ",+"
            << humanizeNanos(lastEnd ? time - *lastEnd : 0) << ','
            << Stat::statTypeToString(event.m_type) << ',' << event.m_tag << '\n';
        previousTime = time;
    }
    out.flush();
    if (out.status() != QTextStream::Ok || !timeline.commit()) {
        qDebug() << "Could not write timeline file:" << timeline.fileName();
    }
}

QString humanizeNanos(qint64 nanos) {
    const double seconds = static_cast<double>(nanos) * 1e-9;
    if (seconds > 1) {
        return QStringLiteral("%1s").arg(QString::number(seconds, 'g', 6));
    }
    const double millis = static_cast<double>(nanos) * 1e-6;
    if (millis > 1) {
        return QStringLiteral("%1ms").arg(QString::number(millis, 'g', 6));
    }
    const double micros = static_cast<double>(nanos) * 0.001;
    if (micros > 1) {
        return QStringLiteral("%1us").arg(QString::number(micros, 'g', 6));
    }
    return QStringLiteral("%1ns").arg(nanos);
}
