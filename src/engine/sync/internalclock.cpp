#include "engine/sync/internalclock.h"

#include <cmath>

#include "control/controllinpotmeter.h"
#include "control/controlobject.h"
#include "control/controlpushbutton.h"
#include "util/logger.h"

using kwelo::Bpm;
using kwelo::audio::SampleRate;

namespace {

const kwelo::Logger kLogger("InternalClock");

constexpr double kBpmMin = 1.0;
constexpr double kBpmMax = 200.0;
constexpr double kBpmStep = 1.0;
constexpr double kBpmSmallStep = 0.1;
constexpr int kLeaderButtonStates = 3;
constexpr double kSecondsPerMinute = 60.0;

// Invalid tempos are kept as 0, so that two of them compare equal.
double storedValue(Bpm bpm) {
    return bpm.isValid() ? bpm.value() : 0.0;
}

} // namespace

InternalClock::InternalClock(const QString& group, SyncableListener* pEngineSync) :
        m_group(group),
        m_pEngineSync(pEngineSync),
        m_pClockBpm(std::make_unique<ControlLinPotmeter>(ConfigKey(m_group, QStringLiteral("bpm")),
                kBpmMin,
                kBpmMax,
                kBpmStep,
                kBpmSmallStep,
                true)),
        m_pClockBeatDistance(std::make_unique<ControlObject>(
                ConfigKey(m_group, QStringLiteral("beat_distance")))),
        m_pSyncLeaderEnabled(std::make_unique<ControlPushButton>(
                ConfigKey(m_group, QStringLiteral("sync_leader")))) {
    connect(m_pClockBpm.get(), &ControlObject::valueChanged,
            this, &InternalClock::slotBpmChanged, Qt::DirectConnection);
    connect(m_pClockBeatDistance.get(), &ControlObject::valueChanged,
            this, &InternalClock::slotBeatDistanceChanged, Qt::DirectConnection);
    m_pSyncLeaderEnabled->setBehavior(kwelo::control::ButtonMode::Toggle, kLeaderButtonStates);
    m_pSyncLeaderEnabled->connectValueChangeRequest(
            this, &InternalClock::slotSyncLeaderEnabledChangeRequest, Qt::DirectConnection);
    m_pSyncLeaderEnabled->addAlias(ConfigKey(m_group, QStringLiteral("sync_master")));
}

InternalClock::~InternalClock() = default;

void InternalClock::setSyncMode(SyncMode mode) {
    m_mode.store(mode, std::memory_order_release);
    m_pSyncLeaderEnabled->setAndConfirm(leaderLightValue(mode));
}

double InternalClock::getBeatDistance() const {
    const double beatLength = m_beatLength.load();
    if (beatLength <= 0) {
        if (kwelo::Logging::debugEnabled()) {
            qDebug() << "ERROR: InternalClock beat length should never be less than zero";
        }
        return 0.0;
    }
    return m_clockPosition.load() / beatLength;
}

void InternalClock::updateLeaderBeatDistance(double beatDistance) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "updateLeaderBeatDistance" << beatDistance;
    }
    m_clockPosition.store(beatDistance * m_beatLength.load());
    m_pClockBeatDistance->set(beatDistance);
    m_pEngineSync->notifyBeatDistanceChanged(this, beatDistance);
}

Bpm InternalClock::getBpm() const {
    return Bpm(m_pClockBpm->get());
}

void InternalClock::updateLeaderBpm(Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "setBpm" << bpm;
    }
    if (!bpm.isValid()) {
        return;
    }
    // As the clock itself: the change handler does not run.
    m_pClockBpm->set(bpm.value());
    updateBeatLength(SampleRate(m_sampleRate.load()), bpm);
}

void InternalClock::updateInstantaneousBpm(Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "setInstantaneousBpm" << bpm;
    }
}

