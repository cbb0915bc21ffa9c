#include "util/battery/batterylinux.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <map>

#include "support/qtprinters.h"
#include "support/tempdir.h"

namespace {

using Attributes = std::map<QString, QByteArray>;

class TestableBattery : public BatteryLinux {
  public:
    using BatteryLinux::BatteryLinux;
    using BatteryLinux::read;
};

void writeSupply(const kwelo::test::TempDir& dir, const QString& name, const Attributes& attributes) {
    for (const auto& [attribute, value] : attributes) {
        dir.writeFile(name + QLatin1Char('/') + attribute, value + '\n');
    }
}

TEST(BatteryLinuxTest, ReadsPowerSupplies) {
    const struct {
        const char* label;
        std::map<QString, Attributes> supplies;
        Battery::ChargingState state;
        double percentage;
        int minutes;
    } cases[] = {
            {"no supplies", {}, Battery::Unknown, 0.0, -1},
            {"mains only", {{"AC", {{"type", "Mains"}, {"online", "1"}}}}, Battery::Unknown, 0.0, -1},
            {"on mains, not charging below full",
                    {{"AC", {{"type", "Mains"}, {"online", "1"}}},
                            {"BAT0",
                                    {{"type", "Battery"},
                                            {"status", "Not charging"},
                                            {"energy_now", "40000000"},
                                            {"energy_full", "80000000"},
                                            {"power_now", "0"}}}},
                    Battery::Charging,
                    50.0,
                    -1},
            {"discharging with the kernel's time",
                    {{"AC", {{"type", "Mains"}, {"online", "0"}}},
                            {"BAT0",
                                    {{"type", "Battery"},
                                            {"status", "Discharging"},
                                            {"capacity", "73"},
                                            {"time_to_empty_now", "3660"}}}},
                    Battery::Discharging,
                    73.0,
                    61},
            {"discharging from energy and power",
                    {{"BAT1",
                            {{"type", "Battery"},
                                    {"status", "Discharging"},
                                    {"energy_now", "40000000"},
                                    {"energy_full", "80000000"},
                                    {"power_now", "20000000"}}}},
                    Battery::Discharging,
                    50.0,
                    120},
            {"charging from charge and current",
                    {{"ADP1", {{"type", "Mains"}, {"online", "1"}}},
                            {"BAT0",
                                    {{"type", "Battery"},
                                            {"status", "Charging"},
                                            {"charge_now", "3000000"},
                                            {"charge_full", "4000000"},
                                            {"current_now", "2000000"}}}},
                    Battery::Charging,
                    75.0,
                    30},
            {"full",
                    {{"AC", {{"type", "Mains"}, {"online", "1"}}},
                            {"BAT0",
                                    {{"type", "Battery"},
                                            {"status", "Full"},
                                            {"capacity", "100"}}}},
                    Battery::Charged,
                    100.0,
                    -1},
            {"peripheral and absent batteries are skipped",
                    {{"AC", {{"type", "Mains"}, {"online", "0"}}},
                            {"BAT0", {{"type", "Battery"}, {"present", "0"}, {"capacity", "5"}}},
                            {"BAT1",
                                    {{"type", "Battery"},
                                            {"status", "Discharging"},
                                            {"capacity", "42"}}},
                            {"hidpp_battery_0",
                                    {{"type", "Battery"},
                                            {"scope", "Device"},
                                            {"capacity", "90"}}}},
                    Battery::Discharging,
                    42.0,
                    -1},
            {"zero maximum leaves 0 %",
                    {{"BAT0",
                            {{"type", "Battery"},
                                    {"status", "Discharging"},
                                    {"energy_now", "10"},
                                    {"energy_full", "0"}}}},
                    Battery::Discharging,
                    0.0,
                    -1},
    };
    for (const auto& c : cases) {
        kwelo::test::TempDir dir;
        for (const auto& [name, attributes] : c.supplies) {
            writeSupply(dir, name, attributes);
        }
        TestableBattery battery(nullptr, dir.path());
        battery.read();
        EXPECT_EQ(c.state, battery.getChargingState()) << c.label;
        EXPECT_DOUBLE_EQ(c.percentage, battery.getPercentage()) << c.label;
        EXPECT_EQ(c.minutes, battery.getMinutesLeft()) << c.label;
    }
}

TEST(BatteryLinuxTest, MissingRootIsUnknown) {
    TestableBattery battery(nullptr, QStringLiteral("/nonexistent/power_supply"));
    battery.read();
    EXPECT_EQ(Battery::Unknown, battery.getChargingState());
    EXPECT_EQ(-1, battery.getMinutesLeft());
}

TEST(BatteryTest, UpdateSignalsRealChangesOnly) {
    kwelo::test::TempDir dir;
    const auto setEnergy = [&](const QByteArray& now) {
        writeSupply(dir,
                QStringLiteral("BAT0"),
                {{"type", "Battery"},
                        {"status", "Discharging"},
                        {"energy_now", now},
                        {"energy_full", "100000000"},
                        {"time_to_empty_now", "600"}});
    };
    TestableBattery battery(nullptr, dir.path());
    // Nothing is read before the first poll.
    EXPECT_EQ(Battery::Unknown, battery.getChargingState());
    EXPECT_EQ(0, battery.getMinutesLeft());
    QSignalSpy changed(&battery, &Battery::stateChanged);

    setEnergy("50000000");
    battery.update();
    EXPECT_EQ(1, changed.count());
    setEnergy("50050000"); // 50.05 %
    battery.update();
    EXPECT_EQ(1, changed.count());
    setEnergy("50200000"); // 50.2 %
    battery.update();
    EXPECT_EQ(2, changed.count());
    battery.update();
    EXPECT_EQ(2, changed.count());
}

TEST(BatteryTest, PlatformMonitor) {
    QObject parent;
    Battery* pBattery = Battery::getBattery(&parent);
    ASSERT_NE(nullptr, pBattery);
    EXPECT_EQ(&parent, pBattery->parent());
}

} // namespace
