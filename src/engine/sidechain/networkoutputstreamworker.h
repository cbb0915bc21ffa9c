#pragma once

#include <QSharedPointer>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "audio/types.h"
#include "util/fifo.h"
#include "util/types.h"

// The stream clock: microseconds on a clock that never steps.
using NetworkClockUs = std::function<std::int64_t()>;

// One consumer of the engine's network stream (a broadcast connection):
// the network sound device fills its sample FIFO at the pace of its stream
// clock and its own thread drains it.
//
// Threads: startStream and stopStream on the thread that opens and closes
// the network sound device; the counters and flags are atomics written by
// one side and read by the other; the device calls the virtual hooks from
// the clock thread, where they must not block, allocate or log above debug.
class NetworkOutputStreamWorker {
  public:
    NetworkOutputStreamWorker();
    virtual ~NetworkOutputStreamWorker() = default;

    virtual void process(const CSAMPLE* pBuffer, std::size_t count) = 0;
    virtual void shutdown() = 0;
    // New samples are in the FIFO.
    virtual void outputAvailable() {
    }
    virtual void setOutputFifo(QSharedPointer<kwelo::FIFO<CSAMPLE>> pOutputFifo) {
        Q_UNUSED(pOutputFifo);
    }
    virtual QSharedPointer<kwelo::FIFO<CSAMPLE>> getOutputFifo() {
        return {};
    }
    // Whether the worker's thread is idle, waiting for samples.
    virtual bool threadWaiting() {
        return false;
    }

    // clock: the stream's clock; the worker's stream time restarts at 0.
    void startStream(kwelo::audio::SampleRate sampleRate,
            kwelo::audio::ChannelCount channelCount,
            NetworkClockUs clock);
    void stopStream();

    // Frames due since the worker's start.
    std::int64_t getStreamTimeFrames() const;
    std::int64_t framesWritten() const {
        return m_framesWritten.load();
    }
    void addFramesWritten(std::int64_t frames) {
        m_framesWritten.fetch_add(frames);
    }
    int overflowCount() const {
        return m_overflowCount.load();
    }
    void incOverflowCount() {
        m_overflowCount.fetch_add(1);
    }
    bool outputDrift() const {
        return m_outputDrift.load();
    }
    void setOutputDrift(bool drift) {
        m_outputDrift.store(drift);
    }
    void setState(int state) {
        m_state.store(state);
    }
    void setFunctionCode(int code) {
        m_functionCode.store(code);
    }
    void incRunCount() {
        m_runCount.fetch_add(1);
    }

  private:
    std::atomic<unsigned int> m_sampleRate{0};
    std::atomic<int> m_channelCount{0};
    std::atomic<int> m_state{0};
    std::atomic<int> m_functionCode{0};
    std::atomic<int> m_runCount{0};
    std::atomic<std::int64_t> m_streamStartTimeUs{-1};
    std::atomic<std::int64_t> m_framesWritten{0};
    std::atomic<int> m_overflowCount{0};
    std::atomic<bool> m_outputDrift{false};
    // Set by startStream before the stream runs.
    NetworkClockUs m_clock;
};

typedef QSharedPointer<NetworkOutputStreamWorker> NetworkOutputStreamWorkerPtr;
