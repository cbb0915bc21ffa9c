#include "util/snapshotring.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

using kwelo::SnapshotRing;

namespace {

// Larger than anything the processor copies in one go, every word derived
// from the first, so a copy mixed from two publishes shows.
struct Record {
    std::array<std::int64_t, 12> words;

    static Record of(std::int64_t sequence) {
        Record record{};
        for (std::size_t i = 0; i < record.words.size(); ++i) {
            record.words[i] = sequence * static_cast<std::int64_t>(i + 1) + 7;
        }
        return record;
    }
    bool isWhole() const {
        return *this == of((words[0] - 7));
    }
    bool operator==(const Record&) const = default;
};

TEST(SnapshotRingTest, AFreshRingReadsTheInitialValue) {
    const SnapshotRing<Record> ring(Record::of(42));
    EXPECT_EQ(Record::of(42), ring.read());
}

TEST(SnapshotRingTest, TheNewestWriteIsReadAfterTheRingWrapsManyTimes) {
    SnapshotRing<Record> ring(Record::of(0));
    for (std::int64_t i = 1; i <= 8 * 5 + 3; ++i) {
        ring.publish(Record::of(i));
        ASSERT_EQ(Record::of(i), ring.read()) << i;
    }
}

// Readers race one writer (the engine thread's use) or several (the loop
// records' use): every value read was published whole.
void raceReaders(int writers, int readers, std::int64_t totalReads) {
    SnapshotRing<Record> ring(Record::of(0));
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> torn{0};
    std::atomic<std::int64_t> highest{0};
    std::vector<std::thread> writerThreads;
    for (int w = 0; w < writers; ++w) {
        writerThreads.emplace_back([&, w] {
            // Each writer its own sequences, so any mix shows.
            for (std::int64_t i = 1; !stop.load(std::memory_order_relaxed); ++i) {
                ring.publish(Record::of(i * writers + w));
            }
        });
    }
    std::vector<std::thread> readerThreads;
    const std::int64_t readsPerReader = totalReads / readers;
    for (int r = 0; r < readers; ++r) {
        readerThreads.emplace_back([&] {
            std::int64_t localTorn = 0;
            std::int64_t localHighest = 0;
            for (std::int64_t i = 0; i < readsPerReader; ++i) {
                const Record record = ring.read();
                if (!record.isWhole()) {
                    ++localTorn;
                }
                localHighest = std::max(localHighest, record.words[0]);
            }
            torn.fetch_add(localTorn);
            std::int64_t seen = highest.load();
            while (seen < localHighest && !highest.compare_exchange_weak(seen, localHighest)) {
            }
        });
    }
    for (auto& thread : readerThreads) {
        thread.join();
    }
    stop.store(true);
    for (auto& thread : writerThreads) {
        thread.join();
    }
    EXPECT_EQ(0, torn.load());
    // The readers saw the writers' progress, not only the initial value.
    EXPECT_GT(highest.load(), 7);
}

TEST(SnapshotRingTest, FourReadersNeverSeeATornValueFromOneWriter) {
    raceReaders(1, 4, 10'000'000);
}

TEST(SnapshotRingTest, ReadersNeverSeeATornValueFromSeveralWriters) {
    raceReaders(3, 2, 2'000'000);
}

} // namespace
