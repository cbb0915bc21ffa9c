#include "engine/controls/keycontrol.h"

#include <cmath>

#include "control/controlobject.h"
#include "control/controlpotmeter.h"
#include "control/controlproxy.h"
#include "control/controlpushbutton.h"
#include "engine/deckgroups.h"
#include "engine/enginebuffer.h"
#include "track/keyutils.h"

namespace {

constexpr double kSemitonesPerOctave = 12.0;
constexpr double kOctavesPerSemitone = 0.08333333333333333;
// A pitch ratio this close to 1 is 1: the scaler then passes the audio.
constexpr double kPitchRatioSnap = 1e-9;

constexpr double kPitchRange = 6.0;
constexpr int kPitchSteps = 12;
constexpr int kPitchSmallSteps = 120;
constexpr double kPitchAdjustRange = 3.0;
constexpr int kPitchAdjustSteps = 6;
constexpr int kPitchAdjustSmallSteps = 60;
constexpr double kKeyDistanceRange = 0.5;

double semitonesToRatio(double semitones) {
    return std::exp2(semitones * kOctavesPerSemitone);
}

double ratioToSemitones(double ratio) {
    return kSemitonesPerOctave * std::log2(ratio);
}

} // namespace

KeyControl::KeyControl(const QString& group, UserSettingsPointer pConfig) :
        EngineControl(group, std::move(pConfig)) {
    m_pPitch = std::make_unique<ControlPotmeter>(
            ConfigKey(group, QStringLiteral("pitch")), -kPitchRange, kPitchRange, true);
    m_pPitch->setStepCount(kPitchSteps);
    m_pPitch->setSmallStepCount(kPitchSmallSteps);
    connect(m_pPitch.get(), &ControlObject::valueChanged,
            this, &KeyControl::slotPitchChanged, Qt::DirectConnection);

    m_pPitchAdjust = std::make_unique<ControlPotmeter>(ConfigKey(group,
                                                               QStringLiteral("pitch_adjust")),
            -kPitchAdjustRange,
            kPitchAdjustRange,
            true);
    m_pPitchAdjust->setStepCount(kPitchAdjustSteps);
    m_pPitchAdjust->setSmallStepCount(kPitchAdjustSmallSteps);
    connect(m_pPitchAdjust.get(), &ControlObject::valueChanged,
            this, &KeyControl::slotPitchAdjustChanged, Qt::DirectConnection);

    m_pButtonSyncKey = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("sync_key")));
    connect(m_pButtonSyncKey.get(), &ControlObject::valueChanged,
            this, &KeyControl::slotSyncKey, Qt::DirectConnection);

    m_pButtonResetKey = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("reset_key")));
    connect(m_pButtonResetKey.get(), &ControlObject::valueChanged,
            this, &KeyControl::slotResetKey, Qt::DirectConnection);

    m_keylockMode = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("keylockMode")));
    m_keylockMode->setButtonMode(kwelo::control::ButtonMode::Toggle);
    m_keyunlockMode = std::make_unique<ControlPushButton>(
            ConfigKey(group, QStringLiteral("keyunlockMode")));
    m_keyunlockMode->setButtonMode(kwelo::control::ButtonMode::Toggle);

    m_pFileKey = std::make_unique<ControlObject>(ConfigKey(group, QStringLiteral("file_key")));
    connect(m_pFileKey.get(), &ControlObject::valueChanged,
            this, &KeyControl::slotFileKeyChanged, Qt::DirectConnection);

    m_pEngineKey = std::make_unique<ControlObject>(ConfigKey(group, QStringLiteral("key")));
    connect(m_pEngineKey.get(), &ControlObject::valueChanged,
            this, &KeyControl::slotSetEngineKey, Qt::DirectConnection);

    m_pEngineKeyDistance = std::make_unique<ControlPotmeter>(
            ConfigKey(group, QStringLiteral("visual_key_distance")),
            -kKeyDistanceRange,
            kKeyDistanceRange);
    connect(m_pEngineKeyDistance.get(), &ControlObject::valueChanged,
            this, &KeyControl::slotSetEngineKeyDistance, Qt::DirectConnection);

    m_pRateRatio = new ControlProxy(group, QStringLiteral("rate_ratio"), this);
    m_pRateRatio->connectValueChanged(this, &KeyControl::slotRateChanged, Qt::DirectConnection);
    if (kwelo::deckgroups::isDeckGroup(group)) {
        m_pVCEnabled = new ControlProxy(group, QStringLiteral("vinylcontrol_enabled"), this,
                ControlFlag::AllowMissingOrInvalid);
        m_pVCEnabled->connectValueChanged(
                this, &KeyControl::slotRateChanged, Qt::DirectConnection);
        m_pVCRate = new ControlProxy(group, QStringLiteral("vinylcontrol_rate"), this,
                ControlFlag::AllowMissingOrInvalid);
        m_pVCRate->connectValueChanged(this, &KeyControl::slotRateChanged, Qt::DirectConnection);
    }
    m_pKeylock = new ControlProxy(group, QStringLiteral("keylock"), this);
    m_pKeylock->connectValueChanged(this, &KeyControl::slotRateChanged, Qt::DirectConnection);

    m_pitchTempoRatio.keylock.store(m_pKeylock->get() > 0);
}

