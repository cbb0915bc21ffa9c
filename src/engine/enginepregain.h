#pragma once

#include <QString>
#include <chrono>
#include <cstddef>
#include <memory>

#include "control/pollingcontrolproxy.h"
#include "engine/engineobject.h"
#include "util/types.h"

class ControlAudioTaperPot;
class ControlObject;

// The first gain stage of a deck channel: the track's ReplayGain correction
// (or the default boost for tracks without one), the deck's "pregain" knob
// and a speed factor that follows a record's level with its speed. Gain
// changes are ramped across one buffer; a scratch that reverses direction
// passes through silence.
//
// The "[ReplayGain]" controls are shared by every pregain: the first one
// constructed creates them, the last one destroyed deletes them.
//
// Threads: construction and destruction off the engine thread (they create
// and delete controls). process and setSpeedAndScratching run on the engine
// thread and never block, allocate or free; process sets "total_gain", which
// emits its change signal there.
class EnginePregain : public EngineObject {
    Q_OBJECT
  public:
    using Clock = std::chrono::steady_clock::time_point (*)();

    // A ReplayGain value that becomes known while the deck plays fades in
    // over this time.
    static constexpr std::chrono::duration<double> kReplayGainFadeTime{1.0};
    // No correction amplifies a track more than this (damaged tags).
    static constexpr CSAMPLE_GAIN kMaxTotalGain = 10.0f;

    // The group's "passthrough" control must exist already.
    explicit EnginePregain(const QString& group);
    ~EnginePregain() override;

    // Engine thread, once per callback before process: the deck's speed
    // (1 normal, negative backwards) and whether it is scratched.
    void setSpeedAndScratching(double speed, bool scratching);

    // Engine thread: applies the gain to bufferSize interleaved stereo
    // samples in place.
    void process(CSAMPLE* pInOut, const std::size_t bufferSize) override;

    // The clock of the ReplayGain fade; null restores the steady clock. Off
    // the engine thread, before processing starts.
    void setClockForTesting(Clock clock);

    // Shared by all pregains; null while no pregain exists.
    static ControlAudioTaperPot* s_pReplayGainBoost;
    static ControlAudioTaperPot* s_pDefaultBoost;
    static ControlObject* s_pEnableReplayGain;

  private:
    CSAMPLE_GAIN replayGainPart();
    CSAMPLE_GAIN speedLimitedGain(CSAMPLE_GAIN gain) const;
    void applyGain(CSAMPLE* pInOut, SINT bufferSize, CSAMPLE_GAIN gain) const;

    // Holds the shared controls for as long as this pregain lives; declared
    // before the proxies that read them.
    struct SharedControlsUse {
        SharedControlsUse();
        ~SharedControlsUse();
        SharedControlsUse(const SharedControlsUse&) = delete;
        SharedControlsUse& operator=(const SharedControlsUse&) = delete;
    };

    double m_dSpeed = 0.0;
    double m_dOldSpeed = 0.0;
    bool m_scratching = false;
    CSAMPLE_GAIN m_fPrevGain = 1.0f;

    SharedControlsUse m_sharedControlsUse;
    std::unique_ptr<ControlAudioTaperPot> m_pPotmeterPregain;
    std::unique_ptr<ControlObject> m_pTotalGain;
    std::unique_ptr<ControlObject> m_pCOReplayGain;

    // Engine-side reads of the controls above and of the shared ones.
    PollingControlProxy m_pregain;
    PollingControlProxy m_totalGain;
    PollingControlProxy m_replayGain;
    PollingControlProxy m_passthrough;
    PollingControlProxy m_replayGainBoost;
    PollingControlProxy m_defaultBoost;
    PollingControlProxy m_enableReplayGain;

    bool m_bSmoothFade = false;
    // The ReplayGain part the fade starts from: the default boost applied
    // while the track had no value.
    CSAMPLE_GAIN m_fFadeStartGain = 1.0f;
    std::chrono::steady_clock::time_point m_fadeStart;
    Clock m_clock;
};
