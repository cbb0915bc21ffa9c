#pragma once

#include <QString>
#include <cstddef>
#include <memory>

#include "control/pollingcontrolproxy.h"
#include "engine/engineobject.h"
#include "util/types.h"

class ControlObject;

// Measures a stereo signal each callback and publishes a smoothed
// logarithmic level per side and their mean, about 30 times a second, and a
// clip indicator per side that stays lit for half a second after the last
// clipped sample.
//
// Threads: construction and destruction off the engine thread. process and
// reset run on the engine thread and never block, allocate or free; they set
// the meter's controls, which emit their change signals there.
class EngineVuMeter : public EngineObject {
    Q_OBJECT
  public:
    // Updates per second of the level controls.
    static constexpr int kUpdateRate = 30;
    // Each update of a falling level moves this share of the way down.
    static constexpr CSAMPLE kDecaySmoothing = 0.1f;
    // Level changes below this are not published.
    static constexpr double kPublishThreshold = 0.0001;

    // A legacy group that is empty puts the legacy aliases into group
    // itself; without addLegacyAliases there are none.
    EngineVuMeter(const QString& group,
            const QString& legacyGroup = QString(),
            bool addLegacyAliases = true);
    ~EngineVuMeter() override;

    // Engine thread: measures bufferSize interleaved stereo samples; the
    // buffer is not changed.
    void process(CSAMPLE* pInOut, const std::size_t bufferSize) override;

    // Engine thread: all controls to 0, all levels, sums and holds cleared.
    void reset();

    // A control's item and its legacy alias.
    struct MeterItem {
        const char* item;
        const char* legacyItem;
    };

  private:
    // Where the legacy aliases go, and whether there are any.
    struct MeterAliases {
        QString group;
        bool add;
    };

    EngineVuMeter(const QString& group, const MeterAliases& aliases);
    static std::unique_ptr<ControlObject> makeMeterControl(
            const QString& group, const MeterItem& item, const MeterAliases& aliases);

    struct Side {
        CSAMPLE level = 0;
        CSAMPLE sum = 0;
        int clipHold = 0;
    };

    void updateLevels();
    static void smoothLevel(Side* pSide, CSAMPLE raw);
    void updateClip(Side* pSide, bool clipped, int holdCallbacks, PollingControlProxy* pIndicator);
    static void publishLevel(PollingControlProxy* pControl, double level);

    std::unique_ptr<ControlObject> m_ctrlVuMeter;
    std::unique_ptr<ControlObject> m_ctrlVuMeterL;
    std::unique_ptr<ControlObject> m_ctrlVuMeterR;
    std::unique_ptr<ControlObject> m_ctrlPeakIndicator;
    std::unique_ptr<ControlObject> m_ctrlPeakIndicatorL;
    std::unique_ptr<ControlObject> m_ctrlPeakIndicatorR;

    // Engine-side access to the controls above.
    PollingControlProxy m_vuMeter;
    PollingControlProxy m_vuMeterL;
    PollingControlProxy m_vuMeterR;
    PollingControlProxy m_peakIndicator;
    PollingControlProxy m_peakIndicatorL;
    PollingControlProxy m_peakIndicatorR;
    PollingControlProxy m_sampleRate;

    Side m_left;
    Side m_right;
    int m_samplesCalculated = 0;
};
