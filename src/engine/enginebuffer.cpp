#include "engine/enginebuffer.h"

#include "engine/controls/loopingcontrol.h"
#include "engine/controls/vinylcontrolcontrol.h"
#include "util/assert.h"

using kwelo::audio::FramePos;

EngineBuffer::EngineBuffer(const QString& group) :
        m_group(group) {
}

EngineBuffer::~EngineBuffer() = default;

void EngineBuffer::queueNewPlaypos(FramePos position, SeekRequest seekType) {
    DEBUG_ASSERT(seekType != SEEK_PHASE);
    m_queuedSeek.store(QueuedSeek{position, seekType});
}

void EngineBuffer::seekAbs(FramePos position) {
    DEBUG_ASSERT(position.isValid());
    if (m_pVinylControlControl) {
        m_pVinylControlControl->notifySeekQueued();
    }
    queueNewPlaypos(position, SEEK_ABS);
}

void EngineBuffer::seekExact(FramePos position) {
    DEBUG_ASSERT(position.isValid());
    if (m_pVinylControlControl) {
        m_pVinylControlControl->notifySeekQueued();
    }
    queueNewPlaypos(position, SEEK_EXACT);
}

FramePos EngineBuffer::queuedSeekPosition() const {
    const QueuedSeek queued = m_queuedSeek.load();
    return queued.seekType == SEEK_NONE ? kwelo::audio::kInvalidFramePos : queued.position;
}

void EngineBuffer::setBeatLoop(FramePos startPosition, bool enabled) {
    if (m_pLoopingControl) {
        m_pLoopingControl->setBeatLoop(startPosition, enabled);
    }
}

void EngineBuffer::setLoop(FramePos startPosition, FramePos endPosition, bool enabled) {
    if (m_pLoopingControl) {
        m_pLoopingControl->setLoop(startPosition, endPosition, enabled);
    }
}
