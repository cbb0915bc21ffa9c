#pragma once

#include <QString>
#include <atomic>
#include <cstddef>
#include <memory>

#include "audio/types.h"
#include "control/pollingcontrolproxy.h"
#include "engine/channelhandle.h"
#include "engine/engineobject.h"
#include "util/types.h"

class ControlObject;
class ControlPushButton;
class EffectsManager;
class EngineEffectsManager;
class EngineBuffer;
class EngineVuMeter;

// The base of every channel the engine mixer mixes: decks, samplers, the
// preview deck, auxiliary inputs and microphones. It owns the channel's
// routing switches ("pfl", "main_mix", "talkover"), its crossfader side
// ("orientation") and its level meter; the concrete channels render.
//
// Threads: construction, destruction, the setters and
// enableLiveInputAdmission run on the thread that sets up the engine (they
// allocate). process, collectFeatures, updateActiveState, the switch
// queries, getOrientation and the post-process calls run on the engine
// thread and never block, allocate, free or log above debug; isActive runs
// on any thread and never blocks. The
// orientation buttons' handlers and the live-input change-request handlers
// run on the thread that changed the control.
class EngineChannel : public EngineObject {
    Q_OBJECT
  public:
    enum ChannelOrientation {
        LEFT = 0,
        CENTER = 1,
        RIGHT = 2,
    };

    // What updateActiveState decides for one callback.
    enum class ActiveState {
        // The mixer skips the channel.
        Inactive = 0,
        Active = 1,
        // Stopped being active in this callback: processed once more and
        // faded out.
        WasActive = 2,
    };

    // pEffectsManager may be null: the channel then runs without effects.
    EngineChannel(const ChannelHandleAndGroup& handleGroup,
            ChannelOrientation defaultOrientation,
            EffectsManager* pEffectsManager,
            bool isTalkoverChannel,
            bool isPrimaryDeck);
    ~EngineChannel() override;

    // Engine thread. Renders this callback's bufferSize samples into pOut.
    void process(CSAMPLE* pOut, const std::size_t bufferSize) override = 0;
    // Engine thread.
    virtual ChannelOrientation getOrientation() const;
    // Engine thread, once per callback before process.
    virtual ActiveState updateActiveState() = 0;
    // Engine thread.
    virtual bool isActive() {
        return m_bActive.load(std::memory_order_relaxed);
    }
    virtual bool isPflEnabled() const;
    virtual bool isMainMixEnabled() const;
    virtual bool isTalkoverEnabled() const;
    // Engine thread, after every channel was processed.
    virtual void postProcessLocalBpm() {
    }
    virtual void postProcess(const std::size_t bufferSize) {
        Q_UNUSED(bufferSize);
    }
    // Any thread. Decks return their engine buffer, the others null.
    virtual EngineBuffer* getEngineBuffer() {
        return nullptr;
    }

    const ChannelHandleAndGroup& getHandleAndGroup() const {
        return m_group;
    }
    const ChannelHandle& getHandle() const {
        return m_group.handle();
    }
    const QString& getGroup() const {
        return m_group.name();
    }
    bool isTalkoverChannel() const {
        return m_bIsTalkoverChannel;
    }
    bool isPrimaryDeck() const {
        return m_bIsPrimaryDeck;
    }
    // The channel's position in the mixer's list; -1 until added.
    int getChannelIndex() const {
        return m_channelIndex;
    }
    // Thread that sets up the engine, from EngineMixer::addChannel.
    void setChannelIndex(int channelIndex) {
        m_channelIndex = channelIndex;
    }
    // Thread that sets up the engine, from EngineMixer (before the channel
    // runs): the engine side of the effects (null: none) and the handle of
    // "[Master]", the output handle of the channel's pre-fader effects.
    void setEngineEffectsManager(
            EngineEffectsManager* pEngineEffectsManager, const ChannelHandle& mainHandle) {
        m_pEngineEffectsManager = pEngineEffectsManager;
        m_effectsMainHandle = mainHandle;
    }
    EngineVuMeter* getVuMeter() const {
        return m_pVUMeter.get();
    }

    // Not the engine thread. Where live-input admission is on, the value
    // passes through it like any other request.
    void setPfl(bool enabled);
    void setMainMix(bool enabled);
    void setTalkover(bool enabled);

  public slots:
    void slotOrientationLeft(double v);
    void slotOrientationRight(double v);
    void slotOrientationCenter(double v);

  protected:
    // Thread that sets up the engine. While a DJ set is restored, the
    // routing switches of a live input may not be switched on.
    void enableLiveInputAdmission();

    // The whole-number engine sample rate.
    int sampleRate() const;
    kwelo::audio::SampleRate sampleRateValue() const {
        return kwelo::audio::SampleRate(
                static_cast<kwelo::audio::SampleRate::value_t>(sampleRate()));
    }
    EffectsManager* effectsManager() const {
        return m_pEffectsManager;
    }
    EngineEffectsManager* engineEffectsManager() const {
        return m_pEngineEffectsManager;
    }
    const ChannelHandle& effectsMainHandle() const {
        return m_effectsMainHandle;
    }
    void setActive(bool active) {
        m_bActive.store(active, std::memory_order_relaxed);
    }

    const ChannelHandleAndGroup m_group;
    EffectsManager* const m_pEffectsManager;
    const std::unique_ptr<EngineVuMeter> m_pVUMeter;
    PollingControlProxy m_sampleRate;
    // The device's samples handed to receiveBuffer for this callback; null
    // when none arrived. Valid only within that device callback.
    const CSAMPLE* m_sampleBuffer = nullptr;
    const bool m_bIsPrimaryDeck;
    EngineEffectsManager* m_pEngineEffectsManager = nullptr;
    ChannelHandle m_effectsMainHandle;

  private:
    void admitLiveInputRequest(ControlObject* pControl, double value);

    // Written by the engine thread; the sync target lookup reads it from
    // control threads too.
    std::atomic<bool> m_bActive{false};
    const std::unique_ptr<ControlPushButton> m_pPFL;
    const std::unique_ptr<ControlPushButton> m_pMainMix;
    const std::unique_ptr<ControlPushButton> m_pOrientation;
    const std::unique_ptr<ControlPushButton> m_pOrientationLeft;
    const std::unique_ptr<ControlPushButton> m_pOrientationRight;
    const std::unique_ptr<ControlPushButton> m_pOrientationCenter;
    const std::unique_ptr<ControlPushButton> m_pTalkover;
    const bool m_bIsTalkoverChannel;
    int m_channelIndex = -1;
};
