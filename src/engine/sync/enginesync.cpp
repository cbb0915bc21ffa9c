#include "engine/sync/enginesync.h"

#include <utility>

EngineSync::EngineSync(UserSettingsPointer pConfig) :
        m_pConfig(std::move(pConfig)) {
}

EngineSync::~EngineSync() = default;

void EngineSync::onCallbackStart(kwelo::audio::SampleRate, std::size_t) {
}

void EngineSync::onCallbackEnd(kwelo::audio::SampleRate, std::size_t) {
}
