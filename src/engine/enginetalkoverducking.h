#pragma once

#include <QObject>
#include <QString>
#include <memory>

#include "control/pollingcontrolproxy.h"
#include "engine/enginesidechaincompressor.h"
#include "preferences/usersettings.h"
#include "util/types.h"

class ControlPotmeter;
class ControlProxy;
class ControlPushButton;

// Dips the music while a talkover channel speaks. The mixer tells the key
// each callback (the talkover mix itself in automatic mode, whether any
// talkover channel is active in manual mode) and multiplies the main mix by
// getGain. The strength and the mode are kept in the user settings.
//
// Threads: construction and destruction off the engine thread (they write
// the settings). getGain runs on the engine thread and never blocks,
// allocates, free or emits. The slots run on the thread that changes the
// control (direct connections) and write the settings there.
class EngineTalkoverDucking : public QObject, public EngineSideChainCompressor {
    Q_OBJECT
  public:
    enum TalkoverDuckSetting {
        OFF = 0,
        AUTO = 1,
        MANUAL = 2,
    };

    static constexpr CSAMPLE kDuckThreshold = 0.1f;
    static constexpr double kAttackSeconds = 0.05;
    static constexpr double kDecaySeconds = 0.5;
    // Settings defaults: strength in percent, and the mode.
    static constexpr int kDefaultDuckStrengthPercent = 90;
    static constexpr int kDefaultDuckMode = AUTO;

    EngineTalkoverDucking(UserSettingsPointer pConfig, const QString& group);
    ~EngineTalkoverDucking() override;

    // The mode as the control holds it, converted to an integer.
    TalkoverDuckSetting getMode() const;

    // Engine thread: the music's gain for this callback; 1 unless ducking is
    // automatic or manual, and then the ratio advanced by frames.
    CSAMPLE getGain(int frames);

  public slots:
    void slotSampleRateChanged(double value);
    void slotDuckStrengthChanged(double value);
    void slotDuckModeChanged(double value);

  private:
    void setDuckingParameters(double sampleRate, double strength);

    UserSettingsPointer m_pConfig;
    const QString m_group;
    ControlProxy* m_pSampleRate;
    std::unique_ptr<ControlPotmeter> m_pDuckStrength;
    std::unique_ptr<ControlPushButton> m_pTalkoverDucking;
    PollingControlProxy m_duckMode;
};
