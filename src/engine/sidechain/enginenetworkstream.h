#pragma once

#include <QSharedPointer>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/types.h"
#include "engine/sidechain/networkoutputstreamworker.h"
#include "util/fifo.h"
#include "util/types.h"

// The clock and hand-over point of the broadcast connections: the stream's
// start time, up to kMaxWorkers output workers with a sample FIFO each, and
// an input FIFO when the stream has input channels.
//
// The stream time comes from a clock that never steps (the monotonic clock
// unless a test gives its own), so a change of the wall clock causes no
// burst or stall. The worker slots are an immutable array: a change
// publishes a new one, which the clock thread takes up with one atomic
// load; an old array is freed once no reader holds it.
//
// Threads: construction, destruction, addOutputWorker and
// removeOutputWorker on a set-up thread (they allocate). startStream and
// stopStream on the thread that opens and closes the network device. The
// time queries, read and withOutputWorkers on the clock thread: they never
// block, allocate, free or log above debug.
class EngineNetworkStream {
  public:
    static constexpr int kMaxWorkers = 16;
    using WorkerSlots = std::array<NetworkOutputStreamWorkerPtr, kMaxWorkers>;

    EngineNetworkStream(int numOutputChannels, int numInputChannels, NetworkClockUs clock = {});
    virtual ~EngineNetworkStream();

    EngineNetworkStream(const EngineNetworkStream&) = delete;
    EngineNetworkStream& operator=(const EngineNetworkStream&) = delete;

    void startStream(kwelo::audio::SampleRate sampleRate);
    void stopStream();

    // The default clock, in microseconds.
    static std::int64_t getNetworkTimeUs();
    std::int64_t getInputStreamTimeUs() const;
    // Input frames due since the start.
    int getReadExpected() const;
    // Copies frames of input; what is missing is silence.
    void read(CSAMPLE* pBuffer, int frames);

    kwelo::audio::ChannelCount getNumOutputChannels() const {
        return m_numOutputChannels;
    }
    kwelo::audio::ChannelCount getNumInputChannels() const {
        return m_numInputChannels;
    }

    void addOutputWorker(NetworkOutputStreamWorkerPtr pWorker);
    void removeOutputWorker(NetworkOutputStreamWorkerPtr pWorker);
    void debugOutputSlots() const;

    // Clock thread: calls f for every worker in a slot.
    template <typename F>
    void withOutputWorkers(F&& f) const {
        m_workerReaders.fetch_add(1);
        const WorkerSlots* pSlots = m_pPublishedSlots.load();
        for (const NetworkOutputStreamWorkerPtr& pWorker : *pSlots) {
            if (pWorker) {
                f(pWorker);
            }
        }
        m_workerReaders.fetch_sub(1);
    }

    // The FIFO size for that many channels.
    static int fifoSizeForChannels(int channels);

  private:
    void publishSlots(std::unique_ptr<WorkerSlots> pSlots);
    int usedSlots() const;

    std::unique_ptr<kwelo::FIFO<CSAMPLE>> m_pInputFifo;
    const kwelo::audio::ChannelCount m_numOutputChannels;
    const kwelo::audio::ChannelCount m_numInputChannels;
    std::atomic<unsigned int> m_sampleRate{0};
    std::atomic<std::int64_t> m_streamStartTimeUs{-1};
    const NetworkClockUs m_clock;

    // Set-up thread: the current array; the clock thread reads the
    // published pointer to it.
    std::unique_ptr<WorkerSlots> m_pSlots;
    std::atomic<const WorkerSlots*> m_pPublishedSlots{nullptr};
    mutable std::atomic<int> m_workerReaders{0};
    std::vector<std::unique_ptr<WorkerSlots>> m_retiredSlots;
};
