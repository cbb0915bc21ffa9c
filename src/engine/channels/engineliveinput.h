#pragma once

#include <memory>

#include "engine/channels/enginechannel.h"
#include "soundio/audiopath.h"

class ControlAudioTaperPot;
class ControlObject;

// What the auxiliary and the microphone channels share: one stereo device
// input per callback, its "pregain", and the admission rules that keep a
// restored DJ set from opening a live input.
//
// Threads: as EngineChannel; receiveBuffer, updateActiveState and process
// run on the engine thread within one device callback; onInputConfigured and
// onInputUnconfigured on the device set-up thread.
class EngineLiveInput : public EngineChannel, public AudioDestination {
    Q_OBJECT
  public:
    ~EngineLiveInput() override;

    void process(CSAMPLE* pOut, const std::size_t bufferSize) override;
    ActiveState updateActiveState() override;

    void receiveBuffer(
            const AudioInput& input, const CSAMPLE* pBuffer, unsigned int nFrames) override;
    void onInputConfigured(const AudioInput& input) override;
    void onInputUnconfigured(const AudioInput& input) override;

  protected:
    EngineLiveInput(const ChannelHandleAndGroup& handleGroup,
            EffectsManager* pEffectsManager,
            bool isTalkoverChannel,
            AudioPath::AudioPathType inputType);

    // Logs an input of a type this channel does not take.
    virtual void logWrongInputType() const = 0;

  private:
    const AudioPath::AudioPathType m_inputType;
    std::unique_ptr<ControlObject> m_pInputConfigured;
    std::unique_ptr<ControlAudioTaperPot> m_pPregain;
};
