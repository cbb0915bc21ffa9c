#include "hostshell/precisionwheel.h"

#include <cmath>

namespace ostrel::dj::wheel {

namespace {

std::uint16_t getU16(const unsigned char* bytes) {
    return static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
}

std::uint32_t getU32(const unsigned char* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
            (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

constexpr std::uint8_t kMaxFlags = 7;
constexpr std::uint8_t kMaxButtons = 7;
constexpr std::uint8_t kMaxPhase = 5;

} // namespace

double getFixed(const unsigned char* bytes) {
    // Two's complement read through a signed 32-bit integer.
    const auto raw = static_cast<std::int32_t>(getU32(bytes));
    return static_cast<double>(raw) / 65536.0;
}

bool decode(const unsigned char* bytes, std::size_t length, Event* event) {
    if (bytes == nullptr || event == nullptr || length != kMessageLength) {
        return false;
    }
    if (bytes[0] != kMessageType || bytes[1] != kVersion || bytes[2] > kMaxFlags ||
            bytes[3] > kMaxButtons || bytes[24] > kMaxPhase || bytes[25] > kMaxPhase ||
            bytes[26] != 0 || bytes[27] != 0) {
        return false;
    }
    const double deltas[4] = {
            getFixed(bytes + 8), getFixed(bytes + 12), getFixed(bytes + 16), getFixed(bytes + 20)};
    for (double delta : deltas) {
        if (std::fabs(delta) > kMaxDelta) {
            return false;
        }
    }
    event->flags = bytes[2];
    event->buttons = bytes[3];
    event->x = getU16(bytes + 4);
    event->y = getU16(bytes + 6);
    event->pixelDeltaX = deltas[0];
    event->pixelDeltaY = deltas[1];
    event->angleDeltaX = deltas[2];
    event->angleDeltaY = deltas[3];
    event->scrollPhase = bytes[24];
    event->momentumPhase = bytes[25];
    event->timeMs = getU32(bytes + 28);
    return true;
}

} // namespace ostrel::dj::wheel
