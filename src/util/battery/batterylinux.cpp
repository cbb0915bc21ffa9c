#include "util/battery/batterylinux.h"

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <optional>
#include <tuple>

namespace {

// One attribute file of a power supply: a short line of text.
QString readAttribute(const QDir& supply, const QString& name) {
    QFile file(supply.filePath(name));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    return QString::fromUtf8(file.read(256)).trimmed();
}

std::optional<qint64> readNumber(const QDir& supply, const QString& name) {
    bool ok = false;
    const qint64 value = readAttribute(supply, name).toLongLong(&ok);
    if (!ok) {
        return std::nullopt;
    }
    return value;
}

} // namespace

QString BatteryLinux::defaultPowerSupplyPath() {
    return QStringLiteral("/sys/class/power_supply");
}

BatteryLinux::BatteryLinux(QObject* parent, const QString& powerSupplyPath)
        : Battery(parent),
          m_powerSupplyPath(powerSupplyPath) {
}

void BatteryLinux::read() {
    m_chargingState = Unknown;
    m_dPercentage = 0.0;
    m_iMinutesLeft = -1;

    const QDir root(m_powerSupplyPath);
    const QStringList supplies = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    std::optional<bool> mainsOnline;
    std::optional<QDir> battery;
    for (const QString& name : supplies) {
        const QDir supply(root.filePath(name));
        const QString type = readAttribute(supply, QStringLiteral("type"));
        if (type == QLatin1String("Mains") || type == QLatin1String("USB")) {
            const bool online = readNumber(supply, QStringLiteral("online")).value_or(0) != 0;
            mainsOnline = mainsOnline.value_or(false) || online;
        } else if (type == QLatin1String("Battery") && !battery) {
            // Batteries of mice and keyboards report the scope "Device".
            if (readAttribute(supply, QStringLiteral("scope")) == QLatin1String("Device")) {
                continue;
            }
            if (readNumber(supply, QStringLiteral("present")).value_or(1) == 0) {
                continue;
            }
            battery = supply;
        }
    }
    if (!battery) {
        return;
    }

    const QString status = readAttribute(*battery, QStringLiteral("status"));
    const bool charging = status == QLatin1String("Charging");
    const bool charged = status == QLatin1String("Full");
    const bool onAcPower = mainsOnline.value_or(status != QLatin1String("Discharging"));

    // Energy (µWh) or charge (µAh) counters, else the kernel's own percent.
    qint64 current = 0;
    qint64 maximum = 0;
    qint64 rate = 0;
    for (const auto& [now, full, flow] : {
                 std::tuple{"energy_now", "energy_full", "power_now"},
                 std::tuple{"charge_now", "charge_full", "current_now"},
         }) {
        const auto nowValue = readNumber(*battery, QString::fromLatin1(now));
        const auto fullValue = readNumber(*battery, QString::fromLatin1(full));
        if (nowValue && fullValue) {
            current = *nowValue;
            maximum = *fullValue;
            rate = std::abs(readNumber(*battery, QString::fromLatin1(flow)).value_or(0));
            break;
        }
    }
    if (maximum <= 0) {
        if (const auto capacity = readNumber(*battery, QStringLiteral("capacity"))) {
            current = *capacity;
            maximum = 100;
        }
    }

    int minutes = -1;
    const auto minutesFrom = [&](const char* secondsAttribute, qint64 amount) {
        if (const auto seconds = readNumber(*battery, QString::fromLatin1(secondsAttribute))) {
            return static_cast<int>(*seconds / 60);
        }
        if (rate > 0 && amount >= 0) {
            return static_cast<int>(amount * 60 / rate);
        }
        return -1;
    };
    if (charging) {
        minutes = minutesFrom("time_to_full_now", maximum - current);
    } else if (!onAcPower) {
        minutes = minutesFrom("time_to_empty_now", current);
    }

    if (maximum > 0) {
        m_dPercentage = static_cast<double>(current) * 100.0 / static_cast<double>(maximum);
    }
    if (!onAcPower) {
        m_chargingState = Discharging;
    } else if (charged) {
        m_chargingState = Charged;
    } else {
        // On external power and not full counts as charging.
        m_chargingState = Charging;
    }
    if (minutes >= 0) {
        m_iMinutesLeft = minutes;
    }
}
