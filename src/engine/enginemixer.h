#pragma once

#include <QObject>
#include <QString>
#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "audio/types.h"
#include "control/pollingcontrolproxy.h"
#include "engine/channelhandle.h"
#include "engine/channels/enginechannel.h"
#include "engine/effects/groupfeaturestate.h"
#include "engine/engine.h"
#include "preferences/usersettings.h"
#include "soundio/audiopath.h"
#include "util/fifo.h"
#include "util/samplebuffer.h"
#include "util/types.h"

class ControlAudioTaperPot;
class ControlObject;
class ControlPotmeter;
class ControlPushButton;
class EngineDelay;
class EffectsManager;
class EngineEffectsManager;
class EngineSideChain;
class EngineSync;
class EngineTalkoverDucking;
class EngineVuMeter;
class EngineWorkerScheduler;
class SoundManager;

// The root of the audio engine: owns every channel and every output buffer,
// and in one callback renders the channels and mixes them into the main,
// booth, headphone, talkover, crossfader-bus and record outputs.
//
// The callback reads the channel list through a table that addChannel
// never changes: addChannel builds a new table and publishes it with one
// atomic exchange; the next callback takes it up and hands the old table
// back, which the next addChannel (or the destructor) frees. So channels may
// be added while callbacks run, and the callback never frees.
//
// Without an effects manager (or one without an engine side) every effect
// step of the callback is skipped and the channel lists are mixed with their
// ramped gains alone. With one, the mixer registers its own routing names as
// effect inputs and outputs; the channels register themselves. The effects
// manager must outlive the mixer.
//
// Threads: construction, destruction, addChannel, getChannel and
// registerNonEngineChannelSoundIO on the thread that sets up the engine
// (they allocate; the destructor joins the side-chain and worker threads,
// so no callback may run by then). process, buffer, getDeckBuffer and
// getMainGain on the audio thread: they never block, allocate, free or log
// above debug. The connection notifications on the thread that sets up the
// devices; they only set controls and atomics.
class EngineMixer : public QObject, public AudioSource {
    Q_OBJECT
  public:
    // A channel's gain in one mix at the end of the last callback, and
    // whether it is to be faded out of that mix in the next one.
    struct GainCache {
        CSAMPLE_GAIN m_gain = 0;
        bool m_fadeout = false;
    };
    // The mixes that keep a gain cache per channel; the three buses share
    // the main one.
    enum class GainCacheIndex {
        Main = 0,
        Headphone = 1,
        Talkover = 2,
    };
    static constexpr std::size_t kGainCacheCount = 3;

    // One channel as the mixer holds it. Only addChannel writes the fields
    // but the caches; the caches belong to the audio thread.
    struct ChannelInfo {
        explicit ChannelInfo(int index);
        ChannelInfo(const ChannelInfo&) = delete;
        ChannelInfo& operator=(const ChannelInfo&) = delete;
        ~ChannelInfo();

        GainCache& gainCache(GainCacheIndex cache) {
            return m_gainCaches[static_cast<std::size_t>(cache)];
        }

        ChannelHandle m_handle;
        std::unique_ptr<EngineChannel> m_pChannel;
        kwelo::SampleBuffer m_buffer;
        // m_buffer's samples, which the channel renders into.
        CSAMPLE* m_pBuffer = nullptr;
        std::unique_ptr<ControlAudioTaperPot> m_pVolumeControl;
        std::unique_ptr<ControlPushButton> m_pMuteControl;
        std::array<GainCache, kGainCacheCount> m_gainCaches;
        // Audio thread: the channel's facts of this callback, for its
        // post-fader effects.
        GroupFeatureState m_features;
        const int m_index;
    };
    using ChannelList = std::vector<ChannelInfo*>;

    // The gain one mix gives a channel in this callback.
    class GainCalculator {
      public:
        virtual ~GainCalculator() = default;
        virtual CSAMPLE_GAIN getGain(const ChannelInfo* pChannelInfo) const = 0;
    };
    // The cue gain, the same for every channel.
    class PflGainCalculator : public GainCalculator {
      public:
        CSAMPLE_GAIN getGain(const ChannelInfo*) const override {
            return m_gain;
        }
        void setGain(CSAMPLE_GAIN gain) {
            m_gain = gain;
        }

      private:
        CSAMPLE_GAIN m_gain = 1.0f;
    };
    // The channel's "volume".
    class TalkoverGainCalculator : public GainCalculator {
      public:
        CSAMPLE_GAIN getGain(const ChannelInfo* pChannelInfo) const override;
    };
    // The channel's "volume" times the crossfader gain of its side.
    class OrientationVolumeGainCalculator : public GainCalculator {
      public:
        CSAMPLE_GAIN getGain(const ChannelInfo* pChannelInfo) const override;
        void setGains(CSAMPLE_GAIN leftGain, CSAMPLE_GAIN centerGain, CSAMPLE_GAIN rightGain) {
            m_gains = {leftGain, centerGain, rightGain};
        }

      private:
        std::array<CSAMPLE_GAIN, 3> m_gains = {1.0f, 1.0f, 1.0f};
    };

