#pragma once

#include "engine/channels/engineliveinput.h"

// A microphone ("[Microphone]", "[Microphone2]", ...): a talkover channel,
// normally mixed through the talkover mix.
//
// Threads: as EngineLiveInput.
class EngineMicrophone : public EngineLiveInput {
    Q_OBJECT
  public:
    EngineMicrophone(const ChannelHandleAndGroup& handleGroup, EffectsManager* pEffectsManager);

  private:
    void logWrongInputType() const override;
};
