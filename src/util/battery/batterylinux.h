#pragma once

#include <QString>

#include "util/battery/battery.h"

// Reads the kernel's power supply class in sysfs. The first present system
// battery decides; mains adapters tell whether external power is on. No
// battery leaves the state Unknown.
class BatteryLinux : public Battery {
    Q_OBJECT
  public:
    static QString defaultPowerSupplyPath();

    explicit BatteryLinux(QObject* parent = nullptr,
            const QString& powerSupplyPath = defaultPowerSupplyPath());

  protected:
    void read() override;

  private:
    const QString m_powerSupplyPath;
};
