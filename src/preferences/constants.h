#pragma once

namespace kwelo::preferences::constants {

// Keeping the display awake: never, always, or while a deck plays. Stored
// as its number under "[Config]" "InhibitScreensaver".
enum class ScreenSaver {
    Off = 0,
    On = 1,
    OnPlay = 2,
};

} // namespace kwelo::preferences::constants
