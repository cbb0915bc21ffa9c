#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>

#include "preferences/usersettings.h"
#include "soundio/audiopath.h"
#include "util/counter.h"
#include "util/fifo.h"
#include "util/types.h"

// The record/broadcast hand-over: the engine writes the record mix into a
// lock-free ring each callback, and the side chain's own thread drains it
// for the recording and broadcasting workers (none are attached yet, so the
// drained samples are dropped). As the destination of the Record/Broadcast
// input it also takes that input into the mixer's side-chain buffer, which
// then replaces the record mix.
//
// Threads: construction and destruction off the engine thread (the
// destructor stops and joins the thread). writeSamples and receiveBuffer run
// on the engine thread and never block, allocate, free or log; the thread
// drains on its own.
class EngineSideChain : public QThread, public AudioDestination {
    Q_OBJECT
  public:
    // Samples the ring holds.
    static constexpr int kFifoSize = 65536;
    // The thread is woken once no more room than this is left (a fifth of
    // the ring), so it drains well before the ring overflows.
    static constexpr int kWakeThreshold = kFifoSize / 5;

    // pSidechainBuffer (not owned) is the mixer's side-chain buffer of
    // kMaxEngineSamples samples; the thread starts at once.
    EngineSideChain(UserSettingsPointer pConfig, CSAMPLE* pSidechainBuffer);
    ~EngineSideChain() override;

    // Engine thread: queues 2 x frames samples; what does not fit is
    // dropped and counted.
    void writeSamples(const CSAMPLE* pBuffer, int frames);

    // Engine thread: copies 2 x frames samples of the Record/Broadcast input
    // into the side-chain buffer.
    void receiveBuffer(
            const AudioInput& input, const CSAMPLE* pBuffer, unsigned int nFrames) override;

    // Samples drained since construction. Any thread.
    std::int64_t drainedSamples() const {
        return m_drainedSamples.load(std::memory_order_acquire);
    }
    // Samples writeSamples found no room for. Any thread.
    std::int64_t droppedSamples() const {
        return m_droppedSamples.load(std::memory_order_relaxed);
    }

  protected:
    void run() override;

  private:
    void wake();
    void drain();

    UserSettingsPointer m_pConfig;
    CSAMPLE* const m_pSidechainBuffer;
    kwelo::FIFO<CSAMPLE> m_sampleFifo;
    Counter m_overrunCounter;
    std::atomic<std::uint32_t> m_wakeCount{0};
    std::atomic<bool> m_bStop{false};
    std::atomic<std::int64_t> m_drainedSamples{0};
    std::atomic<std::int64_t> m_droppedSamples{0};
    // Set as run()'s last step and read after the thread ended: an ordering
    // that tools which do not see inside the thread library can follow.
    std::atomic<bool> m_runEnded{false};
};
