#include "preferences/beatdetectionsettings.h"

namespace {

const ConfigKey kReanalyzeWhenSettingsChange(
        QStringLiteral("[BPM]"), QStringLiteral("ReanalyzeWhenSettingsChange"));

} // namespace

bool BeatDetectionSettings::getReanalyzeWhenSettingsChange() const {
    return m_pConfig->getValue(kReanalyzeWhenSettingsChange, false);
}

void BeatDetectionSettings::setReanalyzeWhenSettingsChange(bool value) {
    m_pConfig->setValue(kReanalyzeWhenSettingsChange, value);
}