    // group is the mixer's own ("[Master]"); pEffectsManager may be null;
    // the side chain exists only with bEnableSidechain.
    EngineMixer(UserSettingsPointer pConfig,
            const QString& group,
            EffectsManager* pEffectsManager,
            ChannelHandleFactoryPointer pChannelHandleFactory,
            bool bEnableSidechain);
    ~EngineMixer() override;

    // Set-up thread, before the first callback: the engine side of the
    // effects every callback applies (null: none). Channels added before and
    // after run their pre-fader and stem effects through it.
    void setEngineEffectsManager(EngineEffectsManager* pEngineEffectsManager);
    EngineEffectsManager* getEngineEffectsManager() const {
        return m_pEngineEffectsManager;
    }
    // The effect routing names: "[Master]" as input and output, the bus
    // and "[MasterOutput]" inputs and "[Headphone]".
    const ChannelHandleAndGroup& getMainHandle() const {
        return m_mainHandle;
    }
    const ChannelHandleAndGroup& getHeadphoneHandle() const {
        return m_headphoneHandle;
    }
    const ChannelHandleAndGroup& getMainOutputHandle() const {
        return m_mainOutputHandle;
    }

    // Takes the channel as the last one; see the class comment for how it
    // reaches a running callback.
    void addChannel(std::unique_ptr<EngineChannel> pChannel);
    // The first channel of that group; null when none. Set-up thread.
    EngineChannel* getChannel(const QString& group) const;
    // Audio thread: the buffer of the deck of that index (0 is
    // "[Channel1]"); empty when there is no such deck.
    std::span<const CSAMPLE> getDeckBuffer(unsigned int deckIndex) const;

    // AudioSource. buffer runs on the audio thread after each callback.
    std::span<const CSAMPLE> buffer(const AudioOutput& output) const override;
    void onOutputConnected(const AudioOutput& output) override;
    void onOutputDisconnected(const AudioOutput& output) override;
    // The sound manager's input notifications (Record/Broadcast, Microphone).
    void onInputConnected(const AudioInput& input);
    void onInputDisconnected(const AudioInput& input);

    // Registers the Record/Broadcast input and the mixer's outputs.
    void registerNonEngineChannelSoundIO(SoundManager* pSoundManager);

    // Audio thread: renders bufferSize interleaved samples into every
    // output buffer. More than kMaxEngineSamples renders silence (logged
    // once).
    void process(std::size_t bufferSize);

    // Audio thread: the main gain of the channel of that index at the end
    // of the last callback; 0 for an index out of range.
    CSAMPLE_GAIN getMainGain(int channelIndex) const;

    EngineSync* getEngineSync() const {
        return m_pEngineSync.get();
    }
    EngineSideChain* getSideChain() const {
        return m_pEngineSideChain.get();
    }
    EngineWorkerScheduler* getWorkerScheduler() const {
        return m_pWorkerScheduler;
    }

  private:
    // What one callback reads of the channels, with the per-callback lists
    // reserved for all of them. Built off the audio thread, then only read
    // (the lists only refilled within their capacity) by the audio thread.
    struct ChannelTable {
        explicit ChannelTable(const std::vector<std::unique_ptr<ChannelInfo>>& channels);

        ChannelList channels;
        ChannelList active;
        std::array<ChannelList, 3> buses;
        ChannelList headphone;
        ChannelList talkover;
    };

    // The per-callback control values.
    struct CallbackState {
        bool mainEnabled = false;
        bool boothEnabled = false;
        bool headphoneEnabled = false;
        std::size_t bufferSize = 0;
        int frames = 0;
    };

    void createMixerControls();
    void createProfileControls();
    void createAppControls();
    void publishChannelTable();
    void freeRetiredChannelTables();
    void takePublishedChannelTable();

    void renderSilence(std::size_t bufferSize);
    void processChannels(std::size_t bufferSize);
    void sortChannel(ChannelInfo* pChannelInfo, EngineChannel* pLeader, std::size_t* pStartIndex);
    void addToBusOrFadeOut(ChannelInfo* pChannelInfo, bool bMainMixOn);
    void feedDuckingKey(std::size_t bufferSize);
    void processHeadphones(CSAMPLE_GAIN mainGainInHeadphones, std::size_t bufferSize);
    void processHeadphonesIfEnabled(const CallbackState& state, CSAMPLE_GAIN mainGainInHeadphones);
    void processBusEffects(const ChannelHandleAndGroup& inputHandle,
            CSAMPLE* pBuffer,
            std::size_t bufferSize,
            const GroupFeatureState& features);
    void processMainEffects(std::size_t bufferSize);
    void registerEffectChannels(EffectsManager* pEffectsManager) const;
    void mixBuses(std::size_t bufferSize);
    void processMainMix(const CallbackState& state, CSAMPLE_GAIN mainGainInHeadphones);
    void processDucking(int frames, std::size_t bufferSize);
    void processBooth(const CallbackState& state);
    void addTalkoverToMain(std::size_t bufferSize);
    void applyMainGain(std::size_t bufferSize);
    void copyToRecordMix(std::size_t bufferSize, bool bDirectMonitor);
    void applyBalance(std::size_t bufferSize);

