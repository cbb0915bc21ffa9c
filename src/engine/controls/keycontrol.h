#pragma once

#include <atomic>
#include <memory>

#include "engine/controls/enginecontrol.h"

class ControlObject;
class ControlPotmeter;
class ControlProxy;
class ControlPushButton;

// The deck's musical key and pitch. It keeps the pitch of the played audio
// relative to the track's own key, split into the part that comes from the
// speed and a manual adjustment ("pitch_adjust"), and applies key lock:
// without it the key follows the speed, with it the key stays where it was
// locked. It shows the key played ("key", "visual_key_distance"), takes key
// requests, resets the key and matches another deck's key.
//
// Threads: construction and destruction on the owner thread (allocate).
// The handlers compute at once on the thread that changed the control and
// raise a flag; getPitchTempoRatio runs on the engine thread, repeats the
// flagged steps from the control values and never blocks or allocates.
class KeyControl : public EngineControl {
    Q_OBJECT
  public:
    struct PitchTempoRatio {
        // The pitch relative to the file's key, as a frequency ratio.
        double pitchRatio;
        // The speed ratio the pitch was last derived from.
        double tempoRatio;
        // The manual part of the pitch, as a ratio.
        double pitchTweakRatio;
        // Key lock as the last rate step applied it.
        bool keylock;
    };

    // Owner thread; allocates.
    KeyControl(const QString& group, UserSettingsPointer pConfig);
    ~KeyControl() override;

    // Engine thread, once per callback; never blocks or allocates.
    PitchTempoRatio getPitchTempoRatio();

  public slots:
    void slotPitchChanged(double value);
    void slotPitchAdjustChanged(double value);
    void slotRateChanged();
    void slotSyncKey(double value);
    void slotResetKey(double value);
    void slotFileKeyChanged(double value);
    void slotSetEngineKey(double key);
    void slotSetEngineKeyDistance(double distance);

  private:
    // The record, each field whole for every thread.
    struct AtomicPitchTempoRatio {
        std::atomic<double> pitchRatio{1.0};
        std::atomic<double> tempoRatio{1.0};
        std::atomic<double> pitchTweakRatio{1.0};
        std::atomic<bool> keylock{false};
    };

    void updatePitch();
    void updatePitchAdjust();
    void updateRate();
    void updateKeyCOs(double fileKeyNumeric, double pitchOctaves);
    void setEngineKey(double key, double keyDistance);
    bool syncKey(EngineBuffer* pOtherEngineBuffer);

    std::unique_ptr<ControlPotmeter> m_pPitch;
    std::unique_ptr<ControlPotmeter> m_pPitchAdjust;
    std::unique_ptr<ControlPushButton> m_pButtonSyncKey;
    std::unique_ptr<ControlPushButton> m_pButtonResetKey;
    std::unique_ptr<ControlPushButton> m_keylockMode;
    std::unique_ptr<ControlPushButton> m_keyunlockMode;
    std::unique_ptr<ControlObject> m_pFileKey;
    std::unique_ptr<ControlObject> m_pEngineKey;
    std::unique_ptr<ControlPotmeter> m_pEngineKeyDistance;

    ControlProxy* m_pRateRatio = nullptr;
    ControlProxy* m_pVCEnabled = nullptr;
    ControlProxy* m_pVCRate = nullptr;
    ControlProxy* m_pKeylock = nullptr;

    AtomicPitchTempoRatio m_pitchTempoRatio;
    std::atomic<int> m_pitchChanged{0};
    std::atomic<int> m_pitchAdjustChanged{0};
    std::atomic<int> m_rateChanged{0};
};