void InternalClock::reinitLeaderParams(double beatDistance, Bpm baseBpm, Bpm bpm) {
    if (kwelo::Logging::traceEnabled()) {
        kLogger.trace() << "reinitLeaderParams" << beatDistance << baseBpm << bpm;
    }
    if (!bpm.isValid() || !baseBpm.isValid()) {
        return;
    }
    m_baseBpm.store(baseBpm.value());
    updateLeaderBpm(bpm);
    updateLeaderBeatDistance(beatDistance);
}

void InternalClock::onCallbackStart(SampleRate, std::size_t) {
    m_pEngineSync->notifyInstantaneousBpmChanged(this, getBpm());
}

void InternalClock::onCallbackEnd(SampleRate sampleRate, std::size_t bufferSize) {
    updateBeatLength(sampleRate, getBpm());
    double position = m_clockPosition.load() + static_cast<double>(bufferSize / 2);
    double beatLength = m_beatLength.load();
    if (beatLength <= 0) {
        if (kwelo::Logging::debugEnabled()) {
            qDebug() << "ERROR: Calculated <= 0 samples per beat which is impossible.  Forcibly "
                     << "setting to about 124 bpm at 44.1Khz.";
        }
        beatLength = kFallbackBeatLength;
        m_beatLength.store(beatLength);
    }
    position = std::fmod(position, beatLength);
    m_clockPosition.store(position);

    const double beatDistance = getBeatDistance();
    m_pClockBeatDistance->set(beatDistance);
    m_pEngineSync->notifyBeatDistanceChanged(this, beatDistance);
}

void InternalClock::updateBeatLength(SampleRate sampleRate, Bpm bpm) {
    if (sampleRate.value() == m_sampleRate.load() && storedValue(bpm) == m_lastBpm.load()) {
        return;
    }
    const double beatDistance = getBeatDistance();
    const double rate = sampleRate.toDouble();
    if (bpm.isValid()) {
        m_lastBpm.store(bpm.value());
        double beatLength = rate * kSecondsPerMinute / bpm.value();
        if (beatLength <= 0) {
            if (kwelo::Logging::debugEnabled()) {
                qDebug() << "WARNING: Tried to set samples per beat <=0";
            }
            beatLength = rate;
        }
        m_beatLength.store(beatLength);
    } else {
        if (kwelo::Logging::debugEnabled()) {
            qDebug() << "WARNING: Leader bpm reported to be zero, internal clock guessing 124bpm";
        }
        m_beatLength.store(rate * kSecondsPerMinute / kDefaultBpm);
        m_lastBpm.store(kDefaultBpm);
    }
    m_sampleRate.store(sampleRate.value());
    updateLeaderBeatDistance(beatDistance);
}

void InternalClock::slotBpmChanged(double bpm) {
    m_baseBpm.store(bpm);
    updateBeatLength(SampleRate(m_sampleRate.load()), Bpm(bpm));
    if (toSynchronized(getSyncMode())) {
        m_pEngineSync->notifyRateChanged(this, getBaseBpm());
    }
}

void InternalClock::slotBeatDistanceChanged(double beatDistance) {
    if (beatDistance < 0.0 || beatDistance > 1.0) {
        return;
    }
    updateLeaderBeatDistance(beatDistance);
}

void InternalClock::slotSyncLeaderEnabledChangeRequest(double state) {
    const SyncMode mode = getSyncMode();
    if (state > 0) {
        switch (mode) {
        case SyncMode::None:
            m_baseBpm.store(m_lastBpm.load());
            m_pEngineSync->requestSyncMode(this, SyncMode::LeaderExplicit);
            return;
        case SyncMode::LeaderExplicit:
            return;
        case SyncMode::LeaderSoft:
            // Already leading: only the kind of lead changes.
            m_mode.store(SyncMode::LeaderExplicit, std::memory_order_release);
            return;
        default:
            m_pEngineSync->requestSyncMode(this, SyncMode::LeaderExplicit);
            return;
        }
    }
    if (mode != SyncMode::Follower) {
        m_pEngineSync->requestSyncMode(this, SyncMode::Follower);
    }
}
