#include "mixer/playerinfo.h"

#include "util/assert.h"

PlayerInfo* PlayerInfo::s_pPlayerInfo = nullptr;

PlayerInfo& PlayerInfo::instance() {
    VERIFY_OR_DEBUG_ASSERT(s_pPlayerInfo) {
        create();
    }
    return *s_pPlayerInfo;
}

void PlayerInfo::create() {
    VERIFY_OR_DEBUG_ASSERT(!s_pPlayerInfo) {
        return;
    }
    s_pPlayerInfo = new PlayerInfo();
}

void PlayerInfo::destroy() {
    delete s_pPlayerInfo;
    s_pPlayerInfo = nullptr;
}

void PlayerInfo::setCurrentPlayingDeck(int deck) {
    const int previous = m_currentlyPlayingDeck.exchange(deck, std::memory_order_relaxed);
    if (previous != deck) {
        emit currentPlayingDeckChanged(deck);
    }
}