KeyControl::~KeyControl() {
    // The owned controls go last created first.
    m_pEngineKeyDistance.reset();
    m_pEngineKey.reset();
    m_pFileKey.reset();
    m_keyunlockMode.reset();
    m_keylockMode.reset();
    m_pButtonResetKey.reset();
    m_pButtonSyncKey.reset();
    m_pPitchAdjust.reset();
    m_pPitch.reset();
}

KeyControl::PitchTempoRatio KeyControl::getPitchTempoRatio() {
    if (m_pitchChanged.exchange(0) != 0) {
        updatePitch();
    }
    if (m_pitchAdjustChanged.exchange(0) != 0) {
        updatePitchAdjust();
    }
    if (m_rateChanged.exchange(0) != 0) {
        updateRate();
    }
    return PitchTempoRatio{m_pitchTempoRatio.pitchRatio.load(),
            m_pitchTempoRatio.tempoRatio.load(),
            m_pitchTempoRatio.pitchTweakRatio.load(),
            m_pitchTempoRatio.keylock.load()};
}

void KeyControl::slotPitchChanged(double value) {
    Q_UNUSED(value);
    m_pitchChanged.store(1);
    updatePitch();
}

void KeyControl::updatePitch() {
    const double pitchRatio = semitonesToRatio(m_pPitch->get());
    // The speed's part of the shift stays; the manual part takes the change.
    const double tweakRatio = m_pitchTempoRatio.pitchTweakRatio.load() * pitchRatio /
            m_pitchTempoRatio.pitchRatio.load();
    m_pitchTempoRatio.pitchTweakRatio.store(tweakRatio);
    m_pitchTempoRatio.pitchRatio.store(pitchRatio);
    m_pPitchAdjust->set(ratioToSemitones(tweakRatio));
    updateKeyCOs(m_pFileKey->get(), std::log2(pitchRatio));
}

void KeyControl::slotPitchAdjustChanged(double value) {
    Q_UNUSED(value);
    m_pitchAdjustChanged.store(1);
    updatePitchAdjust();
}

void KeyControl::updatePitchAdjust() {
    const double tweakRatio = semitonesToRatio(m_pPitchAdjust->get());
    const double pitchRatio = m_pitchTempoRatio.pitchRatio.load() * tweakRatio /
            m_pitchTempoRatio.pitchTweakRatio.load();
    m_pitchTempoRatio.pitchRatio.store(pitchRatio);
    m_pitchTempoRatio.pitchTweakRatio.store(tweakRatio);
    updateKeyCOs(m_pFileKey->get(), std::log2(pitchRatio));
}

void KeyControl::slotRateChanged() {
    m_rateChanged.store(1);
    updateRate();
}

