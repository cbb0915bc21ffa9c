#include "engine/controls/enginecontrol.h"

#include "engine/channels/enginechannel.h"
#include "engine/enginebuffer.h"
#include "engine/enginemixer.h"
#include "engine/sync/enginesync.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

EngineControl::EngineControl(const QString& group, UserSettingsPointer pConfig) :
        m_group(group),
        m_pConfig(std::move(pConfig)),
        m_playheadInfo(PlayheadInfo{kwelo::audio::kInvalidFramePos,
                kwelo::audio::kInvalidFramePos,
                SampleRate()}) {
    // Deliberately the base implementation: subclasses are not built yet.
    EngineControl::setFrameInfo(kwelo::audio::kStartFramePos,
            kwelo::audio::kInvalidFramePos,
            SampleRate());
}

EngineControl::~EngineControl() = default;

void EngineControl::process(double, FramePos, std::size_t) {
}

void EngineControl::hintReader(HintVector*) {
}

void EngineControl::setEngineMixer(EngineMixer* pEngineMixer) {
    m_pEngineMixer = pEngineMixer;
}

void EngineControl::setFrameInfo(FramePos currentPosition,
        FramePos trackEndPosition,
        SampleRate sampleRate) {
    m_playheadInfo.publish(PlayheadInfo{currentPosition, trackEndPosition, sampleRate});
}

void EngineControl::collectFeatureState(GroupFeatureState*) const {
}

void EngineControl::notifySeek(FramePos) {
}

void EngineControl::trackLoaded(TrackPointer) {
}

void EngineControl::trackBeatsUpdated(BeatsPointer) {
}

void EngineControl::seekExact(FramePos position) {
    if (m_pEngineBuffer) {
        m_pEngineBuffer->seekExact(position);
    }
}

void EngineControl::seekAbs(FramePos position) {
    if (m_pEngineBuffer) {
        m_pEngineBuffer->seekAbs(position);
    }
}

void EngineControl::setBeatLoop(FramePos startPosition, bool enabled) {
    if (m_pEngineBuffer) {
        m_pEngineBuffer->setBeatLoop(startPosition, enabled);
    }
}

void EngineControl::setLoop(FramePos startPosition, FramePos endPosition, bool enabled) {
    if (m_pEngineBuffer) {
        m_pEngineBuffer->setLoop(startPosition, endPosition, enabled);
    }
}

EngineBuffer* EngineControl::pickSyncTarget() {
    EngineSync* const pEngineSync = m_pEngineMixer ? m_pEngineMixer->getEngineSync() : nullptr;
    if (!pEngineSync || !m_pEngineBuffer) {
        return nullptr;
    }
    // Asked by channel, not by group: the mixer's group lookup locks.
    const Syncable* const pTarget = pEngineSync->pickNonSyncSyncTarget(m_pEngineBuffer->getChannel());
    EngineChannel* const pChannel = pTarget ? pTarget->getChannel() : nullptr;
    return pChannel ? pChannel->getEngineBuffer() : nullptr;
}
