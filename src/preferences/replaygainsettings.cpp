#include "preferences/replaygainsettings.h"

namespace {

const QString kConfigKey = QStringLiteral("[ReplayGain]");

const ConfigKey kInitialReplayGainBoost(kConfigKey, QStringLiteral("InitialReplayGainBoost"));
const ConfigKey kInitialDefaultBoost(kConfigKey, QStringLiteral("InitialDefaultBoost"));
const ConfigKey kReplayGainEnabled(kConfigKey, QStringLiteral("ReplayGainEnabled"));
const ConfigKey kReplayGainAnalyzerEnabled(kConfigKey, QStringLiteral("ReplayGainAnalyserEnabled"));
const ConfigKey kReplayGainAnalyzerVersion(kConfigKey, QStringLiteral("ReplayGainAnalyserVersion"));
const ConfigKey kReplayGainReanalyze(kConfigKey, QStringLiteral("ReplayGainReanalyze"));

constexpr int kInitialReplayGainBoostDefault = 0;
constexpr int kInitialDefaultBoostDefault = -6;
constexpr bool kReplayGainEnabledDefault = true;
constexpr bool kReplayGainAnalyzerEnabledDefault = true;
constexpr int kReplayGainAnalyzerVersionDefault = 2;

} // namespace

ReplayGainSettings::ReplayGainSettings(UserSettingsPointer pConfig)
        : m_pConfig(std::move(pConfig)) {
}

int ReplayGainSettings::getInitialReplayGainBoost() const {
    return m_pConfig->getValue(kInitialReplayGainBoost, kInitialReplayGainBoostDefault);
}

void ReplayGainSettings::setInitialReplayGainBoost(int value) {
    m_pConfig->setValue(kInitialReplayGainBoost, value);
}

int ReplayGainSettings::getInitialDefaultBoost() const {
    return m_pConfig->getValue(kInitialDefaultBoost, kInitialDefaultBoostDefault);
}

void ReplayGainSettings::setInitialDefaultBoost(int value) {
    m_pConfig->setValue(kInitialDefaultBoost, value);
}

bool ReplayGainSettings::getReplayGainEnabled() const {
    return m_pConfig->getValue(kReplayGainEnabled, kReplayGainEnabledDefault);
}

void ReplayGainSettings::setReplayGainEnabled(bool value) {
    m_pConfig->setValue(kReplayGainEnabled, static_cast<int>(value));
}

bool ReplayGainSettings::getReplayGainAnalyzerEnabled() const {
    return m_pConfig->getValue(kReplayGainAnalyzerEnabled, kReplayGainAnalyzerEnabledDefault);
}

void ReplayGainSettings::setReplayGainAnalyzerEnabled(bool value) {
    m_pConfig->setValue(kReplayGainAnalyzerEnabled, static_cast<int>(value));
}

int ReplayGainSettings::getReplayGainAnalyzerVersion() const {
    return m_pConfig->getValue(kReplayGainAnalyzerVersion, kReplayGainAnalyzerVersionDefault);
}

void ReplayGainSettings::setReplayGainAnalyzerVersion(int value) {
    m_pConfig->setValue(kReplayGainAnalyzerVersion, value);
}

bool ReplayGainSettings::getReplayGainReanalyze() const {
    // Any positive number; everything else (absent, text, 0, negative) is off.
    return m_pConfig->getValueString(kReplayGainReanalyze).toInt() > 0;
}

void ReplayGainSettings::setReplayGainReanalyze(bool value) {
    m_pConfig->setValue(kReplayGainReanalyze, static_cast<int>(value));
}

bool ReplayGainSettings::isAnalyzerEnabled(int version) const {
    return getReplayGainAnalyzerEnabled() && version == getReplayGainAnalyzerVersion();
}

bool ReplayGainSettings::isAnalyzerDisabled(
        int version, const kwelo::ReplayGain& trackReplayGain) const {
    if (!isAnalyzerEnabled(version)) {
        return true;
    }
    if (getReplayGainReanalyze()) {
        return false;
    }
    return trackReplayGain.hasRatio();
}
