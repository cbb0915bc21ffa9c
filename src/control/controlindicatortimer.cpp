#include "control/controlindicatortimer.h"

#include "control/controlobject.h"

namespace kwelo {

ControlIndicatorTimer::ControlIndicatorTimer(QObject* parent) :
        QObject(parent) {
    m_pIndicator250ms = std::make_unique<ControlObject>(
            ConfigKey(QStringLiteral("[App]"), QStringLiteral("indicator_250ms")));
    m_pIndicator250ms->setReadOnly();
    m_pIndicator250ms->addAlias(
            ConfigKey(QStringLiteral("[Master]"), QStringLiteral("indicator_250millis")));
    m_pIndicator500ms = std::make_unique<ControlObject>(
            ConfigKey(QStringLiteral("[App]"), QStringLiteral("indicator_500ms")));
    m_pIndicator500ms->setReadOnly();
    m_pIndicator500ms->addAlias(
            ConfigKey(QStringLiteral("[Master]"), QStringLiteral("indicator_500millis")));
    connect(&m_timer, &QTimer::timeout, this, &ControlIndicatorTimer::slotTimeout);
    m_timer.start(250);
}

ControlIndicatorTimer::~ControlIndicatorTimer() = default;

void ControlIndicatorTimer::slotTimeout() {
    const double value250 = m_pIndicator250ms->get();
    m_pIndicator250ms->setAndConfirm(value250 > 0 ? 0.0 : 1.0);
    if (value250 > 0) {
        const double value500 = m_pIndicator500ms->get();
        m_pIndicator500ms->setAndConfirm(value500 > 0 ? 0.0 : 1.0);
    }
}

}  // namespace kwelo
