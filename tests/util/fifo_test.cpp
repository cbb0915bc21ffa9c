#include "util/fifo.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

using kwelo::FIFO;

namespace {

// An element whose size is no power of two, so that a ring that wrapped
// bytes instead of elements would split one across the wrap.
struct Record {
    std::int64_t sequence;
    std::int32_t check;
    std::int32_t spare;
    std::int64_t payload[2];
};

struct Triple {
    std::int32_t values[3];
};

std::vector<int> sequence(int first, int count) {
    std::vector<int> values(static_cast<std::size_t>(count));
    std::iota(values.begin(), values.end(), first);
    return values;
}

TEST(FIFOTest, FillsToItsFullSizeAndReportsCounts) {
    FIFO<int> fifo(8);
    EXPECT_EQ(8, fifo.size());
    EXPECT_EQ(0, fifo.readAvailable());
    EXPECT_EQ(8, fifo.writeAvailable());

    const std::vector<int> in = sequence(1, 10);
    // Only what fits is written.
    EXPECT_EQ(8, fifo.write(in.data(), 10));
    EXPECT_EQ(8, fifo.readAvailable());
    EXPECT_EQ(0, fifo.writeAvailable());
    EXPECT_EQ(0, fifo.write(in.data(), 1));

    std::vector<int> out(10, 0);
    EXPECT_EQ(3, fifo.read(out.data(), 3));
    EXPECT_EQ(5, fifo.readAvailable());
    EXPECT_EQ(3, fifo.writeAvailable());
    // Only what is there is read.
    EXPECT_EQ(5, fifo.read(out.data() + 3, 10));
    EXPECT_EQ(sequence(1, 8), std::vector<int>(out.begin(), out.begin() + 8));
    EXPECT_EQ(0, fifo.read(out.data(), 1));
}

TEST(FIFOTest, WrapsElementsWhole) {
    // 3 ints per element: a byte ring of a power-of-two size would cut one.
    FIFO<Triple> fifo(4);
    std::int32_t next = 0;
    std::int32_t expected = 0;
    for (int round = 0; round < 7; ++round) {
        std::array<Triple, 3> in;
        for (Triple& triple : in) {
            for (std::int32_t& value : triple.values) {
                value = next++;
            }
        }
        ASSERT_EQ(3, fifo.write(in.data(), 3));
        std::array<Triple, 3> out{};
        ASSERT_EQ(3, fifo.read(out.data(), 3));
        for (const Triple& triple : out) {
            for (std::int32_t value : triple.values) {
                ASSERT_EQ(expected++, value) << "round " << round;
            }
        }
    }
}

TEST(FIFOTest, ReservationsSplitAtTheWrap) {
    FIFO<int> fifo(8);
    const std::vector<int> in = sequence(0, 6);
    ASSERT_EQ(6, fifo.write(in.data(), 6));
    ASSERT_EQ(5, fifo.skip(5));
    // Read 5, write 6 next; 7 free, wrapping after slot 7.
    FIFO<int>::WriteRegions write = fifo.reserveWrite(100);
    ASSERT_EQ(7, write.count());
    EXPECT_EQ(2, write.firstCount);
    EXPECT_EQ(5, write.secondCount);
    for (int i = 0; i < write.firstCount; ++i) {
        write.first[i] = 100 + i;
    }
    for (int i = 0; i < write.secondCount; ++i) {
        write.second[i] = 200 + i;
    }
    // Nothing is readable before the commit.
    EXPECT_EQ(1, fifo.readAvailable());
    fifo.commitWrite(4);
    EXPECT_EQ(5, fifo.readAvailable());

    const FIFO<int>::ReadRegions read = fifo.reserveRead(100);
    ASSERT_EQ(5, read.count());
    ASSERT_EQ(3, read.firstCount);
    ASSERT_EQ(2, read.secondCount);
    EXPECT_EQ(5, read.first[0]);
    EXPECT_EQ(100, read.first[1]);
    EXPECT_EQ(101, read.first[2]);
    EXPECT_EQ(200, read.second[0]);
    EXPECT_EQ(201, read.second[1]);
    // Nothing is freed before the release.
    EXPECT_EQ(3, fifo.writeAvailable());
    fifo.releaseRead(3);
    EXPECT_EQ(6, fifo.writeAvailable());
    EXPECT_EQ(2, fifo.readAvailable());
}

TEST(FIFOTest, EmptyReservationsAndSkips) {
    FIFO<int> fifo(4);
    const FIFO<int>::ReadRegions read = fifo.reserveRead(3);
    EXPECT_EQ(0, read.count());
    EXPECT_EQ(nullptr, read.second);
    EXPECT_EQ(0, fifo.skip(3));
    const std::vector<int> in = sequence(0, 4);
    ASSERT_EQ(4, fifo.write(in.data(), 4));
    EXPECT_EQ(0, fifo.reserveWrite(1).count());
    EXPECT_EQ(4, fifo.skip(9));
    EXPECT_EQ(0, fifo.readAvailable());
}

// One producer and one consumer thread move a long numbered sequence through
// a small ring with copying and in-place calls mixed; the consumer checks
// that every element arrives once, in order and intact. Run under
// ThreadSanitizer it also checks that the element memory is handed over with
// the counters.
TEST(FIFOTest, ProducerAndConsumerThreadsKeepOrder) {
    constexpr std::int64_t kElements = 400000;
    FIFO<Record> fifo(64);

    auto makeRecord = [](std::int64_t sequence) {
        return Record{sequence, static_cast<std::int32_t>(sequence * 7 + 3), 0,
                {sequence * 11, -sequence}};
    };

    std::thread producer([&] {
        std::int64_t next = 0;
        std::array<Record, 5> batch;
        while (next < kElements) {
            if (next % 2 == 0) {
                const int count = static_cast<int>(
                        std::min<std::int64_t>(batch.size(), kElements - next));
                for (int i = 0; i < count; ++i) {
                    batch[static_cast<std::size_t>(i)] = makeRecord(next + i);
                }
                next += fifo.write(batch.data(), count);
            } else {
                const FIFO<Record>::WriteRegions regions = fifo.reserveWrite(
                        static_cast<int>(std::min<std::int64_t>(7, kElements - next)));
                for (int i = 0; i < regions.firstCount; ++i) {
                    regions.first[i] = makeRecord(next + i);
                }
                for (int i = 0; i < regions.secondCount; ++i) {
                    regions.second[i] = makeRecord(next + regions.firstCount + i);
                }
                fifo.commitWrite(regions.count());
                next += regions.count();
            }
            if (fifo.writeAvailable() == 0) {
                std::this_thread::yield();
            }
        }
    });

    std::int64_t expected = 0;
    std::int64_t mismatches = 0;
    auto check = [&](const Record& record) {
        const Record want = makeRecord(expected);
        if (record.sequence != want.sequence || record.check != want.check ||
                record.payload[0] != want.payload[0] || record.payload[1] != want.payload[1]) {
            ++mismatches;
        }
        ++expected;
    };
    std::array<Record, 3> batch;
    int round = 0;
    while (expected < kElements) {
        if (round++ % 2 == 0) {
            const int count = fifo.read(batch.data(), static_cast<int>(batch.size()));
            for (int i = 0; i < count; ++i) {
                check(batch[static_cast<std::size_t>(i)]);
            }
        } else {
            const FIFO<Record>::ReadRegions regions = fifo.reserveRead(11);
            for (int i = 0; i < regions.firstCount; ++i) {
                check(regions.first[i]);
            }
            for (int i = 0; i < regions.secondCount; ++i) {
                check(regions.second[i]);
            }
            fifo.releaseRead(regions.count());
        }
        if (fifo.readAvailable() == 0) {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(0, mismatches);
    EXPECT_EQ(kElements, expected);
    EXPECT_EQ(0, fifo.readAvailable());
}

// The caching reader's pattern: an owner fills plain memory outside the ring,
// hands a pointer to it through one queue, a worker rewrites that memory and
// hands the pointer back through a second queue, and the owner reuses it. The
// memory has no lock: only the queues order the two threads' accesses, which
// ThreadSanitizer checks when this runs under it; the values check the rest.
TEST(FIFOTest, MemoryHandedOverByPointerGoesBackAndForth) {
    struct Slot {
        std::int64_t request = -1;
        std::int64_t answer = -1;
    };
    constexpr int kSlots = 8;
    constexpr std::int64_t kRounds = 100000;
    std::array<Slot, kSlots> slots;
    FIFO<Slot*> requests(4);
    FIFO<Slot*> answers(8);

    std::thread worker([&] {
        for (std::int64_t done = 0; done < kRounds;) {
            Slot* pSlot = nullptr;
            if (requests.read(&pSlot, 1) != 1) {
                std::this_thread::yield();
                continue;
            }
            pSlot->answer = pSlot->request * 3;
            while (answers.write(&pSlot, 1) != 1) {
                std::this_thread::yield();
            }
            ++done;
        }
    });

    std::vector<Slot*> freeSlots;
    for (Slot& slot : slots) {
        freeSlots.push_back(&slot);
    }
    std::int64_t sent = 0;
    std::int64_t wrongAnswers = 0;
    for (std::int64_t received = 0; received < kRounds;) {
        Slot* pAnswered = nullptr;
        while (answers.read(&pAnswered, 1) == 1) {
            if (pAnswered->answer != pAnswered->request * 3) {
                ++wrongAnswers;
            }
            freeSlots.push_back(pAnswered);
            ++received;
        }
        if (sent < kRounds && !freeSlots.empty() && requests.writeAvailable() > 0) {
            Slot* const pSlot = freeSlots.back();
            freeSlots.pop_back();
            // Written before the pointer is published.
            pSlot->request = sent++;
            pSlot->answer = -1;
            EXPECT_EQ(1, requests.write(&pSlot, 1));
        } else {
            std::this_thread::yield();
        }
    }
    worker.join();
    EXPECT_EQ(0, wrongAnswers);
    EXPECT_EQ(static_cast<std::size_t>(kSlots), freeSlots.size());
}

} // namespace
