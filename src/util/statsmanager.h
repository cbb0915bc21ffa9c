#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QThread>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "util/singleton.h"
#include "util/stat.h"

class StatsManager;

// The pipe of one reporting thread to the collector: a bounded lock-free
// single-producer single-consumer queue of reports. The reporting thread is
// the only producer; the consumer is whoever holds the collector's pipe lock.
class alignas(64) StatsPipe {
  public:
    static constexpr int kCapacity = 1024;

    explicit StatsPipe(StatsManager* pManager);
    StatsPipe(const StatsPipe&) = delete;
    StatsPipe& operator=(const StatsPipe&) = delete;

    // Producer: moves the report in; false (report untouched) when full.
    bool tryWrite(StatReport&& report);
    // Producer: whether more than `level` reports wait. Reads the
    // consumer's index only when its last known value says so.
    bool fillLevelAbove(int level);
    // The number of reports waiting (reads both indices).
    int readAvailable() const;
    // Consumer: moves the oldest report out; false when empty.
    bool tryRead(StatReport* pReport);

    // The collector the pipe feeds; null once that collector is gone.
    StatsManager* manager() const {
        return m_pManager.load(std::memory_order_acquire);
    }

  private:
    friend class StatsManager;

    // One slot always stays free, so that full and empty differ.
    static constexpr int kSlots = kCapacity + 1;

    static int nextIndex(int index) {
        return index + 1 == kSlots ? 0 : index + 1;
    }
    static int distance(int writeIndex, int readIndex) {
        return (writeIndex - readIndex + kSlots) % kSlots;
    }

    // Each side's index on a cache line of its own, next to the side's last
    // known value of the other index: the indices only move forward, so a
    // stale copy errs on the safe side (fuller for the producer, emptier for
    // the consumer) and the other side's line is read only when needed.
    alignas(64) std::atomic<int> m_writeIndex{0};
    int m_producerReadIndex = 0;
    alignas(64) std::atomic<int> m_readIndex{0};
    int m_consumerWriteIndex = 0;  // guarded by the collector's pipe lock
    alignas(64) std::atomic<StatsManager*> m_pManager;
    std::unique_ptr<StatReport[]> m_slots;
};

// The statistics collector: folds the reports of every thread into named
// statistics on a low-priority thread of its own, prints them all when it is
// destroyed and, with the command-line option "timeline-path", writes the
// start, end and event reports to a time line file.
class StatsManager : public QThread, public Singleton<StatsManager> {
    Q_OBJECT
  public:
    ~StatsManager() override;

    // True from the collector's construction to the start of its
    // destruction; reports are dropped at once while it is false.
    static inline std::atomic<bool> s_bStatsManagerEnabled{false};

    // Set by the first dropped report, so that the overflow warning is
    // logged once per process.
    static inline std::atomic<bool> s_warnedAboutOverflow{false};

    // Queues a report in the calling thread's pipe; false when it was
    // dropped.
    bool maybeWriteReport(StatReport&& report);

  signals:
    // After a report was folded in, on the collector thread (or on a thread
    // that is ending), with the pipe lock held: a receiver connected
    // directly must not report statistics itself.
    void statUpdated(const Stat& stat);

  protected:
    void run() override;

  private:
    friend class Singleton<StatsManager>;
    friend class StatsPipeOwner;

    // One entry of the time line.
    struct Event {
        QString m_tag;
        Stat::StatType m_type;
        qint64 m_time;
    };
    struct OrderByTime {
        bool operator()(const Event& a, const Event& b) const {
            return a.m_time < b.m_time;
        }
    };

    // A pipe holds this many waiting reports before its thread wakes the
    // collector (a fifth of the pipe).
    static constexpr int kWakeThreshold = 205;

    StatsManager();

    StatsPipe* getStatsPipeForThread();
    // Called by the thread that owned `pPipe` when it ends.
    void onStatsPipeThreadEnded(StatsPipe* pPipe);
    // Pipe lock held.
    void processIncomingStatReports();
    void writeTimeline(const QString& filename);
    void writeShutdownReport();

    std::atomic<int> m_quit{0};
    QMap<QString, Stat> m_stats;
    QMap<QString, Stat> m_baseStats;
    QMap<QString, Stat> m_experimentStats;
    QList<Event> m_events;
    // The time line file, empty when none is wanted.
    const QString m_timelinePath;

    // Standard primitives rather than the framework's, so that thread
    // checkers see every hand-over.
    std::condition_variable m_statsPipeCondition;
    // Guards the pipe list, the three maps and the event list; serialises
    // the consumers of the pipes.
    std::mutex m_statsPipeLock;
    QList<StatsPipe*> m_statsPipes;
};

// humanizeNanos(1500) == "1.5us"; the time line's unit choice.
QString humanizeNanos(qint64 nanos);
