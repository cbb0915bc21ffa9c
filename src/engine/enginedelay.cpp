#include "engine/enginedelay.h"

#include <algorithm>

#include "control/controlpotmeter.h"
#include "control/controlproxy.h"
#include "util/assert.h"
#include "util/sampleutil.h"

namespace {

constexpr double kSecondsPerMs = 0.001;

}  // namespace

EngineDelay::EngineDelay(const ConfigKey& delayControl, bool bPersist) :
        m_pDelayBuffer(SampleUtil::alloc(kDelayBufferSize)),
        m_pDelayPot(std::make_unique<ControlPotmeter>(
                delayControl, 0.0, kMaxDelayMs, false, true, false, bPersist, 0.0)),
        m_pSampleRate(
                new ControlProxy(QStringLiteral("[App]"), QStringLiteral("samplerate"), this)) {
    SampleUtil::clear(m_pDelayBuffer, kDelayBufferSize);
    m_pDelayPot->setDefaultValue(0.0);
    if (!bPersist) {
        m_pDelayPot->set(0.0);
    }
    connect(m_pDelayPot.get(), &ControlObject::valueChanged, this, &EngineDelay::slotDelayChanged,
            Qt::DirectConnection);
    if (!m_pSampleRate->connectValueChanged(
                this, &EngineDelay::slotDelayChanged, Qt::DirectConnection)) {
        DEBUG_ASSERT(false);
    }
    slotDelayChanged();
}

EngineDelay::~EngineDelay() {
    SampleUtil::free(m_pDelayBuffer);
}

void EngineDelay::slotDelayChanged() {
    const double delayFrames = kSecondsPerMs * m_pDelayPot->get() * m_pSampleRate->get();
    const SINT frames = std::min(static_cast<SINT>(delayFrames), kMaxDelayFrames);
    const SINT delay = frames * 2;
    m_iDelay.store(delay, std::memory_order_relaxed);
    if (delay <= 0) {
        // The engine may be writing the line right now: it clears the line
        // itself before its next buffer.
        m_clearRequested.store(true, std::memory_order_release);
    }
}

void EngineDelay::clearLineIfRequested() {
    if (m_clearRequested.exchange(false, std::memory_order_acquire)) {
        SampleUtil::clear(m_pDelayBuffer, kDelayBufferSize);
    }
}

void EngineDelay::process(CSAMPLE* pInOut, const std::size_t bufferSize) {
    clearLineIfRequested();
    const SINT delay = m_iDelay.load(std::memory_order_relaxed);
    if (delay <= 0) {
        return;
    }
    SINT writePos = m_iDelayPos.load(std::memory_order_relaxed);
    SINT iDelaySourcePos = (writePos - delay + kDelayBufferSize) % kDelayBufferSize;
    VERIFY_OR_DEBUG_ASSERT(iDelaySourcePos >= 0) {
        return;
    }
    for (std::size_t i = 0; i < bufferSize; ++i) {
        m_pDelayBuffer[writePos] = pInOut[i];
        writePos = (writePos + 1) % kDelayBufferSize;
        pInOut[i] = m_pDelayBuffer[iDelaySourcePos];
        iDelaySourcePos = (iDelaySourcePos + 1) % kDelayBufferSize;
    }
    m_iDelayPos.store(writePos, std::memory_order_relaxed);
}
