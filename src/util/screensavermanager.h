#pragma once

#include <QObject>
#include <functional>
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

    // The index (from 0) of the current main playing deck, -1 when no deck
    // plays. The players own that fact; their owner passes it in.
    using PlayingDeckQuery = std::function<int()>;

    ScreensaverManager(std::shared_ptr<ScreensaverSettings> pSettings,
            PlayingDeckQuery currentPlayingDeck,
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
    PlayingDeckQuery m_currentPlayingDeck;
    ScreenSaver m_inhibitScreensaver;
};

} // namespace kwelo