void KeyControl::updateRate() {
    const bool vinylControl = m_pVCEnabled && m_pVCRate && m_pVCEnabled->get() > 0;
    const double tempoRatio = vinylControl ? m_pVCRate->get() : m_pRateRatio->get();
    if (std::isfinite(tempoRatio)) {
        m_pitchTempoRatio.tempoRatio.store(tempoRatio);
    }
    // A stopped speed keeps the pitch until the deck moves again; a negative
    // or broken one has no pitch at all (its logarithm is not a number).
    if (!(tempoRatio > 0) || !std::isfinite(tempoRatio)) {
        return;
    }

    double tweakRatio = m_pitchTempoRatio.pitchTweakRatio.load();
    double speedPitchRatio = m_pitchTempoRatio.pitchRatio.load() / tweakRatio;
    const bool wasLocked = m_pitchTempoRatio.keylock.load();
    if (m_pKeylock->get() > 0) {
        if (!wasLocked) {
            if (m_keylockMode->get() == 1) {
                // Lock the key the deck plays now.
                speedPitchRatio = tempoRatio;
            } else {
                // Back to the file's key.
                tweakRatio = 1.0;
                m_pPitchAdjust->set(0.0);
                speedPitchRatio = 1.0;
            }
            m_pitchTempoRatio.keylock.store(true);
        }
    } else {
        if (wasLocked) {
            if (m_keyunlockMode->get() == 1) {
                // The locked key becomes the manual part: no jump.
                tweakRatio = speedPitchRatio * tweakRatio / tempoRatio;
                m_pPitchAdjust->set(ratioToSemitones(tweakRatio));
            } else {
                tweakRatio = 1.0;
                m_pPitchAdjust->set(0.0);
            }
            m_pitchTempoRatio.keylock.store(false);
        }
        speedPitchRatio = tempoRatio;
    }
    m_pitchTempoRatio.pitchTweakRatio.store(tweakRatio);

    double pitchRatio = speedPitchRatio * tweakRatio;
    if (std::fabs(pitchRatio - 1.0) < kPitchRatioSnap) {
        pitchRatio = 1.0;
    }
    m_pitchTempoRatio.pitchRatio.store(pitchRatio);
    updateKeyCOs(m_pFileKey->get(), std::log2(pitchRatio));
}

void KeyControl::updateKeyCOs(double fileKeyNumeric, double pitchOctaves) {
    const auto [key, distance] = KeyUtils::scaleKeyOctaves(
            KeyUtils::keyFromNumericValue(fileKeyNumeric), pitchOctaves);
    m_pEngineKey->set(KeyUtils::keyToNumericValue(key));
    m_pEngineKeyDistance->set(distance);
    m_pPitch->set(pitchOctaves * kSemitonesPerOctave);
}

void KeyControl::slotSetEngineKey(double key) {
    setEngineKey(key, 0.0);
}

void KeyControl::slotSetEngineKeyDistance(double distance) {
    setEngineKey(m_pEngineKey->get(), distance);
}

void KeyControl::setEngineKey(double key, double keyDistance) {
    const auto fileKey = KeyUtils::keyFromNumericValue(m_pFileKey->get());
    const auto targetKey = KeyUtils::keyFromNumericValue(key);
    if (fileKey == kwelo::track::io::key::INVALID ||
            targetKey == kwelo::track::io::key::INVALID) {
        return;
    }
    m_pPitch->set(keyDistance + KeyUtils::shortestStepsToKey(fileKey, targetKey));
    slotPitchChanged(m_pPitch->get());
}

void KeyControl::slotSyncKey(double value) {
    if (value > 0) {
        syncKey(pickSyncTarget());
    }
}

bool KeyControl::syncKey(EngineBuffer* pOtherEngineBuffer) {
    if (!pOtherEngineBuffer) {
        return false;
    }
    const QString& otherGroup = pOtherEngineBuffer->getGroup();
    const auto fileKey = KeyUtils::keyFromNumericValue(m_pFileKey->get());
    const auto otherKey = KeyUtils::keyFromNumericValue(
            ControlObject::get(ConfigKey(otherGroup, QStringLiteral("key"))));
    const double otherDistance =
            ControlObject::get(ConfigKey(otherGroup, QStringLiteral("visual_key_distance")));
    if (fileKey == kwelo::track::io::key::INVALID ||
            otherKey == kwelo::track::io::key::INVALID) {
        return false;
    }
    m_pPitch->set(otherDistance + KeyUtils::shortestStepsToCompatibleKey(fileKey, otherKey));
    slotPitchChanged(m_pPitch->get());
    return true;
}

void KeyControl::slotResetKey(double value) {
    if (value > 0) {
        m_pPitch->set(0.0);
        slotPitchChanged(0.0);
    }
}

void KeyControl::slotFileKeyChanged(double value) {
    updateKeyCOs(value, m_pPitch->get() * kOctavesPerSemitone);
}
