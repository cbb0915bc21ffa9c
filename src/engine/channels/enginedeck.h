#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "engine/channels/enginechannel.h"
#include "preferences/usersettings.h"
#include "soundio/audiopath.h"
#include "track/track_decl.h"
#include "util/samplebuffer.h"

class ControlObject;
class ControlPotmeter;
class ControlPushButton;
class EngineMixer;
class EnginePregain;

// The mixer channel of a deck, a sampler or the preview deck. It renders
// what its engine buffer plays, or a vinyl-control input while
// "passthrough" is on, then applies the pregain and feeds its level meter.
// A primary deck (a numbered deck) plays stem files: each stem gets its own
// volume, mute and level meter before the stems are mixed to stereo.
//
// Threads: construction, destruction, addStemHandle, cloneStemState and
// slotTrackLoaded run on the thread that sets up the players (they
// allocate); addStemHandle only before the deck is added to the mixer.
// process, updateActiveState, receiveBuffer, collectFeatures and the
// post-process calls run on the engine thread and never block, allocate,
// free or log above debug. The passthrough request runs on the requesting
// thread; the input (un)configuration on the device set-up thread.
class EngineDeck : public EngineChannel, public AudioDestination {
    Q_OBJECT
  public:
    EngineDeck(const ChannelHandleAndGroup& handleGroup,
            UserSettingsPointer pConfig,
            EngineMixer* pMixer,
            EffectsManager* pEffectsManager,
            EngineChannel::ChannelOrientation defaultOrientation,
            bool primaryDeck);
    ~EngineDeck() override;

    // The group of stem stemIdx (0..3) of deckGroup: "[Channel1]", 0 gives
    // "[Channel1_Stem1]".
    static QString getGroupForStem(const QString& deckGroup, int stemIdx);

    void process(CSAMPLE* pOut, const std::size_t bufferSize) override;
    void collectFeatures(GroupFeatureState* pGroupFeatures) const override;
    ActiveState updateActiveState() override;
    void postProcessLocalBpm() override;
    void postProcess(const std::size_t bufferSize) override;
    EngineBuffer* getEngineBuffer() override;

    void receiveBuffer(
            const AudioInput& input, const CSAMPLE* pBuffer, unsigned int nFrames) override;
    void onInputConfigured(const AudioInput& input) override;
    void onInputUnconfigured(const AudioInput& input) override;

    void addStemHandle(const ChannelHandleAndGroup& stemHandleGroup);
    // Copies the four stem volumes and mutes of deckToClone; the next track
    // load keeps them.
    void cloneStemState(const EngineDeck* deckToClone);

    // Any thread.
    bool isPassthroughActive() const {
        return m_bPassthroughIsActive.load(std::memory_order_relaxed);
    }

  signals:
    void noPassthroughInputConfigured();

  public slots:
    void slotPassthroughChangeRequest(double v);
    void slotTrackLoaded(TrackPointer pNewTrack, TrackPointer pOldTrack);

  private:
    void createStemControls();
    void processTrack(CSAMPLE* pOut, std::size_t bufferSize);
    void processStem(CSAMPLE* pOut, std::size_t bufferSize);
    void resetMeters();

    const UserSettingsPointer m_pConfig;
    std::unique_ptr<ControlObject> m_pInputConfigured;
    std::unique_ptr<ControlPushButton> m_pPassing;
    std::unique_ptr<EnginePregain> m_pPregain;
    std::unique_ptr<EngineBuffer> m_pBuffer;

    // Set by the passthrough request on its thread, read by the engine.
    std::atomic<bool> m_bPassthroughIsActive{false};
    bool m_bPassthroughWasActive = false;

    std::vector<ChannelHandleAndGroup> m_stems;
    // The gain each stem had at the end of the last callback.
    std::vector<CSAMPLE_GAIN> m_stemsGainCache;
    std::unique_ptr<ControlObject> m_pStemCount;
    std::vector<std::unique_ptr<ControlPotmeter>> m_stemGain;
    std::vector<std::unique_ptr<ControlPushButton>> m_stemMute;
    std::vector<std::unique_ptr<EngineVuMeter>> m_stemVuMeter;
    // The engine buffer's multichannel output of one callback; sized for the
    // largest callback when the deck is made.
    kwelo::SampleBuffer m_stemBuffer;
    bool m_stemsCloned = false;
};
