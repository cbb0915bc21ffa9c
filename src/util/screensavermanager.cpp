#include "util/screensavermanager.h"

#include "util/screensaver.h"

namespace kwelo {

ScreensaverManager::ScreensaverManager(
        std::shared_ptr<ScreensaverSettings> pSettings,
        PlayingDeckQuery currentPlayingDeck,
        QObject* pParent)
        : QObject(pParent),
          m_pSettings(std::move(pSettings)),
          m_currentPlayingDeck(std::move(currentPlayingDeck)) {
    const int stored = m_pSettings->inhibitScreensaver(static_cast<int>(ScreenSaver::On));
    m_inhibitScreensaver = static_cast<ScreenSaver>(stored);
    // Written back so that the key always exists afterwards.
    m_pSettings->setInhibitScreensaver(stored);
    if (m_inhibitScreensaver == ScreenSaver::On) {
        ScreenSaverHelper::inhibit();
    }
}

ScreensaverManager::~ScreensaverManager() {
    if (m_inhibitScreensaver != ScreenSaver::Off) {
        ScreenSaverHelper::uninhibit();
    }
}

void ScreensaverManager::setStatus(ScreenSaver newStatus) {
    if (m_inhibitScreensaver != ScreenSaver::Off) {
        ScreenSaverHelper::uninhibit();
    }
    if (newStatus == ScreenSaver::On ||
            (newStatus == ScreenSaver::OnPlay &&
                    m_currentPlayingDeck() != -1)) {
        ScreenSaverHelper::inhibit();
    }
    m_pSettings->setInhibitScreensaver(static_cast<int>(newStatus));
    m_inhibitScreensaver = newStatus;
}

void ScreensaverManager::slotCurrentPlayingDeckChanged(int deck) {
    if (m_inhibitScreensaver != ScreenSaver::OnPlay) {
        return;
    }
    if (deck == -1) {
        ScreenSaverHelper::uninhibit();
    } else {
        ScreenSaverHelper::inhibit();
    }
}

} // namespace kwelo
