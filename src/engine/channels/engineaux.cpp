#include "engine/channels/engineaux.h"

#include <QtDebug>

EngineAux::EngineAux(const ChannelHandleAndGroup& handleGroup, EffectsManager* pEffectsManager) :
        EngineLiveInput(handleGroup, pEffectsManager, false, AudioPath::AUXILIARY) {
}

void EngineAux::logWrongInputType() const {
    qDebug() << "WARNING: EngineAux connected to AudioInput for a non-auxiliary type!";
}
