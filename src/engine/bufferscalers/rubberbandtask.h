#pragma once

#include <rubberband/RubberBandStretcher.h>

#include <QRunnable>
#include <atomic>
#include <cstddef>
#include <cstdint>

// One Rubber Band stretcher serving a group of a signal's channels, which
// the worker pool can run on one of its threads. The wrapper owns its tasks:
// the pool never deletes them.
//
// Threads: construction and destruction off the engine thread (they
// allocate). set and waitReady on the engine thread; waitReady blocks until
// run has finished the stored block, on purpose: a block is not done before
// every channel group is. run on the engine thread or a pool thread; it
// never allocates after warm-up.
class RubberBandTask : public QRunnable, public RubberBand::RubberBandStretcher {
  public:
    RubberBandTask(std::size_t sampleRate, std::size_t channels, int options);
    ~RubberBandTask() override;

    // Stores the block that the next run processes.
    void set(const float* const* pInput, std::size_t samples, bool isFinal);
    // Processes the stored block and signals its completion.
    void run() override;
    // As run; clears *pIdle (with release order) after processing and before
    // the completion is signalled, so that a pool thread is free again by
    // the time the caller sees the block done.
    void runAndMarkIdle(std::atomic<bool>* pIdle);
    // Blocks until run has finished the stored block; returns at once when
    // no block is stored.
    void waitReady();

    // Called with the nanoseconds each waitReady blocked, on the waiting
    // thread; for benchmarks. Null (the default) measures nothing. Set it
    // while no stretcher runs; the observer must not block or allocate.
    using WaitObserver = void (*)(std::int64_t nanoseconds);
    static void setWaitObserver(WaitObserver observer);

  protected:
    // The stretcher's own process; a seam for tests that watch the threads.
    virtual void processBlock(const float* const* pInput, std::size_t samples, bool isFinal);

  private:
    // A counting semaphore on one atomic: finished blocks not yet waited
    // for. (On an atomic, the hand-over is also visible to race checkers.)
    class CompletionCount {
      public:
        int available() const {
            return m_count.load(std::memory_order_acquire);
        }
        void release() {
            m_count.fetch_add(1, std::memory_order_release);
            m_count.notify_one();
        }
        void acquire() {
            int count = m_count.load(std::memory_order_acquire);
            for (;;) {
                while (count == 0) {
                    m_count.wait(0, std::memory_order_acquire);
                    count = m_count.load(std::memory_order_acquire);
                }
                if (m_count.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel)) {
                    return;
                }
            }
        }

      private:
        std::atomic<int> m_count{0};
    };

    CompletionCount m_completedSema;
    const float* const* m_input = nullptr;
    std::size_t m_samples = 0;
    bool m_isFinal = false;
};
