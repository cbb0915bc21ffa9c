#pragma once

#include "engine/channels/engineliveinput.h"

// An auxiliary line input ("[Auxiliary1]", ...): mixed like a deck, centred
// on the crossfader.
//
// Threads: as EngineLiveInput.
class EngineAux : public EngineLiveInput {
    Q_OBJECT
  public:
    EngineAux(const ChannelHandleAndGroup& handleGroup, EffectsManager* pEffectsManager);

  private:
    void logWrongInputType() const override;
};
