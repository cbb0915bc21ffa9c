#include "engine/enginevumeter.h"

#include <algorithm>
#include <cmath>

#include "audio/types.h"
#include "control/controlobject.h"
#include "util/sampleutil.h"

namespace {

// Scales the mean absolute sample of a period before the logarithm, so that
// a full-scale signal reads as 1.
constexpr CSAMPLE kLevelScale = 32767.0f / 1000.0f;
// The clip indicator stays lit this long after the last clipped sample.
constexpr int kClipHoldMs = 500;
constexpr int kMsPerSecond = 1000;
// Hold count: floor(floor(500 x rate / samples) / 2000), in callbacks.
constexpr int kClipHoldDivisor = 2 * kMsPerSecond;

using MeterItem = EngineVuMeter::MeterItem;

constexpr MeterItem kVuMeter{"vu_meter", "VuMeter"};
constexpr MeterItem kVuMeterL{"vu_meter_left", "VuMeterL"};
constexpr MeterItem kVuMeterR{"vu_meter_right", "VuMeterR"};
constexpr MeterItem kPeak{"peak_indicator", "PeakIndicator"};
constexpr MeterItem kPeakL{"peak_indicator_left", "PeakIndicatorL"};
constexpr MeterItem kPeakR{"peak_indicator_right", "PeakIndicatorR"};

}  // namespace

// static
std::unique_ptr<ControlObject> EngineVuMeter::makeMeterControl(
        const QString& group, const MeterItem& item, const MeterAliases& aliases) {
    auto pControl = std::make_unique<ControlObject>(ConfigKey(group, QLatin1String(item.item)));
    if (aliases.add) {
        pControl->addAlias(ConfigKey(aliases.group, QLatin1String(item.legacyItem)));
    }
    return pControl;
}

EngineVuMeter::EngineVuMeter(
        const QString& group, const QString& legacyGroup, bool addLegacyAliases) :
        EngineVuMeter(group,
                MeterAliases{legacyGroup.isEmpty() ? group : legacyGroup, addLegacyAliases}) {
}

EngineVuMeter::EngineVuMeter(const QString& group, const MeterAliases& aliases) :
        m_ctrlVuMeter(makeMeterControl(group, kVuMeter, aliases)),
        m_ctrlVuMeterL(makeMeterControl(group, kVuMeterL, aliases)),
        m_ctrlVuMeterR(makeMeterControl(group, kVuMeterR, aliases)),
        m_ctrlPeakIndicator(makeMeterControl(group, kPeak, aliases)),
        m_ctrlPeakIndicatorL(makeMeterControl(group, kPeakL, aliases)),
        m_ctrlPeakIndicatorR(makeMeterControl(group, kPeakR, aliases)),
        m_vuMeter(m_ctrlVuMeter->getKey()),
        m_vuMeterL(m_ctrlVuMeterL->getKey()),
        m_vuMeterR(m_ctrlVuMeterR->getKey()),
        m_peakIndicator(m_ctrlPeakIndicator->getKey()),
        m_peakIndicatorL(m_ctrlPeakIndicatorL->getKey()),
        m_peakIndicatorR(m_ctrlPeakIndicatorR->getKey()),
        m_sampleRate(QStringLiteral("[App]"), QStringLiteral("samplerate")) {
    reset();
}

EngineVuMeter::~EngineVuMeter() = default;

void EngineVuMeter::process(CSAMPLE* pInOut, const std::size_t bufferSize) {
    const auto samples = static_cast<SINT>(bufferSize);
    CSAMPLE sumLeft = 0;
    CSAMPLE sumRight = 0;
    const int clipped = SampleUtil::sumAbsPerChannel(&sumLeft, &sumRight, pInOut, samples);
    m_left.sum += sumLeft;
    m_right.sum += sumRight;
    m_samplesCalculated += static_cast<int>(samples / 2);

    const int sampleRate =
            static_cast<int>(kwelo::audio::SampleRate::fromDouble(m_sampleRate.get()).value());
    if (m_samplesCalculated > sampleRate / kUpdateRate) {
        updateLevels();
    }

    const int holdCallbacks =
            samples > 0 ? static_cast<int>((kClipHoldMs * static_cast<SINT>(sampleRate) / samples) /
                                           kClipHoldDivisor)
                        : 0;
    updateClip(&m_left, clipped & SampleUtil::CLIP_LEFT, holdCallbacks, &m_peakIndicatorL);
    updateClip(&m_right, clipped & SampleUtil::CLIP_RIGHT, holdCallbacks, &m_peakIndicatorR);
    m_peakIndicator.set(m_peakIndicatorL.get() > 0 || m_peakIndicatorR.get() > 0 ? 1.0 : 0.0);
}

void EngineVuMeter::updateLevels() {
    const auto frames = static_cast<CSAMPLE>(m_samplesCalculated);
    for (Side* pSide : {&m_left, &m_right}) {
        const CSAMPLE raw = std::log10(pSide->sum * kLevelScale / frames + 1.0f);
        smoothLevel(pSide, raw);
        pSide->sum = 0;
    }
    publishLevel(&m_vuMeterL, m_left.level);
    publishLevel(&m_vuMeterR, m_right.level);
    publishLevel(&m_vuMeter, (m_left.level + m_right.level) * 0.5f);
    m_samplesCalculated = 0;
}

// static
void EngineVuMeter::smoothLevel(Side* pSide, CSAMPLE raw) {
    if (raw < pSide->level) {
        // Falling levels decay smoothly, rising ones show at once.
        pSide->level += (raw - pSide->level) * kDecaySmoothing;
    } else {
        pSide->level = raw;
    }
    pSide->level = std::clamp(pSide->level, 0.0f, 1.0f);
}

// static
void EngineVuMeter::publishLevel(PollingControlProxy* pControl, double level) {
    if (std::fabs(level - pControl->get()) > kPublishThreshold) {
        pControl->set(level);
    }
}

void EngineVuMeter::updateClip(
        Side* pSide, bool clipped, int holdCallbacks, PollingControlProxy* pIndicator) {
    if (clipped) {
        pIndicator->set(1.0);
        pSide->clipHold = holdCallbacks;
    } else if (pSide->clipHold > 0) {
        --pSide->clipHold;
    } else {
        pIndicator->set(0.0);
    }
}

void EngineVuMeter::reset() {
    for (PollingControlProxy* pControl : {&m_vuMeter, &m_vuMeterL, &m_vuMeterR, &m_peakIndicator,
                 &m_peakIndicatorL, &m_peakIndicatorR}) {
        pControl->set(0.0);
    }
    m_left = Side();
    m_right = Side();
    m_samplesCalculated = 0;
}
