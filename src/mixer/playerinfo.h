#pragma once

#include <QObject>
#include <atomic>

// Process-wide facts about the players. So far: which deck is the current
// main playing deck, as the players report it.
class PlayerInfo : public QObject {
    Q_OBJECT
  public:
    // The process-wide instance; creates one (after a debug assertion) when
    // none exists.
    static PlayerInfo& instance();
    static void create();
    static void destroy();

    // The index (from 0) of the current main playing deck; -1 when no deck
    // plays. Read without waiting, from any thread.
    int getCurrentPlayingDeck() const {
        return m_currentlyPlayingDeck.load(std::memory_order_relaxed);
    }

    // Stores a newly computed current playing deck; emits
    // currentPlayingDeckChanged when it differs from the previous one. Runs on
    // the user-interface thread.
    void setCurrentPlayingDeck(int deck);

  signals:
    void currentPlayingDeckChanged(int deck);

  private:
    PlayerInfo() = default;
    ~PlayerInfo() override = default;

    std::atomic<int> m_currentlyPlayingDeck{-1};

    static PlayerInfo* s_pPlayerInfo;
};
