#include "util/battery/battery.h"

#include <cmath>

#include "util/battery/batterylinux.h"

Battery::Battery(QObject* parent)
        : QObject(parent),
          m_chargingState(Unknown),
          m_dPercentage(0.0),
          m_iMinutesLeft(0),
          m_timer(this) {
    connect(&m_timer, &QTimer::timeout, this, &Battery::update);
    m_timer.start(kPollIntervalMillis);
}

Battery* Battery::getBattery(QObject* parent) {
    return new BatteryLinux(parent);
}

void Battery::update() {
    const ChargingState lastState = m_chargingState;
    const double lastPercentage = m_dPercentage;
    const int lastMinutesLeft = m_iMinutesLeft;
    read();
    if (std::fabs(lastPercentage - m_dPercentage) > 0.1 || lastState != m_chargingState ||
            lastMinutesLeft != m_iMinutesLeft) {
        emit stateChanged();
    }
}
