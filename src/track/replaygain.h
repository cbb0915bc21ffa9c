#pragma once

namespace kwelo {

// The ReplayGain of a track: a gain ratio and the peak sample amplitude.
// A ratio of 0 means that the track has no ReplayGain value.
class ReplayGain final {
  public:
    static constexpr double kRatioUndefined = 0.0;
    static constexpr float kPeakUndefined = -1.0f;

    ReplayGain() = default;
    ReplayGain(double ratio, float peak)
            : m_ratio(ratio),
              m_peak(peak) {
    }

    double getRatio() const {
        return m_ratio;
    }
    void setRatio(double ratio) {
        m_ratio = ratio;
    }
    // A usable ratio is positive.
    bool hasRatio() const {
        return m_ratio > kRatioUndefined;
    }

    float getPeak() const {
        return m_peak;
    }
    void setPeak(float peak) {
        m_peak = peak;
    }

  private:
    double m_ratio = kRatioUndefined;
    float m_peak = kPeakUndefined;
};

} // namespace kwelo
