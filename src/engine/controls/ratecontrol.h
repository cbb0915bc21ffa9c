#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

#include "control/pollingcontrolproxy.h"
#include "engine/controls/enginecontrol.h"
#include "util/rotary.h"

class BpmControl;
class ControlObject;
class ControlPotmeter;
class ControlProxy;
class ControlPushButton;
class ControlTTRotary;
class PositionScratchController;

// The deck's speed inputs: the rate slider with its range and direction,
// the temporary (nudge) and permanent rate buttons, fast search, reverse,
// the turntable wheel, the jog wheel, the scratch input and scratching by
// position. Once per callback calculateSpeed folds them, the sync state and
// vinyl control into the one speed of the callback.
//
// Threads: construction and destruction on the owner thread (allocate). The
// control handlers run on whichever thread set the control and write only
// control values. calculateSpeed, notifySeek, notifyWrapAround and
// resetPositionScratchController run on the engine thread and never block,
// allocate or log above debug. The class-wide settings are atomics written
// by the preferences.
class RateControl : public EngineControl {
    Q_OBJECT
  public:
    enum class RampMode {
        Stepping = 0,
        Linear = 1,
    };

    // Owner thread; allocates.
    RateControl(const QString& group, UserSettingsPointer pConfig);
    ~RateControl() override;

    // Owner thread, at set-up.
    void setBpmControl(BpmControl* pBpmControl) {
        m_pBpmControl = pBpmControl;
    }

    // Engine thread. The speed of this callback: baseRate is the track
    // sample rate over the output sample rate, speed the tempo ratio the key
    // control reports, samplesPerBuffer the callback's stereo sample count.
    double calculateSpeed(double baseRate,
            double speed,
            bool paused,
            std::size_t samplesPerBuffer,
            bool* pIsScratching,
            bool* pIsReverse);

    // Engine thread. Reading jumped from a loop or cue trigger to its target.
    void notifyWrapAround(kwelo::audio::FramePos triggerPos,
            kwelo::audio::FramePos targetPos);
    // Engine thread.
    void notifySeek(kwelo::audio::FramePos position) override;
    // Engine thread, or the loading thread under the deck's pause lock.
    void resetPositionScratchController();

    // Any thread; never blocks.
    bool isReverseButtonPressed() const;

    // Class-wide settings the deck preferences write; any thread, never
    // block.
    static void setRateRampMode(RampMode mode);
    static RampMode getRateRampMode();
    // Stores 2600 - sensitivity, limited to 100..2500.
    static void setRateRampSensitivity(int sensitivity);
    static int getRateRampSensitivity();
    static void setTemporaryRateChangeCoarseAmount(double percentage);
    static void setTemporaryRateChangeFineAmount(double percentage);
    static void setPermanentRateChangeCoarseAmount(double percentage);
    static void setPermanentRateChangeFineAmount(double percentage);
    static double getTemporaryRateChangeCoarseAmount();
    static double getTemporaryRateChangeFineAmount();
    static double getPermanentRateChangeCoarseAmount();
    static double getPermanentRateChangeFineAmount();

    // The debug line of a sync request that no BPM control can serve.
    static constexpr const char* kNoBpmControlMessage =
            "ERROR: calculateRate m_pBpmControl is null during sync lock";

  public slots:
    void slotRateSliderChanged(double value);
    void slotRateRangeChanged(double value);
    void slotRateRatioChanged(double value);
    void slotControlRatePermDown(double value);
    void slotControlRatePermDownSmall(double value);
    void slotControlRatePermUp(double value);
    void slotControlRatePermUpSmall(double value);
    void slotControlFastForward(double value);
    void slotControlFastBack(double value);
    void slotReverseRollActivate(double value);

  private:
    // Engine thread: runs the temporary rate step of one callback.
    void processTempRate(std::size_t samplesPerBuffer);
    void createControls();
    void connectHandlers();
    double jogFactor();
    bool vinylControlEnabled() const;
    double combinedSpeed(double speed, bool paused, bool scratchMode, double jog,
            double wheel) const;
    double syncedSpeed(double userTweak);
    void permanentStep(double amount, double sign);
    void setSliderFromRatio(double ratio);

    BpmControl* m_pBpmControl = nullptr;
    PollingControlProxy m_sampleRate;
    std::unique_ptr<ControlObject> m_pRateRatio;
    std::unique_ptr<ControlObject> m_pRateDir;
    std::unique_ptr<ControlPotmeter> m_pRateRange;
    std::unique_ptr<ControlPotmeter> m_pRateSlider;
    std::unique_ptr<ControlPotmeter> m_pRateSearch;
    std::unique_ptr<ControlPushButton> m_pButtonRateTempDown;
    std::unique_ptr<ControlPushButton> m_pButtonRateTempDownSmall;
    std::unique_ptr<ControlPushButton> m_pButtonRateTempUp;
    std::unique_ptr<ControlPushButton> m_pButtonRateTempUpSmall;
    std::unique_ptr<ControlPushButton> m_pButtonRatePermDown;
    std::unique_ptr<ControlPushButton> m_pButtonRatePermDownSmall;
    std::unique_ptr<ControlPushButton> m_pButtonRatePermUp;
    std::unique_ptr<ControlPushButton> m_pButtonRatePermUpSmall;
    std::unique_ptr<ControlPushButton> m_pReverseButton;
    std::unique_ptr<ControlPushButton> m_pReverseRollButton;
    std::unique_ptr<ControlPushButton> m_pForwardButton;
    std::unique_ptr<ControlPushButton> m_pBackButton;
    std::unique_ptr<ControlTTRotary> m_pWheel;
    std::unique_ptr<ControlObject> m_pScratch2;
    std::unique_ptr<ControlPushButton> m_pScratch2Enable;
    std::unique_ptr<ControlPushButton> m_pScratch2Scratching;
    std::unique_ptr<PositionScratchController> m_pScratchController;
    std::unique_ptr<ControlObject> m_pJog;
    Rotary m_jogFilter;
    // Callbacks until the jog filter holds only zeros again.
    int m_jogCallbacksLeft = 0;
    // Vinyl control's controls of a deck group; null elsewhere or before
    // vinyl control created them.
    std::unique_ptr<PollingControlProxy> m_pVCEnabled;
    std::unique_ptr<PollingControlProxy> m_pVCScratching;
    std::unique_ptr<PollingControlProxy> m_pVCMode;
    PollingControlProxy m_syncMode;
    PollingControlProxy m_slipEnabled;

    int m_wrapAroundCount = 0;
    kwelo::audio::FramePos m_jumpPos;
    kwelo::audio::FramePos m_targetPos;

    bool m_bTempStarted = false;
    double m_tempRateRatio = 0;
    double m_dRateTempRampChange = 0;

    static std::atomic<RampMode> m_eRateRampMode;
    static std::atomic<int> m_iRateRampSensitivity;
    static std::atomic<double> m_dTemporaryRateChangeCoarse;
    static std::atomic<double> m_dTemporaryRateChangeFine;
    static std::atomic<double> m_dPermanentRateChangeCoarse;
    static std::atomic<double> m_dPermanentRateChangeFine;
};
