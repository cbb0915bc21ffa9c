#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "engine/engineobject.h"
#include "preferences/configobject.h"
#include "util/types.h"

class ControlPotmeter;
class ControlProxy;

// Delays a stereo signal by a number of milliseconds set by a control, so
// that outputs reaching the listener through different paths line up.
//
// Threads: construction and destruction off the engine thread. process runs
// on the engine thread and never blocks, allocates, frees or emits.
// slotDelayChanged runs on the thread that changed the delay or the sample
// rate; it only stores atomics, the engine picks the change up at its next
// buffer.
class EngineDelay : public EngineObject {
    Q_OBJECT
  public:
    static constexpr double kMaxDelayMs = 500.0;
    // Room for 500 ms at 192 kHz, stereo.
    static constexpr SINT kDelayBufferSize = 195072;
    static constexpr SINT kMaxDelayFrames = kDelayBufferSize / 2 - 1;

    explicit EngineDelay(const ConfigKey& delayControl, bool bPersist = false);
    ~EngineDelay() override;

    // Engine thread: delays bufferSize interleaved stereo samples in place.
    void process(CSAMPLE* pInOut, const std::size_t bufferSize) override;

  public slots:
    void slotDelayChanged();

  private:
    void clearLineIfRequested();

    CSAMPLE* const m_pDelayBuffer;
    // Engine thread only, atomic so other threads may look.
    std::atomic<SINT> m_iDelayPos{0};
    // Samples (frames x 2); written by slotDelayChanged.
    std::atomic<SINT> m_iDelay{0};
    // Set when the delay became 0: the engine clears the line before the
    // next non-zero delay can read old audio from it.
    std::atomic<bool> m_clearRequested{false};
    std::unique_ptr<ControlPotmeter> m_pDelayPot;
    ControlProxy* m_pSampleRate;
};