    UserSettingsPointer m_pConfig;
    const QString m_group;
    ChannelHandleFactoryPointer m_pChannelHandleFactory;

    // Set-up thread: the channels in the order they were added.
    std::vector<std::unique_ptr<ChannelInfo>> m_channels;
    // The table the next callback takes up; null when it holds its newest.
    std::atomic<ChannelTable*> m_pPublishedTable{nullptr};
    // Tables the audio thread gave back, for the set-up thread to free.
    kwelo::FIFO<ChannelTable*> m_retiredTables;
    // Audio thread: the table of the running callback.
    ChannelTable* m_pActiveTable = nullptr;

    kwelo::SampleBuffer m_main;
    kwelo::SampleBuffer m_booth;
    kwelo::SampleBuffer m_headphone;
    kwelo::SampleBuffer m_talkover;
    std::array<kwelo::SampleBuffer, 3> m_buses;
    kwelo::SampleBuffer m_sidechain;

    std::unique_ptr<ControlObject> m_pMainEnabled;
    std::unique_ptr<ControlObject> m_pHeadphoneEnabled;
    std::unique_ptr<ControlObject> m_pBoothEnabled;

    EngineWorkerScheduler* m_pWorkerScheduler = nullptr;
    std::unique_ptr<EngineSync> m_pEngineSync;

    std::unique_ptr<ControlAudioTaperPot> m_pMainGain;
    std::unique_ptr<ControlAudioTaperPot> m_pBoothGain;
    std::unique_ptr<ControlAudioTaperPot> m_pHeadGain;
    std::unique_ptr<ControlObject> m_pSampleRate;
    std::unique_ptr<ControlObject> m_pOutputLatencyMs;
    std::unique_ptr<ControlObject> m_pAudioLatencyOverloadCount;
    std::unique_ptr<ControlObject> m_pAudioLatencyUsage;
    std::unique_ptr<ControlObject> m_pAudioLatencyOverload;
    std::unique_ptr<EngineTalkoverDucking> m_pTalkoverDucking;
    std::unique_ptr<EngineDelay> m_pMainDelay;
    std::unique_ptr<EngineDelay> m_pHeadDelay;
    std::unique_ptr<EngineDelay> m_pBoothDelay;
    std::unique_ptr<EngineDelay> m_pLatencyCompensationDelay;
    std::unique_ptr<EngineVuMeter> m_pVumeter;
    std::unique_ptr<EngineSideChain> m_pEngineSideChain;

    std::unique_ptr<ControlPotmeter> m_pCrossfader;
    std::unique_ptr<ControlPotmeter> m_pHeadMix;
    std::unique_ptr<ControlPotmeter> m_pBalance;
    std::unique_ptr<ControlPushButton> m_pXFaderMode;
    std::unique_ptr<ControlPotmeter> m_pXFaderCurve;
    std::unique_ptr<ControlPotmeter> m_pXFaderCalibration;
    std::unique_ptr<ControlPushButton> m_pXFaderReverse;
    std::unique_ptr<ControlPushButton> m_pHeadSplitEnabled;
    std::unique_ptr<ControlObject> m_pKeylockEngine;
    std::unique_ptr<ControlObject> m_pMonoMixdown;
    std::unique_ptr<ControlObject> m_pTalkoverMix;

    PflGainCalculator m_headphoneGain;
    TalkoverGainCalculator m_talkoverGain;
    OrientationVolumeGainCalculator m_mainGainCalculator;

    // The engine side of the effects; null: every effect step is skipped.
    EngineEffectsManager* m_pEngineEffectsManager = nullptr;
    // The effect routing names.
    ChannelHandleAndGroup m_mainHandle;
    ChannelHandleAndGroup m_headphoneHandle;
    ChannelHandleAndGroup m_mainOutputHandle;
    ChannelHandleAndGroup m_busTalkoverHandle;
    ChannelHandleAndGroup m_busLeftHandle;
    ChannelHandleAndGroup m_busCenterHandle;
    ChannelHandleAndGroup m_busRightHandle;

    // Written by the device notifications, read by the callback.
    std::atomic<bool> m_bExternalRecordBroadcastInputConnected{false};
    std::atomic<int> m_activeMicrophoneInputs{0};

    // Audio thread: the gains applied at the end of the last callback.
    kwelo::audio::SampleRate m_sampleRate;
    CSAMPLE_GAIN m_mainGainOld = 0.0f;
    CSAMPLE_GAIN m_boothGainOld = 0.0f;
    CSAMPLE_GAIN m_headphoneMainGainOld = 0.0f;
    CSAMPLE_GAIN m_headphoneGainOld = 1.0f;
    CSAMPLE_GAIN m_duckingGainOld = 1.0f;
    CSAMPLE_GAIN m_balanceLeftOld = 1.0f;
    CSAMPLE_GAIN m_balanceRightOld = 1.0f;
    // Audio thread: an oversized callback was logged.
    bool m_bOversizeLogged = false;
};
