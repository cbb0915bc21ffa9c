#pragma once

#include <QObject>
#include <memory>

#include "preferences/constants.h"

namespace kwelo {

// Where the screen saver mode is kept: "[Config]" "InhibitScreensaver" of
// the user settings, as an integer.
class ScreensaverSettings {
  public:
    virtual ~ScreensaverSettings() = default;
    virtual int inhibitScreensaver(int defaultValue) const = 0;
    virtual void setInhibitScreensaver(int value) = 0;
};

// Keeps the display awake always, never, or while a deck plays, as the user
// chose.
class ScreensaverManager : public QObject {
    Q_OBJECT
  public:
    using ScreenSaver = preferences::constants::ScreenSaver;

    ScreensaverManager(std::shared_ptr<ScreensaverSettings> pSettings,
            QObject* pParent = nullptr);
    ~ScreensaverManager() override;

    // Changes and stores the mode (preferences applied).
    void setStatus(ScreenSaver newStatus);
    ScreenSaver status() const {
        return m_inhibitScreensaver;
    }

  public slots:
    // Follows the playing deck in mode OnPlay; -1 = no deck plays.
    void slotCurrentPlayingDeckChanged(int deck);

  private:
    std::shared_ptr<ScreensaverSettings> m_pSettings;
    ScreenSaver m_inhibitScreensaver;
};

} // namespace kwelo
