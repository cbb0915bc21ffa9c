#include "engine/controls/enginecontrol.h"

#include "engine/enginebuffer.h"

using kwelo::audio::FramePos;
using kwelo::audio::SampleRate;

PlayheadSnapshot::PlayheadSnapshot() {
    for (auto& slot : m_slots) {
        slot.info = PlayheadInfo{kwelo::audio::kInvalidFramePos,
                kwelo::audio::kInvalidFramePos,
                SampleRate()};
    }
}

void PlayheadSnapshot::publish(const PlayheadInfo& info) {
    for (;;) {
        Slot& slot = m_slots[slotOf(m_writeIndex.fetch_add(1))];
        std::int64_t expected = kFree;
        if (!slot.state.compare_exchange_strong(expected, kWriting)) {
            // A reader holds it; the next one is free sooner or later.
            continue;
        }
        slot.info = info;
        slot.state.fetch_sub(1);
        m_readIndex.exchange(slotOf(&slot - m_slots.data()));
        return;
    }
}

PlayheadInfo PlayheadSnapshot::read() const {
    std::int64_t slotIndex = slotOf(m_readIndex.load());
    for (;;) {
        const Slot& slot = m_slots[slotIndex];
        if (slot.state.fetch_sub(1) == kWriting) {
            // The writer fills this one: take the value published before.
            slot.state.fetch_add(1);
            slotIndex = (slotIndex + kSlotCount - 1) % kSlotCount;
            continue;
        }
        const PlayheadInfo info = slot.info;
        slot.state.fetch_add(1);
        return info;
    }
}

EngineControl::EngineControl(const QString& group, UserSettingsPointer pConfig) :
        m_group(group),
        m_pConfig(std::move(pConfig)) {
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
