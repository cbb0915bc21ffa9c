#pragma once

#include <QDebug>
#include <QMetaType>
#include <QString>

#include "util/fpclassify.h"
#include "util/types.h"

namespace kwelo {

// A loudness correction: a linear gain ratio and the peak sample value of
// the track. Ratio 0 and peak -1.0 mean undefined. The tag texts carry at
// most 6 significant digits.
class ReplayGain final {
  public:
    static constexpr double kRatioUndefined = 0.0;
    // Valid ratios lie strictly above this bound.
    static constexpr double kRatioMin = 0.0;
    static constexpr double kRatio0dB = 1.0;

    static constexpr CSAMPLE kPeakUndefined = -1.0f;
    static constexpr CSAMPLE kPeakMin = CSAMPLE_ZERO;
    static constexpr CSAMPLE kPeakClip = CSAMPLE_PEAK;

    static const QString kGainUnit;    // "dB"
    static const QString kGainSuffix;  // " dB"

    constexpr ReplayGain() = default;
    constexpr ReplayGain(double ratio, CSAMPLE peak) :
            m_ratio(ratio),
            m_peak(peak) {
    }

    static bool isValidRatio(double ratio) {
        return util_isfinite(ratio) && ratio > kRatioMin;
    }
    bool hasRatio() const {
        return isValidRatio(m_ratio);
    }
    double getRatio() const {
        return m_ratio;
    }
    void setRatio(double ratio) {
        m_ratio = ratio;
    }
    void resetRatio() {
        m_ratio = kRatioUndefined;
    }

    // The ratio of a gain text such as "-6.5 dB" (unit optional, any case);
    // 0 with ok cleared when the text holds no valid gain.
    static double ratioFromString(const QString& dBGain, bool* ok = nullptr);
    // The gain in decibels with " dB"; fixed notation with `precision`
    // decimals when it is 0 or more, else 6 significant digits. Empty for
    // an invalid ratio.
    static QString ratioToString(double ratio, int precision = -1);
    // Rounds a valid ratio to what its tag text holds; 0 otherwise.
    static double normalizeRatio(double ratio);

    static bool isValidPeak(CSAMPLE peak) {
        return util_isfinite(peak) && peak >= kPeakMin;
    }
    bool hasPeak() const {
        return isValidPeak(m_peak);
    }
    CSAMPLE getPeak() const {
        return m_peak;
    }
    void setPeak(CSAMPLE peak) {
        m_peak = peak;
    }
    void resetPeak() {
        m_peak = kPeakUndefined;
    }

    // -1.0 with ok cleared when the text holds no valid peak.
    static CSAMPLE peakFromString(const QString& strPeak, bool* ok = nullptr);
    // 6 significant digits; empty for an invalid peak.
    static QString peakToString(CSAMPLE peak);
    // Rounds a valid peak to what its tag text holds; -1.0 otherwise.
    static CSAMPLE normalizePeak(CSAMPLE peak);

    void normalizeBeforeExport() {
        m_ratio = normalizeRatio(m_ratio);
        m_peak = normalizePeak(m_peak);
    }

    friend bool operator==(const ReplayGain& lhs, const ReplayGain& rhs) {
        return lhs.m_ratio == rhs.m_ratio && lhs.m_peak == rhs.m_peak;
    }

  private:
    double m_ratio = kRatioUndefined;
    CSAMPLE m_peak = kPeakUndefined;
};

// "ratio = <ratio> / peak = <peak>"
QDebug operator<<(QDebug dbg, const ReplayGain& arg);

}  // namespace kwelo

Q_DECLARE_METATYPE(kwelo::ReplayGain)
