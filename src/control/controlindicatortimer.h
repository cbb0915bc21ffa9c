#pragma once

#include <QObject>
#include <QTimer>
#include <memory>

class ControlObject;

namespace kwelo {

// The one timer that makes every indicator of the process blink in step:
// "[App]" "indicator_250ms" flips every 250 ms, "indicator_500ms" flips
// whenever the 250 ms control falls to 0. Lives on the GUI thread.
class ControlIndicatorTimer : public QObject {
    Q_OBJECT
  public:
    explicit ControlIndicatorTimer(QObject* parent);
    ~ControlIndicatorTimer() override;

  public slots:
    void slotTimeout();

  private:
    QTimer m_timer;
    std::unique_ptr<ControlObject> m_pIndicator250ms;
    std::unique_ptr<ControlObject> m_pIndicator500ms;
};

}  // namespace kwelo
