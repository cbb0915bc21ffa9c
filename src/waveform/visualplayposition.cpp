#include "waveform/visualplayposition.h"

#include "util/realtime.h"

kwelo::SnapshotRing<CallbackEntryToDac> VisualPlayPosition::s_callbackEntryToDac;
QMutex VisualPlayPosition::s_registryMutex;
QMap<QString, QWeakPointer<VisualPlayPosition>> VisualPlayPosition::s_registry;

VisualPlayPosition::VisualPlayPosition(const QString& key) :
        m_key(key) {
}

VisualPlayPosition::~VisualPlayPosition() = default;

void VisualPlayPosition::set(double playPos,
        double rate,
        double positionStep,
        double slipPosition,
        double slipRate,
        SlipModeState slipModeState,
        bool loopEnabled,
        bool loopInAdjust,
        bool loopOutAdjust,
        double loopStartPosition,
        double loopEndPosition,
        double tempoTrackSeconds,
        double audioBufferMicroS) {
    VisualPlayPositionData data;
    data.playPos = playPos;
    data.rate = rate;
    data.positionStep = positionStep;
    data.slipPosition = slipPosition;
    data.slipRate = slipRate;
    data.slipModeState = slipModeState;
    data.loopEnabled = loopEnabled;
    data.loopInAdjust = loopInAdjust;
    data.loopOutAdjust = loopOutAdjust;
    data.loopStartPosition = loopStartPosition;
    data.loopEndPosition = loopEndPosition;
    data.tempoTrackSeconds = tempoTrackSeconds;
    data.audioBufferMicroS = audioBufferMicroS;
    data.valid = true;
    m_data.publish(data);
}

void VisualPlayPosition::setInvalid() {
    m_data.publish(VisualPlayPositionData());
}

void VisualPlayPosition::setCallbackEntryToDacSecs(double secs, const PerformanceTimer& time) {
    // Both in one snapshot: a reader never pairs a delay with another
    // callback's entry time.
    s_callbackEntryToDac.publish(CallbackEntryToDac{secs, time});
}

double VisualPlayPosition::getEnginePlayPos() const {
    const VisualPlayPositionData data = m_data.read();
    return data.valid ? data.playPos : 0.0;
}

QSharedPointer<VisualPlayPosition> VisualPlayPosition::getVisualPlayPosition(const QString& group) {
    DEBUG_ASSERT_NOT_ON_ENGINE_THREAD();
    const QMutexLocker locker(&s_registryMutex);
    QSharedPointer<VisualPlayPosition> pShared = s_registry.value(group).toStrongRef();
    if (!pShared) {
        pShared = QSharedPointer<VisualPlayPosition>::create(group);
        s_registry.insert(group, pShared);
    }
    return pShared;
}
