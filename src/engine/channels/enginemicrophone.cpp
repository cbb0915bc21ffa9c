#include "engine/channels/enginemicrophone.h"

#include <QtDebug>

EngineMicrophone::EngineMicrophone(
        const ChannelHandleAndGroup& handleGroup, EffectsManager* pEffectsManager) :
        EngineLiveInput(handleGroup, pEffectsManager, true, AudioPath::MICROPHONE) {
}

void EngineMicrophone::logWrongInputType() const {
    qWarning() << "EngineMicrophone connected to AudioInput for a non-Microphone type!";
}
