#pragma once

#include <QObject>
#include <QTimer>

// The platform battery monitor, polled every 5 seconds.
class Battery : public QObject {
    Q_OBJECT
  public:
    enum ChargingState {
        Unknown = 0,
        Discharging = 1,
        Charging = 2,
        Charged = 3,
    };
    Q_ENUM(ChargingState)

    static constexpr int kPollIntervalMillis = 5000;

    // The monitor of this platform, owned by the caller.
    static Battery* getBattery(QObject* parent);

    explicit Battery(QObject* parent = nullptr);
    ~Battery() override = default;

    ChargingState getChargingState() const {
        return m_chargingState;
    }
    double getPercentage() const {
        return m_dPercentage;
    }
    // -1 when unknown.
    int getMinutesLeft() const {
        return m_iMinutesLeft;
    }

  signals:
    void stateChanged();

  public slots:
    // Reads the platform; emits stateChanged when something changed.
    virtual void update();

  protected:
    // Refreshes the three fields from the platform.
    virtual void read() = 0;

    ChargingState m_chargingState;
    double m_dPercentage;
    int m_iMinutesLeft;

  private:
    QTimer m_timer;
};
