#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace kwelo::hostshell {

// What one X keysym from a display client becomes in the window.
struct RfbKey {
    int key = 0; // Qt::Key, 0 for text-only keys
    QString text;
};

// The window key and text of a keysym; nothing for keysyms the display
// ignores (right-hand modifiers, keypad, F13 and beyond, control codes,
// surrogates and values beyond Unicode).
std::optional<RfbKey> rfbKeyFromKeysym(std::uint32_t keysym);

} // namespace kwelo::hostshell
